#pragma once

#include <unistd.h>

#include <utility>

// A file descriptor of its own: closed when it goes, or when another takes its place.
class TUniqueDescriptor
{
public:
    TUniqueDescriptor() = default;
    explicit TUniqueDescriptor(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~TUniqueDescriptor() { Reset(); }
    TUniqueDescriptor(const TUniqueDescriptor &) = delete;
    TUniqueDescriptor &operator=(const TUniqueDescriptor &) = delete;
    TUniqueDescriptor(TUniqueDescriptor &&other) noexcept
        : m_descriptor(other.Release())
    {
    }
    TUniqueDescriptor &operator=(TUniqueDescriptor &&other) noexcept
    {
        Reset(other.Release());
        return *this;
    }

    int Get() const { return m_descriptor; }
    // The descriptor, no longer closed by this.
    int Release() { return std::exchange(m_descriptor, -1); }
    // Closes the one held, if any, and holds `descriptor` (-1: none).
    void Reset(int descriptor = -1)
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = descriptor;
    }

private:
    int m_descriptor = -1;
};
