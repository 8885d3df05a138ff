/*
 * Maps a colour name to a QColor. System colours come from the application palette as it stands at
 * each call, so nothing is cached.
 */
#include "platform/Graphics.h"

#include <QApplication>
#include <QPalette>

QColor ColorOf(TColor color)
{
    const QPalette palette = QApplication::palette();
    switch (color) {
    case clWindow: return palette.color(QPalette::Base);
    case clWindowText: return palette.color(QPalette::WindowText);
    case clInfoBk: return palette.color(QPalette::ToolTipBase);
    case clGreen: return QColor(0x00, 0x80, 0x00);
    }
    return {};
}
