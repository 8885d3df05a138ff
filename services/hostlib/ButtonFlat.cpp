#include "services/hostlib/ButtonFlat.h"

#include "platform/EventGuard.h"
#include "services/hostlib/BtnPesquisa.h"

#include <QAccessibleWidget>
#include <QIcon>

namespace {

// What assistive technology sees of a flat button. Qt's own interface for a tool button
// clicks inside the press action, so a screen reader pressing a button that opens a
// modal screen would wait for the whole screen; here the press returns at once and the
// click runs from the event loop.
class TButtonFlatAccessible : public QAccessibleWidget
{
public:
    explicit TButtonFlatAccessible(TButtonFlat *button)
        : QAccessibleWidget(button, QAccessible::Button)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        // A name of its own (lookup buttons share one hint), else the hint, else the
        // text an icon-only button never shows.
        auto *button = static_cast<TButtonFlat *>(widget());
        if (t != QAccessible::Name || !button->accessibleName().isEmpty())
            return QAccessibleWidget::text(t);
        return !button->Hint().isEmpty() ? button->Hint() : button->text();
    }

    // A lookup button works for the control it serves: that control is the one it
    // controls, beside what Qt finds (the box's title as its label).
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        auto rels = QAccessibleWidget::relations(match);
        if (auto *search = qobject_cast<TBtnPesquisa *>(widget()); search && search->Associate() && (match & QAccessible::Controlled))
            if (QAccessibleInterface *associate = QAccessible::queryAccessibleInterface(search->Associate()))
                rels.append({associate, QAccessible::Controlled});
        return rels;
    }

    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &actionName) override
    {
        if (actionName != pressAction()) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        auto *button = static_cast<TButtonFlat *>(widget());
        if (button->isEnabled())
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    }
};

QAccessibleInterface *ButtonFlatAccessible(const QString &, QObject *object)
{
    auto *button = qobject_cast<TButtonFlat *>(object);
    return button ? new TButtonFlatAccessible(button) : nullptr;
}

} // namespace

TButtonFlat::TButtonFlat(QWidget *parent)
    : QToolButton(parent)
    , TControl(this)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(ButtonFlatAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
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
