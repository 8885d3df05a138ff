#include "platform/GroupBox.h"

TGroupBox::TGroupBox(QWidget *parent)
    : QGroupBox(parent)
    , TControl(this)
{
    new TAligner(this);
}

TGroupBox::~TGroupBox() = default;
