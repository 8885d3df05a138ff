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

private:
    TColor m_fontColor = clWindowText;
};
