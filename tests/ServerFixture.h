#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

class QTcpSocket;

#include <functional>
#include <map>
#include <memory>
#include <vector>

// Real appserver processes on real databases for the server tests.
namespace ServerFixture {

// A fresh, empty database: a temporary SQLite file, or a database of its own in the
// test PostgreSQL cluster (./test exports PGTEST_*). Dropped on destruction.
class TTestDatabase
{
public:
    // "sqlite" or "postgresql"; IsAvailable() is false when the cluster is not there.
    explicit TTestDatabase(const QString &backend);
    ~TTestDatabase();
    // A database of its own with what this one holds, for a test to change: the SQLite
    // file copied, or on PostgreSQL a database made with this one as its template. Closes
    // this database's connections first (a template may have none); no server may be
    // using it meanwhile. A fixture built once per test program is copied per test.
    std::unique_ptr<TTestDatabase> Copy();
    bool IsAvailable() const { return !m_url.isEmpty(); }
    const QString &Url() const { return m_url; }
    bool IsPostgres() const { return m_postgres; }
    // A connection of the test's own, for fixtures and checks; another `purpose` gives
    // another connection.
    QSqlDatabase Sql(const QString &purpose = QString());

private:
    TTestDatabase(const QString &backend, const QString &templateName);
    void CloseConnections();

    QString m_url, m_path, m_name, m_connection;
    QStringList m_opened;
    bool m_postgres = false;
};

// A test program's databases, built once per backend (in initTestCase): the schema
// migrated, the schedules' fixture and what `extra` adds (users, whose password hashes
// are slow on purpose); each test then gets a copy of its own.
class TFixtureDatabases
{
public:
    // Empty on success, else what failed; a backend that is not there is left out.
    QString Build(const QStringList &backends = {QStringLiteral("sqlite"), QStringLiteral("postgresql")},
                  const std::function<QString(TTestDatabase &)> &extra = {});
    // A copy of the backend's database; null when the backend is not there.
    std::unique_ptr<TTestDatabase> Copy(const QString &backend);

private:
    std::map<QString, std::unique_ptr<TTestDatabase>> m_databases;
};

// The global data of a test program that runs on both backends: a "backend" column and
// a row for each, read by TFixtureDatabases::Copy's callers with QFETCH_GLOBAL.
void BackendRows();

// The small data set whose answers the tests know: two branches, three airlines, two
// sectors, two shifts, three products, six schedules (one without a map).
const std::vector<const char *> &ScheduleFixtureSql();

// Runs `statements` on `db` in order, up to the first that fails; empty on success, else
// that statement and the driver's message.
QString LoadFixture(QSqlDatabase db, const std::vector<const char *> &statements = ScheduleFixtureSql());

// Runs appserver with the arguments to its end (for --migrate, --init-demo); returns
// its exit code, fails the test with its output otherwise.
int RunAppServer(const QStringList &args, QString *output = nullptr, int timeoutMs = 300000);

// Adds an active user with `appserver user add`, the password on standard input;
// `branches` empty: every branch. Returns the command's exit code.
int AddUser(const QString &url, const QString &login, const QString &name, const QString &password,
            const QString &branches = QString());

// How a test's appserver runs, beyond its database.
struct TServerOptions
{
    QStringList extra;             // more arguments
    QString logFile;               // its standard error; empty: with the test's output
    int standardError = -1;        // else a descriptor its standard error goes to
    int openFiles = 0;             // when not 0, its open-files limit, soft and hard
    quint16 port = 0;              // 0: a port of its own
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

// One serving appserver on 127.0.0.1; with --metrics-listen among its arguments, its
// metrics port is waited for too.
class TServer
{
public:
    explicit TServer(const QString &url, const QStringList &extra = {}, const QString &logFile = {}, int openFiles = 0);
    TServer(const QString &url, const TServerOptions &options);
    ~TServer();
    bool IsRunning() const { return m_port != 0; }
    quint16 Port() const { return m_port; }
    quint16 MetricsPort() const { return m_metricsPort; }
    qint64 Pid() const { return m_process.processId(); }
    // SIGTERM, then waits; the exit code (-1 when it had to be killed).
    int Stop();
    // SIGTERM only; WaitForExit then gives the exit code (-1 when it had to be killed).
    void Terminate();
    int WaitForExit();
    void Kill();

private:
    QProcess m_process;
    quint16 m_port = 0;
    quint16 m_metricsPort = 0;
};

// A server whose resident memory tells what it holds (under AddressSanitizer with a
// small quarantine), and that memory in KiB (-1 when the process is gone).
std::unique_ptr<TServer> MeasuredServer(const QString &url, const QStringList &extra = {});
qint64 ResidentKiB(qint64 pid);

// The first line of the log file `path` that holds `text`, waited for up to `timeoutMs`
// (the server writes its log from a thread of its own); empty when none came.
QByteArray WaitForLogLine(const QString &path, const QByteArray &text, int timeoutMs = 10000);

// One request line over a fresh connection and the reply line (empty when the server
// closed without one).
QJsonObject RawCall(quint16 port, const QByteArray &line, int timeoutMs = 60000);
// Writes `line` on `socket` and gives the first line that comes back, without its end;
// empty when none comes within `timeoutMs` or the connection closes first.
QByteArray Exchange(QTcpSocket &socket, const QByteArray &line, int timeoutMs = 10000);
// Whether a line the server sent is a notification (no "id"), which may come before a reply.
bool IsNotification(const QByteArray &line);
// The next reply on `socket`, notifications passed over; empty when none came in time.
QJsonObject NextReply(QTcpSocket &socket, int timeoutMs = 60000);
// The complete reply lines of what a connection received, without the notifications.
QList<QByteArray> ReplyLines(const QByteArray &received);
QByteArray Line(const QString &method, const QJsonArray &params, int id = 1);

// The first column of the first row `sql` gives, or the driver's error in angle brackets.
QString Scalar(QSqlDatabase db, const QString &sql);

// Counts that a sound generation keeps at 0: map lines in the requisition of another
// airline, branch, sector, production date or shift; and items that differ from the sum
// of their maps' lines, either way.
extern const QString LinesInAnotherGroup;
extern const QStringList ItemsApartFromTheirLines;

} // namespace ServerFixture
