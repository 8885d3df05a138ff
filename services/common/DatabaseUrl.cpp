/*
 * Splits a database setting into its parts and makes a copy of such text that a message can quote.
 * The parser tries the sqlite: prefix first, then reads the rest as a URL, and stops at the first
 * reason to refuse. The overload with a text error runs the same parser and words its result,
 * passing the refused text through the password filter. That filter picks one of two helpers by
 * whether the text starts with a scheme and "://".
 */
#include "services/common/DatabaseUrl.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace {

// libpq's parameters that hold a secret: the password, the client key's passphrase.
bool IsSecret(const QString &key)
{
    return key.trimmed().endsWith(QLatin1String("password"), Qt::CaseInsensitive);
}

// "key=value key='quoted value'": the pairs whose key holds a secret left out, with
// libpq's quoting and backslash escapes, so that a quoted password ends where libpq ends it.
QString WithoutSecretPairs(const QString &text)
{
    QString out;
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto skipSpace = [&](qsizetype &at) {
        while (at < n && text[at].isSpace())
            ++at;
    };
    while (i < n) {
        // The span starts at the blanks before the key, so a dropped pair takes its separator
        // along: "host=db password='a b' user=ann" becomes "host=db user=ann".
        const qsizetype start = i;
        skipSpace(i);
        const qsizetype keyStart = i;
        while (i < n && text[i] != QLatin1Char('=') && !text[i].isSpace())
            ++i;
        const QString key = text.mid(keyStart, i - keyStart);
        // Looks past blanks without moving i: a word with no '=' after it ends where it stands,
        // and the next round starts from its blanks.
        qsizetype at = i;
        skipSpace(at);
        if (at < n && text[at] == QLatin1Char('=')) {
            ++at;
            skipSpace(at);
            const bool quoted = at < n && text[at] == QLatin1Char('\'');
            if (quoted)
                ++at;
            while (at < n && (quoted ? text[at] != QLatin1Char('\'') : !text[at].isSpace()))
                at += text[at] == QLatin1Char('\\') ? 2 : 1;
            // A backslash at the very end steps past the text, and an unclosed quote has no mark
            // to skip, so the end is capped at n.
            i = std::min(n, at + (quoted ? 1 : 0));
        }
        if (!IsSecret(key))
            out += text.mid(start, i - start);
    }
    return out.trimmed();
}

// A URL (scheme://...) without its password: in the authority everything from the first
// ':' of the user part to its last '@'; with no '@', a port that is no number may be a
// password ("postgresql://user:secret"), so the text ends before it; in the query any
// parameter holding a secret (its name maybe percent-encoded).
QString WithoutUrlPassword(const QString &text, qsizetype authority)
{
    QString out = text;
    const qsizetype at = out.lastIndexOf(QLatin1Char('@'));
    if (at > authority) {
        // In "ann@db:5432" the first ':' comes after the '@' and belongs to the port, so nothing
        // is removed.
        const qsizetype colon = out.indexOf(QLatin1Char(':'), authority);
        if (colon >= 0 && colon < at)
            out.remove(colon, at - colon);
    } else {
        qsizetype end = authority;
        while (end < out.size() && out[end] != QLatin1Char('/') && out[end] != QLatin1Char('?') && out[end] != QLatin1Char('#'))
            ++end;
        for (const QString &host : out.mid(authority, end - authority).split(QLatin1Char(','))) {
            // Passes over the colons inside an IPv6 address: in "[::1]:5432" the search starts at
            // the ']' and finds the one at index 5.
            const qsizetype bracket = host.startsWith(QLatin1Char('[')) ? host.indexOf(QLatin1Char(']')) : 0;
            const qsizetype colon = host.indexOf(QLatin1Char(':'), std::max<qsizetype>(bracket, 0));
            const QString port = colon < 0 ? QString() : host.mid(colon + 1);
            if (colon >= 0 && (port.isEmpty() || !std::all_of(port.begin(), port.end(), [](QChar c) { return c.isDigit(); }))) {
                const qsizetype from = out.indexOf(host, authority) + colon;
                return out.left(from);
            }
        }
    }
    const qsizetype question = out.indexOf(QLatin1Char('?'));
    if (question < 0)
        return out;
    QStringList kept;
    for (const QString &item : out.mid(question + 1).split(QLatin1Char('&'))) {
        // The name is decoded for the test alone: "pass%77ord=x" is dropped as a password, while a
        // kept item stays as it was written.
        if (!IsSecret(QUrl::fromPercentEncoding(item.section(QLatin1Char('='), 0, 0).toUtf8())))
            kept << item;
    }
    return out.left(question) + (kept.isEmpty() ? QString() : QLatin1Char('?') + kept.join(QLatin1Char('&')));
}

} // namespace

QString DatabaseUrlWithoutPassword(const QString &text)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    const QRegularExpressionMatch url = scheme.match(text);
    return url.hasMatch() ? WithoutUrlPassword(text, url.capturedEnd()) : WithoutSecretPairs(text);
}

QString TDatabaseUrl::Describe() const
{
    if (dialect == TDialect::SQLite)
        return QStringLiteral("sqlite:") + path;
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}

std::optional<TDatabaseUrl> ParseDatabaseUrl(const QString &text, TDatabaseUrlError *error)
{
    // Fills *error and gives the empty result in one statement. error must not be null; it is left
    // untouched on success.
    auto fail = [&](TDatabaseUrlError::Kind kind, const QString &detail = QString()) {
        *error = {kind, detail};
        return std::nullopt;
    };
    TDatabaseUrl url;
    // dialect keeps its default, SQLite, here. The path is the raw text after the prefix's seven
    // characters, with no percent-decoding.
    if (text.startsWith(QLatin1String("sqlite:"))) {
        url.path = text.mid(7);
        if (url.path.isEmpty())
            return fail(TDatabaseUrlError::NoPath);
        return url;
    }
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid() || (parsed.scheme() != QLatin1String("postgresql") && parsed.scheme() != QLatin1String("postgres")))
        return fail(TDatabaseUrlError::NotAUrl);
    if (!parsed.password().isEmpty())
        return fail(TDatabaseUrlError::Password);
    url.dialect = TDialect::PostgreSQL;
    url.user = parsed.userName();
    url.host = parsed.host();
    url.port = parsed.port(5432);
    // QUrl has already refused ports above 65535 as invalid, so 0 is what is left to catch.
    if (url.port == 0)
        return fail(TDatabaseUrlError::BadPort, QStringLiteral("0"));
    url.database = parsed.path().mid(1);
    const QUrlQuery query(parsed);
    // Query items replace what the authority gave, and a repeated one overwrites the earlier.
    // Values come decoded: "host=%2Frun%2Fpg" gives /run/pg.
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host")) {
            url.host = value;
        } else if (key == QLatin1String("port")) {
            bool ok = false;
            url.port = value.toInt(&ok);
            if (!ok || url.port <= 0 || url.port > 65535)
                return fail(TDatabaseUrlError::BadPort, value);
        } else {
            // A password parameter ends here too; the detail gets its name and not its value,
            // since the message quotes the detail unfiltered.
            return fail(TDatabaseUrlError::UnknownParameter, key);
        }
    }
    if (url.host.isEmpty())
        url.host = QStringLiteral("127.0.0.1");
    if (url.database.isEmpty() || url.database.contains(QLatin1Char('/')))
        return fail(TDatabaseUrlError::NoDatabase);
    return url;
}

std::optional<TDatabaseUrl> ParseDatabaseUrl(const QString &text, QString *error)
{
    TDatabaseUrlError why;
    std::optional<TDatabaseUrl> url = ParseDatabaseUrl(text, &why);
    if (url)
        return url;
    QString reason;
    // There is no default case: a new kind needs its own line here, or the message ends without a
    // reason.
    switch (why.kind) {
    case TDatabaseUrlError::NotAUrl: reason = QStringLiteral("expected sqlite:PATH or postgresql://USER@HOST:PORT/DB."); break;
    case TDatabaseUrlError::NoPath: reason = QStringLiteral("expected sqlite:PATH."); break;
    case TDatabaseUrlError::Password:
        reason = QStringLiteral("a password in the URL would show in process lists and logs; "
                                "use ~/.pgpass, PGPASSFILE or PGPASSWORD instead.");
        break;
    case TDatabaseUrlError::BadPort: reason = QStringLiteral("port \"%1\" is not a port number.").arg(why.detail); break;
    case TDatabaseUrlError::UnknownParameter:
        reason = QStringLiteral("unknown parameter \"%1\" (host and port are accepted).").arg(why.detail);
        break;
    case TDatabaseUrlError::NoDatabase: reason = QStringLiteral("the database name is missing."); break;
    }
    *error = QStringLiteral("Invalid database URL \"%1\": %2").arg(DatabaseUrlWithoutPassword(text), reason);
    return std::nullopt;
}
