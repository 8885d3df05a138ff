/*
 * A group box with an aligner, whose client area starts below one line of caption text.
 */
#include "platform/GroupBox.h"

TGroupBox::TGroupBox(QWidget *parent)
    : QGroupBox(parent)
    , TControl(this)
{
    new TAligner(this);
}

TGroupBox::~TGroupBox() = default;

QRect TGroupBox::ClientRect() const
{
    return rect().adjusted(2, fontMetrics().height() + 2, -2, -2);
}
