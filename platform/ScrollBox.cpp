/*
 * Scrolls over a contents widget that stands between the scroll area and the children. A child
 * given to setWidget is moved onto that widget, which watches it. When the child moves, resizes,
 * shows or hides, the contents' minimum size is worked out again, and the scroll area grows the
 * contents to it.
 */
#include "platform/ScrollBox.h"

#include <QEvent>

namespace {

// Wants at least the room its unaligned children cover, so the box scrolls to them.
class TScrollBoxContents : public QWidget
{
public:
    explicit TScrollBoxContents(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        new TAligner(this);
    }

    void Adopt(QWidget *child)
    {
        // Only an explicit hide keeps it hidden: a child made without a parent is hidden
        // merely for being a window until now.
        const bool hidden = child->isHidden() && child->testAttribute(Qt::WA_WState_ExplicitShowHide);
        const QRect geometry = child->geometry();
        child->setParent(this);
        // setParent moves a widget to the origin of its new parent, so the geometry is put back.
        child->setGeometry(geometry);
        child->installEventFilter(this);
        if (!hidden)
            child->show();
        updateGeometry();
    }

    QSize minimumSizeHint() const override
    {
        QRect covered;
        for (QObject *child : children()) {
            auto *w = qobject_cast<QWidget *>(child);
            if (!w || w->isHidden())
                continue;
            // An aligned child takes its size from the contents; counting it would keep the
            // contents from shrinking again.
            if (auto *control = dynamic_cast<TControl *>(w); control && control->Align() != alNone)
                continue;
            covered |= w->geometry();
        }
        // right() and bottom() name the last pixel inside, hence the one added: a child at 300,250
        // of 100x100 asks for 400x350.
        return covered.isValid() ? QSize(covered.right() + 1, covered.bottom() + 1) : QSize(0, 0);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            if (watched->parent() == this)
                updateGeometry();
            break;
        default:
            break;
        }
        return QWidget::eventFilter(watched, event);
    }
};

} // namespace

TScrollBox::TScrollBox(QWidget *parent)
    : QScrollArea(parent)
    , TControl(this)
{
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    auto *contents = new TScrollBoxContents;
    contents->setObjectName(QStringLiteral("Contents"));
    // Qualified, because this class's own setWidget puts a child on the contents instead.
    QScrollArea::setWidget(contents);
    setBorderStyle(bsSingle);
}

TScrollBox::~TScrollBox() = default;

void TScrollBox::setBorderStyle(TFormBorderStyle style)
{
    m_borderStyle = style;
    setFrameStyle(style == bsNone ? QFrame::NoFrame : QFrame::StyledPanel | QFrame::Sunken);
}

void TScrollBox::setWidget(QWidget *child)
{
    auto *contents = dynamic_cast<TScrollBoxContents *>(Contents());
    if (contents && child && child != contents)
        contents->Adopt(child);
}
