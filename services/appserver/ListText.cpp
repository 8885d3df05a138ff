/*
 * Turns a list of keys into one quoted, comma-separated text and back. Doubling the embedded
 * quotes lets a key hold quotes and commas, so Parse returns the keys that Format was given.
 */
#include "services/appserver/ListText.h"

namespace ListText {

QString Format(const QStringList &keys)
{
    QString text;
    for (const QString &key : keys) {
        // Even an empty key leaves two quotes, so the text is empty only before the first item.
        if (!text.isEmpty())
            text += QLatin1Char(',');
        text += QLatin1Char('\'');
        for (QChar c : key) {
            if (c == QLatin1Char('\''))
                text += QLatin1Char('\'');
            text += c;
        }
        text += QLatin1Char('\'');
    }
    return text;
}

std::optional<QStringList> Parse(const QString &text, QString *error)
{
    auto fail = [&](qsizetype at, const QString &what) {
        if (error)
            *error = QStringLiteral("Lista inválida na posição %1: %2").arg(at + 1).arg(what);
        return std::nullopt;
    };
    QStringList keys;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (text[i] != QLatin1Char('\''))
            return fail(i, QStringLiteral("esperava-se ' no início de um item."));
        ++i;
        QString key;
        bool closed = false;
        while (i < n) {
            if (text[i] == QLatin1Char('\'')) {
                // Of two quotes in a row the pair is one character of the key, so 'C''D' gives
                // C'D; a lone quote closes the item.
                if (i + 1 < n && text[i + 1] == QLatin1Char('\'')) {
                    key += QLatin1Char('\'');
                    i += 2;
                    continue;
                }
                closed = true;
                ++i;
                break;
            }
            key += text[i++];
        }
        if (!closed)
            return fail(n - 1, QStringLiteral("item sem ' de fechamento."));
        keys << key;
        if (i == n)
            break;
        if (text[i] != QLatin1Char(','))
            return fail(i, QStringLiteral("esperava-se , entre itens."));
        ++i;
        // Without this test the loop would simply end and accept a trailing comma.
        if (i == n)
            return fail(i - 1, QStringLiteral("a lista termina em vírgula."));
    }
    return keys;
}

} // namespace ListText
