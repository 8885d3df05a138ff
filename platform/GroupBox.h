#pragma once

#include "platform/Control.h"

#include <QGroupBox>

class PLATFORM_EXPORT TGroupBox : public QGroupBox, public TControl
{
    Q_OBJECT
public:
    explicit TGroupBox(QWidget *parent = nullptr);
    ~TGroupBox() override;

    using TControl::setTabOrder;

    QString Caption() const { return title(); }

    // Inside the frame, below the caption's line, whatever the style draws: the screens'
    // definitions place aligned controls by it.
    QRect ClientRect() const override;
};
