#pragma once

#include <QString>

#include <exception>

// JSON-RPC error codes: the standard ones and the one for the server's own errors.
namespace RpcCode {
constexpr int ParseError = -32700;
constexpr int InvalidRequest = -32600;
constexpr int MethodNotFound = -32601;
constexpr int InvalidParams = -32602;
constexpr int InternalError = -32603;
constexpr int ApplicationError = -32000;
// The database could not be reached within the call's time-out; nothing was done.
constexpr int DatabaseUnavailable = -32001;
// Who may call: a call without a login token where the server requires one; a token
// that is unknown or expired (log in again); a login refused (unknown user, wrong
// password or disabled user, told apart only in the server's log); too many failed
// logins for the user or the address in the last minute; a branch the user may not use.
constexpr int LoginRequired = -32010;
constexpr int SessionInvalid = -32011;
constexpr int LoginFailed = -32012;
constexpr int TooManyAttempts = -32013;
constexpr int BranchForbidden = -32014;
} // namespace RpcCode

// A call that fails: its code and the message that travels to the client verbatim.
class TRpcError : public std::exception
{
public:
    TRpcError(int code, const QString &message)
        : m_code(code)
        , m_message(message)
        , m_utf8(message.toStdString())
    {
    }
    int Code() const { return m_code; }
    const QString &Message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    int m_code;
    QString m_message;
    std::string m_utf8;
};
