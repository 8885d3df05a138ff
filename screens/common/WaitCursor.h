#pragma once

#include "platform/Application.h"

// The hourglass while the guard lives; the default cursor again on every way out, an
// exception's too.
class TWaitCursor
{
public:
    TWaitCursor() { Screen->setCursor(crHourGlass); }
    ~TWaitCursor() { Screen->setCursor(crDefault); }
    TWaitCursor(const TWaitCursor &) = delete;
    TWaitCursor &operator=(const TWaitCursor &) = delete;
};
