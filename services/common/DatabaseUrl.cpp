#include "services/common/DatabaseUrl.h"

#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace {

// The text of a refused URL as it may be shown: without what would be a password,
// whether or not the URL could be read. In the authority that is everything from the
// first ':' of the user part to its last '@'; in the query, any "password" parameter
// (its name maybe percent-encoded), which libpq would take.
QString WithoutPassword(const QString &text)
{
    QString out = text;
    const qsizetype scheme = out.indexOf(QLatin1String("://"));
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    const qsizetype at = out.lastIndexOf(QLatin1Char('@'));
    const qsizetype colon = at > start ? out.indexOf(QLatin1Char(':'), start) : -1;
    if (colon >= 0 && colon < at)
        out.remove(colon, at - colon);
    const qsizetype question = out.indexOf(QLatin1Char('?'));
    if (question < 0)
        return out;
    QStringList kept;
    for (const QString &item : out.mid(question + 1).split(QLatin1Char('&'))) {
        const QString key = QUrl::fromPercentEncoding(item.section(QLatin1Char('='), 0, 0).toUtf8());
        if (key.trimmed().compare(QLatin1String("password"), Qt::CaseInsensitive) != 0)
            kept << item;
    }
    return out.left(question) + (kept.isEmpty() ? QString() : QLatin1Char('?') + kept.join(QLatin1Char('&')));
}

} // namespace

QString TDatabaseUrl::Describe() const
{
    if (dialect == TDialect::SQLite)
        return QStringLiteral("sqlite:") + path;
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}

std::optional<TDatabaseUrl> ParseDatabaseUrl(const QString &text, TDatabaseUrlError *error)
{
    auto fail = [&](TDatabaseUrlError::Kind kind, const QString &detail = QString()) {
        *error = {kind, detail};
        return std::nullopt;
    };
    TDatabaseUrl url;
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
    if (url.port == 0)
        return fail(TDatabaseUrlError::BadPort, QStringLiteral("0"));
    url.database = parsed.path().mid(1);
    const QUrlQuery query(parsed);
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host")) {
            url.host = value;
        } else if (key == QLatin1String("port")) {
            bool ok = false;
            url.port = value.toInt(&ok);
            if (!ok || url.port <= 0 || url.port > 65535)
                return fail(TDatabaseUrlError::BadPort, value);
        } else {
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
    *error = QStringLiteral("Invalid database URL \"%1\": %2").arg(WithoutPassword(text), reason);
    return std::nullopt;
}
