/*
 * Holds the process's one login session and the host's login handler, and turns server replies
 * into sessions. LogIn calls the server, SessionFromReply checks and unpacks the reply, and only
 * then does SetLoginSession replace the stored session, so a failed login leaves the earlier one
 * in place. Both shared objects are function-local statics, constructed on first use.
 */
#include "services/hostlib/Session.h"

#include "services/hostlib/NetConnection.h"
#include "services/hostlib/Routines.h"

#include "platform/Exceptions.h"

namespace {
TLoginSession &current()
{
    static TLoginSession session;
    return session;
}

std::function<bool()> &handler()
{
    static std::function<bool()> login;
    return login;
}
} // namespace

bool TLoginSession::DueForRenewal(const QDateTime &now) const
{
    // An unset session is never due. A token obtained at 10:00 that expires at 18:00 is due from
    // 14:00 on: 14400 s times two reaches 28800 s.
    return IsSet() && obtained.secsTo(now) * 2 >= obtained.secsTo(expires);
}

const TLoginSession &LoginSession()
{
    return current();
}

void SetLoginSession(const TLoginSession &session)
{
    current() = session;
}

void SetLoginHandler(std::function<bool()> login)
{
    handler() = std::move(login);
}

const std::function<bool()> &LoginHandler()
{
    return handler();
}

TLoginSession SessionFromReply(const TServerResult &result)
{
    const TDataPacket packet = CheckResultServ(result, true, 0);
    const int token = packet.IndexOf(QStringLiteral("TOKEN"));
    const int expires = packet.IndexOf(QStringLiteral("DTEXPIRA"));
    const int name = packet.IndexOf(QStringLiteral("NOME"));
    // The order matters: the indexes and the row count are tested before rows[0].at(token) is
    // read, so a reply without rows or without TOKEN raises the message instead of reading out of
    // range.
    if (token < 0 || expires < 0 || name < 0 || packet.rows.size() != 1 || packet.rows[0].at(token).toString().isEmpty())
        throw Exception(TNetConnection::tr("Resposta inválida do servidor de aplicação: a sessão não veio."));
    const TPacketRow &row = packet.rows.constFirst();
    TLoginSession session;
    session.token = row.at(token).toString();
    session.expires = row.at(expires).toDateTime();
    session.name = row.at(name).toString();
    session.obtained = QDateTime::currentDateTime();
    return session;
}

bool ServerRequiresLogin(TNetConnection &connection)
{
    const TDataPacket packet = CheckResultServ(connection.AppServer().Call(QStringLiteral("LoginExigido"), {}), true, 0);
    const int field = packet.IndexOf(QStringLiteral("EXIGIDO"));
    if (field < 0 || packet.rows.size() != 1)
        throw Exception(TNetConnection::tr("Resposta inválida do servidor de aplicação para LoginExigido."));
    return packet.rows.constFirst().at(field).toString() == QLatin1String("S");
}

void LogIn(TNetConnection &connection, const QString &login, const QString &password)
{
    TLoginSession session = SessionFromReply(connection.AppServer().Call(QStringLiteral("Login"), {login, password}));
    session.login = login;
    SetLoginSession(session);
}
