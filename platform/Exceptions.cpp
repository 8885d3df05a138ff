/*
 * Holds each message twice, as a QString and as UTF-8.
 */
#include "platform/Exceptions.h"

Exception::Exception(const QString &message)
    : m_message(message)
    , m_utf8(message.toStdString())
{
}

Exception::~Exception() = default;

const char *Exception::what() const noexcept
{
    // Points into the stored copy, so it is valid only while the exception object lives.
    return m_utf8.c_str();
}

EAbort::EAbort()
    : Exception(QStringLiteral("Operation aborted"))
{
}

EAbort::~EAbort() = default;

EInvalidOperation::~EInvalidOperation() = default;

EComponentError::~EComponentError() = default;

void Abort()
{
    throw EAbort();
}
