/*
 * Runs the appserver program against scratch databases and checks its user accounts, login
 * sessions, branch permissions and limits on failed logins. Helpers build one-line JSON-RPC
 * requests, send them over loopback sockets and reduce a reply to an error code or a row. The
 * databases are built once with two users, and a test works on its own copy, so it may change
 * passwords, sessions or rows freely. A typical test starts a server on that copy, logs in, passes
 * the token to further calls, then compares both the replies and the tables.
 */
#include "tests/ServerFixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QMap>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ServerFixture;

namespace {

// The password of both fixture users. Tests also search the stored hash and the server's log for
// this text, so it must stay distinctive enough not to turn up there by chance.
const QString Password = QStringLiteral("correta-cavalo-9");

// A call as one line, its token in "auth" when there is one.
QByteArray Request(const QString &method, const QJsonArray &params, const QJsonValue &auth = QJsonValue::Undefined)
{
    // The newline added at the end is what delimits a request. Compact JSON holds no raw line
    // break, since one inside a string is escaped, so a request is exactly one line and several
    // can be joined into one write.
    QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                        {QStringLiteral("id"), 1},
                        {QStringLiteral("method"), QStringLiteral("QRV31500.rdmGerReqProd.") + method},
                        {QStringLiteral("params"), params}};
    // An absent "auth" and an empty one are different cases to the server: the first is answered
    // -32010 where a login is required, the second -32011. So an undefined value leaves the key
    // out, while an empty string is sent.
    if (!auth.isUndefined())
        request.insert(QStringLiteral("auth"), auth);
    return QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
}

// The reply's error code; 0 for a result, 1 for no reply at all.
int Code(const QJsonObject &reply)
{
    // Missing parts of a reply fall through as empty objects, so an empty reply ends at toInt(1)
    // and gives 1. The server's codes used here are negative, so neither 0 nor 1 can be mistaken
    // for a refusal.
    if (reply.contains(QLatin1String("result")))
        return 0;
    return reply.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(1);
}

QString Message(const QJsonObject &reply)
{
    // Empty when the reply carries no error, so comparing with an expected text also fails on an
    // unexpected success.
    return reply.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString();
}

QJsonArray FirstRow(const QJsonObject &reply)
{
    // A refused or missing reply has no rows; first() of an empty array is then undefined and the
    // result an empty array. Callers may therefore read at(0) without a check and get an empty
    // string.
    return reply.value(QLatin1String("result")).toObject().value(QLatin1String("packet")).toObject().value(QLatin1String("rows")).toArray().first().toArray();
}

QJsonArray Selection(const QString &branch)
{
    // Parameters of GetPesqProgServ: the branch, a flag with its list, and a period of March 2026.
    // The dates are day/month/year here, unlike the ISO texts the generation takes.
    return {branch, QStringLiteral("T"), QString(), QStringLiteral("01/03/2026"), QStringLiteral("31/03/2026")};
}

QJsonArray Generation(const QString &branch)
{
    // Parameters of GeraRequiProd without a request key. The period runs from 2000 to 2099, so
    // that the dates leave none of the fixture's schedules out and a second run for the same
    // branch finds nothing left.
    return {branch, QStringLiteral("T"), QString(), QStringLiteral("T"), QString(), QStringLiteral("2000-01-01T00:00:00"),
            QStringLiteral("2099-12-31T00:00:00")};
}

// Each call on a connection of its own, as a client that connects per call does.
QJsonObject Call(quint16 port, const QString &method, const QJsonArray &params, const QJsonValue &auth = QJsonValue::Undefined)
{
    return RawCall(port, Request(method, params, auth));
}

// A generation with the request key "pedido-1": all schedules of `branch`, the airlines
// of the flag and list, the period from 2000 to `end`.
QJsonArray Keyed(const QString &branch, const QString &airlines = QStringLiteral("T"), const QString &list = QString(),
                 const QString &end = QStringLiteral("2099-12-31T00:00:00"), const QString &start = QStringLiteral("2000-01-01T00:00:00"))
{
    // The same seven parameters as Generation, plus the key as the eighth. The key is fixed, so
    // two calls built here always collide on it and differ only by owner or by the other
    // parameters.
    return {branch, airlines, list, QStringLiteral("T"), QString(), start, end, QStringLiteral("pedido-1")};
}

// A call from the loopback address `from`, on a connection of its own.
QJsonObject CallFrom(const QString &from, quint16 port, const QByteArray &line)
{
    QTcpSocket socket;
    if (!socket.bind(QHostAddress(from)))
        return {};
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    // A failed bind or connection gives an empty object, which Code() turns into 1, so the
    // caller's comparison fails instead of the test hanging.
    if (!socket.waitForConnected(10000))
        return {};
    socket.write(line);
    // The reply is read before the socket goes out of scope, which closes the connection.
    return NextReply(socket);
}

QJsonObject PacketOf(const QJsonObject &reply)
{
    // An empty object when the call was refused; two packets can be compared whole with QCOMPARE.
    return reply.value(QLatin1String("result")).toObject().value(QLatin1String("packet")).toObject();
}

QStringList Numbers(const QJsonObject &reply)
{
    // Column 2 of a generation's rows holds the requisition number. Tests use the list to tell
    // whether two replies speak of the same requisitions; a refusal gives an empty list.
    QStringList numbers;
    for (const QJsonValue &row : PacketOf(reply).value(QLatin1String("rows")).toArray())
        numbers << row.toArray().at(2).toString();
    return numbers;
}

// Runs a statement that gives no rows; empty, else the driver's error.
QString Change(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    // Returning the driver's text rather than a flag lets QCOMPARE against an empty string print
    // the reason when a statement fails.
    return q.exec(sql) ? QString() : q.lastError().text();
}

// The token of a login, empty when refused.
QString Login(quint16 port, const QString &login, const QString &password = Password)
{
    // Column 0 of the login's row is the token. FirstRow is empty for a refusal, so the result is
    // too, and tests check for that before they use the token: an empty one would be sent and
    // refused as invalid.
    return FirstRow(Call(port, QStringLiteral("Login"), {login, password})).at(0).toString();
}

// Logins sent at once, each on a connection of its own: how many replies had each code.
QMap<int, int> AtOnce(quint16 port, const QList<std::pair<QString, QString>> &logins)
{
    // Sockets cannot be copied or moved, so the vector owns them through pointers.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (qsizetype i = 0; i < logins.size(); ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QStringLiteral("127.0.0.1"), port);
        // Every connection is made before the first request is written. Connecting and writing in
        // one loop would spread the logins over time, and the races the callers look for would be
        // rarer. A failed connection gives an empty map, whose counts match none of the callers'
        // totals.
        if (!sockets.back()->waitForConnected(10000))
            return {};
    }
    for (qsizetype i = 0; i < logins.size(); ++i)
        sockets[size_t(i)]->write(Request(QStringLiteral("Login"), {logins[i].first, logins[i].second}));
    // There is no running event loop here, so the buffered requests have to be pushed out by hand.
    for (const auto &socket : sockets)
        socket->flush();
    QMap<int, int> codes;
    for (const auto &socket : sockets) {
        // Each socket gets up to 60 seconds of its own, because password hashing is slow and
        // logins may queue. Replies on the sockets read later simply wait in their buffers. A
        // timeout leaves no full line, which parses to an empty object and counts as code 1.
        QDeadlineTimer deadline(60000);
        while (!socket->canReadLine() && !deadline.hasExpired())
            socket->waitForReadyRead(200);
        ++codes[Code(QJsonDocument::fromJson(socket->readLine()).object())];
    }
    return codes;
}

// The codes of the next `n` replies on `socket`, added to `codes`.
void ReadCodes(QTcpSocket &socket, int n, QMap<int, int> &codes)
{
    // One deadline covers all n replies. When it passes, the function returns with fewer codes
    // added, and the caller notices because its total does not add up.
    QDeadlineTimer deadline(120000);
    while (n > 0 && !deadline.hasExpired()) {
        // One read may bring in many lines, so waiting happens only when no complete line is
        // buffered.
        if (!socket.canReadLine()) {
            socket.waitForReadyRead(200);
            continue;
        }
        ++codes[Code(QJsonDocument::fromJson(socket.readLine()).object())];
        --n;
    }
}

// Every failure of the day, checked or refused unheard, once the refused ones are
// written: at most once a second, by the next login, here bia's from another address,
// which goes in and adds no failure.
qint64 FailuresWritten(quint16 port, QSqlDatabase sql)
{
    // Longer than the one-second interval between writes of the refused attempts' counts, so that
    // the login below is allowed to write them.
    QTest::qWait(1100);
    QTcpSocket other;
    if (!other.bind(QHostAddress(QStringLiteral("127.0.0.2"))))
        return -1;
    other.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!other.waitForConnected(10000))
        return -1;
    other.write(Request(QStringLiteral("Login"), {QStringLiteral("bia"), Password}));
    // Every way of failing returns -1, which no expected count equals.
    if (Code(NextReply(other)) != 0)
        return -1;
    // Failures lie in two tables: TENTATIVALOGIN has a row per attempt, while TENTATIVARECUSADA
    // keeps a quantity per row. For example 5 rows and a QUANTIDADE of 7 give 12. SUM over no rows
    // is NULL and would make the whole sum NULL, hence the COALESCE.
    return Scalar(sql, QStringLiteral("SELECT (SELECT COUNT(*) FROM TENTATIVALOGIN WHERE SUCESSO = 0) "
                                      "+ (SELECT COALESCE(SUM(QUANTIDADE), 0) FROM TENTATIVARECUSADA)"))
               .toLongLong();
}

// `appserver --db URL user ARGS` with `input` on its standard input; its exit code.
int UserCommand(const QString &url, const QStringList &args, const QByteArray &input = {}, QString *output = nullptr)
{
    QProcess process;
    // Error messages go to standard error; merging the channels lets the tests look for them in
    // one output.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The program under test is named by the environment variable APPSERVER, which must be set
    // before the tests run.
    process.start(qEnvironmentVariable("APPSERVER"), QStringList{QStringLiteral("--db"), url, QStringLiteral("user")} + args);
    process.write(input);
    // Closing the channel gives the program an end of input. Without it a command that reads a
    // password would wait until the timeout, and the case with no password at all could not be
    // tested.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Waits for the killed process to be gone before QProcess is destroyed.
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(process.readAll());
    // A crash has no meaningful exit code, so it becomes -1, apart from the 0, 1 and 2 the tests
    // expect.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// What a pseudo-terminal shows until it shows `until` (or ends, or 30 s pass).
QByteArray ReadUntil(int fd, const QByteArray &until)
{
    QByteArray seen;
    while (!seen.contains(until)) {
        // The 30 seconds start anew with each chunk that arrives, so they bound silence and not
        // the whole read.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0)
            break;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // On Linux, reading the master side fails with EIO once no process holds the terminal open
        // any more, so the child's end arrives as a negative count and not as 0.
        if (n <= 0)
            break;
        // A chunk may reach past the text waited for. The surplus is returned as well, so a caller
        // that reads in steps must add the pieces up and search the sum.
        seen.append(buffer, n);
    }
    return seen;
}

} // namespace

// Users log in; the server checks every call's token and branch, and bounds failed logins.
class TestLogin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest's global data: the rows added here make each test function run once per database
    // backend, on top of its own data rows.
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();
    void userCommands();
    void userCommandFailures_data();
    void userCommandFailures();
    void passwordFromTheTerminal_data();
    void passwordFromTheTerminal();
    void refusedCalls_data();
    void refusedCalls();
    void everyMethodOfABranchIsChecked_data();
    void everyMethodOfABranchIsChecked();
    void acceptedCallsRecordTheUser();
    void requestKeyIsItsCallersOwn_data();
    void requestKeyIsItsCallersOwn();
    void openMethodsNeedNoToken();
    void loginRequiredTellsTheSetting_data();
    void loginRequiredTellsTheSetting();
    void withoutRequiredLoginASentTokenCounts();
    void sessionLastsTheLoginMinutes();
    void renewalEndsTheOldToken();
    void anotherServerAcceptsTheToken();
    void failedLoginsAreBounded();
    void failedLoginsAtOnceAreBoundedToo();
    void loginFloodLeavesTheDatabaseSmall();
    void aLoginWaitsOnAWorker();
    void loginsDoNotHoldUpGenerations();
    void loginsAtOnceAllGoIn();
    void refusedLoginsDifferOnlyInTheLog();

private:
    // The table name goes into the SQL as it is, so pass a plain table name.
    int Count(const QString &table) { return Scalar(m_db->Sql(), QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt(); }
    // Requires logins unless told otherwise. Passing an empty list gives the server's own default
    // instead, under which calls without a token are accepted.
    std::unique_ptr<TServer> Serve(const QStringList &extra = {QStringLiteral("--require-login"), QStringLiteral("on")});

    // Built once in initTestCase and then only copied from, so what one test writes never reaches
    // another.
    TFixtureDatabases m_fixture;
    // The current test's copy, made in init and dropped in cleanup. Servers and sockets are locals
    // of the test function, so they are gone before the database is.
    std::unique_ptr<TTestDatabase> m_db;
};

void TestLogin::initTestCase_data()
{
    BackendRows();
}

// The schedules' fixture and two users (their Argon2id hashes are slow on purpose): ana
// may use branch 0001, bia every branch.
void TestLogin::initTestCase()
{
    // Adding the users while the fixture is built means their slow hashes are paid for once per
    // database, not once per test. The callback returns an empty string for success, or the error
    // that stops the run.
    const QString error = m_fixture.Build({QStringLiteral("sqlite"), QStringLiteral("postgresql")}, [](TTestDatabase &db) {
        if (AddUser(db.Url(), QStringLiteral("ana"), QStringLiteral("Ana Souza"), Password, QStringLiteral("0001")) != 0
            || AddUser(db.Url(), QStringLiteral("bia"), QStringLiteral("Bia Lima"), Password) != 0)
            return QStringLiteral("appserver user add failed");
        return QString();
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestLogin::init()
{
    // The row of the global data table this pass runs for.
    QFETCH_GLOBAL(QString, backend);
    m_db = m_fixture.Copy(backend);
    // A null copy means the backend cannot be had here; the test is then skipped rather than
    // failed, and cleanup's reset of a null pointer does nothing.
    if (!m_db)
        QSKIP("no test PostgreSQL (PGTEST_HOST); ./test starts one");
}

void TestLogin::cleanup()
{
    m_db.reset();
}

std::unique_ptr<TServer> TestLogin::Serve(const QStringList &extra)
{
    auto server = std::make_unique<TServer>(m_db->Url(), extra);
    // QVERIFY contains a plain return and cannot be used in a function that returns a value, so a
    // server that does not start ends the whole run.
    if (!server->IsRunning())
        qFatal("appserver did not start");
    return server;
}

void TestLogin::userCommands()
{
    const QString url = m_db->Url();
    QSqlDatabase sql = m_db->Sql();
    // Kept to be compared after passwd. The stored text starts with the name of its algorithm, as
    // Argon2's encoded form does.
    const QString hash = Scalar(sql, QStringLiteral("SELECT SENHA FROM USUARIO WHERE LOGIN = 'ana'"));
    QVERIFY2(hash.startsWith(QLatin1String("$argon2id$")), qPrintable(hash));
    QVERIFY(!hash.contains(Password));
    QString listed;
    QCOMPARE(UserCommand(url, {QStringLiteral("list")}, {}, &listed), 0);
    // Compares the whole listing, tabs included, so a change of column, order or wording shows up
    // here. A user without a branch list is shown as "all".
    QCOMPARE(listed, QStringLiteral("LOGIN\tNAME\tSTATE\tBRANCHES\nana\tAna Souza\tactive\t0001\nbia\tBia Lima\tactive\tall\n"));

    // The server stays up through the rest of this test while separate processes change the users.
    // Each check after a command thus shows that the running server sees the change through the
    // database.
    const auto server = Serve({});
    const quint16 port = server->Port();
    const QString token = Login(port, QStringLiteral("ana"));
    QVERIFY(!token.isEmpty());

    // A new password: the old one and the sessions it opened end.
    QCOMPARE(UserCommand(url, {QStringLiteral("passwd"), QStringLiteral("ana")}, "outra-senha-1\n"), 0);
    QVERIFY(Scalar(sql, QStringLiteral("SELECT SENHA FROM USUARIO WHERE LOGIN = 'ana'")) != hash);
    // The token was valid until the password changed. The answer is -32011, an invalid session,
    // and not a failed login.
    QCOMPARE(Code(Call(port, QStringLiteral("GetPesqProgServ"), Selection(QStringLiteral("0001")), token)), -32011);
    QCOMPARE(Code(Call(port, QStringLiteral("Login"), {QStringLiteral("ana"), Password})), -32012);
    const QString second = Login(port, QStringLiteral("ana"), QStringLiteral("outra-senha-1"));
    QVERIFY(!second.isEmpty());

    // Branches changed take effect on the sessions open.
    QCOMPARE(UserCommand(url, {QStringLiteral("branches"), QStringLiteral("ana"), QStringLiteral("0002")}), 0);
    // The session opened under the old list lives on, but its permissions are looked up anew: 0001
    // turns into -32014 and 0002 becomes usable without another login.
    QCOMPARE(Code(Call(port, QStringLiteral("GetPesqProgServ"), Selection(QStringLiteral("0001")), second)), -32014);
    QCOMPARE(Code(Call(port, QStringLiteral("GetPesqProgServ"), Selection(QStringLiteral("0002")), second)), 0);
    // An empty list lifts the restriction instead of forbidding everything, so the argument must
    // be passed even when it is empty.
    QCOMPARE(UserCommand(url, {QStringLiteral("branches"), QStringLiteral("ana"), QString()}), 0);
    QCOMPARE(Code(Call(port, QStringLiteral("GetPesqProgServ"), Selection(QStringLiteral("0001")), second)), 0);

    // Disabled: its session ends and it cannot log in; enabled again, it can.
    QCOMPARE(UserCommand(url, {QStringLiteral("disable"), QStringLiteral("ana")}), 0);
    // The rows themselves are gone, not merely unusable, so enabling the user later does not bring
    // an old token back.
    QCOMPARE(Scalar(sql, QStringLiteral("SELECT COUNT(*) FROM SESSAO WHERE LOGIN = 'ana'")), QStringLiteral("0"));
    QCOMPARE(Code(Call(port, QStringLiteral("GetPesqProgServ"), Selection(QStringLiteral("0001")), second)), -32011);
    // The password is the right one, yet the code is the same as for a wrong one.
    QCOMPARE(Code(Call(port, QStringLiteral("Login"), {QStringLiteral("ana"), QStringLiteral("outra-senha-1")})), -32012);
    QCOMPARE(UserCommand(url, {QStringLiteral("list")}, {}, &listed), 0);
    QVERIFY2(listed.contains(QLatin1String("\nana\tAna Souza\tdisabled\tall\n")), qPrintable(listed));
    QCOMPARE(UserCommand(url, {QStringLiteral("enable"), QStringLiteral("ana")}), 0);
    // The password set before the user was disabled is still in force, so neither disable nor
    // enable touches it.
    QVERIFY(!Login(port, QStringLiteral("ana"), QStringLiteral("outra-senha-1")).isEmpty());
}

void TestLogin::userCommandFailures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    // The exit code tells two kinds of failure apart: 2 for a command line that is wrong in
    // itself, 1 for a well-formed command that the data or the input does not allow.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // a part of what it says
    const QString add = QStringLiteral("add"), name = QStringLiteral("--name");
    QTest::newRow("no verb") << QStringList{} << QByteArray() << 2 << QStringLiteral("user: say what to do");
    QTest::newRow("unknown verb") << QStringList{QStringLiteral("remove"), QStringLiteral("ana")} << QByteArray() << 2
                                  << QStringLiteral("unknown command \"remove\"");
    QTest::newRow("no name") << QStringList{add, QStringLiteral("cid")} << QByteArray("x\n") << 2 << QStringLiteral("--name NAME is required");
    QTest::newRow("a login with a blank") << QStringList{add, QStringLiteral("c d"), name, QStringLiteral("C")} << QByteArray("x\n") << 2
                                          << QStringLiteral("is not a login");
    QTest::newRow("a name with passwd") << QStringList{QStringLiteral("passwd"), QStringLiteral("ana"), name, QStringLiteral("A")}
                                        << QByteArray("x\n") << 2 << QStringLiteral("go with user add only");
    QTest::newRow("branches without the list") << QStringList{QStringLiteral("branches"), QStringLiteral("ana")} << QByteArray() << 2
                                               << QStringLiteral("expected 2 argument(s)");
    // A password given as an argument counts as one argument too many. Accepting it would leave
    // the password in the shell's history and the process list.
    QTest::newRow("a password on the command line")
        << QStringList{add, QStringLiteral("cid"), name, QStringLiteral("Cid"), QStringLiteral("segredo")} << QByteArray() << 2
        << QStringLiteral("expected 1 argument(s)");
    // The option's value is checked even though the list command has no use for it.
    QTest::newRow("a session of no minutes") << QStringList{QStringLiteral("list"), QStringLiteral("--login-minutes"), QStringLiteral("0")}
                                             << QByteArray() << 2 << QStringLiteral("--login-minutes: \"0\"");
    QTest::newRow("a user that exists") << QStringList{add, QStringLiteral("ana"), name, QStringLiteral("Outra Ana")}
                                        << QByteArray("x\n") << 1 << QStringLiteral("the user ana exists already");
    // One branch exists and one does not; the user must not be created with just the valid one.
    QTest::newRow("an unknown branch") << QStringList{add, QStringLiteral("cid"), name, QStringLiteral("Cid"), QStringLiteral("--branches"),
                                                      QStringLiteral("0001,0009")}
                                       << QByteArray("x\n") << 1 << QStringLiteral("there is no branch 0009");
    QTest::newRow("no password") << QStringList{add, QStringLiteral("cid"), name, QStringLiteral("Cid")} << QByteArray() << 1
                                 << QStringLiteral("no password given");
    // An empty line is treated like an end of input, so no user can be created with an empty
    // password.
    QTest::newRow("an empty password") << QStringList{add, QStringLiteral("cid"), name, QStringLiteral("Cid")} << QByteArray("\n") << 1
                                       << QStringLiteral("no password given");
    QTest::newRow("passwd of no one") << QStringList{QStringLiteral("passwd"), QStringLiteral("zeca")} << QByteArray("x\n") << 1
                                      << QStringLiteral("there is no user zeca");
    QTest::newRow("disable no one") << QStringList{QStringLiteral("disable"), QStringLiteral("zeca")} << QByteArray() << 1
                                    << QStringLiteral("there is no user zeca");
    // The first branch is valid, so a command that replaced the list one entry at a time would
    // have written 0002 before it met 0009.
    QTest::newRow("branches of ana, one unknown") << QStringList{QStringLiteral("branches"), QStringLiteral("ana"), QStringLiteral("0002,0009")}
                                                  << QByteArray() << 1 << QStringLiteral("there is no branch 0009");
}

// Refused, with what went wrong, and nothing changed.
void TestLogin::userCommandFailures()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, code);
    QFETCH(QString, message);
    QSqlDatabase sql = m_db->Sql();
    // The two counts joined as one text, such as "2/1", so one comparison covers both tables.
    const QString before = Scalar(sql, QStringLiteral("SELECT COUNT(*) FROM USUARIO")) + QLatin1Char('/')
                           + Scalar(sql, QStringLiteral("SELECT COUNT(*) FROM USUARIOFILIAL"));
    QString output;
    QCOMPARE(UserCommand(m_db->Url(), args, input, &output), code);
    QVERIFY2(output.contains(message), qPrintable(output));
    QCOMPARE(Scalar(sql, QStringLiteral("SELECT COUNT(*) FROM USUARIO")) + QLatin1Char('/')
                 + Scalar(sql, QStringLiteral("SELECT COUNT(*) FROM USUARIOFILIAL")),
             before);
    // The counts alone miss a replacement: ana's 0001 turned into 0002 is still one row. This
    // checks the row's content.
    QCOMPARE(Scalar(sql, QStringLiteral("SELECT CDFILIAL FROM USUARIOFILIAL WHERE LOGIN = 'ana'")), QStringLiteral("0001"));
}

void TestLogin::passwordFromTheTerminal_data()
{
    QTest::addColumn<QByteArray>("again");
    QTest::addColumn<int>("code");
    // Both passwords begin with "palavra", which is the text looked for on the screen afterwards.
    // New rows must keep that beginning.
    QTest::newRow("the same twice") << QByteArray("palavra-secreta-7") << 0;
    QTest::newRow("two that differ") << QByteArray("palavra-secreta-8") << 1;
}

// At a terminal the password is asked twice and never shown.
void TestLogin::passwordFromTheTerminal()
{
    QFETCH_GLOBAL(QString, backend);
    QFETCH(QByteArray, again);
    QFETCH(int, code);
    if (backend != QLatin1String("sqlite"))
        QSKIP("the terminal does not depend on the database");
    // Prepared before the fork, so the child has nothing to allocate and can go straight to exec.
    const QByteArray program = qEnvironmentVariable("APPSERVER").toLocal8Bit(), url = m_db->Url().toLocal8Bit();
    int terminal = -1;
    // The child gets a pseudo-terminal as its standard streams and controlling terminal, so the
    // program takes its interactive path; through a pipe it would read the password without
    // asking. The parent keeps the master side, where it types and sees the screen.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    QVERIFY(child >= 0);
    // In the child exec replaces the test process. If exec fails, _exit leaves at once without
    // running the test's destructors or exit handlers, and 127 matches neither expected code.
    if (child == 0) {
        ::execl(program.constData(), program.constData(), "--db", url.constData(), "user", "add", "cid", "--name", "Cid Moreira",
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    // Waiting for the prompt before typing matters: characters sent earlier could be echoed by the
    // terminal before the program has turned the echo off.
    QByteArray shown = ReadUntil(terminal, "Password: ");
    QVERIFY2(shown.contains("Password: "), shown.constData());
    // 18 is the 17 characters of the password and the newline, which stands for the Enter key.
    QCOMPARE(::write(terminal, "palavra-secreta-7\n", 18), ssize_t(18));
    shown += ReadUntil(terminal, "again: ");
    QVERIFY2(shown.contains("Password again: "), shown.constData());
    // The size is one more than the password's, for the newline joined to it. The joined text is a
    // temporary that lives until the write has returned.
    QCOMPARE(::write(terminal, again.constData() + QByteArray("\n"), size_t(again.size() + 1)), ssize_t(again.size() + 1));
    // Reads on to the program's message line or, if none is shown, to the end of the terminal's
    // output.
    shown += ReadUntil(terminal, "\nappserver: ");
    int status = 0;
    // Collects the child's exit status, which also keeps it from staying behind as a zombie.
    QCOMPARE(::waitpid(child, &status, 0), child);
    // A text that does not occur, so the read goes on until the terminal ends and the check below
    // sees everything that was shown.
    shown += ReadUntil(terminal, "never there");
    ::close(terminal);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), code);
    // An echoed password would come back through the master side like any other output, so its
    // absence here shows that the echo was off at both prompts.
    QVERIFY2(!shown.contains("palavra"), shown.constData());
    // Two entries that differ must leave no user behind; two that agree leave exactly one.
    QCOMPARE(Scalar(m_db->Sql(), QStringLiteral("SELECT COUNT(*) FROM USUARIO WHERE LOGIN = 'cid'")), code == 0 ? QStringLiteral("1") : QStringLiteral("0"));
    if (code == 0) {
        // Logging in proves that what was stored is the password as typed, without its newline.
        const auto server = Serve({});
        QVERIFY(!Login(server->Port(), QStringLiteral("cid"), QStringLiteral("palavra-secreta-7")).isEmpty());
    }
}

void TestLogin::refusedCalls_data()
{
    QTest::addColumn<QString>("token"); // "ok": ana's own; "-": none; else sent as it is
    QTest::addColumn<QString>("prepare"); // SQL run once ana has logged in
    QTest::addColumn<QString>("branch");
    // Codes the rows tell apart: -32010 when a token is needed and none was sent, -32011 when the
    // token sent gives no valid session, and -32014 when the session is valid but its user may not
    // use the branch.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QString b1 = QStringLiteral("0001");
    // One text for unknown, malformed and expired tokens and for a disabled user, so the client
    // learns that it must log in again but not why.
    const QString invalid = QStringLiteral("A sessão expirou ou não é válida; entre no sistema novamente.");
    QTest::newRow("no token") << QStringLiteral("-") << QString() << b1 << -32010
                              << QStringLiteral("É preciso entrar no sistema: este servidor atende somente usuários com login.");
    // It has the 43 characters of a real token, so it is refused for having no session and not for
    // its form.
    QTest::newRow("an unknown token") << QStringLiteral("Wm9vbVpvb21ab29tWm9vbVpvb21ab29tWm9vbVpvb20") << QString() << b1 << -32011 << invalid;
    QTest::newRow("an empty token") << QString() << QString() << b1 << -32011 << invalid;
    QTest::newRow("a token too long") << QString(65, QLatin1Char('a')) << QString() << b1 << -32011 << invalid;
    // Moving the expiry into the past stands in for waiting until the session ends.
    QTest::newRow("an expired token") << QStringLiteral("ok") << QStringLiteral("UPDATE SESSAO SET DTEXPIRA = '2020-01-01 00:00:00'")
                                      << b1 << -32011 << invalid;
    // Changes the table directly instead of using the disable command, which would also delete the
    // session. The session's row is still there, so the refusal must come from looking at the
    // user.
    QTest::newRow("a disabled user's token") << QStringLiteral("ok") << QStringLiteral("UPDATE USUARIO SET ATIVO = 0 WHERE LOGIN = 'ana'")
                                             << b1 << -32011 << invalid;
    QTest::newRow("another branch") << QStringLiteral("ok") << QString() << QStringLiteral("0002") << -32014
                                    << QStringLiteral("O usuário ana não pode usar a filial 0002.");
    // Answered just like a branch that exists but is not ana's, so the reply does not give away
    // which branches there are.
    QTest::newRow("a branch that does not exist") << QStringLiteral("ok") << QString() << QStringLiteral("0009") << -32014
                                                  << QStringLiteral("O usuário ana não pode usar a filial 0009.");
}

// With logins required, the reading and the writing method are refused alike and the
// generation leaves the database as it was.
void TestLogin::refusedCalls()
{
    QFETCH(QString, token);
    QFETCH(QString, prepare);
    QFETCH(QString, branch);
    QFETCH(int, code);
    QFETCH(QString, message);
    const auto server = Serve();
    const quint16 port = server->Port();
    // An empty row value stays a string and is sent as an empty token; only "-" leaves the token
    // out.
    QJsonValue auth = token;
    if (token == QLatin1String("ok"))
        auth = Login(port, QStringLiteral("ana"));
    else if (token == QLatin1String("-"))
        auth = QJsonValue::Undefined;
    // Makes sure ana's login worked. Otherwise the rows that expect -32011 would pass with an
    // empty token, for the wrong reason.
    QVERIFY(!auth.toString().isEmpty() || token != QLatin1String("ok"));
    // Runs after the login, because the statement has to find the session that the login created.
    if (!prepare.isEmpty())
        QCOMPARE(Change(m_db->Sql(), prepare), QString());
    // Counted after the preparation, so the comparison below covers just the two refused calls.
    const int runs = Count(QStringLiteral("GERACAO")), taken = Count(QStringLiteral("MAPATOMADO"));
    const QJsonObject read = Call(port, QStringLiteral("GetPesqProgServ"), Selection(branch), auth);
    QCOMPARE(Code(read), code);
    QCOMPARE(Message(read), message);
    const QJsonObject generated = Call(port, QStringLiteral("GeraRequiProd"), Generation(branch), auth);
    QCOMPARE(Code(generated), code);
    QCOMPARE(Message(generated), message);
    QCOMPARE(Count(QStringLiteral("GERACAO")), runs);
    QCOMPARE(Count(QStringLiteral("MAPATOMADO")), taken);
    // No requisition exists at all: the fixture has none and the refused generation made none.
    QCOMPARE(Count(QStringLiteral("REQUIPROD")), 0);
}

void TestLogin::everyMethodOfABranchIsChecked_data()
{
    QTest::addColumn<QString>("method");
    // The test puts the branch in front. The run number "1" is that of the generation made at the
    // start of the test, so the calls on the run history point at a run that exists, and the
    // refusal is not due to missing data.
    QTest::addColumn<QJsonArray>("params"); // after the branch
    const QString start = QStringLiteral("2026-01-01T00:00:00"), end = QStringLiteral("2026-12-31T00:00:00");
    QTest::newRow("GetPesqProgServ") << QStringLiteral("GetPesqProgServ") << QJsonArray{QStringLiteral("T"), QString(), QStringLiteral("01/03/2026"), QStringLiteral("31/03/2026")};
    QTest::newRow("GeraRequiProd") << QStringLiteral("GeraRequiProd") << QJsonArray{QStringLiteral("T"), QString(), QStringLiteral("T"), QString(), start, end};
    QTest::newRow("GetGeracoes") << QStringLiteral("GetGeracoes") << QJsonArray{start, end, QString()};
    QTest::newRow("GetRequisicoesGeracao") << QStringLiteral("GetRequisicoesGeracao") << QJsonArray{QStringLiteral("1"), QString()};
    QTest::newRow("GetItensRequisicao") << QStringLiteral("GetItensRequisicao") << QJsonArray{QStringLiteral("0002000001"), QString()};
    QTest::newRow("GetItensGeracao") << QStringLiteral("GetItensGeracao") << QJsonArray{QStringLiteral("1"), QString(), QString()};
    QTest::newRow("EstornaGeracao") << QStringLiteral("EstornaGeracao") << QJsonArray{QStringLiteral("1")};
}

// The branch check is the dispatcher's, for every method that takes the branch first,
// those of the run history included: refused before the method reads or writes.
void TestLogin::everyMethodOfABranchIsChecked()
{
    QFETCH(QString, method);
    QFETCH(QJsonArray, params);
    const auto server = Serve();
    const quint16 port = server->Port();
    // bia may use every branch, so her generation gives branch 0002 a run and taken schedules that
    // ana's refused call could read or reverse.
    QCOMPARE(Code(Call(port, QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("0002")), Login(port, QStringLiteral("bia")))), 0);
    // The number of runs and the highest result as one text, "1/OK" after the generation above. A
    // run added by the refused call would change the first part.
    const QString runs = Scalar(m_db->Sql(), QStringLiteral("SELECT COUNT(*) || '/' || MAX(RESULTADO) FROM GERACAO"));
    // Would drop if a refused reversal released the schedules all the same.
    const int taken = Count(QStringLiteral("MAPATOMADO"));
    params.prepend(QStringLiteral("0002"));
    const QJsonObject reply = Call(port, method, params, Login(port, QStringLiteral("ana")));
    QCOMPARE(Code(reply), -32014);
    QCOMPARE(Message(reply), QStringLiteral("O usuário ana não pode usar a filial 0002."));
    QCOMPARE(Scalar(m_db->Sql(), QStringLiteral("SELECT COUNT(*) || '/' || MAX(RESULTADO) FROM GERACAO")), runs);
    QCOMPARE(Count(QStringLiteral("MAPATOMADO")), taken);
}

// A valid token on a connection of each call's own; the runs name their user.
void TestLogin::acceptedCallsRecordTheUser()
{
    const auto server = Serve();
    const quint16 port = server->Port();
    const QString ana = Login(port, QStringLiteral("ana")), bia = Login(port, QStringLiteral("bia"));
    // Two different, non-empty tokens; if they were equal, the users recorded below would prove
    // nothing.
    QVERIFY(!ana.isEmpty() && !bia.isEmpty() && ana != bia);
    const QJsonObject offered = Call(port, QStringLiteral("GetPesqProgServ"), Selection(QStringLiteral("0001")), ana);
    QCOMPARE(Code(offered), 0);
    // Column 1 of the offer is the schedule's identifier. It shows that the accepted call returned
    // real data of the branch.
    QCOMPARE(FirstRow(offered).at(1).toString(), QStringLiteral("0001-0000000001"));
    QCOMPARE(Code(Call(port, QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("0001")), ana)), 0);
    // Nothing left to generate: the run that found nothing names its user too.
    QCOMPARE(Code(Call(port, QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("0001")), ana)), -32000);
    QCOMPARE(Code(Call(port, QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("0002")), bia)), 0);
    QSqlDatabase sql = m_db->Sql();
    QSqlQuery q(sql);
    // The order of the run numbers is the order of the calls, so the list can be compared as a
    // whole.
    QVERIFY(q.exec(QStringLiteral("SELECT CDFILIAL, RESULTADO, USUARIO, CLIENTE FROM GERACAO ORDER BY IDGERACAO")));
    QStringList runs;
    // The client is stored as an address followed by a colon and more; the part before the colon
    // is kept, since a port differs from run to run.
    while (q.next())
        runs << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                            q.value(3).toString().section(QLatin1Char(':'), 0, 0)}
                    .join(QLatin1Char(' '));
    QCOMPARE(runs, (QStringList{QStringLiteral("0001 OK ana 127.0.0.1"), QStringLiteral("0001 ProgrSemMapa ana 127.0.0.1"),
                                QStringLiteral("0002 OK bia 127.0.0.1")}));
}

void TestLogin::requestKeyIsItsCallersOwn_data()
{
    QTest::addColumn<QString>("firstUser"); // empty: no login, from 127.0.0.1
    QTest::addColumn<QJsonArray>("first");
    QTest::addColumn<bool>("reversed"); // the first run is reversed by its user before the second call
    QTest::addColumn<QString>("secondUser");
    QTest::addColumn<QString>("secondFrom");
    QTest::addColumn<QJsonArray>("second");
    // An expected refusal is given by how its message starts, because the text may go on with
    // parts that change, such as the time of a reversal.
    QTest::addColumn<QString>("answer"); // "first": the first run's requisitions; "new": a run of its own; else the refusal's start
    QTest::addColumn<int>("runs"); // runs recorded after both calls
    const QString one = QStringLiteral("0001"), two = QStringLiteral("0002"), home = QStringLiteral("127.0.0.1");
    const QString ana = QStringLiteral("ana"), bia = QStringLiteral("bia");
    // Names run 1: the database copy starts without runs, so the first call always gets that
    // number.
    const QString otherCall = QStringLiteral("A chave deste pedido já foi usada na geração 1, com outros parâmetros (filial, período, "
                                             "companhias ou programações); nada foi gerado.");
    // What a run answers when it finds no schedule left to take. Getting it on a repeated call
    // shows that the key was not recognised and a real second run took place.
    const QString nothing = QStringLiteral("*?ProgrSemMapa");
    const QString both = QStringLiteral("'AA01','BB02'");
    QTest::newRow("the same call again") << bia << Keyed(one) << false << bia << home << Keyed(one) << QStringLiteral("first") << 1;
    // Equality is judged after the parameters are read: " t" means the same as "T", and only the
    // dates of the period count, so 23:59 on the last day is still the same day.
    QTest::newRow("the same call in other words: flag, time of day")
        << bia << Keyed(one) << false << bia << home
        << Keyed(one, QStringLiteral(" t"), QString(), QStringLiteral("2099-12-31T23:59:00"), QStringLiteral("2000-01-01T10:30:00"))
        << QStringLiteral("first") << 1;
    QTest::newRow("another period") << bia << Keyed(one) << false << bia << home
                                    << Keyed(one, QStringLiteral("T"), QString(), QStringLiteral("2099-12-30T00:00:00")) << otherCall << 1;
    QTest::newRow("another list") << bia << Keyed(one, QString(), QStringLiteral("'AA01'")) << false << bia << home
                                  << Keyed(one, QString(), both) << otherCall << 1;
    // Calls are compared by their parameters, not by what they would select. A flag for all
    // airlines and a list that names them are two different calls even when the schedules are the
    // same.
    QTest::newRow("another flag, the same schedules") << bia << Keyed(one) << false << bia << home << Keyed(one, QString(), both)
                                                      << otherCall << 1;
    QTest::newRow("another branch") << bia << Keyed(one) << false << bia << home << Keyed(two) << otherCall << 1;
    QTest::newRow("another user, another branch: her own key") << ana << Keyed(one) << false << bia << home << Keyed(two)
                                                                << QStringLiteral("new") << 2;
    // The key does not match ana's, so bia's call runs for itself, finds her schedules taken and
    // is recorded as a second run.
    QTest::newRow("another user, the same call: her own key") << ana << Keyed(one) << false << bia << home << Keyed(one) << nothing
                                                               << 2;
    // The owner of a key used after a login is the user and not the address, so a call without a
    // login from the same address does not find it.
    QTest::newRow("no login after a login, the same address") << ana << Keyed(one) << false << QString() << home << Keyed(one)
                                                              << nothing << 2;
    QTest::newRow("no login twice, the same address") << QString() << Keyed(one) << false << QString() << home << Keyed(one)
                                                      << QStringLiteral("first") << 1;
    QTest::newRow("no login, another address") << QString() << Keyed(one) << false << QString() << QStringLiteral("127.0.0.2")
                                               << Keyed(one) << nothing << 2;
    // The run's requisitions are no longer valid, so they are not returned; the key stays used up,
    // and nothing is generated again either.
    QTest::newRow("the reversed run, asked again") << bia << Keyed(one) << true << bia << home << Keyed(one)
                                                   << QStringLiteral("A geração 1 deste pedido foi estornada em ") << 1;
    // Differing parameters are reported before the reversal is, even though both apply here.
    QTest::newRow("the reversed run, another call") << bia << Keyed(one) << true << bia << home << Keyed(two) << otherCall << 1;
    // The reversal has freed the schedules, so another owner's run takes them and gets new
    // requisitions.
    QTest::newRow("the reversed run, another user") << ana << Keyed(one) << true << bia << home << Keyed(one)
                                                    << QStringLiteral("new") << 2;
}

// A request key is its owner's, the user logged in or else the client's address, and
// names one call: the same call again is answered from its run, another one is refused
// with nothing written, and another owner's same key is a key of its own.
void TestLogin::requestKeyIsItsCallersOwn()
{
    QFETCH(QString, firstUser);
    QFETCH(QJsonArray, first);
    QFETCH(bool, reversed);
    QFETCH(QString, secondUser);
    QFETCH(QString, secondFrom);
    QFETCH(QJsonArray, second);
    QFETCH(QString, answer);
    QFETCH(int, runs);
    const auto server = Serve({});
    const quint16 port = server->Port();
    // Logs in anew for each use, so in rows with the same user twice the second call carries a
    // different token. That they still share the key shows that it belongs to the user and not to
    // the session.
    auto token = [port](const QString &user) { return user.isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(Login(port, user)); };
    const QJsonValue firstToken = token(firstUser);
    const QJsonObject made = Call(port, QStringLiteral("GeraRequiProd"), first, firstToken);
    // The first call must succeed and give requisitions, otherwise the second one's answer could
    // not be traced back to it.
    QCOMPARE(Code(made), 0);
    QVERIFY(!Numbers(made).isEmpty());
    // The reversal is made by the same user on the branch of the first call, its first parameter.
    if (reversed)
        QCOMPARE(Code(Call(port, QStringLiteral("EstornaGeracao"), {first.at(0), QStringLiteral("1")}, firstToken)), 0);
    QSqlDatabase sql = m_db->Sql();
    // Taken after the first call and its reversal, so any difference later is due to the second
    // call.
    const int taken = Count(QStringLiteral("MAPATOMADO")), rows = Count(QStringLiteral("GERACAO"));

    const QJsonObject reply = CallFrom(secondFrom, port, Request(QStringLiteral("GeraRequiProd"), second, token(secondUser)));
    if (answer == QLatin1String("first")) {
        QCOMPARE(Code(reply), 0);
        // The whole packet must match, so a repeated call cannot be told from the first one by its
        // reply.
        QCOMPARE(PacketOf(reply), PacketOf(made));
    } else if (answer == QLatin1String("new")) {
        QCOMPARE(Code(reply), 0);
        QVERIFY(!Numbers(reply).isEmpty());
        // New requisitions must not reuse the first run's numbers, even when that run was
        // reversed.
        for (const QString &number : Numbers(reply))
            QVERIFY2(!Numbers(made).contains(number), qPrintable(number));
        QVERIFY(Count(QStringLiteral("MAPATOMADO")) > 0);
    } else {
        QCOMPARE(Code(reply), -32000);
        QVERIFY2(Message(reply).startsWith(answer), qPrintable(Message(reply)));
        // A run that finds nothing is still recorded, so only the other refusals can be held to
        // leave the tables as they were.
        if (answer != QLatin1String("*?ProgrSemMapa")) {
            QCOMPARE(Count(QStringLiteral("GERACAO")), rows);
            QCOMPARE(Count(QStringLiteral("MAPATOMADO")), taken);
        }
    }
    // A reversal is recorded as a row of its own with IDESTORNADA set. Leaving those rows out
    // gives the number of generations, 1 for a reversed run that is asked for again.
    QCOMPARE(Scalar(sql, QStringLiteral("SELECT COUNT(*) FROM GERACAO WHERE IDESTORNADA IS NULL")).toInt(), runs);
}

// What a client calls before it has a session answers without one, and with a token
// that is no longer valid (an old one kept by the client), so that it can log in again.
void TestLogin::openMethodsNeedNoToken()
{
    const auto server = Serve();
    const quint16 port = server->Port();
    // First without a token, then with one that no session has. A method that checked it would
    // answer -32011 in the second round.
    for (const QJsonValue &auth : {QJsonValue(QJsonValue::Undefined), QJsonValue(QStringLiteral("expirado"))}) {
        QCOMPARE(Code(Call(port, QStringLiteral("Handshake"), {}, auth)), 0);
        QCOMPARE(Code(Call(port, QStringLiteral("Health"), {}, auth)), 0);
        QCOMPARE(Code(Call(port, QStringLiteral("LoginExigido"), {}, auth)), 0);
        QCOMPARE(Code(Call(port, QStringLiteral("Login"), {QStringLiteral("bia"), Password}, auth)), 0);
    }
    // Renewal is no open method: it needs the very session it replaces.
    QCOMPARE(Code(Call(port, QStringLiteral("RenovaLogin"), {})), -32010);
    // A token that is not a string makes the request itself malformed, hence JSON-RPC's code for
    // an invalid request and not the one for an invalid session.
    QCOMPARE(Code(Call(port, QStringLiteral("GetPesqProgServ"), Selection(QStringLiteral("0001")), 42)), -32600);
}

void TestLogin::loginRequiredTellsTheSetting_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("required");
    QTest::newRow("on") << QStringList{QStringLiteral("--require-login"), QStringLiteral("on")} << QStringLiteral("S");
    QTest::newRow("off") << QStringList{QStringLiteral("--require-login"), QStringLiteral("off")} << QStringLiteral("N");
    // With no option given logins are not required, the default that the tests calling Serve({})
    // rely on.
    QTest::newRow("by default") << QStringList{} << QStringLiteral("N");
}

void TestLogin::loginRequiredTellsTheSetting()
{
    QFETCH(QStringList, extra);
    QFETCH(QString, required);
    const auto server = Serve(extra);
    const QJsonObject reply = Call(server->Port(), QStringLiteral("LoginExigido"), {});
    // The exact text is compared because clients read the field's name, type and size as well as
    // its value. QJsonObject writes its keys in sorted order, so the text does not depend on the
    // order in which the server sent them.
    QCOMPARE(QJsonDocument(reply.value(QLatin1String("result")).toObject().value(QLatin1String("packet")).toObject()).toJson(QJsonDocument::Compact),
             QByteArray(R"({"fields":[{"name":"EXIGIDO","size":1,"type":"fixedchar"}],"rows":[[")") + required.toLatin1() + "\"]]}");
}

// Logins not required: calls without a token work as they always have and record no
// user; one that carries a token is checked all the same.
void TestLogin::withoutRequiredLoginASentTokenCounts()
{
    const auto server = Serve({});
    const quint16 port = server->Port();
    QCOMPARE(Code(Call(port, QStringLiteral("GetPesqProgServ"), Selection(QStringLiteral("0002")))), 0);
    // Ignoring a bad token and treating the call as anonymous would hide from a client that its
    // session has ended.
    QCOMPARE(Code(Call(port, QStringLiteral("GetPesqProgServ"), Selection(QStringLiteral("0002")), QStringLiteral("falso"))), -32011);
    const QString ana = Login(port, QStringLiteral("ana"));
    // The same call is accepted without a token two lines below. Sending a token binds the call to
    // the user's branches, even on a server that requires no login.
    QCOMPARE(Code(Call(port, QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("0002")), ana)), -32014);
    QCOMPARE(Count(QStringLiteral("GERACAO")), 0);
    QCOMPARE(Code(Call(port, QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("0002")))), 0);
    QCOMPARE(Code(Call(port, QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("0001")), ana)), 0);
    // COALESCE turns the NULL of a run without a user into "-", so it cannot be confused with an
    // empty name.
    QCOMPARE(Scalar(m_db->Sql(), QStringLiteral("SELECT COALESCE(USUARIO, '-') FROM GERACAO WHERE CDFILIAL = '0002'")), QStringLiteral("-"));
    QCOMPARE(Scalar(m_db->Sql(), QStringLiteral("SELECT USUARIO FROM GERACAO WHERE CDFILIAL = '0001'")), QStringLiteral("ana"));
}

// The session's end is the setting's minutes away; the database keeps the token's hash,
// never the token.
void TestLogin::sessionLastsTheLoginMinutes()
{
    // An unusual length, so that a default could hardly pass for it.
    const auto server = Serve({QStringLiteral("--login-minutes"), QStringLiteral("7")});
    const QDateTime before = QDateTime::currentDateTime();
    const QJsonArray session = FirstRow(Call(server->Port(), QStringLiteral("Login"), {QStringLiteral("ana"), Password}));
    const QString token = session.at(0).toString();
    // 43 characters of the URL-safe Base64 alphabet are what 32 bytes give without padding.
    QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(token).hasMatch(), qPrintable(token));
    QCOMPARE(session.at(2).toString(), QStringLiteral("Ana Souza"));
    const QDateTime expires = QDateTime::fromString(session.at(1).toString(), Qt::ISODate);
    // Rebuilding both moments from date and time alone drops any offset in the reply's text and
    // compares the clock times. The result is in seconds, despite its name.
    const qint64 minutes = QDateTime(before.date(), before.time()).secsTo(QDateTime(expires.date(), expires.time()));
    // Accepts 419 to 480 seconds. The second below 420 covers an expiry given in whole seconds: a
    // login at 12:00:00.900 that ends at 12:07:00 is 419 seconds away. The minute above leaves
    // time for the login itself.
    QVERIFY2(minutes >= 7 * 60 - 1 && minutes <= 7 * 60 + 60, qPrintable(session.at(1).toString()));
    QSqlDatabase sql = m_db->Sql();
    // The table's key is the SHA-256 of the token in hexadecimal; computing it here proves which
    // form is stored.
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
    QCOMPARE(Scalar(sql, QStringLiteral("SELECT LOGIN FROM SESSAO WHERE HASHTOKEN = '%1'").arg(hash)), QStringLiteral("ana"));
    // arg() fills both places with the token's first 20 characters between percent signs, so the
    // search also finds a token stored in part or inside a longer text.
    QCOMPARE(Scalar(sql, QStringLiteral("SELECT COUNT(*) FROM SESSAO WHERE HASHTOKEN LIKE '%%1%' OR LOGIN LIKE '%%1%'").arg(token.left(20))),
             QStringLiteral("0"));
    // A successful login is recorded as an attempt too, marked 1.
    QCOMPARE(Scalar(sql, QStringLiteral("SELECT SUCESSO FROM TENTATIVALOGIN WHERE LOGIN = 'ana'")), QStringLiteral("1"));
}

void TestLogin::renewalEndsTheOldToken()
{
    const auto server = Serve();
    const quint16 port = server->Port();
    const QString old = Login(port, QStringLiteral("ana"));
    const QJsonObject renewed = Call(port, QStringLiteral("RenovaLogin"), {}, old);
    QCOMPARE(Code(renewed), 0);
    const QString token = FirstRow(renewed).at(0).toString();
    // The renewal answers with the same columns as a login, so a client can handle both alike.
    QCOMPARE(FirstRow(renewed).at(2).toString(), QStringLiteral("Ana Souza"));
    QVERIFY(!token.isEmpty() && token != old);
    // The old token ends at once and not at its expiry; the next line shows that it cannot be
    // renewed a second time either.
    QCOMPARE(Code(Call(port, QStringLiteral("GetPesqProgServ"), Selection(QStringLiteral("0001")), old)), -32011);
    QCOMPARE(Code(Call(port, QStringLiteral("RenovaLogin"), {}, old)), -32011);
    QCOMPARE(Code(Call(port, QStringLiteral("GetPesqProgServ"), Selection(QStringLiteral("0001")), token)), 0);
    // One row after a login and a renewal: the new session takes the old one's place instead of
    // being added to it.
    QCOMPARE(Scalar(m_db->Sql(), QStringLiteral("SELECT COUNT(*) FROM SESSAO")), QStringLiteral("1"));
}

// Nothing of a session is in one process's memory only.
void TestLogin::anotherServerAcceptsTheToken()
{
    // Two processes on the same database, on ports of their own.
    const auto first = Serve(), second = Serve();
    const QString token = Login(first->Port(), QStringLiteral("ana"));
    QCOMPARE(Code(Call(second->Port(), QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("0001")), token)), 0);
    // The branches are checked by a server that never saw the login, so the token leads to the
    // user's permissions as well.
    QCOMPARE(Code(Call(second->Port(), QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("0002")), token)), -32014);
    const QString renewed = FirstRow(Call(second->Port(), QStringLiteral("RenovaLogin"), {}, token)).at(0).toString();
    QVERIFY(!renewed.isEmpty());
    // The first server issued this token and would still accept it if it kept a copy in memory.
    // The renewal on the second server ended it.
    QCOMPARE(Code(Call(first->Port(), QStringLiteral("GetPesqProgServ"), Selection(QStringLiteral("0001")), token)), -32011);
    QCOMPARE(Code(Call(first->Port(), QStringLiteral("GetPesqProgServ"), Selection(QStringLiteral("0001")), renewed)), 0);
    QCOMPARE(Scalar(m_db->Sql(), QStringLiteral("SELECT USUARIO FROM GERACAO")), QStringLiteral("ana"));
}

// Five failures of a login in a minute, or twenty of an address: the next attempt is
// refused without its password being checked, and every attempt is recorded.
void TestLogin::failedLoginsAreBounded()
{
    const auto server = Serve();
    const quint16 port = server->Port();
    for (int i = 0; i < 5; ++i)
        QCOMPARE(Code(Call(port, QStringLiteral("Login"), {QStringLiteral("ana"), QStringLiteral("errada")})), -32012);
    // The right password is used on purpose: that it does not help shows that the bound comes
    // before the password check.
    const QJsonObject refused = Call(port, QStringLiteral("Login"), {QStringLiteral("ana"), Password});
    QCOMPARE(Code(refused), -32013);
    QCOMPARE(Message(refused), QStringLiteral("Muitas tentativas de entrada sem sucesso; aguarde um minuto e tente novamente."));
    QSqlDatabase sql = m_db->Sql();
    // Six rows: the five wrong passwords and the attempt that was refused.
    QCOMPARE(Scalar(sql, QStringLiteral("SELECT COUNT(*) FROM TENTATIVALOGIN WHERE LOGIN = 'ana' AND SUCESSO = 0 AND ENDERECO = '127.0.0.1'")),
             QStringLiteral("6"));
    QCOMPARE(Count(QStringLiteral("SESSAO")), 0);
    // The bound is the login's: another user at the same address goes in.
    QVERIFY(!Login(port, QStringLiteral("bia")).isEmpty());
    // A minute later the login may try again.
    QCOMPARE(Change(sql, QStringLiteral("UPDATE TENTATIVALOGIN SET DTTENTATIVA = '2020-01-01 00:00:00' WHERE LOGIN = 'ana'")), QString());
    QVERIFY(!Login(port, QStringLiteral("ana")).isEmpty());

    // Twenty failures from one address, each of another login (users or not).
    for (int i = 0; i < 20; ++i)
        QCOMPARE(Code(Call(port, QStringLiteral("Login"), {QStringLiteral("x%1").arg(i), QStringLiteral("errada")})), -32012);
    // bia has the right password and no failure of her own; she is refused for her address alone.
    QCOMPARE(Code(Call(port, QStringLiteral("Login"), {QStringLiteral("bia"), Password})), -32013);
    // The two are the earlier logins of bia and ana, so bia's refused attempt was not recorded as
    // a success.
    QCOMPARE(Scalar(sql, QStringLiteral("SELECT COUNT(*) FROM TENTATIVALOGIN WHERE SUCESSO = 1")), QStringLiteral("2"));
}

// Attempts sent at once do not all pass the bound before any of them is recorded.
void TestLogin::failedLoginsAtOnceAreBoundedToo()
{
    // As many workers as logins, so that all twelve can be in progress together; with fewer they
    // would partly run one after another and the race would not be tested.
    const auto server = Serve({QStringLiteral("--login-workers"), QStringLiteral("12")});
    const QMap<int, int> codes = AtOnce(server->Port(), QList<std::pair<QString, QString>>(12, {QStringLiteral("ana"), QStringLiteral("errada")}));
    // How many are checked before the bound depends on the order the workers record and
    // count in (all twelve recorded first: none); never more than the bound, and every
    // other one refused as too many.
    QCOMPARE(codes.value(-32012) + codes.value(-32013), 12);
    QVERIFY2(codes.value(-32012) <= 5, qPrintable(QString::number(codes.value(-32012))));
    // Each is a failure, recorded or, when the bound was reached before it, counted.
    QCOMPARE(FailuresWritten(server->Port(), m_db->Sql()), 12);
}

// A flood of failed logins from one address, at one user and at ever new names: the
// attempts refused unheard are counted, not stored one by one, so the attempts' rows
// and SQLite's WAL stay small whatever the flood's length.
void TestLogin::loginFloodLeavesTheDatabaseSmall()
{
    // Its log, a line a call, apart from the test's.
    QTemporaryDir dir;
    TServer server(m_db->Url(), {}, dir.filePath(QStringLiteral("appserver.log")));
    QVERIFY(server.IsRunning());
    // 2000 attempts in all, many times either bound, so storing them one by one would be plain to
    // see in the tables.
    constexpr int Connections = 4, PerConnection = 500;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int c = 0; c < Connections; ++c) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QStringLiteral("127.0.0.1"), server.Port());
        QVERIFY(sockets.back()->waitForConnected(10000));
    }
    QMap<int, int> codes;
    for (int c = 0; c < Connections; ++c) {
        QList<QByteArray> lines;
        // Odd turns try ana, even ones a new name such as "u0-2". The connection's number in the
        // name keeps the names distinct across connections, so both the login's bound and the
        // address's come into play.
        for (int i = 0; i < PerConnection; ++i)
            lines << Request(QStringLiteral("Login"), {i % 2 ? QStringLiteral("ana") : QStringLiteral("u%1-%2").arg(c).arg(i),
                                                       QStringLiteral("errada")});
        // The requests end with a newline each, so they can be joined without a separator and sent
        // as one block.
        sockets[size_t(c)]->write(lines.join());
        sockets[size_t(c)]->flush();
    }
    // The connections are read one after another, while the replies on the others wait in their
    // buffers.
    for (const auto &socket : sockets)
        ReadCodes(*socket, PerConnection, codes);
    QCOMPARE(codes.value(-32012) + codes.value(-32013), Connections * PerConnection);
    // The bound of the address lets about twenty passwords be checked.
    QVERIFY2(codes.value(-32012) <= 40, qPrintable(QString::number(codes.value(-32012))));
    QSqlDatabase sql = m_db->Sql();
    // 2000 attempts but fewer than 100 rows: the table's size follows the passwords checked and
    // not the attempts made.
    QVERIFY2(Count(QStringLiteral("TENTATIVALOGIN")) < 100, qPrintable(QString::number(Count(QStringLiteral("TENTATIVALOGIN")))));
    QVERIFY2(Count(QStringLiteral("TENTATIVARECUSADA")) < 20, qPrintable(QString::number(Count(QStringLiteral("TENTATIVARECUSADA")))));
    // Counting instead of storing must lose nothing: the rows and the quantities together still
    // give 2000.
    QCOMPARE(FailuresWritten(server.Port(), sql), Connections * PerConnection);
    if (!m_db->IsPostgres()) {
        // The URL without its "sqlite:" prefix is the file's path, and SQLite keeps the
        // write-ahead log beside it with "-wal" added. A file that does not exist has size 0 and
        // passes.
        const qint64 wal = QFileInfo(m_db->Url().mid(int(qstrlen("sqlite:"))) + QStringLiteral("-wal")).size();
        // The shift binds tighter than the comparison, so the limit is 4 MiB, 4194304 bytes.
        QVERIFY2(wal < 4 << 20, qPrintable(QString::number(wal)));
    }
}

// A login is a long call: while one waits (here for the attempts' table, held by the
// test), the only I/O thread goes on answering the short calls.
void TestLogin::aLoginWaitsOnAWorker()
{
    // With a single I/O thread, a login that ran on it would leave nobody to answer the Handshake
    // below.
    const auto server = Serve({QStringLiteral("--io-threads"), QStringLiteral("1")});
    // A named connection of its own, because its transaction stays open while the test uses other
    // connections.
    QSqlQuery hold(m_db->Sql(QStringLiteral("hold")));
    // PostgreSQL can lock the one table; this mode stops writers and still lets plain reads
    // through. SQLite has no lock for a single table, so there the transaction takes the whole
    // database.
    if (m_db->IsPostgres())
        QVERIFY(hold.exec(QStringLiteral("BEGIN")) && hold.exec(QStringLiteral("LOCK TABLE TENTATIVALOGIN IN EXCLUSIVE MODE")));
    else
        QVERIFY(hold.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    QTcpSocket login;
    login.connectToHost(QStringLiteral("127.0.0.1"), server->Port());
    QVERIFY(login.waitForConnected(10000));
    login.write(Request(QStringLiteral("Login"), {QStringLiteral("bia"), Password}));
    QVERIFY(login.waitForBytesWritten(10000));
    // PostgreSQL shows when the server's connection is waiting for the lock, so the test goes on
    // as soon as the login is truly stuck. SQLite offers no such view, and a fixed pause has to
    // do.
    if (m_db->IsPostgres())
        QTRY_COMPARE_WITH_TIMEOUT(Scalar(m_db->Sql(QStringLiteral("watch")),
                                         QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'appserver' "
                                                        "AND wait_event_type = 'Lock' AND datname = current_database()")),
                                  QStringLiteral("1"), 30000);
    else
        QTest::qWait(300);
    QCOMPARE(Code(RawCall(server->Port(), Request(QStringLiteral("Handshake"), {}), 10000)), 0);
    // The login must still be unanswered, otherwise the Handshake would not have been answered
    // during a wait.
    QVERIFY(!login.waitForReadyRead(100));
    // Ends the hold; the login now gets its lock and must succeed, which shows that waiting did it
    // no harm.
    QVERIFY(hold.exec(QStringLiteral("COMMIT")));
    QDeadlineTimer deadline(60000);
    while (!login.canReadLine() && !deadline.hasExpired())
        login.waitForReadyRead(200);
    QCOMPARE(Code(QJsonDocument::fromJson(login.readLine()).object()), 0);
}

// Password checks have workers of their own: with one generation worker and a queue of
// logins on the one login worker, a generation and a short read sent after them are
// answered before the last login is.
void TestLogin::loginsDoNotHoldUpGenerations()
{
    QFETCH_GLOBAL(QString, backend);
    if (backend != QLatin1String("sqlite"))
        QSKIP("where a call runs does not depend on the database");
    // One worker of each kind makes the order of the replies telling: with a shared worker the
    // generation would have to wait behind all the queued logins.
    const auto server = Serve({QStringLiteral("--workers"), QStringLiteral("1"), QStringLiteral("--login-workers"), QStringLiteral("1")});
    const quint16 port = server->Port();
    // Unknown users, each checked against a password as a wrong one is.
    constexpr int Logins = 8;
    std::vector<std::unique_ptr<QTcpSocket>> logins;
    for (int i = 0; i < Logins; ++i) {
        logins.push_back(std::make_unique<QTcpSocket>());
        logins.back()->connectToHost(QStringLiteral("127.0.0.1"), port);
        QVERIFY(logins.back()->waitForConnected(10000));
        logins.back()->write(Request(QStringLiteral("Login"), {QStringLiteral("x%1").arg(i), Password}));
        logins.back()->flush();
    }
    QStringList order;
    // Takes at most one reply from a socket and notes its name in order of arrival. QCOMPARE
    // returns from the lambda only, so a reply with a wrong code fails the test and is left out of
    // the order.
    auto collect = [&](QTcpSocket &socket, const QString &name) {
        if (socket.canReadLine()) {
            QCOMPARE(Code(QJsonDocument::fromJson(socket.readLine()).object()), name.startsWith(QLatin1String("login")) ? -32012 : 0);
            order << name;
        }
    };
    // The first login answered: the others are in the queue.
    QDeadlineTimer deadline(120000);
    // The waits here use qWait, which runs the event loop, so all the sockets receive while none
    // is waited for in particular.
    while (order.isEmpty() && !deadline.hasExpired()) {
        QTest::qWait(10);
        for (int i = 0; i < Logins; ++i)
            collect(*logins[size_t(i)], QStringLiteral("login"));
    }
    // Sent only now, when the login worker is known to be busy with a queue; sent earlier, they
    // could have been answered first merely by arriving first.
    QTcpSocket generation, read;
    for (QTcpSocket *socket : {&generation, &read}) {
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        QVERIFY(socket->waitForConnected(10000));
    }
    generation.write(Request(QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("0001"))));
    read.write(Request(QStringLiteral("GetPesqProgServ"), Selection(QStringLiteral("0002"))));
    generation.flush();
    read.flush();
    // Ten replies are expected. The deadline is the one started before the first wait, so it
    // bounds the whole exchange.
    while (order.size() < Logins + 2 && !deadline.hasExpired()) {
        QTest::qWait(10);
        // Replies that came in the same wait count the logins' first.
        for (int i = 0; i < Logins; ++i)
            collect(*logins[size_t(i)], QStringLiteral("login"));
        collect(generation, QStringLiteral("generation"));
        collect(read, QStringLiteral("read"));
    }
    // Checked first, because indexOf gives -1 for a missing name and would pass the comparisons
    // below.
    QCOMPARE(order.size(), Logins + 2);
    // The generation need not come before every login, only before the last. An order of login,
    // generation, read and seven more logins passes.
    QVERIFY2(order.indexOf(QStringLiteral("generation")) < order.lastIndexOf(QStringLiteral("login")), qPrintable(order.join(QLatin1Char(' '))));
    QVERIFY2(order.indexOf(QStringLiteral("read")) < order.lastIndexOf(QStringLiteral("login")), qPrintable(order.join(QLatin1Char(' '))));
}

// Logins at once, each recording its attempt and its session while the others do. (An
// attempt counts as a failure until its password is checked: up to 5 of one login at
// the same instant.)
void TestLogin::loginsAtOnceAllGoIn()
{
    const auto server = Serve({QStringLiteral("--login-workers"), QStringLiteral("10")});
    // Five of each user is the most that can be in progress together without one being refused,
    // and the ten together stay below the address's bound of twenty.
    const QList<std::pair<QString, QString>> logins =
        QList<std::pair<QString, QString>>(5, {QStringLiteral("ana"), Password}) + QList<std::pair<QString, QString>>(5, {QStringLiteral("bia"), Password});
    // Exactly ten successes and no other code; one lost to a database conflict would show as
    // another entry in the map.
    QCOMPARE(AtOnce(server->Port(), logins), (QMap<int, int>{{0, 10}}));
    // Ten sessions for two users: a new login does not end the user's earlier ones.
    QCOMPARE(Count(QStringLiteral("SESSAO")), 10);
    QCOMPARE(Scalar(m_db->Sql(), QStringLiteral("SELECT COUNT(*) FROM TENTATIVALOGIN WHERE SUCESSO = 1")), QStringLiteral("10"));
}

// An unknown user, a wrong password and a disabled user get the same answer; the
// server's log tells them apart.
void TestLogin::refusedLoginsDifferOnlyInTheLog()
{
    // Declared before the server, so the directory with the log outlives the process that writes
    // to it.
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("appserver.log"));
    TServer server(m_db->Url(), {}, log);
    QVERIFY(server.IsRunning());
    // Set directly in the table while the server runs, so the login itself must look at the user's
    // state.
    QCOMPARE(Change(m_db->Sql(), QStringLiteral("UPDATE USUARIO SET ATIVO = 0 WHERE LOGIN = 'bia'")), QString());
    const QJsonObject unknown = Call(server.Port(), QStringLiteral("Login"), {QStringLiteral("zeca"), Password});
    const QJsonObject wrong = Call(server.Port(), QStringLiteral("Login"), {QStringLiteral("ana"), QStringLiteral("errada")});
    const QJsonObject disabled = Call(server.Port(), QStringLiteral("Login"), {QStringLiteral("bia"), Password});
    // The whole error objects are compared, not just their codes, so a difference in the message
    // or in extra data would show as well.
    QCOMPARE(unknown.value(QLatin1String("error")), wrong.value(QLatin1String("error")));
    QCOMPARE(disabled.value(QLatin1String("error")), wrong.value(QLatin1String("error")));
    QCOMPARE(Code(wrong), -32012);
    QCOMPARE(Message(wrong), QStringLiteral("Usuário ou senha inválidos."));
    // Stopping the server first makes sure that the log is complete before it is read; the 0 is
    // the exit code of an orderly stop.
    QCOMPARE(server.Stop(), 0);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The reason goes to the log next to the code, where an administrator can find what the client
    // is not told.
    for (const char *reason : {"error -32012 (unknown user zeca)", "error -32012 (wrong password for ana)",
                               "error -32012 (disabled user bia)"})
        QVERIFY2(text.contains(QLatin1String(reason)), qPrintable(text));
    // Neither the right password nor the wrong one may reach the log, since a mistyped password is
    // often close to a real one.
    QVERIFY2(!text.contains(Password) && !text.contains(QLatin1String("errada")), qPrintable(text));
}

// The guiless form starts a QCoreApplication, which gives the sockets and qWait an event loop
// without needing a display. The moc file has to be included after the class because Q_OBJECT is
// used in a source file and not in a header.
QTEST_GUILESS_MAIN(TestLogin)
#include "tst_login.moc"
