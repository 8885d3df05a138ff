#pragma once

#include "platform/Control.h"

#include <QLabel>

class PLATFORM_EXPORT TLabel : public QLabel, public TControl
{
    Q_OBJECT
public:
    explicit TLabel(QWidget *parent = nullptr);
    ~TLabel() override;

    using TControl::setTabOrder;

    QString Caption() const { return text(); }

    TColor FontColor() const { return m_fontColor; }
    void setFontColor(TColor color);

    // On (the default), the label grows to its text where the text does not fit the
    // width it was given, so no text is ever cut; it never shrinks below that width.
    bool AutoSize() const { return m_autoSize; }
    void setAutoSize(bool autoSize);

protected:
    bool event(QEvent *event) override;

private:
    void FitText();

    TColor m_fontColor = clWindowText;
    bool m_autoSize = true;
};
