#include "services/common/LayeredSettings.h"

#include <QCommandLineParser>
#include <QSettings>

#include <stdexcept>

TLayeredSettings::TLayeredSettings(QList<TSetting> table)
    : m_table(std::move(table))
{
}

void TLayeredSettings::AddOptions(QCommandLineParser &parser) const
{
    for (const TSetting &s : m_table)
        parser.addOption({QString::fromLatin1(s.flag),
                          QStringLiteral("%1 [env %2, key %3]")
                              .arg(QString::fromUtf8(s.help), QString::fromLatin1(s.env), QString::fromLatin1(s.key)),
                          QString::fromLatin1(s.valueName)});
}

void TLayeredSettings::SetSources(const QCommandLineParser *parser, const QSettings *file)
{
    m_parser = parser;
    m_file = file;
}

const TSetting &TLayeredSettings::Find(const char *flag) const
{
    for (const TSetting &s : m_table)
        if (qstrcmp(s.flag, flag) == 0)
            return s;
    throw std::invalid_argument(std::string("no setting --") + flag);
}

QString TLayeredSettings::Value(const char *flag, const QString &fallback) const
{
    const TSetting &s = Find(flag);
    const QString option = QString::fromLatin1(s.flag);
    if (m_parser && m_parser->isSet(option))
        return m_parser->value(option);
    if (qEnvironmentVariableIsSet(s.env))
        return qEnvironmentVariable(s.env);
    const QString key = QString::fromLatin1(s.key);
    if (m_file && m_file->contains(key))
        return m_file->value(key).toString();
    return fallback;
}

std::optional<int> TLayeredSettings::Number(const char *flag, int fallback, int min, int max, QString *error) const
{
    const QString text = Value(flag, QString::number(fallback));
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < min || n > max) {
        *error = QStringLiteral("--%1: \"%2\" is not a number from %3 to %4").arg(QString::fromLatin1(flag), text).arg(min).arg(max);
        return std::nullopt;
    }
    return n;
}
