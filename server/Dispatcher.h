#pragma once

#include "services/common/DatabaseUrl.h"

#include <QByteArray>
#include <QString>

#include <functional>

struct TCallOutcome
{
    QByteArray reply;  // one JSON text without the line break; empty for a notification
    QString method;    // for the log, as the call named it (shortened)
    QString outcome;   // "ok" or "error CODE"
};

// Closes the calling thread's database connection (an I/O thread's or a worker's).
void CloseWorkerDatabase();

// What the server asks of its callers' logins.
struct TLoginSettings
{
    bool required = false; // every call but those of the methods open to all carries a token
    int minutes = 480;     // how long a session lasts
};

// Answers one request line on the calling thread (an I/O thread or a worker), with that
// thread's own database connection (opened on first use, reopened when lost). Never throws:
// whatever goes wrong inside a call is answered as an internal error.
// A call that carries a login token ("auth") is answered only when the token is valid and
// its user may use the branch the call names first. `notify`, when given, takes at most
// one notification line (without its line break) for the caller to have before the
// reply: a lone call with an id whose generation waits for another.
TCallOutcome HandleRequest(const QByteArray &line, const QString &peer, const TDatabaseUrl &db, int callTimeoutMs,
                           const TLoginSettings &login = {}, const std::function<void(const QByteArray &)> &notify = {});

// An error reply for a line that is never answered by HandleRequest (too long, ...).
QByteArray ErrorReply(int code, const QString &message);

// Whether the line may be a call that runs long (a method the table routes to a worker
// or a login worker: GeraRequiProd and EstornaGeracao wait for the branch's lock and
// write; Login's password hash takes tens of milliseconds and 64 MiB), from its bytes
// alone, before it is parsed: such a call goes to a worker, any other is answered on the
// connection's own thread. A line that names one of those methods anywhere, or holds a
// \u escape that could spell it, counts as long.
bool IsLongCall(const QByteArray &line);
// Whether a long call may check a password (a method the table routes to a login
// worker: Login), from its bytes alone: it names the method as a call does (".Login" and
// its closing quote), or holds a \u escape that could spell it. Such a line goes to the
// login workers, so that password checks, each tens of milliseconds and 64 MiB, are
// bounded apart and generations never wait behind them.
bool ChecksPassword(const QByteArray &line);
