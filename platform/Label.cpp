#include "platform/Label.h"

#include <QEvent>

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

void TLabel::setAutoSize(bool autoSize)
{
    m_autoSize = autoSize;
    FitText();
}

bool TLabel::event(QEvent *event)
{
    // The text and font are final by the time the label is polished or shown (the
    // screen's translation runs at creation); a later font change fits again.
    const bool handled = QLabel::event(event);
    switch (event->type()) {
    case QEvent::Polish:
    case QEvent::Show:
    case QEvent::FontChange:
        FitText();
        break;
    default:
        break;
    }
    return handled;
}

void TLabel::FitText()
{
    if (!m_autoSize || wordWrap() || (parentWidget() && parentWidget()->layout()))
        return;
    const int needed = sizeHint().width();
    if (needed > width())
        resize(needed, height());
}
