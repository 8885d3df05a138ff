#pragma once

#include "platform/Export.h"

#include <QString>

#include <exception>
#include <string>

// Exceptions cross library boundaries (a module's handler raises, the host displays),
// so they have default visibility and an out-of-line key function: one type_info for
// every library that catches them.
class PLATFORM_EXPORT Exception : public std::exception
{
public:
    explicit Exception(const QString &message);
    ~Exception() override;

    const QString &Message() const { return m_message; }
    const char *what() const noexcept override;

private:
    QString m_message;
    std::string m_utf8;
};

// The silent abort: ends the user's action; the event guard swallows it.
class PLATFORM_EXPORT EAbort : public Exception
{
public:
    EAbort();
    ~EAbort() override;
};

// Wrong use of a platform class (an MDI child without an MDI frame, ...).
class PLATFORM_EXPORT EInvalidOperation : public Exception
{
public:
    using Exception::Exception;
    ~EInvalidOperation() override;
};

// A component looked up by a name it does not have, or used wrongly.
class PLATFORM_EXPORT EComponentError : public Exception
{
public:
    using Exception::Exception;
    ~EComponentError() override;
};

[[noreturn]] PLATFORM_EXPORT void Abort();
