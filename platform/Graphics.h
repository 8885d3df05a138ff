#pragma once

#include "platform/Export.h"

#include <QColor>

// The colours the screens' definitions name. System colours follow the running style's
// palette, so they read as the user's theme does.
enum TColor { clWindow, clWindowText, clInfoBk, clGreen };

PLATFORM_EXPORT QColor ColorOf(TColor color);
