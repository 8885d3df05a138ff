/*
 * Qt reports both checking and unchecking; the handler runs for checking alone, so unchecking
 * stays silent.
 */
#include "platform/RadioButton.h"

#include "platform/EventGuard.h"

TRadioButton::TRadioButton(QWidget *parent)
    : QRadioButton(parent)
    , TControl(this)
{
    Guard::Connect(this, &QAbstractButton::toggled, this, [this](bool checked) {
        if (checked && OnClick)
            OnClick(this);
    });
}

TRadioButton::~TRadioButton() = default;
