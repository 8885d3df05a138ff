#pragma once

#include "platform/Control.h"
#include "platform/Types.h"

#include <QScrollArea>

// A scrolling container. Its children live on a contents widget that fills the visible
// area and lays out aligned children like any container; the scroll range is what the
// unaligned children cover.
class PLATFORM_EXPORT TScrollBox : public QScrollArea, public TControl
{
    Q_OBJECT
public:
    explicit TScrollBox(QWidget *parent = nullptr);
    ~TScrollBox() override;

    using TControl::setTabOrder;

    TFormBorderStyle BorderStyle() const { return m_borderStyle; }
    // bsNone: no frame; anything else: a sunken frame.
    void setBorderStyle(TFormBorderStyle style);

    // A child for the contents (the form definitions hand every child of a scroll
    // area to it this way).
    void setWidget(QWidget *child);
    QWidget *Contents() const { return QScrollArea::widget(); }

private:
    TFormBorderStyle m_borderStyle = bsSingle;
};
