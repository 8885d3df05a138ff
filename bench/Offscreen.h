#pragma once

#include <QByteArray>
#include <QtGlobal>

// For the programs that time work, not a desktop, before their QApplication: offscreen
// unless told otherwise, so that they run (and answer --help) without a display.
inline void UseOffscreenUnlessTold()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}
