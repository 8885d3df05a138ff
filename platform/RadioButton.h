#pragma once

#include "platform/Control.h"
#include "platform/Events.h"

#include <QRadioButton>

// A radio button. OnClick runs, under the event guard, when it becomes checked, by
// mouse, by keyboard or from code; within a parent exactly one button is checked.
class PLATFORM_EXPORT TRadioButton : public QRadioButton, public TControl
{
    Q_OBJECT
public:
    explicit TRadioButton(QWidget *parent = nullptr);
    ~TRadioButton() override;

    using TControl::setTabOrder;

    bool Checked() const { return isChecked(); }
    QString Caption() const { return text(); }

    TNotifyEvent OnClick;
};
