#pragma once

#include <QtGlobal>

#include <chrono>

// Nanoseconds on a clock that never goes back, for what was idle the longest.
inline qint64 SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
