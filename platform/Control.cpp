/*
 * Gives Qt widgets the position, colour, hint and focus behaviour of TControl and lays aligned
 * children out along the edges of their container. AlignControls makes one layout pass; TAligner,
 * an event filter, repeats it when the container is resized or an aligned child is shown, hidden
 * or resized. Position and size are not stored in TControl but read from and written to the
 * widget.
 */
#include "platform/Control.h"

#include "platform/Exceptions.h"
#include "platform/Form.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QChildEvent>
#include <QLineEdit>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <vector>

TControl::TControl(QWidget *widget)
    : m_widget(widget)
{
}

TControl::~TControl() = default;

void TControl::setAlign(TAlign align)
{
    if (m_align == align)
        return;
    m_align = align;
    if (QWidget *parent = m_widget->parentWidget())
        AlignControls(parent);
}

int TControl::Left() const { return m_widget->x(); }
int TControl::Top() const { return m_widget->y(); }
int TControl::Width() const { return m_widget->width(); }
int TControl::Height() const { return m_widget->height(); }
void TControl::setLeft(int left) { m_widget->move(left, m_widget->y()); }
void TControl::setTop(int top) { m_widget->move(m_widget->x(), top); }
void TControl::setWidth(int width) { m_widget->resize(width, m_widget->height()); }
void TControl::setHeight(int height) { m_widget->resize(m_widget->width(), height); }

void TControl::setHint(const QString &hint)
{
    // Kept even while hints are off, so that setShowHint(true) can bring the text back.
    m_hint = hint;
    m_widget->setToolTip(m_showHint ? hint : QString());
}

void TControl::setShowHint(bool show)
{
    m_showHint = show;
    m_widget->setToolTip(show ? m_hint : QString());
}

QColor ColorOf(TColor color)
{
    const QPalette system = QApplication::palette();
    switch (color) {
    case clBtnFace: return system.color(QPalette::Button);
    case clWindow: return system.color(QPalette::Base);
    case clWindowText: return system.color(QPalette::WindowText);
    case clInfoBk: return system.color(QPalette::ToolTipBase);
    case clGreen: return QColor(0x00, 0x80, 0x00);
    case clBlue: return QColor(0x00, 0x00, 0xff);
    case clBlack: return Qt::black;
    case clWhite: return Qt::white;
    case clRed: return QColor(0xff, 0x00, 0x00);
    case clDefault: break;
    }
    // clDefault and unlisted values give an invalid QColor; setColor deals with clDefault before
    // it calls here.
    return {};
}

void TControl::setColor(TColor color)
{
    m_color = color;
    QPalette p = m_widget->palette();
    const QColor c = color == clDefault ? QApplication::palette().color(QPalette::Base) : ColorOf(color);
    // Edits and item views paint their inside with Base. Other widgets use Window, and fill it
    // only with auto-fill on, so clDefault turns that off and lets the parent show through.
    if (qobject_cast<QLineEdit *>(m_widget) || qobject_cast<QAbstractItemView *>(m_widget)) {
        p.setColor(QPalette::Base, c);
    } else {
        p.setColor(QPalette::Window, c);
        m_widget->setAutoFillBackground(color != clDefault);
    }
    m_widget->setPalette(p);
}

bool TControl::Enabled() const
{
    return m_widget->isEnabled();
}

bool TControl::Visible() const
{
    // The control's own flag: a child of a window not shown yet counts as visible here, where
    // isVisible() would say false.
    return !m_widget->isHidden();
}

void TControl::SetFocus()
{
    // Refused when the control, or a container of it below its form, is disabled or
    // hidden. A window not shown yet is no reason: the control takes the focus when the
    // window appears.
    for (QWidget *w = m_widget; w && !qobject_cast<TForm *>(w); w = w->isWindow() ? nullptr : w->parentWidget()) {
        // isHidden() tells about one widget only, so a hidden container is found just by walking
        // up. The walk ends after the first window or at the form.
        if (!w->isEnabled() || (w->isHidden() && !w->isWindow()))
            throw EInvalidOperation(QStringLiteral("Não é possível focar o controle \"%1\": ele está desabilitado ou invisível.")
                                        .arg(m_widget->objectName()));
    }
    m_widget->setFocus(Qt::OtherFocusReason);
}

QRect TControl::ClientRect() const
{
    return m_widget->contentsRect();
}

// Serves top, bottom, left, right and client in that order, each taking its share of what is left.
// In a 100 by 80 container, a top bar 20 high gets the full width, a left panel 30 wide then gets
// the 60 below it, and the client gets 70 by 60 at (30, 20). The result is the space before the
// client controls, which do not reduce it.
QRect AlignControls(QWidget *container)
{
    const auto *owner = dynamic_cast<const TControl *>(container);
    QRect rest = owner ? owner->ClientRect() : container->contentsRect();
    std::vector<std::pair<TControl *, QWidget *>> controls;
    for (QObject *child : container->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        // Hidden controls give up their space to the others.
        if (!w || w->isWindow() || w->isHidden())
            continue;
        if (auto *control = dynamic_cast<TControl *>(w); control && control->Align() != alNone)
            controls.emplace_back(control, w);
    }
    auto place = [&](TAlign align, auto before, auto put) {
        std::vector<std::pair<TControl *, QWidget *>> group;
        for (const auto &c : controls)
            if (c.first->Align() == align)
                group.push_back(c);
        // Sorting by the current position keeps the controls in the same order from pass to pass;
        // for equal positions the stable sort keeps the child order.
        std::stable_sort(group.begin(), group.end(), before);
        for (const auto &c : group)
            put(c.second);
    };
    place(alTop, [](auto &a, auto &b) { return a.second->y() < b.second->y(); }, [&](QWidget *w) {
        w->setGeometry(rest.left(), rest.top(), rest.width(), w->height());
        rest.setTop(rest.top() + w->height());
    });
    place(alBottom, [](auto &a, auto &b) { return a.second->y() > b.second->y(); }, [&](QWidget *w) {
        // QRect::bottom() is the last row inside, hence the + 1: with rows 0 to 79 and a height of
        // 20 the control starts at 60, and the new bottom is 59.
        w->setGeometry(rest.left(), rest.bottom() + 1 - w->height(), rest.width(), w->height());
        rest.setBottom(rest.bottom() - w->height());
    });
    place(alLeft, [](auto &a, auto &b) { return a.second->x() < b.second->x(); }, [&](QWidget *w) {
        w->setGeometry(rest.left(), rest.top(), w->width(), rest.height());
        rest.setLeft(rest.left() + w->width());
    });
    place(alRight, [](auto &a, auto &b) { return a.second->x() > b.second->x(); }, [&](QWidget *w) {
        w->setGeometry(rest.right() + 1 - w->width(), rest.top(), w->width(), rest.height());
        rest.setRight(rest.right() - w->width());
    });
    // Each client control gets the same whole rectangle, so several of them lie on top of each
    // other.
    place(alClient, [](auto &, auto &) { return false; }, [&](QWidget *w) { w->setGeometry(rest); });
    return rest;
}

TAligner::TAligner(QWidget *container)
    : QObject(container)
    , m_container(container)
{
    // Children get the filter as they are added, so the aligner has to exist before the children
    // whose changes it should follow.
    container->installEventFilter(this);
}

void TAligner::setFiller(QWidget *filler)
{
    // The filler takes the space left after alignment and needs no Align of its own.
    m_filler = filler;
    Realign();
}

void TAligner::Realign()
{
    if (m_busy)
        return;
    // Setting a geometry can send a Resize straight back to this filter; the flag keeps that from
    // starting a pass within the pass.
    m_busy = true;
    const QRect rest = AlignControls(m_container);
    if (m_filler)
        m_filler->setGeometry(rest);
    m_busy = false;
}

bool TAligner::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_container) {
        switch (event->type()) {
        case QEvent::ChildAdded:
            // The child may still be under construction here, so its alignment is not asked yet,
            // only when its own events arrive.
            if (auto *w = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()); w && w != m_filler)
                w->installEventFilter(this);
            break;
        case QEvent::Resize:
        case QEvent::LayoutRequest:
            Realign();
            break;
        default:
            break;
        }
    } else if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent
               || event->type() == QEvent::Resize) {
        if (auto *control = dynamic_cast<TControl *>(watched); control && control->Align() != alNone)
            Realign();
    }
    // No event is swallowed; the widgets still handle them all.
    return QObject::eventFilter(watched, event);
}
