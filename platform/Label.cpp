#include "platform/Label.h"

TLabel::TLabel(QWidget *parent)
    : QLabel(parent)
    , TControl(this)
{
}

TLabel::~TLabel() = default;
