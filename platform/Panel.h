/*
 * Declares a panel that remembers its bevel as set, since two of the bevels share one Qt frame
 * style.
 */
#pragma once

#include "platform/Control.h"

#include <QFrame>

class PLATFORM_EXPORT TPanel : public QFrame, public TControl
{
    Q_OBJECT
public:
    explicit TPanel(QWidget *parent = nullptr);
    ~TPanel() override;

    using TControl::setTabOrder;

    TBevelCut BevelOuter() const { return m_bevelOuter; }
    void setBevelOuter(TBevelCut bevel);

private:
    TBevelCut m_bevelOuter = bvRaised;
};
