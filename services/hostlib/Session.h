#pragma once

#include "services/hostlib/Export.h"

#include "services/appserver/ResultWrapper.h"

#include <QDateTime>
#include <QString>

#include <functional>

class TNetConnection;

// This process's login, in memory only: the token every server call carries while it
// is set, who logged in, and the token's life as this machine's clock saw it begin.
struct TLoginSession
{
    QString login; // as typed
    QString name;  // the user's name, as the server has it
    QString token;
    QDateTime obtained; // when the reply that gave the token came
    QDateTime expires;  // the server's DTEXPIRA

    bool IsSet() const { return !token.isEmpty(); }
    // Less than half of its life left: renewed before the next call.
    bool DueForRenewal(const QDateTime &now) const;
};

HOSTLIB_EXPORT const TLoginSession &LoginSession();
HOSTLIB_EXPORT void SetLoginSession(const TLoginSession &session);

// What the host does when a call meets a missing or no longer valid login: true once
// a new login is in place (the call is then sent once more), false to let the call fail
// with the server's message. None set: the call fails.
HOSTLIB_EXPORT void SetLoginHandler(std::function<bool()> handler);
HOSTLIB_EXPORT const std::function<bool()> &LoginHandler();

// Whether the server asks for a login (LoginExigido); raises when it cannot be asked.
HOSTLIB_EXPORT bool ServerRequiresLogin(TNetConnection &connection);
// Logs in (Login): the session takes the new token, or the server's refusal is raised.
HOSTLIB_EXPORT void LogIn(TNetConnection &connection, const QString &login, const QString &password);

// The session a Login or RenovaLogin reply gives, obtained now (its login is the
// caller's to fill); raises when the reply carries none.
TLoginSession SessionFromReply(const TServerResult &result);
