/*
 * Carries out one administrative command on the users' tables and turns its outcome into a line of
 * text and an exit code. RunUserCommand opens the database and calls Run, which lists the users,
 * or asks for a password where one is needed and then makes its changes in a single transaction.
 * The helpers refuse by throwing TUserError, which skips the commit and ends as a message on
 * standard error. Changing a password or disabling a user also deletes the user's sessions in that
 * same transaction.
 */
#include "server/UserCommand.h"

#include "server/Users.h"

#include <QDateTime>

#include <sodium.h>

#include <cstdio>
#include <new>
#include <optional>
#include <termios.h>
#include <unistd.h>

namespace {

// A refusal of the command, in English, for standard error.
class TUserError
{
public:
    explicit TUserError(const QString &message)
        : m_message(message)
    {
    }
    const QString &Message() const { return m_message; }

private:
    QString m_message;
};

// One line of standard input without its line break; nothing at the end of the input.
// On a terminal the line is not echoed.
std::optional<QByteArray> ReadLine(const char *prompt)
{
    // Keeps the terminal's settings to put them back after the line. When input is piped,
    // `terminal` is false, and neither the prompt nor the settings are touched.
    termios shown = {};
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &shown) == 0;
    // Echo off before the prompt: what is typed once the prompt shows is never shown.
    if (terminal) {
        termios hidden = shown;
        hidden.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
    }
    QByteArray line;
    char c = 0;
    bool ended = false;
    // Read a byte at a time, without buffering, so that nothing after the line break is consumed:
    // a second call finds the next line intact.
    while (::read(STDIN_FILENO, &c, 1) == 1) {
        if (c == '\n') {
            ended = true;
            break;
        }
        line += c;
    }
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &shown);
        std::fprintf(stderr, "\n");
    }
    // Input with CRLF line ends would otherwise leave a carriage return as the password's last
    // character.
    if (line.endsWith('\r'))
        line.chop(1);
    // A last line without a line break still counts. An empty line that was ended gives an empty
    // array, not nothing; NewPasswordHash refuses both alike.
    if (!ended && line.isEmpty())
        return std::nullopt;
    return line;
}

// Clears its bytes when it goes: a password stays in memory no longer than it is used.
struct TSecret
{
    // Must not be shared with another QByteArray when this is destroyed: data() would then detach,
    // and only the fresh copy would be cleared.
    QByteArray bytes;
    ~TSecret()
    {
        if (!bytes.isEmpty())
            sodium_memzero(bytes.data(), size_t(bytes.size()));
    }
};

// Asks for the password, twice on a terminal where a typing slip cannot be seen, and once when it
// is piped. HashPassword throws std::bad_alloc when hashing fails, which RunUserCommand reports.
QString NewPasswordHash()
{
    TSecret first, second;
    first.bytes = ReadLine("Password: ").value_or(QByteArray());
    if (first.bytes.isEmpty())
        throw TUserError(QStringLiteral("no password given (one line on standard input, or typed at the terminal)"));
    if (::isatty(STDIN_FILENO)) {
        second.bytes = ReadLine("Password again: ").value_or(QByteArray());
        if (second.bytes != first.bytes)
            throw TUserError(QStringLiteral("the two passwords differ; nothing changed"));
    }
    return HashPassword(first.bytes);
}

// Local time to the second, in the same text form that Users.cpp stores.
QString Stamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Without this check an UPDATE for an unknown login would change no row and still be reported as
// done.
void RequireUser(QSqlDatabase &db, const QString &login)
{
    QSqlQuery q = Exec(db, QStringLiteral("SELECT 1 FROM USUARIO WHERE LOGIN = ?"), {login});
    if (!q.next())
        throw TUserError(QStringLiteral("there is no user %1").arg(login));
}

// Replaces the user's whole set of branches; an empty list leaves no rows, which means every
// branch. Call it inside a transaction: the old rows are deleted before the new branches are
// checked, so "nothing changed" holds only because the exception skips the commit.
void SetBranches(QSqlDatabase &db, const QString &login, const QStringList &branches)
{
    Exec(db, QStringLiteral("DELETE FROM USUARIOFILIAL WHERE LOGIN = ?"), {login});
    for (const QString &branch : branches) {
        QSqlQuery known = Exec(db, QStringLiteral("SELECT 1 FROM FILIAL WHERE CDFILIAL = ?"), {branch});
        if (!known.next())
            throw TUserError(QStringLiteral("there is no branch %1; nothing changed").arg(branch));
        known.finish();
        // A branch given twice is stored once: 1, 1, 2 leaves two rows.
        Exec(db, QStringLiteral("INSERT INTO USUARIOFILIAL (LOGIN, CDFILIAL) VALUES (?, ?) ON CONFLICT DO NOTHING"), {login, branch});
    }
}

// Its logins end: the check of every call reads SESSAO.
void EndSessions(QSqlDatabase &db, const QString &login)
{
    Exec(db, QStringLiteral("DELETE FROM SESSAO WHERE LOGIN = ?"), {login});
}

// The join gives one row per user and branch, or one with a null branch for a user without any.
// Rows (a, 1), (a, 2), (b, null) print a with "1,2" and b with "all".
void List(QSqlDatabase &db)
{
    QSqlQuery q = Exec(db, QStringLiteral("SELECT u.LOGIN, u.NOME, u.ATIVO, f.CDFILIAL FROM USUARIO u "
                                          "LEFT JOIN USUARIOFILIAL f ON f.LOGIN = u.LOGIN ORDER BY u.LOGIN, f.CDFILIAL"));
    struct TRow
    {
        QString login, name, active;
        QStringList branches;
    };
    QList<TRow> rows;
    while (q.next()) {
        // Only the last user collected is compared, so the grouping depends on the query's ORDER
        // BY u.LOGIN.
        if (rows.isEmpty() || rows.last().login != q.value(0).toString())
            rows.append({q.value(0).toString(), q.value(1).toString(),
                         q.value(2).toInt() == 1 ? QStringLiteral("active") : QStringLiteral("disabled"), {}});
        if (!q.value(3).isNull())
            rows.last().branches << q.value(3).toString();
    }
    std::printf("LOGIN\tNAME\tSTATE\tBRANCHES\n");
    for (const TRow &row : rows)
        std::printf("%s\t%s\t%s\t%s\n", qPrintable(row.login), qPrintable(row.name), qPrintable(row.active),
                    row.branches.isEmpty() ? "all" : qPrintable(row.branches.join(QLatin1Char(','))));
}

// What the command did, for standard output.
QString Run(const TUserCommand &command, QSqlDatabase &db, TDialect dialect)
{
    using TVerb = TUserCommand::TVerb;
    const QString &login = command.login;
    if (command.verb == TVerb::List) {
        List(db);
        // The empty text tells RunUserCommand that there is no result line to print.
        return {};
    }
    // The password is asked before anything is written, outside the transaction.
    const QString hash = command.verb == TVerb::Add || command.verb == TVerb::Passwd ? NewPasswordHash() : QString();
    TTransaction transaction(db, dialect);
    QString done;
    switch (command.verb) {
    case TVerb::Add: {
        QSqlQuery known = Exec(db, QStringLiteral("SELECT 1 FROM USUARIO WHERE LOGIN = ?"), {login});
        if (known.next())
            throw TUserError(QStringLiteral("the user %1 exists already").arg(login));
        // The lookup is ended before the insert rather than left open beside it.
        known.finish();
        Exec(db, QStringLiteral("INSERT INTO USUARIO (LOGIN, NOME, ATIVO, SENHA, DTCRIACAO) VALUES (?, ?, 1, ?, ?)"),
             {login, command.name, hash, Stamp()});
        SetBranches(db, login, command.branches);
        done = QStringLiteral("user %1 added").arg(login);
        break;
    }
    case TVerb::Passwd:
        RequireUser(db, login);
        Exec(db, QStringLiteral("UPDATE USUARIO SET SENHA = ? WHERE LOGIN = ?"), {hash, login});
        // Whoever logged in with the old password has to log in again with the new one.
        EndSessions(db, login);
        done = QStringLiteral("password of %1 changed; its sessions ended").arg(login);
        break;
    case TVerb::Disable:
    case TVerb::Enable: {
        RequireUser(db, login);
        const bool enable = command.verb == TVerb::Enable;
        Exec(db, QStringLiteral("UPDATE USUARIO SET ATIVO = ? WHERE LOGIN = ?"), {enable ? 1 : 0, login});
        // Enabling restores no session: those deleted when the user was disabled stay gone, and
        // the user logs in anew.
        if (!enable)
            EndSessions(db, login);
        done = enable ? QStringLiteral("user %1 enabled").arg(login) : QStringLiteral("user %1 disabled; its sessions ended").arg(login);
        break;
    }
    case TVerb::Branches:
        RequireUser(db, login);
        SetBranches(db, login, command.branches);
        done = QStringLiteral("user %1 may use %2")
                   .arg(login, command.branches.isEmpty() ? QStringLiteral("every branch")
                                                          : QStringLiteral("the branches ") + command.branches.join(QLatin1Char(',')));
        break;
    // Not reached, since List has returned above; it keeps the switch complete over the verbs.
    case TVerb::List:
        break;
    }
    // Every refusal above throws past this line, and `done` is returned only after it, so success
    // is reported only for changes that were committed.
    transaction.Commit();
    return done;
}

} // namespace

int RunUserCommand(const TUserCommand &command, const TDatabaseUrl &url)
{
    const QString name = QStringLiteral("users");
    int rc = 0;
    try {
        // Declared inside the try block so that this handle, and the queries made from it, are
        // gone before removeDatabase below, on success and on a caught exception alike. Qt warns
        // that a connection is still in use when a handle outlives its removal.
        QSqlDatabase db = OpenDatabase(url, name);
        const QString done = Run(command, db, url.dialect);
        if (!done.isEmpty())
            std::printf("%s\n", qPrintable(done));
        db.close();
    } catch (const TUserError &e) {
        std::fprintf(stderr, "appserver: %s\n", qPrintable(e.Message()));
        rc = 1;
    } catch (const TDatabaseError &e) {
        std::fprintf(stderr, "appserver: %s\n", qPrintable(e.Message()));
        rc = 1;    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "appserver: not enough memory to hash the password\n");
        rc = 1;
    }
    QSqlDatabase::removeDatabase(name);
    return rc;
}
