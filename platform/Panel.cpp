/*
 * A framed container that lays out its aligned children and starts raised. Of the four bevels,
 * bvNone and bvSpace both draw no frame, yet BevelOuter still tells them apart.
 */
#include "platform/Panel.h"

TPanel::TPanel(QWidget *parent)
    : QFrame(parent)
    , TControl(this)
{
    new TAligner(this);
    setBevelOuter(bvRaised);
}

TPanel::~TPanel() = default;

void TPanel::setBevelOuter(TBevelCut bevel)
{
    m_bevelOuter = bevel;
    switch (bevel) {
    case bvNone:
    case bvSpace:
        setFrameStyle(QFrame::NoFrame);
        break;
    case bvLowered:
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        break;
    case bvRaised:
        setFrameStyle(QFrame::Panel | QFrame::Raised);
        break;
    }
}
