#include "services/common/DatabaseUrl.h"
#include "services/common/DateText.h"
#include "services/common/LayeredSettings.h"

#include <QCommandLineParser>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

Q_DECLARE_METATYPE(std::optional<QDateTime>)
Q_DECLARE_METATYPE(std::optional<QDate>)

class TestCommon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void databaseUrl_data();
    void databaseUrl();
    void databaseUrlRefused_data();
    void databaseUrlRefused();
    void databaseUrlWithoutPassword_data();
    void databaseUrlWithoutPassword();
    void isoDateTime_data();
    void isoDateTime();
    void argumentDate_data();
    void argumentDate();
    void editDate_data();
    void editDate();
    void layeredSettings_data();
    void layeredSettings();
    void layeredNumbers_data();
    void layeredNumbers();
};

void TestCommon::databaseUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("described");
    QTest::newRow("sqlite file") << QStringLiteral("sqlite:/tmp/a b/demo.db") << QStringLiteral("sqlite:/tmp/a b/demo.db");
    QTest::newRow("sqlite in memory") << QStringLiteral("sqlite::memory:") << QStringLiteral("sqlite::memory:");
    QTest::newRow("postgresql, all of it") << QStringLiteral("postgresql://planner@db.local:6543/comissaria")
                                           << QStringLiteral("postgresql://planner@db.local:6543/comissaria");
    QTest::newRow("postgres scheme, default port") << QStringLiteral("postgres://planner@db.local/comissaria")
                                                   << QStringLiteral("postgresql://planner@db.local:5432/comissaria");
    QTest::newRow("no host is the loopback") << QStringLiteral("postgresql://planner@/comissaria")
                                             << QStringLiteral("postgresql://planner@127.0.0.1:5432/comissaria");
    QTest::newRow("socket folder and port as parameters")
        << QStringLiteral("postgresql://planner@/comissaria?host=/run/postgresql&port=5433")
        << QStringLiteral("postgresql://planner@/run/postgresql:5433/comissaria");
    QTest::newRow("encoded socket folder") << QStringLiteral("postgresql://planner@/comissaria?host=%2Ftmp%2Fpg%20x")
                                           << QStringLiteral("postgresql://planner@/tmp/pg x:5432/comissaria");
}

void TestCommon::databaseUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, described);
    QString error;
    const std::optional<TDatabaseUrl> parsed = ParseDatabaseUrl(url, &error);
    QVERIFY2(parsed, qPrintable(error));
    QCOMPARE(parsed->Describe(), described);
    QCOMPARE(parsed->dialect, url.startsWith(QLatin1String("sqlite:")) ? TDialect::SQLite : TDialect::PostgreSQL);
}

void TestCommon::databaseUrlRefused_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("english");
    QTest::newRow("another database") << QStringLiteral("mysql://x/y") << int(TDatabaseUrlError::NotAUrl) << QString()
                                      << QStringLiteral("expected sqlite:PATH or postgresql://");
    QTest::newRow("no URL at all") << QStringLiteral("demo.db") << int(TDatabaseUrlError::NotAUrl) << QString()
                                   << QStringLiteral("expected sqlite:PATH or");
    QTest::newRow("sqlite without a path") << QStringLiteral("sqlite:") << int(TDatabaseUrlError::NoPath) << QString()
                                           << QStringLiteral("expected sqlite:PATH.");
    QTest::newRow("a password, never repeated") << QStringLiteral("postgresql://planner:segredo@h/db")
                                                << int(TDatabaseUrlError::Password) << QString()
                                                << QStringLiteral("\"postgresql://planner@h/db\": a password in the URL");
    QTest::newRow("a password in a URL not understood") << QStringLiteral("postgresql://planner:segredo@h:abc/db")
                                                        << int(TDatabaseUrlError::NotAUrl) << QString()
                                                        << QStringLiteral("\"postgresql://planner@h:abc/db\": expected");
    QTest::newRow("a password in another scheme") << QStringLiteral("mysql://planner:segredo@x/y") << int(TDatabaseUrlError::NotAUrl)
                                                  << QString() << QStringLiteral("\"mysql://planner@x/y\": expected");
    QTest::newRow("a password holding an @") << QStringLiteral("postgresql://planner:seg@redo@h/db")
                                             << int(TDatabaseUrlError::NotAUrl) << QString()
                                             << QStringLiteral("\"postgresql://planner@h/db\": expected");
    QTest::newRow("a password with a port out of range") << QStringLiteral("postgresql://planner:segredo@h:99999/db")
                                                         << int(TDatabaseUrlError::NotAUrl) << QString()
                                                         << QStringLiteral("\"postgresql://planner@h:99999/db\": expected");
    QTest::newRow("a password as a parameter") << QStringLiteral("postgresql://p@h/db?port=5433&password=segredo")
                                               << int(TDatabaseUrlError::UnknownParameter) << QStringLiteral("password")
                                               << QStringLiteral("\"postgresql://p@h/db?port=5433\": unknown parameter \"password\"");
    QTest::newRow("a password parameter, encoded") << QStringLiteral("postgresql://p@h/db?p%61ssword=segredo&port=x")
                                                   << int(TDatabaseUrlError::UnknownParameter) << QStringLiteral("password")
                                                   << QStringLiteral("\"postgresql://p@h/db?port=x\": unknown parameter");
    QTest::newRow("a password without a host") << QStringLiteral("postgresql://planner:segredo") << int(TDatabaseUrlError::NotAUrl)
                                               << QString() << QStringLiteral("\"postgresql://planner\": expected");
    QTest::newRow("a password without a host, postgres://") << QStringLiteral("postgres://planner:segredo/db")
                                                            << int(TDatabaseUrlError::NotAUrl) << QString()
                                                            << QStringLiteral("\"postgres://planner\": expected");
    QTest::newRow("a password holding an encoded @") << QStringLiteral("postgresql://planner:seg%40redo@h/db")
                                                     << int(TDatabaseUrlError::Password) << QString()
                                                     << QStringLiteral("\"postgresql://planner@h/db\": a password in the URL");
    QTest::newRow("key=value pairs with a password") << QStringLiteral("host=h dbname=c password=segredo user=p")
                                                     << int(TDatabaseUrlError::NotAUrl) << QString()
                                                     << QStringLiteral("\"host=h dbname=c user=p\": expected");
    QTest::newRow("the key's passphrase as a parameter") << QStringLiteral("postgresql://p@h/db?sslpassword=segredo")
                                                         << int(TDatabaseUrlError::UnknownParameter) << QStringLiteral("sslpassword")
                                                         << QStringLiteral("\"postgresql://p@h/db\": unknown parameter \"sslpassword\"");
    QTest::newRow("port not a number") << QStringLiteral("postgresql://p@/db?port=abc") << int(TDatabaseUrlError::BadPort)
                                       << QStringLiteral("abc") << QStringLiteral("port \"abc\" is not a port number.");
    QTest::newRow("port 0") << QStringLiteral("postgresql://p@/db?port=0") << int(TDatabaseUrlError::BadPort)
                            << QStringLiteral("0") << QStringLiteral("port \"0\"");
    QTest::newRow("port past 65535") << QStringLiteral("postgresql://p@/db?port=65536") << int(TDatabaseUrlError::BadPort)
                                     << QStringLiteral("65536") << QStringLiteral("port \"65536\"");
    QTest::newRow("port 0 in the authority") << QStringLiteral("postgresql://p@h:0/db") << int(TDatabaseUrlError::BadPort)
                                             << QStringLiteral("0") << QStringLiteral("port \"0\"");
    QTest::newRow("port letters in the authority") << QStringLiteral("postgresql://p@h:abc/db")
                                                   << int(TDatabaseUrlError::NotAUrl) << QString()
                                                   << QStringLiteral("expected sqlite:PATH or");
    QTest::newRow("unknown parameter") << QStringLiteral("postgresql://p@h/db?sslmode=require")
                                       << int(TDatabaseUrlError::UnknownParameter) << QStringLiteral("sslmode")
                                       << QStringLiteral("unknown parameter \"sslmode\"");
    QTest::newRow("no database name") << QStringLiteral("postgresql://p@h/") << int(TDatabaseUrlError::NoDatabase)
                                      << QString() << QStringLiteral("the database name is missing.");
    QTest::newRow("a path, not a name") << QStringLiteral("postgresql://p@h/a/b") << int(TDatabaseUrlError::NoDatabase)
                                        << QString() << QStringLiteral("the database name is missing.");
}

void TestCommon::databaseUrlRefused()
{
    QFETCH(QString, url);
    QFETCH(int, kind);
    QFETCH(QString, detail);
    QFETCH(QString, english);
    TDatabaseUrlError why;
    QVERIFY(!ParseDatabaseUrl(url, &why));
    QCOMPARE(int(why.kind), kind);
    QCOMPARE(why.detail, detail);
    QString error;
    QVERIFY(!ParseDatabaseUrl(url, &error));
    QVERIFY2(error.startsWith(QStringLiteral("Invalid database URL \"")), qPrintable(error));
    QVERIFY2(error.contains(english), qPrintable(error));
    QVERIFY2(!error.contains(QStringLiteral("segredo")), qPrintable(error));
}

void TestCommon::databaseUrlWithoutPassword_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    auto same = [](const char *name, const char *text) { QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(text); };
    auto row = [](const char *name, const char *text, const char *shown) {
        QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(shown);
    };
    same("sqlite", "sqlite:/srv/a:b@c/demo.db");
    same("no password", "postgresql://planner@h:5433/db?host=/run/postgresql&sslmode=require");
    same("ports of several hosts", "postgresql://h1:5432,h2:5433/db");
    same("an IPv6 host and port", "postgresql://[::1]:5432/db");
    same("pairs without a password", "host=h port=5432 dbname='a b'");
    row("user and password", "postgresql://planner:segredo@h/db", "postgresql://planner@h/db");
    row("a password holding @, / and ?", "postgres://planner:s/e?g@r@h/db", "postgres://planner@h/db");
    row("a password without a host", "postgresql://planner:segredo", "postgresql://planner");
    row("a password holding a slash, without a host", "postgresql://planner:seg/redo", "postgresql://planner");
    row("a password after a host list", "postgresql://h1:5432,planner:segredo/db", "postgresql://h1:5432,planner");
    row("an empty port", "postgresql://planner:/db", "postgresql://planner");
    row("password parameter", "postgresql://p@h/db?password=segredo", "postgresql://p@h/db");
    row("password parameter among others", "postgresql://p@h/db?port=1&PassWord=segredo&sslmode=x",
        "postgresql://p@h/db?port=1&sslmode=x");
    row("password parameter, encoded", "postgresql://p@h/db?pass%77ord=segredo", "postgresql://p@h/db");
    row("the key's passphrase", "postgresql://p@h/db?sslpassword=segredo&port=2", "postgresql://p@h/db?port=2");
    row("both in another scheme", "mysql://p:segredo@h/db?password=segredo", "mysql://p@h/db");
    row("a password pair", "host=h password=segredo dbname=c", "host=h dbname=c");
    row("a password pair alone", "password=segredo", "");
    row("a password pair first", "sslpassword=segredo host=h", "host=h");
    row("a quoted password with blanks and escapes", R"(host=h password = 'se gr\' edo' dbname=c)", "host=h dbname=c");
    row("an unquoted password with an escaped blank", R"(password=se\ gredo host=h)", "host=h");
    row("an unterminated quote hides the rest", "host=h password='segredo dbname=c", "host=h");
}

// The one rule for every message that quotes a database setting: no password, in any
// form, read or not.
void TestCommon::databaseUrlWithoutPassword()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(DatabaseUrlWithoutPassword(text), shown);
}

void TestCommon::isoDateTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("blank"); // the databases' separator instead of 'T'
    QTest::addColumn<std::optional<QDateTime>>("expected");
    auto at = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
        return std::optional<QDateTime>(QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC));
    };
    const std::optional<QDateTime> none;
    QTest::newRow("packet form") << QStringLiteral("2024-02-29T23:59:59") << false << at(2024, 2, 29, 23, 59, 59);
    QTest::newRow("date only") << QStringLiteral("2026-12-18") << false << at(2026, 12, 18);
    QTest::newRow("no seconds") << QStringLiteral("2026-12-18T10:30") << false << at(2026, 12, 18, 10, 30);
    QTest::newRow("fraction, cut at milliseconds") << QStringLiteral("2000-02-29T10:30:15.2599") << false
                                                   << at(2000, 2, 29, 10, 30, 15, 259);
    QTest::newRow("first day of the calendar") << QStringLiteral("0001-01-01T00:00:00") << false << at(1, 1, 1);
    QTest::newRow("database form") << QStringLiteral("2026-03-02 06:00:00") << true << at(2026, 3, 2, 6);
    QTest::newRow("database date") << QStringLiteral("2026-03-01") << true << at(2026, 3, 1);
    QTest::newRow("blank on the wire") << QStringLiteral("2026-03-02 06:00:00") << false << none;
    QTest::newRow("T from a database") << QStringLiteral("2026-03-02T06:00:00") << true << none;
    QTest::newRow("year 0") << QStringLiteral("0000-01-01T00:00:00") << false << none;
    QTest::newRow("not a leap year") << QStringLiteral("1900-02-29") << false << none;
    QTest::newRow("hour 24") << QStringLiteral("2026-12-18T24:00:00") << false << none;
    QTest::newRow("second 60") << QStringLiteral("2026-12-18T10:30:60") << false << none;
    QTest::newRow("zone") << QStringLiteral("2026-12-18T10:30:00Z") << false << none;
    QTest::newRow("letter in the year") << QStringLiteral("20x6-12-18") << false << none;
    QTest::newRow("edit form") << QStringLiteral("18/12/2026") << false << none;
    QTest::newRow("short") << QStringLiteral("2026-12") << false << none;
    QTest::newRow("dot without digits") << QStringLiteral("2026-12-18T10:30:00.") << false << none;
}

void TestCommon::isoDateTime()
{
    QFETCH(QString, text);
    QFETCH(bool, blank);
    QFETCH(std::optional<QDateTime>, expected);
    const char16_t separator = blank ? u' ' : u'T';
    const QByteArray bytes = text.toLatin1();
    for (const std::optional<QDateTime> &read :
         {ReadIsoDateTime(QLatin1StringView(bytes), separator), ReadIsoDateTime(QStringView(text), separator)}) {
        QCOMPARE(read.has_value(), expected.has_value());
        if (expected) {
            QCOMPARE(read->timeSpec(), Qt::UTC);
            QCOMPARE(read->date(), expected->date());
            QCOMPARE(read->time(), expected->time());
        }
    }
}

void TestCommon::argumentDate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QDate>>("expected");
    const std::optional<QDate> none;
    QTest::newRow("date-time") << QStringLiteral("2026-03-01T00:00:00") << std::optional(QDate(2026, 3, 1));
    QTest::newRow("date") << QStringLiteral("2026-03-31") << std::optional(QDate(2026, 3, 31));
    QTest::newRow("the time does not count") << QStringLiteral("2026-03-31T23:59:59") << std::optional(QDate(2026, 3, 31));
    QTest::newRow("an offset keeps the written day") << QStringLiteral("2026-03-31T23:00:00-05:00")
                                                     << std::optional(QDate(2026, 3, 31));
    QTest::newRow("24:00 is the next day") << QStringLiteral("2026-03-31T24:00") << std::optional(QDate(2026, 4, 1));
    QTest::newRow("edit form") << QStringLiteral("01/03/2026") << none;
    QTest::newRow("impossible day") << QStringLiteral("2026-02-30T00:00:00") << none;
    QTest::newRow("empty") << QString() << none;
}

void TestCommon::argumentDate()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QDate>, expected);
    QCOMPARE(ReadIsoDate(text), expected);
}

void TestCommon::editDate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QDate>>("expected");
    const std::optional<QDate> none;
    QTest::newRow("as the edit shows it") << QStringLiteral("01/03/2026") << std::optional(QDate(2026, 3, 1));
    QTest::newRow("blanks around") << QStringLiteral(" 29/02/2024 ") << std::optional(QDate(2024, 2, 29));
    QTest::newRow("impossible day") << QStringLiteral("31/02/2026") << none;
    QTest::newRow("empty edit") << QStringLiteral("  /  /    ") << none;
    QTest::newRow("a letter in the year") << QStringLiteral("01/03/20x6") << none;
    QTest::newRow("ISO") << QStringLiteral("2026-03-01") << none;
    QTest::newRow("dashes") << QStringLiteral("01-03-2026") << none;
    QTest::newRow("year 0") << QStringLiteral("01/01/0000") << none;
}

void TestCommon::editDate()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QDate>, expected);
    QCOMPARE(ReadEditDate(text), expected);
}

namespace {

const QList<TSetting> table{
    {"db", "TST_COMMON_DB", "database", "URL", "The database."},
    {"workers", "TST_COMMON_WORKERS", "workers", "N", "Workers."},
};

} // namespace

void TestCommon::layeredSettings_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("env");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("expected");
    QTest::newRow("default") << QString() << QString() << QString() << QStringLiteral("fallback");
    QTest::newRow("file") << QStringLiteral("sqlite:file") << QString() << QString() << QStringLiteral("sqlite:file");
    QTest::newRow("environment over the file") << QStringLiteral("sqlite:file") << QStringLiteral("sqlite:env") << QString()
                                               << QStringLiteral("sqlite:env");
    QTest::newRow("flag over both") << QStringLiteral("sqlite:file") << QStringLiteral("sqlite:env")
                                    << QStringLiteral("sqlite:flag") << QStringLiteral("sqlite:flag");
    QTest::newRow("flag over the file") << QStringLiteral("sqlite:file") << QString() << QStringLiteral("sqlite:flag")
                                        << QStringLiteral("sqlite:flag");
}

void TestCommon::layeredSettings()
{
    QFETCH(QString, file);
    QFETCH(QString, env);
    QFETCH(QString, flag);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QSettings stored(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    if (!file.isEmpty())
        stored.setValue(QStringLiteral("database"), file);
    if (env.isEmpty())
        qunsetenv("TST_COMMON_DB");
    else
        qputenv("TST_COMMON_DB", env.toUtf8());
    QStringList args{QStringLiteral("program")};
    if (!flag.isEmpty())
        args << QStringLiteral("--db") << flag;
    TLayeredSettings settings(table);
    QCommandLineParser parser;
    settings.AddOptions(parser);
    QVERIFY(parser.parse(args));
    settings.SetSources(&parser, &stored);
    const QString value = settings.Value("db", QStringLiteral("fallback"));
    qunsetenv("TST_COMMON_DB");
    QCOMPARE(value, expected);
    // The help names where else the value may come from.
    QVERIFY(parser.helpText().contains(QStringLiteral("The database. [env TST_COMMON_DB, key database]")));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, settings.Value("no-such-setting", QString()));
}

void TestCommon::layeredNumbers_data()
{
    QTest::addColumn<QString>("flag");
    QTest::addColumn<int>("expected"); // -1: refused
    QTest::newRow("default") << QString() << 8;
    QTest::newRow("lowest") << QStringLiteral("1") << 1;
    QTest::newRow("highest") << QStringLiteral("256") << 256;
    QTest::newRow("below") << QStringLiteral("0") << -1;
    QTest::newRow("above") << QStringLiteral("257") << -1;
    QTest::newRow("not a number") << QStringLiteral("eight") << -1;
    QTest::newRow("a fraction") << QStringLiteral("2.5") << -1;
}

void TestCommon::layeredNumbers()
{
    QFETCH(QString, flag);
    QFETCH(int, expected);
    QStringList args{QStringLiteral("program")};
    if (!flag.isEmpty())
        args << QStringLiteral("--workers") << flag;
    qunsetenv("TST_COMMON_WORKERS");
    TLayeredSettings settings(table);
    QCommandLineParser parser;
    settings.AddOptions(parser);
    QVERIFY(parser.parse(args));
    settings.SetSources(&parser, nullptr);
    QString error;
    const std::optional<int> n = settings.Number("workers", 8, 1, 256, &error);
    if (expected < 0) {
        QVERIFY(!n);
        QCOMPARE(error, QStringLiteral("--workers: \"%1\" is not a number from 1 to 256").arg(flag));
    } else {
        QCOMPARE(n, std::optional(expected));
    }
}

QTEST_GUILESS_MAIN(TestCommon)
#include "tst_common.moc"
