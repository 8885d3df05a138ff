/*
 * Checks which statements two PostgreSQL roles may and may not run, and that the application
 * server can do its work as one of them. initTestCase builds the schema and data, applies the role
 * script twice and leaves the database, its parsed address and the role names in members that the
 * later steps read. privileges runs one statement per data row after switching role inside a
 * transaction, while the last two tests start a real server that logs in as the role and keeps
 * what it writes. Those two work on different branches, 0001 and 0002, so the exact counts checked
 * in the second are not disturbed by the first.
 */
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
#include <optional>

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
    void serverRoleServesEveryCall();

private:
    QString Apply() const;
    QString RoleUrl(const QString &role) const;

    // Empty until initTestCase. After a skip it holds an object whose IsAvailable() is false, so
    // cleanupTestCase tests for both.
    std::unique_ptr<TTestDatabase> m_db;
    // The parts of m_db's address, filled in by initTestCase before the first Apply or RoleUrl. It
    // is a separate value, so cleanupTestCase can still read the host, port and user once m_db is
    // gone.
    TDatabaseUrl m_url;
    // The process id keeps runs that share a cluster apart: process 4711 uses appserver_t4711 and
    // planejador_t4711. Both names are lower case with no special characters, so they can stand
    // unquoted in the SQL below.
    const QString m_server = QStringLiteral("appserver_t%1").arg(QCoreApplication::applicationPid());
    const QString m_planner = QStringLiteral("planejador_t%1").arg(QCoreApplication::applicationPid());
};

// psql's errors, or nothing when the script ran through.
QString TestRoles::Apply() const
{
    QProcess psql;
    // Notices and warnings go to standard error, so merging the channels lets the one read below
    // see them along with the ordinary output.
    psql.setProcessChannelMode(QProcess::MergedChannels);
    // -X keeps a user's psqlrc out of the result and -q drops the chatter, so that a good run
    // prints nothing. Without ON_ERROR_STOP psql would go on after a failed statement and still
    // exit with 0. The two role variables hand this run's names to the script.
    psql.start(QStringLiteral("psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"),
                m_url.host, QStringLiteral("-p"), QString::number(m_url.port), QStringLiteral("-U"), m_url.user, QStringLiteral("-d"),
                m_url.database, QStringLiteral("-v"), QStringLiteral("server_role=") + m_server, QStringLiteral("-v"),
                QStringLiteral("planner_role=") + m_planner, QStringLiteral("-f"),
                qEnvironmentVariable("DOCS_DIR") + QStringLiteral("/../db/roles.sql")});
    // The limit is 60 seconds. The wait also returns false when psql could not be started, so a
    // missing program is reported with the same text.
    if (!psql.waitForFinished(60000))
        return QStringLiteral("psql did not finish");
    const QString output = QString::fromUtf8(psql.readAll());
    // Both conditions count: an exit code of 0 with a notice in the output is still returned as a
    // failure. A failed statement makes psql exit with 3, which gives the error text followed by "
    // (psql exit 3)".
    return psql.exitCode() == 0 && output.trimmed().isEmpty() ? QString() : output + QStringLiteral(" (psql exit %1)").arg(psql.exitCode());
}

// The address by which a server logs in as the role itself, unlike privileges, which only switches
// to it. It carries no password, so the cluster has to admit the role without one.
QString TestRoles::RoleUrl(const QString &role) const
{
    // The host goes in the query part and not before the slash, because libpq accepts a socket
    // directory such as /tmp there as well as a host name. The first arg call fills %1 to %3
    // together and the second fills the %4 that is left.
    return QStringLiteral("postgresql://%1@/%2?host=%3&port=%4").arg(role, m_url.database, m_url.host).arg(m_url.port);
}

void TestRoles::initTestCase()
{
    // A skip here keeps the test functions from running, but cleanupTestCase is still called.
    m_db = std::make_unique<TTestDatabase>(QStringLiteral("postgresql"));
    if (!m_db->IsAvailable())
        QSKIP("no test PostgreSQL (PGTEST_HOST); ./test starts one");
    QString error;
    m_url = *ParseDatabaseUrl(m_db->Url(), &error);
    // The tables must exist before the fixture can fill them and before privileges on them can be
    // granted, so migration comes first, then the data, then the role script.
    QCOMPARE(RunAppServer({QStringLiteral("--db"), m_db->Url(), QStringLiteral("--migrate")}), 0);
    QSqlDatabase sql = m_db->Sql();
    QCOMPARE(LoadFixture(sql), QString());
    // A branch's counter, so that the counter's cases change a row.
    QSqlQuery counter(sql);
    QVERIFY2(counter.exec(QStringLiteral("INSERT INTO NUMERADOR VALUES ('0001', 5)")), qPrintable(counter.lastError().text()));
    const QString first = Apply();
    QVERIFY2(first.isEmpty(), qPrintable(first));
    // Once more, as after a later migration, over the wider rights an older script gave:
    // every statement may run again, and the rights become what the script says.
    QSqlQuery wider(sql);
    // These grants give the second Apply something to take away. After them the server's role
    // could run DELETE FROM GERACAO or setval on a sequence, so the rows of privileges_data that
    // expect a refusal for these also prove that the script revokes.
    for (const QString &grant : {QStringLiteral("GRANT ALL ON ALL TABLES IN SCHEMA public TO %1"),
                                 QStringLiteral("GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO %1")})
        QVERIFY2(wider.exec(grant.arg(m_server)), qPrintable(wider.lastError().text()));
    const QString again = Apply();
    QVERIFY2(again.isEmpty(), qPrintable(again));
}

void TestRoles::cleanupTestCase()
{
    if (!m_db || !m_db->IsAvailable())
        return;
    // PostgreSQL refuses to drop a role that still holds privileges in some database, so this has
    // to come before the DROP ROLE statements.
    m_db.reset();
    // The database, and so every privilege the roles held, is gone: the roles can go too.
    {
        // The connection and its query live in a block of their own because removeDatabase warns
        // about a connection still in use while such objects exist.
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("roles_admin"));
        admin.setHostName(m_url.host);
        admin.setPort(m_url.port);
        admin.setUserName(m_url.user);
        // The test's own database no longer exists, so the connection goes to another one in the
        // same cluster. Roles can be dropped from whichever database is connected.
        admin.setDatabaseName(qEnvironmentVariable("PGTEST_DB"));
        QVERIFY2(admin.open(), qPrintable(admin.lastError().text()));
        QSqlQuery q(admin);
        // There is no IF EXISTS, so a role that is absent at this point fails the cleanup.
        for (const QString &role : {m_server, m_planner})
            QVERIFY2(q.exec(QStringLiteral("DROP ROLE %1").arg(role)), qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("roles_admin"));
}

void TestRoles::privileges_data()
{
    QTest::addColumn<bool>("server"); // else the planner
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("refusal"); // the SQLSTATE, empty where it runs
    // PostgreSQL's codes for insufficient privilege and for a check violation. The first is raised
    // before a row is touched, so a denied statement needs no matching rows and its values need
    // not satisfy the constraints. The second depends on the row: branch 0001 stands at 5, so
    // setting 0 or 5 - 1 = 4 lowers it and is refused, while 5 + 1 = 6 passes.
    const char *denied = "42501", *lowered = "23514";
    // UPDATE rights can differ by column, so a table may appear on both sides: GERACAO accepts a
    // new QTREQUIPROD but refuses USUARIO, RESULTADO and IDESTORNADA. A new case goes under the
    // role and the outcome it expects, and may assume the fixture's data but no effect of another
    // case.
    const struct
    {
        bool server;
        const char *sql;
        const char *refusal;
    } cases[] = {
        {false, "SELECT COUNT(*) FROM FILIAL", ""},
        {false, "SELECT COUNT(*) FROM COMPANHIA", ""},
        {false, "SELECT COUNT(*) FROM CIAFILI", ""},
        {false, "SELECT COUNT(*) FROM GERACAO", denied},
        {false, "SELECT COUNT(*) FROM PROGSERV", denied},
        {false, "SELECT COUNT(*) FROM MAPAPROD", denied},
        {false, "SELECT COUNT(*) FROM USUARIO", denied},
        {false, "SELECT COUNT(*) FROM SESSAO", denied},
        {false, "UPDATE FILIAL SET NMFILIAL = NMFILIAL", denied},
        {false, "INSERT INTO CIAFILI VALUES ('BB02', '0002')", denied},
        {false, "DELETE FROM COMPANHIA", denied},
        {false, "CREATE TABLE X (A INTEGER)", denied},
        // What the server's statements do.
        {true, "SELECT COUNT(*) FROM MAPAPROD", ""},
        {true, "SELECT COUNT(*) FROM SCHEMA_VERSAO", ""},
        {true, "INSERT INTO GERACAO (DTGERACAO, CLIENTE, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD) "
               "VALUES (CURRENT_TIMESTAMP, 't', '0001', '{}', 'OK', 0)", ""},
        {true, "UPDATE GERACAO SET QTREQUIPROD = QTREQUIPROD", ""},
        {true, "INSERT INTO NUMERADOR VALUES ('0002', 1)", ""},
        {true, "SELECT ULTIMO FROM NUMERADOR WHERE CDFILIAL = '0001' FOR UPDATE", ""},
        {true, "UPDATE NUMERADOR SET ULTIMO = ULTIMO + 1", ""},
        {true, "DELETE FROM ITREQUIPROD WHERE NRREQUIPROD = 'X'", ""},
        {true, "DELETE FROM REQUIPROD WHERE IDGERACAO = -1", ""},
        {true, "DELETE FROM MAPATOMADO", ""},
        {true, "INSERT INTO TENTATIVALOGIN (DTTENTATIVA, LOGIN, ENDERECO, SUCESSO) VALUES (CURRENT_TIMESTAMP, 'x', '127.0.0.1', 0)",
         ""},
        {true, "UPDATE TENTATIVALOGIN SET SUCESSO = 1", ""},
        {true, "DELETE FROM TENTATIVALOGIN", ""},
        {true, "INSERT INTO TENTATIVARECUSADA (DTMINUTO, LOGIN, ENDERECO, QUANTIDADE, DTULTIMA) "
               "VALUES (CURRENT_TIMESTAMP, 'x', '127.0.0.1', 1, CURRENT_TIMESTAMP) ON CONFLICT (LOGIN, ENDERECO, DTMINUTO) "
               "DO UPDATE SET QUANTIDADE = TENTATIVARECUSADA.QUANTIDADE + excluded.QUANTIDADE, DTULTIMA = excluded.DTULTIMA",
         ""},
        {true, "DELETE FROM TENTATIVARECUSADA", ""},
        {true, "DELETE FROM SESSAO", ""},
        // Runs are kept as they were made.
        {true, "DELETE FROM GERACAO", denied},
        {true, "UPDATE GERACAO SET USUARIO = 'x'", denied},
        {true, "UPDATE GERACAO SET RESULTADO = RESULTADO", denied},
        {true, "UPDATE GERACAO SET IDESTORNADA = NULL", denied},
        {true, "TRUNCATE GERACAO CASCADE", denied},
        // A branch's counter only moves on.
        {true, "UPDATE NUMERADOR SET ULTIMO = 0", lowered},
        {true, "UPDATE NUMERADOR SET ULTIMO = ULTIMO - 1", lowered},
        {true, "UPDATE NUMERADOR SET CDFILIAL = '0002'", denied},
        {true, "DELETE FROM NUMERADOR", denied},
        // What a run made changes only by its reversal.
        {true, "UPDATE REQUIPROD SET IDGERACAO = IDGERACAO", denied},
        {true, "UPDATE ITREQUIPROD SET QTPRODUTO = 1", denied},
        {true, "UPDATE MAPATOMADO SET IDGERACAO = IDGERACAO", denied},
        // Users are the owner's.
        {true, "DELETE FROM USUARIO", denied},
        {true, "INSERT INTO USUARIO VALUES ('x', 'x', 1, 'x', CURRENT_TIMESTAMP)", denied},
        {true, "UPDATE USUARIO SET ATIVO = 0", denied},
        {true, "UPDATE USUARIO SET SENHA = 'x'", denied},
        {true, "DELETE FROM USUARIOFILIAL", denied},
        {true, "INSERT INTO USUARIOFILIAL VALUES ('x', '0001')", denied},
        {true, "UPDATE SESSAO SET DTEXPIRA = CURRENT_TIMESTAMP", denied},
        {true, "UPDATE TENTATIVALOGIN SET LOGIN = 'x'", denied},
        {true, "UPDATE TENTATIVARECUSADA SET LOGIN = 'x'", denied},
        // Nor the identity columns' sequences.
        {true, "SELECT nextval('geracao_idgeracao_seq')", denied},
        {true, "SELECT setval('tentativalogin_idtentativa_seq', 1)", denied},
        {true, "UPDATE FILIAL SET NMFILIAL = NMFILIAL", denied},
        {true, "DELETE FROM MAPAPROD", denied},
        {true, "INSERT INTO MAPA VALUES (1, 99)", denied},
        {true, "INSERT INTO PROGSERV (CHAVE, CDFILIAL, CDCIA, NRPROGSERV, DTDECOLINI, DTDECOLFIN) "
               "VALUES ('0001-0000000099', '0001', 'AA01', '0000000099', CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)", denied},
        {true, "UPDATE SCHEMA_VERSAO SET VERSAO = VERSAO", denied},
        {true, "CREATE TABLE X (A INTEGER)", denied},
    };
    // The role is part of the row's name because some statements, such as CREATE TABLE X, are
    // listed for both roles. The values must follow the order of the addColumn calls.
    for (const auto &c : cases)
        QTest::addRow("%s: %s", c.server ? "server" : "planner", c.sql) << c.server << QString::fromUtf8(c.sql)
                                                                         << QString::fromLatin1(c.refusal);
}

// Each statement as the role, in a transaction rolled back after it.
void TestRoles::privileges()
{
    QFETCH(bool, server);
    QFETCH(QString, sql);
    QFETCH(QString, refusal);
    QSqlDatabase db = m_db->Sql();
    QSqlQuery q(db);
    QVERIFY(db.transaction());
    // SET LOCAL lasts until the transaction ends, so the rollback also gives the connection its
    // former role back for the next row.
    QVERIFY2(q.exec(QStringLiteral("SET LOCAL ROLE %1").arg(server ? m_server : m_planner)), qPrintable(q.lastError().text()));
    // The outcome and the error are stored first and judged only after the rollback. A failing
    // QVERIFY2 leaves the function at once, and done earlier it would leave the transaction open
    // with the role still switched.
    const bool ran = q.exec(sql);
    const QSqlError error = q.lastError();
    QVERIFY(db.rollback());
    // A refusal has to carry the expected code. A mistyped table name fails with a different
    // SQLSTATE, so it cannot pass for a denied privilege.
    if (refusal.isEmpty())
        QVERIFY2(ran, qPrintable(error.text()));
    else
        QVERIFY2(!ran && error.nativeErrorCode() == refusal, qPrintable(ran ? QStringLiteral("ran") : error.text()));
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
    // The results are read over the test database's own connection, so they show what the server
    // committed and do not depend on what its role may read.
    QCOMPARE(Scalar(m_db->Sql(), QStringLiteral("SELECT COUNT(*) FROM REQUIPROD WHERE CDFILIAL = '0001'")).toInt() > 0, true);
    QCOMPARE(Scalar(m_db->Sql(), LinesInAnotherGroup), QStringLiteral("0"));
    QCOMPARE(server.Stop(), 0);
}

// Every call that writes, on the server's role with logins required: a failed and a good
// login (and the clean-up of old attempts and sessions each login runs), a generation,
// the history's pages, the run's reversal and the session's renewal.
void TestRoles::serverRoleServesEveryCall()
{
    const QString password = QStringLiteral("cavalo-correto-9");
    // The user is added through the database's own address, since the server's role is refused an
    // INSERT into USUARIO and USUARIOFILIAL.
    QCOMPARE(AddUser(m_db->Url(), QStringLiteral("bia"), QStringLiteral("Bia Lima"), password, QStringLiteral("0002")), 0);
    TServer server(RoleUrl(m_server), {QStringLiteral("--require-login"), QStringLiteral("on")});
    QVERIFY(server.IsRunning());
    QString token;
    QByteArray last; // the last reply, for a failure's message
    // The reply's packet as rows of named values; nothing when the call failed.
    auto call = [&](const QString &method, const QJsonArray &params) {
        QJsonObject request = QJsonDocument::fromJson(Line(method, params)).object();
        if (!token.isEmpty())
            request.insert(QStringLiteral("auth"), token);
        const QJsonObject reply = RawCall(server.Port(), QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        last = method.toUtf8() + ": " + QJsonDocument(reply).toJson(QJsonDocument::Compact);
        const QJsonObject result = reply.value(QLatin1String("result")).toObject();
        QList<QJsonObject> rows;
        // A reply without a result object lands here too, because the missing parts read as empty
        // objects and ok as false. The full type is spelled out at both returns, as the lambda's
        // return type is deduced and the two must agree.
        if (!result.value(QLatin1String("ok")).toBool())
            return std::optional<QList<QJsonObject>>();
        const QJsonObject packet = result.value(QLatin1String("packet")).toObject();
        const QJsonArray fields = packet.value(QLatin1String("fields")).toArray();
        for (const QJsonValue &row : packet.value(QLatin1String("rows")).toArray()) {
            QJsonObject named;
            // Column names come once in fields and each row holds bare values in the same order:
            // fields [{"name":"TOKEN"}] with the row ["abc"] becomes {"TOKEN":"abc"}.
            for (qsizetype i = 0; i < fields.size(); ++i)
                named.insert(fields[i].toObject().value(QLatin1String("name")).toString(), row.toArray().at(i));
            rows << named;
        }
        return std::optional<QList<QJsonObject>>(rows);
    };
    // The wrong password comes first, while token is still empty, and leaves the one failed
    // attempt counted at the end.
    QVERIFY2(!call(QStringLiteral("Login"), {QStringLiteral("bia"), QStringLiteral("errada")}), last.constData());
    const auto session = call(QStringLiteral("Login"), {QStringLiteral("bia"), password});
    QVERIFY2(session && session->size() == 1, last.constData());
    token = session->first().value(QLatin1String("TOKEN")).toString();

    const QString from = QStringLiteral("2000-01-01T00:00:00"), to = QStringLiteral("2099-12-31T00:00:00");
    const auto made = call(QStringLiteral("GeraRequiProd"), {QStringLiteral("0002"), QStringLiteral("T"), QString(), QStringLiteral("T"),
                                                             QString(), from, to});
    QVERIFY2(made && !made->isEmpty(), last.constData());
    const auto runs = call(QStringLiteral("GetGeracoes"), {QStringLiteral("0002"), from, to, QString()});
    QVERIFY2(runs && runs->size() == 1, last.constData());
    // Going through QVariant gives the id as text whether the reply holds a number or a string;
    // toString() on a JSON number would give an empty string. The text serves both as a parameter
    // and in the SQL below.
    const QString run = runs->first().value(QLatin1String("IDGERACAO")).toVariant().toString();
    QCOMPARE(runs->first().value(QLatin1String("USUARIO")).toString(), QStringLiteral("bia"));
    const auto requisitions = call(QStringLiteral("GetRequisicoesGeracao"), {QStringLiteral("0002"), run, QString()});
    // The history must list as many requisitions as the generation returned rows.
    QVERIFY2(requisitions && requisitions->size() == made->size(), last.constData());
    const QString requisition = requisitions->first().value(QLatin1String("NRREQUIPROD")).toString();
    const auto items = call(QStringLiteral("GetItensRequisicao"), {QStringLiteral("0002"), requisition, QString()});
    QVERIFY2(items && !items->isEmpty(), last.constData());
    // Only success is required here, so a reply without rows passes.
    QVERIFY2(call(QStringLiteral("GetItensGeracao"), {QStringLiteral("0002"), run, QString(), QString()}), last.constData());
    // The reversal comes after the history calls because it removes the requisitions they list.
    const auto reversed = call(QStringLiteral("EstornaGeracao"), {QStringLiteral("0002"), run});
    QVERIFY2(reversed && reversed->size() == 1, last.constData());
    QVERIFY2(!reversed->first().value(QLatin1String("DTESTORNO")).isNull(), last.constData());
    const auto renewed = call(QStringLiteral("RenovaLogin"), {});
    QVERIFY2(renewed && renewed->size() == 1, last.constData());
    // The renewal was sent with the old token and has to return a different one. The variable is
    // not updated, as no further call is made.
    QVERIFY2(renewed->first().value(QLatin1String("TOKEN")).toString() != token, last.constData());
    QCOMPARE(server.Stop(), 0);

    QSqlDatabase db = m_db->Sql();
    // Reversing takes the run's requisitions and its MAPATOMADO rows away but deletes no run: a
    // further GERACAO row points to the reversed one through IDESTORNADA and names the user who
    // was logged in.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM REQUIPROD WHERE CDFILIAL = '0002'")), QStringLiteral("0"));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM MAPATOMADO WHERE IDGERACAO = %1").arg(run)), QStringLiteral("0"));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT RESULTADO || ' ' || USUARIO FROM GERACAO WHERE IDESTORNADA = %1").arg(run)),
             QStringLiteral("ESTORNO bia"));
    // One session is left after a login and a renewal, so a renewal that added a row beside the
    // old one would give 2 and fail.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM SESSAO WHERE LOGIN = 'bia'")), QStringLiteral("1"));
    // The failed login adds 0 and the good one 1, which makes "1 of 2". A renewal recorded as an
    // attempt would change the total.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT SUM(SUCESSO) || ' of ' || COUNT(*) FROM TENTATIVALOGIN WHERE LOGIN = 'bia'")),
             QStringLiteral("1 of 2"));
}

QTEST_GUILESS_MAIN(TestRoles)
#include "tst_roles.moc"
