#include "services/common/DatabaseUrl.h"
#include "tests/ServerFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <memory>

using namespace ServerFixture;

// db/roles.sql applied to a fresh database of the test PostgreSQL cluster, with role names
// of this run's own (roles belong to the whole cluster), then checked as each role.
class TestRoles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void privileges_data();
    void privileges();
    void serverRoleGenerates();

private:
    QString Apply() const;
    QString RoleUrl(const QString &role) const;

    std::unique_ptr<TTestDatabase> m_db;
    TDatabaseUrl m_url;
    const QString m_server = QStringLiteral("appserver_t%1").arg(QCoreApplication::applicationPid());
    const QString m_planner = QStringLiteral("planejador_t%1").arg(QCoreApplication::applicationPid());
};

// psql's errors, or nothing when the script ran through.
QString TestRoles::Apply() const
{
    QProcess psql;
    psql.setProcessChannelMode(QProcess::MergedChannels);
    psql.start(QStringLiteral("psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"),
                m_url.host, QStringLiteral("-p"), QString::number(m_url.port), QStringLiteral("-U"), m_url.user, QStringLiteral("-d"),
                m_url.database, QStringLiteral("-v"), QStringLiteral("server_role=") + m_server, QStringLiteral("-v"),
                QStringLiteral("planner_role=") + m_planner, QStringLiteral("-f"),
                qEnvironmentVariable("DOCS_DIR") + QStringLiteral("/../db/roles.sql")});
    if (!psql.waitForFinished(60000))
        return QStringLiteral("psql did not finish");
    const QString output = QString::fromUtf8(psql.readAll());
    return psql.exitCode() == 0 && output.trimmed().isEmpty() ? QString() : output + QStringLiteral(" (psql exit %1)").arg(psql.exitCode());
}

QString TestRoles::RoleUrl(const QString &role) const
{
    return QStringLiteral("postgresql://%1@/%2?host=%3&port=%4").arg(role, m_url.database, m_url.host).arg(m_url.port);
}

void TestRoles::initTestCase()
{
    m_db = std::make_unique<TTestDatabase>(QStringLiteral("postgresql"));
    if (!m_db->IsAvailable())
        QSKIP("no test PostgreSQL (PGTEST_HOST); ./test starts one");
    QString error;
    m_url = *ParseDatabaseUrl(m_db->Url(), &error);
    QCOMPARE(RunAppServer({QStringLiteral("--db"), m_db->Url(), QStringLiteral("--migrate")}), 0);
    QSqlDatabase sql = m_db->Sql();
    for (const char *statement : ScheduleFixtureSql()) {
        QSqlQuery q(sql);
        QVERIFY2(q.exec(QString::fromUtf8(statement)), qPrintable(q.lastError().text()));
    }
    const QString first = Apply();
    QVERIFY2(first.isEmpty(), qPrintable(first));
    // Once more, as after a later migration: every statement may run again.
    const QString again = Apply();
    QVERIFY2(again.isEmpty(), qPrintable(again));
}

void TestRoles::cleanupTestCase()
{
    if (!m_db || !m_db->IsAvailable())
        return;
    m_db.reset();
    // The database, and so every privilege the roles held, is gone: the roles can go too.
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("roles_admin"));
        admin.setHostName(m_url.host);
        admin.setPort(m_url.port);
        admin.setUserName(m_url.user);
        admin.setDatabaseName(qEnvironmentVariable("PGTEST_DB"));
        QVERIFY2(admin.open(), qPrintable(admin.lastError().text()));
        QSqlQuery q(admin);
        for (const QString &role : {m_server, m_planner})
            QVERIFY2(q.exec(QStringLiteral("DROP ROLE %1").arg(role)), qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("roles_admin"));
}

void TestRoles::privileges_data()
{
    QTest::addColumn<bool>("server"); // else the planner
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("allowed");
    const struct
    {
        bool server;
        const char *sql;
        bool allowed;
    } cases[] = {
        {false, "SELECT COUNT(*) FROM FILIAL", true},
        {false, "SELECT COUNT(*) FROM COMPANHIA", true},
        {false, "SELECT COUNT(*) FROM CIAFILI", true},
        {false, "SELECT COUNT(*) FROM GERACAO", false},
        {false, "SELECT COUNT(*) FROM PROGSERV", false},
        {false, "SELECT COUNT(*) FROM MAPAPROD", false},
        {false, "SELECT COUNT(*) FROM USUARIO", false},
        {false, "SELECT COUNT(*) FROM SESSAO", false},
        {false, "UPDATE FILIAL SET NMFILIAL = NMFILIAL", false},
        {false, "INSERT INTO CIAFILI VALUES ('BB02', '0002')", false},
        {false, "DELETE FROM COMPANHIA", false},
        {false, "CREATE TABLE X (A INTEGER)", false},
        {true, "SELECT COUNT(*) FROM MAPAPROD", true},
        {true, "SELECT COUNT(*) FROM SCHEMA_VERSAO", true},
        {true, "INSERT INTO GERACAO (DTGERACAO, CLIENTE, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD) "
               "VALUES (CURRENT_TIMESTAMP, 't', '0001', '{}', 'OK', 0)", true},
        {true, "UPDATE GERACAO SET RESULTADO = RESULTADO", true},
        {true, "INSERT INTO NUMERADOR VALUES ('0002', 1)", true},
        {true, "DELETE FROM MAPATOMADO", true},
        {true, "INSERT INTO TENTATIVALOGIN (DTTENTATIVA, LOGIN, ENDERECO, SUCESSO) VALUES (CURRENT_TIMESTAMP, 'x', '127.0.0.1', 0)",
         true},
        {true, "INSERT INTO TENTATIVARECUSADA (DTMINUTO, LOGIN, ENDERECO, QUANTIDADE, DTULTIMA) "
               "VALUES (CURRENT_TIMESTAMP, 'x', '127.0.0.1', 1, CURRENT_TIMESTAMP) ON CONFLICT (LOGIN, ENDERECO, DTMINUTO) "
               "DO UPDATE SET QUANTIDADE = TENTATIVARECUSADA.QUANTIDADE + excluded.QUANTIDADE, DTULTIMA = excluded.DTULTIMA",
         true},
        {true, "DELETE FROM TENTATIVARECUSADA", true},
        {true, "DELETE FROM SESSAO", true},
        {true, "UPDATE USUARIO SET ATIVO = 0", true},
        {true, "DELETE FROM USUARIOFILIAL", true},
        {true, "UPDATE FILIAL SET NMFILIAL = NMFILIAL", false},
        {true, "DELETE FROM MAPAPROD", false},
        {true, "INSERT INTO PROGSERV (CHAVE, CDFILIAL, CDCIA, NRPROGSERV, DTDECOLINI, DTDECOLFIN) "
               "VALUES ('0001-0000000099', '0001', 'AA01', '0000000099', CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)", false},
        {true, "UPDATE SCHEMA_VERSAO SET VERSAO = VERSAO", false},
        {true, "CREATE TABLE X (A INTEGER)", false},
    };
    for (const auto &c : cases)
        QTest::addRow("%s: %s", c.server ? "server" : "planner", c.sql) << c.server << QString::fromUtf8(c.sql) << c.allowed;
}

// Each statement as the role, in a transaction rolled back after it.
void TestRoles::privileges()
{
    QFETCH(bool, server);
    QFETCH(QString, sql);
    QFETCH(bool, allowed);
    QSqlDatabase db = m_db->Sql();
    QSqlQuery q(db);
    QVERIFY(db.transaction());
    QVERIFY2(q.exec(QStringLiteral("SET LOCAL ROLE %1").arg(server ? m_server : m_planner)), qPrintable(q.lastError().text()));
    const bool ran = q.exec(sql);
    const QSqlError error = q.lastError();
    QVERIFY(db.rollback());
    if (allowed)
        QVERIFY2(ran, qPrintable(error.text()));
    else
        QVERIFY2(!ran && error.nativeErrorCode() == QLatin1String("42501"), qPrintable(ran ? QStringLiteral("ran") : error.text()));
}

// A real appserver logged in as the server's role starts and generates.
void TestRoles::serverRoleGenerates()
{
    TServer server(RoleUrl(m_server));
    QVERIFY(server.IsRunning());
    const QJsonObject reply = RawCall(server.Port(), Line(QStringLiteral("GeraRequiProd"),
                                                          {QStringLiteral("0001"), QStringLiteral("T"), QString(), QStringLiteral("T"),
                                                           QString(), QStringLiteral("2000-01-01T00:00:00"),
                                                           QStringLiteral("2099-12-31T00:00:00")}));
    QVERIFY2(reply.value(QLatin1String("result")).toObject().value(QLatin1String("ok")).toBool(),
             QJsonDocument(reply).toJson(QJsonDocument::Compact).constData());
    QCOMPARE(Scalar(m_db->Sql(), QStringLiteral("SELECT COUNT(*) FROM REQUIPROD WHERE CDFILIAL = '0001'")).toInt() > 0, true);
    QCOMPARE(Scalar(m_db->Sql(), LinesInAnotherGroup), QStringLiteral("0"));
    QCOMPARE(server.Stop(), 0);
}

QTEST_GUILESS_MAIN(TestRoles)
#include "tst_roles.moc"
