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
