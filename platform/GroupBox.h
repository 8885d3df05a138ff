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
};
