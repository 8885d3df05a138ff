/*
 * Gives tests real databases and a real application server process to talk to. A database is made
 * for SQLite or PostgreSQL, migrated by the server binary, filled with the schedule rows, and then
 * copied, so that a test can change its copy freely. TServer starts the binary on such a URL and
 * reads the ports from its output. The remaining helpers speak line-based JSON-RPC over a socket,
 * read logs and memory use, and query the database behind the server's back. Binary and PostgreSQL
 * settings come from environment variables.
 */
#include "tests/ServerFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ServerFixture {

namespace {

QString AppServerBinary()
{
    return qEnvironmentVariable("APPSERVER");
}

// Only describes the connection; the caller opens it, and may first replace the database name, as
// Sql() does.
QSqlDatabase AdminConnection(const QString &name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(qEnvironmentVariable("PGTEST_HOST"));
    db.setPort(qEnvironmentVariable("PGTEST_PORT").toInt());
    db.setUserName(qEnvironmentVariable("PGTEST_USER"));
    db.setDatabaseName(qEnvironmentVariable("PGTEST_DB"));
    return db;
}

// Together with the process id this keeps names apart, both within one program and between
// programs running at once: the first database of process 4711 is t4711_1.
int counter = 0;

} // namespace

TTestDatabase::TTestDatabase(const QString &backend)
    : TTestDatabase(backend, QString())
{
}

// A non-empty template makes the new PostgreSQL database a copy of that one; SQLite ignores it, as
// Copy() copies the files itself. Without PGTEST_HOST a PostgreSQL fixture gets no URL and creates
// nothing.
TTestDatabase::TTestDatabase(const QString &backend, const QString &templateName)
{
    const QString tag = QStringLiteral("t%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
    m_connection = QStringLiteral("fixture_") + tag;
    if (backend == QLatin1String("sqlite")) {
        m_path = QDir::tempPath() + QStringLiteral("/appserver_%1.db").arg(tag);
        QFile::remove(m_path);
        m_url = QStringLiteral("sqlite:") + m_path;
        return;
    }
    if (qEnvironmentVariable("PGTEST_HOST").isEmpty())
        return;
    m_postgres = true;
    m_name = tag;
    {
        // The block ends the life of the handle and its query before removeDatabase() below, which
        // must find no user of the connection. The database is made from the administrative one
        // because a connection cannot be opened to a database that does not exist yet.
        QSqlDatabase admin = AdminConnection(QStringLiteral("admin_") + tag);
        if (!admin.open())
            qFatal("cannot reach the test PostgreSQL: %s", qPrintable(admin.lastError().text()));
        QSqlQuery q(admin);
        if (!q.exec(QStringLiteral("CREATE DATABASE %1").arg(m_name)
                    + (templateName.isEmpty() ? QString() : QStringLiteral(" TEMPLATE ") + templateName)))
            qFatal("cannot make the test database %s: %s", qPrintable(m_name), qPrintable(q.lastError().text()));
        admin.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("admin_") + tag);
    m_url = QStringLiteral("postgresql://%1@/%2?host=%3&port=%4")
                .arg(qEnvironmentVariable("PGTEST_USER"), m_name, qEnvironmentVariable("PGTEST_HOST"),
                     qEnvironmentVariable("PGTEST_PORT"));
}

TTestDatabase::~TTestDatabase()
{
    CloseConnections();
    if (!m_path.isEmpty()) {
        // SQLite in write-ahead mode keeps these two files beside the database, and they can
        // outlast a process that was killed.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(m_path + suffix);
    }
    if (m_postgres && !m_name.isEmpty()) {
        const QString name = QStringLiteral("drop_") + m_name;
        {
            QSqlDatabase admin = AdminConnection(name);
            // FORCE ends sessions that others, such as a server still running, have on the
            // database; PostgreSQL would refuse the drop while they last.
            if (admin.open())
                QSqlQuery(admin).exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
        }
        QSqlDatabase::removeDatabase(name);
    }
}

// Callers must have let go of their handles from Sql() by now, since a connection is to be removed
// only when nothing uses it. Sql() can be called again afterwards and opens a new one.
void TTestDatabase::CloseConnections()
{
    for (const QString &name : std::as_const(m_opened)) {
        // False keeps the lookup from reopening a closed connection. The temporary handle dies at
        // the end of this statement, before the removal.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    m_opened.clear();
}

std::unique_ptr<TTestDatabase> TTestDatabase::Copy()
{
    // PostgreSQL refuses to use a database as a template while other sessions are connected to it,
    // and closing the last SQLite connection normally moves the log into the main file. Another
    // process with the database open is not reached by this.
    CloseConnections();
    if (m_postgres)
        return std::unique_ptr<TTestDatabase>(new TTestDatabase(QStringLiteral("postgresql"), m_name));
    auto copy = std::make_unique<TTestDatabase>(QStringLiteral("sqlite"));
    // The write-ahead log too, should a connection have left one behind.
    for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
        if (QFile::exists(m_path + suffix) && !QFile::copy(m_path + suffix, copy->m_path + suffix))
            qFatal("cannot copy the test database %s", qPrintable(m_path + suffix));
    }
    return copy;
}

// Each purpose names a connection of its own, so a test can hold two at once, for example to keep
// a transaction open in one and look from the other. Asking again for the same purpose returns the
// same connection.
QSqlDatabase TTestDatabase::Sql(const QString &purpose)
{
    const QString name = m_connection + purpose;
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name);
    m_opened << name;
    QSqlDatabase db;
    if (m_postgres) {
        db = AdminConnection(name);
        db.setDatabaseName(m_name);
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_path);
        // SQLite allows one writer at a time; wait up to 30 seconds for another's lock, such as
        // the server's, rather than fail at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    }
    if (!db.open())
        qFatal("cannot open the test database: %s", qPrintable(db.lastError().text()));
    return db;
}

// Meant for a test's data function: the test then runs once for each backend and fetches its name
// from the column.
void BackendRows()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

// Returns an empty string on success, else the first error, at which the remaining backends are
// not tried. A backend that is not available is skipped without an error, and Copy() then gives
// null for it.
QString TFixtureDatabases::Build(const QStringList &backends, const std::function<QString(TTestDatabase &)> &extra)
{
    for (const QString &backend : backends) {
        auto db = std::make_unique<TTestDatabase>(backend);
        if (!db->IsAvailable())
            continue;
        QString output;
        if (RunAppServer({QStringLiteral("--db"), db->Url(), QStringLiteral("--migrate")}, &output) != 0)
            return QStringLiteral("appserver --migrate: ") + output;
        QString error = LoadFixture(db->Sql());
        // The extra step sees the migrated schema with the fixture rows in place, and is not run
        // when loading them failed.
        if (error.isEmpty() && extra)
            error = extra(*db);
        if (!error.isEmpty())
            return error;
        // Stored only once complete; on an earlier return the unique_ptr drops the half-made
        // database.
        m_databases[backend] = std::move(db);
    }
    return {};
}

std::unique_ptr<TTestDatabase> TFixtureDatabases::Copy(const QString &backend)
{
    const auto found = m_databases.find(backend);
    return found == m_databases.end() ? nullptr : found->second->Copy();
}

// Returns the program's exit code, or -1 when it crashed, could not start or ran out of time. In
// the last two cases the output is left untouched.
int RunAppServer(const QStringList &args, QString *output, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(AppServerBinary(), args);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    const QString text = QString::fromUtf8(process.readAll());
    if (output)
        *output = text;
    if (process.exitCode() != 0)
        qWarning("appserver %s: %s", qPrintable(args.join(QLatin1Char(' '))), qPrintable(text));
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The exit code is as for RunAppServer(). The password goes through standard input, which keeps it
// out of the argument list that other processes can read.
int AddUser(const QString &url, const QString &login, const QString &name, const QString &password, const QString &branches)
{
    QStringList args{QStringLiteral("--db"), url, QStringLiteral("user"), QStringLiteral("add"), login,
                     QStringLiteral("--name"), name};
    if (!branches.isEmpty())
        args << QStringLiteral("--branches") << branches;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(AppServerBinary(), args);
    process.write(password.toUtf8() + '\n');
    // The end of input lets a program that reads to the end go on instead of waiting for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (process.exitCode() != 0)
        qWarning("appserver user add: %s", process.readAll().constData());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

TServer::TServer(const QString &url, const QStringList &extra, const QString &logFile, int openFiles)
    : TServer(url, TServerOptions{extra, logFile, -1, openFiles})
{
}

// Returns when the server has announced its ports, so a test can connect at once. If it exits
// early or says nothing for 60 seconds, a warning shows its output and the ports are not set.
TServer::TServer(const QString &url, const TServerOptions &options)
{
    const int openFiles = options.openFiles, standardError = options.standardError;
    // Runs in the child between fork and exec, so the limit and the redirection touch the server
    // and not the test. Only plain system calls belong here, as locks held by other threads at the
    // fork stay locked in the child; hence the two integers captured by value.
    m_process.setChildProcessModifier([openFiles, standardError] {
        if (openFiles > 0) {
            // Soft and hard limit are the same, so an unprivileged server cannot raise its own
            // limit again.
            const rlimit limit = {rlim_t(openFiles), rlim_t(openFiles)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (standardError >= 0)
            ::dup2(standardError, STDERR_FILENO);
    });
    // A descriptor given by the caller wins and leaves both branches unused; otherwise the log
    // file takes the error output, and without one it goes to the test's own.
    if (standardError < 0 && options.logFile.isEmpty())
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else if (standardError < 0)
        m_process.setStandardErrorFile(options.logFile);
    m_process.setProcessEnvironment(options.environment);
    m_process.start(AppServerBinary(), QStringList{QStringLiteral("--db"), url, QStringLiteral("--listen"),
                                                   QStringLiteral("127.0.0.1:%1").arg(options.port)}
                                           + options.extra);
    const bool metrics = options.extra.contains(QLatin1String("--metrics-listen"));
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    static const QRegularExpression listening(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)"));
    static const QRegularExpression metricsOn(QStringLiteral("^metrics on http://127\\.0\\.0\\.1:(\\d+)/metrics$"),
                                              QRegularExpression::MultilineOption);
    while (timer.elapsed() < 60000 && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(200);
        // Kept from round to round, since the two announcements may arrive in separate reads.
        out += m_process.readAllStandardOutput();
        const QString text = QString::fromUtf8(out);
        const QRegularExpressionMatch m = listening.match(text), n = metricsOn.match(text);
        // The metrics port is waited for only when the arguments ask for one.
        if (m.hasMatch() && (!metrics || n.hasMatch())) {
            m_port = quint16(m.captured(1).toUInt());
            m_metricsPort = metrics ? quint16(n.captured(1).toUInt()) : 0;
            return;
        }
    }
    qWarning("appserver did not start: %s", out.constData());
}

// Ends the server without a chance to clean up; a test that cares about an orderly end calls
// Stop() first.
TServer::~TServer()
{
    if (m_process.state() != QProcess::NotRunning)
        Kill();
}

int TServer::Stop()
{
    Terminate();
    return WaitForExit();
}

// Only sends the signal, so a test can watch the server while it shuts down and call WaitForExit()
// afterwards.
void TServer::Terminate()
{
    ::kill(pid_t(m_process.processId()), SIGTERM);
}

// Gives the exit code, or -1 when a signal ended the server or it had to be killed after 60
// seconds.
int TServer::WaitForExit()
{
    // waitForFinished is false for a process already seen to end.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(60000)) {
        Kill();
        return -1;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void TServer::Kill()
{
    m_process.kill();
    m_process.waitForFinished();
}

// Under AddressSanitizer freed memory waits in a quarantine of 256 MB before it is used
// again: kept small here, so that what grows is what the server holds.
std::unique_ptr<TServer> MeasuredServer(const QString &url, const QStringList &extra)
{
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    // A value of detect_leaks=1 becomes detect_leaks=1:quarantine_size_mb=16. The variable is
    // changed in the test's own environment just around the start, and later children get the
    // former value.
    qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "quarantine_size_mb=16");
    auto server = std::make_unique<TServer>(url, extra);
    qputenv("ASAN_OPTIONS", asan);
    return server;
}

// Reads the resident memory from the kernel's status text: "VmRSS:   5120 kB" gives 5120. The
// result is -1 when the process is gone or the line is absent.
qint64 ResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Compact JSON has no line breaks of its own, so the one added here marks the end of the message.
QByteArray Line(const QString &method, const QJsonArray &params, int id)
{
    const QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("method"), QStringLiteral("QRV31500.rdmGerReqProd.") + method},
                              {QStringLiteral("params"), params}};
    return QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
}

// Reads the whole file again every 50 ms, so a log that does not exist yet is no error. The file
// is read at least once even with a timeout of 0, and an empty result means the text did not
// appear.
QByteArray WaitForLogLine(const QString &path, const QByteArray &text, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n'))
                if (line.contains(text))
                    return line;
        }
        // Unlike a sleep, this keeps the test's event loop running.
        QTest::qWait(50);
    } while (timer.elapsed() < timeoutMs);
    return {};
}

// Uses a connection of its own for one request. The line must carry its own line end, as from
// Line(); an empty object stands for no connection, no reply in time or a reply that is not a JSON
// object.
QJsonObject RawCall(quint16 port, const QByteArray &line, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000))
        return {};
    socket.write(line);
    return NextReply(socket, timeoutMs);
}

// Returns the first line as raw bytes without its line end, even if it is a notification, and
// drops what was read after it. Use NextReply() where notifications may come in between. Empty
// when no full line arrived.
QByteArray Exchange(QTcpSocket &socket, const QByteArray &line, int timeoutMs)
{
    socket.write(line);
    QByteArray reply;
    QElapsedTimer timer;
    timer.start();
    while (!reply.contains('\n') && timer.elapsed() < timeoutMs) {
        socket.waitForReadyRead(100);
        reply += socket.readAll();
        // Checked after reading, so a reply sent just before the server closed is still taken.
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
    }
    return reply.contains('\n') ? reply.left(reply.indexOf('\n')) : QByteArray();
}

// In JSON-RPC a message without an id expects no answer and answers nothing. Bytes that do not
// parse are not counted as one, so the callers keep a malformed reply instead of skipping it.
bool IsNotification(const QByteArray &line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    return document.isObject() && !document.object().contains(QLatin1String("id"));
}

// Skips notifications and leaves later lines in the socket for the next call.
QJsonObject NextReply(QTcpSocket &socket, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        while (socket.canReadLine()) {
            const QByteArray line = socket.readLine();
            if (!IsNotification(line))
                return QJsonDocument::fromJson(line).object();
        }
        // Comes after the buffered lines, so a reply already received is returned even with a
        // timeout of 0.
        if (timer.elapsed() >= timeoutMs)
            return {};
        // A closed connection ends the wait early, unless a full line is still in the buffer,
        // which the next round takes.
        if (!socket.waitForReadyRead(200) && socket.state() != QAbstractSocket::ConnectedState && !socket.canReadLine())
            return {};
    }
}

// For a stream collected whole: "a\nb\nc" gives a and b, as c has no line end yet, and "a\nb\n"
// gives the same two, as the last piece is then empty.
QList<QByteArray> ReplyLines(const QByteArray &received)
{
    QList<QByteArray> lines = received.split('\n');
    lines.removeLast(); // not ended yet, or empty
    lines.removeIf(IsNotification);
    return lines;
}

// Rows come after the rows they refer to. Program 1 has P1 twice for 2026-03-01 in turn 01, 10 and
// 7, so a sum by product must give 17. Program 3 has the same day and turn for another airline,
// and program 6 starts late on the last day of March and ends in April.
const std::vector<const char *> &ScheduleFixtureSql()
{
    static const std::vector<const char *> statements = {
    "INSERT INTO FILIAL VALUES ('0001', 'Matriz'), ('0002', 'Norte')",
    "INSERT INTO COMPANHIA VALUES ('AA01', 'AAA', 'Alfa'), ('BB02', 'BBB', 'Beta'), ('CC03', 'CCC', 'Gama')",
    "INSERT INTO CIAFILI VALUES ('AA01', '0001'), ('BB02', '0001'), ('CC03', '0002'), ('AA01', '0002')",
    "INSERT INTO SETOR VALUES ('QUEN', 'Cozinha Quente'), ('FRIA', 'Cozinha Fria')",
    "INSERT INTO TURNO VALUES ('01', 'Manhã'), ('02', 'Tarde')",
    "INSERT INTO PRODUTO VALUES ('P1', 'Frango', 'QUEN'), ('P2', 'Massa', 'QUEN'), ('P3', 'Salada', 'FRIA')",
    "INSERT INTO PROGSERV (IDPROGSERV, CHAVE, CDFILIAL, CDCIA, NRPROGSERV, DTDECOLINI, DTDECOLFIN) VALUES "
    "(1, '0001-0000000001', '0001', 'AA01', '0000000001', '2026-03-02 06:00:00', '2026-03-08 22:00:00'),"
    "(2, '0001-0000000002', '0001', 'AA01', '0000000002', '2026-03-09 06:00:00', '2026-03-15 22:00:00'),"
    "(3, '0001-0000000003', '0001', 'BB02', '0000000003', '2026-03-03 06:00:00', '2026-03-09 22:00:00'),"
    "(4, '0001-0000000004', '0001', 'BB02', '0000000004', '2026-03-04 06:00:00', '2026-03-10 22:00:00'),"
    "(5, '0002-0000000001', '0002', 'CC03', '0000000001', '2026-03-02 06:00:00', '2026-03-08 22:00:00'),"
    "(6, '0001-0000000005', '0001', 'AA01', '0000000005', '2026-03-31 23:30:00', '2026-04-06 22:00:00')",
    "INSERT INTO MAPAPROD (IDPROGSERV, DTPRODUCAO, NRTURNO, CDPRODUTO, QTPRODUTO) VALUES "
    "(1, '2026-03-01', '01', 'P1', 10), (1, '2026-03-01', '01', 'P2', 5), (1, '2026-03-01', '01', 'P1', 7),"
    "(1, '2026-03-01', '02', 'P3', 4), (1, '2026-03-02', '01', 'P1', 3), (2, '2026-03-08', '01', 'P1', 20),"
    "(3, '2026-03-01', '01', 'P1', 100), (5, '2026-03-01', '01', 'P3', 9), (6, '2026-03-31', '01', 'P2', 1)",
};
    return statements;
}

// Stops at the first statement that fails and returns it with the driver's message. No transaction
// is opened here, so earlier rows may remain. The text is read as UTF-8 because some names have
// accents.
QString LoadFixture(QSqlDatabase db, const std::vector<const char *> &statements)
{
    QSqlQuery q(db);
    for (const char *statement : statements) {
        if (!q.exec(QString::fromUtf8(statement)))
            return QStringLiteral("%1: %2").arg(QString::fromUtf8(statement), q.lastError().text());
    }
    return {};
}

// The first column of the first row as text. A failed query or one without rows gives a text in
// angle brackets, so a comparison with an expected number fails and shows the database's message,
// if there is one.
QString Scalar(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next())
        return QStringLiteral("<%1>").arg(q.lastError().text());
    return q.value(0).toString();
}

// Counts the REQUIMAPA rows that tie a MAPAPROD line to a REQUIPROD row differing from it in
// CDCIA, CDFILIAL, CDSETOR, DTPRODUCAO or NRTURNO; 0 means that each tied line is in its own
// group.
const QString LinesInAnotherGroup = QStringLiteral(
    "SELECT COUNT(*) FROM REQUIMAPA r JOIN REQUIPROD q ON q.NRREQUIPROD = r.NRREQUIPROD "
    "JOIN MAPAPROD m ON m.IDMAPA = r.IDMAPA JOIN PROGSERV p ON p.IDPROGSERV = m.IDPROGSERV "
    "JOIN PRODUTO pr ON pr.CDPRODUTO = m.CDPRODUTO WHERE q.CDCIA <> p.CDCIA OR "
    "q.CDFILIAL <> p.CDFILIAL OR q.CDSETOR <> pr.CDSETOR OR q.DTPRODUCAO <> m.DTPRODUCAO "
    "OR q.NRTURNO <> m.NRTURNO");

// Two counts, both 0 when the stored items equal the sums of their lines. EXCEPT finds only what
// its left side has beyond its right, so it is asked both ways: an item with no lines shows only
// in the second count, and a sum of 17 stored as 10 shows in both.
const QStringList ItemsApartFromTheirLines = [] {
    const QString sums = QStringLiteral("SELECT r.NRREQUIPROD, m.CDPRODUTO, SUM(m.QTPRODUTO) FROM REQUIMAPA r "
                                        "JOIN MAPAPROD m ON m.IDMAPA = r.IDMAPA GROUP BY r.NRREQUIPROD, m.CDPRODUTO");
    const QString items = QStringLiteral("SELECT NRREQUIPROD, CDPRODUTO, QTPRODUTO FROM ITREQUIPROD");
    const QString apart = QStringLiteral("SELECT COUNT(*) FROM (%1 EXCEPT %2) d");
    return QStringList{apart.arg(sums, items), apart.arg(items, sums)};
}();

} // namespace ServerFixture
