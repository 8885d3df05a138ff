#include "services/hostlib/ButtonFlat.h"

#include "platform/EventGuard.h"

#include <QIcon>

TButtonFlat::TButtonFlat(QWidget *parent)
    : QToolButton(parent)
    , TControl(this)
{
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    Guard::Connect(this, &QToolButton::clicked, this, [this](bool) { Click(); });
}

TButtonFlat::~TButtonFlat() = default;

void TButtonFlat::Click()
{
    if (OnClick)
        OnClick(this);
}

void TButtonFlat::setHint(const QString &hint)
{
    TControl::setHint(hint);
    setAccessibleName(hint);
}

void TButtonFlat::setGlyph(const QString &resource)
{
    m_glyph = QPixmap(resource);
    ApplyGlyph();
}

void TButtonFlat::setNumGlyphs(int count)
{
    m_numGlyphs = qMax(1, count);
    ApplyGlyph();
}

void TButtonFlat::ApplyGlyph()
{
    if (m_glyph.isNull())
        return;
    const int side = m_glyph.width() / m_numGlyphs;
    QIcon icon;
    icon.addPixmap(m_glyph.copy(0, 0, side, m_glyph.height()), QIcon::Normal);
    if (m_numGlyphs > 1)
        icon.addPixmap(m_glyph.copy(side, 0, side, m_glyph.height()), QIcon::Disabled);
    setIcon(icon);
    setIconSize(QSize(side, m_glyph.height()));
}
