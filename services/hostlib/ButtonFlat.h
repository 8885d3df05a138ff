#pragma once

#include "services/hostlib/Export.h"

#include "platform/Control.h"
#include "platform/Events.h"

#include <QToolButton>

// A flat tool button that never takes the keyboard focus, so clicking it does not end
// the editing of the focused control. Click() runs OnClick whether or not the button
// is enabled; a mouse click on an enabled button does the same, under the event guard.
// Assistive technology reads its accessible name, else its hint; its press action
// returns at once and the click follows from the event loop.
class HOSTLIB_EXPORT TButtonFlat : public QToolButton, public TControl
{
    Q_OBJECT
public:
    explicit TButtonFlat(QWidget *parent = nullptr);
    ~TButtonFlat() override;

    using TControl::setTabOrder;

    void setFlat(bool flat) { setAutoRaise(flat); }
    bool Flat() const { return autoRaise(); }

    // A strip of NumGlyphs square images side by side: normal first, then disabled.
    void setGlyph(const QString &resource);
    void setNumGlyphs(int count);
    int NumGlyphs() const { return m_numGlyphs; }

    virtual void Click();
    TNotifyEvent OnClick;

private:
    void ApplyGlyph();

    QPixmap m_glyph;
    int m_numGlyphs = 1;
};
