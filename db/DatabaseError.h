#pragma once

#include <QString>

#include <exception>
#include <string>

// A database operation that failed: what was being done and the driver's text. It
// names SQL and servers, so it is for logs, never for a client.
class TDatabaseError : public std::exception
{
public:
    explicit TDatabaseError(const QString &message)
        : m_message(message)
        , m_utf8(message.toStdString())
    {
    }
    const QString &Message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};
