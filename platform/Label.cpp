#include "platform/Label.h"

TLabel::TLabel(QWidget *parent)
    : QLabel(parent)
    , TControl(this)
{
}

TLabel::~TLabel() = default;

void TLabel::setFontColor(TColor color)
{
    m_fontColor = color;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, ColorOf(color));
    setPalette(p);
}
