#include "platform/Form.h"

#include "platform/Application.h"
#include "platform/EventGuard.h"
#include "platform/Exceptions.h"
#include "platform/MaskEdit.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>

#include <algorithm>
#include <functional>

namespace {

// The key codes the key handlers are written against.
int KeyCode(const QKeyEvent *event)
{
    const int key = event->key();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    default: break;
    }
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
        return key;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return VK_F1 + (key - Qt::Key_F1);
    return 0;
}

char KeyChar(const QKeyEvent *event)
{
    const QString text = event->text();
    if (text.size() == 1 && text.at(0).unicode() < 256)
        return char(text.at(0).unicode());
    switch (event->key()) {
    case Qt::Key_Escape: return KEY_ESC;
    case Qt::Key_Return:
    case Qt::Key_Enter: return '\r';
    case Qt::Key_Backspace: return '\b';
    default: return 0;
    }
}

TShiftState Shift(const QKeyEvent *event)
{
    TShiftState shift = 0;
    if (event->modifiers() & Qt::ShiftModifier)
        shift |= ssShift;
    if (event->modifiers() & Qt::ControlModifier)
        shift |= ssCtrl;
    if (event->modifiers() & Qt::AltModifier)
        shift |= ssAlt;
    return shift;
}

// Sets a flag for the duration of a scope.
class FlagScope
{
public:
    explicit FlagScope(bool &flag) : m_flag(flag), m_old(flag) { m_flag = true; }
    ~FlagScope() { m_flag = m_old; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

private:
    bool &m_flag;
    bool m_old;
};

// What assistive technology sees of a form: a plain widget is a "filler" to it, so a
// window says what kind it is. The main form (and any MDI frame) is a frame, any other
// form with a window of its own a dialog; an MDI child stays a pane of its sub-window.
class TFormAccessible : public QAccessibleWidget
{
public:
    explicit TFormAccessible(TForm *form)
        : QAccessibleWidget(form)
    {
    }

    QAccessible::Role role() const override
    {
        auto *form = static_cast<TForm *>(widget());
        if (!form->isWindow())
            return QAccessible::Client;
        const bool main = form->FormStyle() == fsMDIForm || (Application && Application->MainForm() == form);
        return main ? QAccessible::Window : QAccessible::Dialog;
    }
};

QAccessibleInterface *FormAccessible(const QString &, QObject *object)
{
    auto *form = qobject_cast<TForm *>(object);
    return form ? new TFormAccessible(form) : nullptr;
}

} // namespace

// The press a form previewed last, known by what it carries and by how far its delivery
// went. The preview's filter meets one press more than once: at each parent it goes up to,
// and again at its first receiver when an application filter is installed while the
// handler runs (a server call's input blocker is: the new filter comes first and shifts
// the others, so Qt runs them again). The next press may be built where this one was, so
// its address alone does not tell them apart.
class TKeyPressMark : public QObject
{
public:
    void Mark(const QKeyEvent *event, QWidget *target, bool delivered)
    {
        End();
        m_event = event;
        m_facts = Facts(event);
        m_target = target;
        m_delivered = delivered;
        // The receiver's own filters come after every application filter: once this one
        // sees the press there, a press at the receiver again is a new one.
        if (!delivered)
            target->installEventFilter(this);
    }

    void End()
    {
        if (m_target && !m_delivered)
            m_target->removeEventFilter(this);
        m_event = nullptr;
        m_target = nullptr;
    }

    // The marked press again: at its first receiver before that got it, or going up.
    bool Covers(const QKeyEvent *event, const QWidget *target) const
    {
        if (event != m_event || Facts(event) != m_facts || !m_target)
            return false;
        return target == m_target ? !m_delivered : target->isAncestorOf(m_target);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_target && event == m_event && !m_delivered) {
            m_delivered = true;
            m_target->removeEventFilter(this);
        }
        return false;
    }

private:
    struct TKeyFacts
    {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool autoRepeat = false;
        int count = 0;
        quint64 timestamp = 0;
        quint32 scanCode = 0;
        quint32 virtualKey = 0;
        quint32 nativeModifiers = 0;
        bool operator==(const TKeyFacts &) const = default;
    };

    static TKeyFacts Facts(const QKeyEvent *event)
    {
        return {event->key(),           event->modifiers(),      event->text(),
                event->isAutoRepeat(),  event->count(),          event->timestamp(),
                event->nativeScanCode(), event->nativeVirtualKey(), event->nativeModifiers()};
    }

    const QEvent *m_event = nullptr;
    TKeyFacts m_facts;
    QPointer<QWidget> m_target;
    bool m_delivered = false;
};

TForm::TForm(QWidget *parent)
    : QWidget(parent)
    , TControl(this)
    , m_pressMark(std::make_unique<TKeyPressMark>())
    , m_aligner(new TAligner(this))
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(FormAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
}

TForm::~TForm()
{
    m_destroying = true;
    if (m_keyPreview)
        qApp->removeEventFilter(this);
    // The MDI child window is Qt's, not ours: take the form out of it and remove it.
    if (QMdiSubWindow *sub = m_subWindow) {
        m_subWindow = nullptr;
        setParent(nullptr);
        delete sub;
    }
}

void TForm::setFormStyle(TFormStyle style)
{
    if (style == m_formStyle)
        return;
    if (m_created && (style == fsMDIChild || m_formStyle == fsMDIChild))
        throw EInvalidOperation(QStringLiteral("O estilo MDI de uma tela filha não pode ser mudado depois de criada."));
    if (m_formStyle == fsMDIForm && m_mdiArea) {
        if (!m_mdiArea->subWindowList().isEmpty())
            throw EInvalidOperation(QStringLiteral("A janela principal ainda tem telas MDI abertas."));
        m_aligner->setFiller(nullptr);
        delete m_mdiArea;
        m_mdiArea = nullptr;
    }
    m_formStyle = style;
    if (style == fsMDIForm) {
        m_mdiArea = new QMdiArea(this);
        m_mdiArea->setObjectName(QStringLiteral("MDIClient"));
        m_mdiArea->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        m_aligner->setFiller(m_mdiArea);
        m_mdiArea->lower();
    }
}

void TForm::setBorderStyle(TFormBorderStyle style)
{
    m_borderStyle = style;
    if (m_created) {
        ApplyWindowFlags();
        ApplyFixedSize();
    }
}

void TForm::setBorderIcons(TBorderIcons icons)
{
    m_borderIcons = icons;
    if (m_created)
        ApplyWindowFlags();
}

void TForm::setKeyPreview(bool preview)
{
    if (preview == m_keyPreview)
        return;
    m_keyPreview = preview;
    if (preview)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool TForm::Visible() const
{
    return m_visible;
}

void TForm::setVisible(bool visible)
{
    if (m_qtInternalVisibility || m_destroying) {
        QWidget::setVisible(visible);
        return;
    }
    if (!m_created) {
        // While the definition loads, Visible is only remembered; AfterConstruction shows.
        m_visible = visible;
        return;
    }
    if (visible == m_visible)
        return;
    m_visible = visible;
    CMShowingChanged();
}

void TForm::Show()
{
    setVisible(true);
    if (m_subWindow) {
        if (m_subWindow->isMinimized())
            m_subWindow->showNormal();
        m_subWindow->raise();
        if (QMdiArea *area = m_subWindow->mdiArea())
            area->setActiveSubWindow(m_subWindow);
    } else {
        raise();
        activateWindow();
    }
}

void TForm::CMShowingChanged()
{
    FlagScope internal(m_qtInternalVisibility);
    if (m_visible) {
        PlaceOnShow();
        WMShowWindow(true);
        QWidget::setVisible(true);
        if (m_subWindow)
            m_subWindow->show();
    } else {
        WMShowWindow(false);
        if (m_subWindow)
            m_subWindow->hide();
        QWidget::setVisible(false);
    }
}

void TForm::WMShowWindow(bool)
{
}

void TForm::PlaceOnShow()
{
    if (m_placed)
        return;
    m_placed = true;
    TForm *main = Application ? Application->MainForm() : nullptr;
    QRect area;
    switch (m_position) {
    case poScreenCenter:
    case poDesktopCenter:
        if (m_subWindow) {
            // An MDI child is centred on the main form's client size, counted from the
            // MDI client area's origin; the docked bars are not taken off.
            area = main ? QRect(0, 0, main->ClientWidth(), main->ClientHeight()) : QRect();
        } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
            area = screen->availableGeometry();
        }
        break;
    case poMainFormCenter:
    case poOwnerFormCenter:
        if (main && main != this)
            area = m_subWindow ? main->MDIClient()->viewport()->rect()
                               : QRect(main->ClientToScreen(QPoint(0, 0)), main->size());
        break;
    default:
        break;
    }
    if (area.isValid()) {
        setLeft(area.x() + (area.width() - Width()) / 2);
        setTop(area.y() + (area.height() - Height()) / 2);
    }
}

void TForm::setClientWidth(int width)
{
    SetClientSize(QSize(width, height()));
}

void TForm::setClientHeight(int height)
{
    SetClientSize(QSize(width(), height));
}

bool TForm::FixedSize() const
{
    return m_borderStyle != bsSizeable && m_borderStyle != bsSizeToolWin;
}

void TForm::SetClientSize(const QSize &size)
{
    if (FixedSize())
        setFixedSize(size);
    else
        resize(size);
    if (m_subWindow)
        m_subWindow->adjustSize();
}

int TForm::Left() const
{
    return m_subWindow ? m_subWindow->x() : frameGeometry().x();
}

int TForm::Top() const
{
    return m_subWindow ? m_subWindow->y() : frameGeometry().y();
}

int TForm::Width() const
{
    return m_subWindow ? m_subWindow->width() : frameGeometry().width();
}

int TForm::Height() const
{
    return m_subWindow ? m_subWindow->height() : frameGeometry().height();
}

void TForm::setLeft(int left)
{
    if (m_subWindow)
        m_subWindow->move(left, m_subWindow->y());
    else
        move(left, frameGeometry().y());
}

void TForm::setTop(int top)
{
    if (m_subWindow)
        m_subWindow->move(m_subWindow->x(), top);
    else
        move(frameGeometry().x(), top);
}

void TForm::setWidth(int width)
{
    setClientWidth(std::max(0, width - (Width() - ClientWidth())));
}

void TForm::setHeight(int height)
{
    setClientHeight(std::max(0, height - (Height() - ClientHeight())));
}

QWidget *TForm::ActiveControl() const
{
    QWidget *focus = focusWidget();
    return focus && focus != this && isAncestorOf(focus) ? focus : nullptr;
}

void TForm::setActiveControl(QWidget *control)
{
    if (!control || !isAncestorOf(control))
        throw EInvalidOperation(QStringLiteral("O controle ativo precisa pertencer à tela."));
    if (auto *c = dynamic_cast<TControl *>(control))
        c->SetFocus();
    else
        control->setFocus(Qt::OtherFocusReason);
}

int TForm::ControlCount() const
{
    int count = 0;
    for (QObject *child : children())
        if (child->isWidgetType() && dynamic_cast<TControl *>(child))
            ++count;
    return count;
}

TControl *TForm::Controls(int index) const
{
    int i = 0;
    for (QObject *child : children()) {
        if (!child->isWidgetType())
            continue;
        if (auto *control = dynamic_cast<TControl *>(child); control && i++ == index)
            return control;
    }
    throw EComponentError(QStringLiteral("Índice de controle fora do intervalo: %1 (a tela tem %2).")
                              .arg(index)
                              .arg(ControlCount()));
}

QObject *TForm::FindComponent(const QString &name) const
{
    return findChild<QObject *>(name);
}

void TForm::ThrowWrongComponent(const QString &name) const
{
    if (!FindComponent(name))
        throw EComponentError(QStringLiteral("A tela \"%1\" não tem o componente \"%2\".").arg(objectName(), name));
    throw EComponentError(QStringLiteral("O componente \"%2\" da tela \"%1\" não é do tipo esperado.").arg(objectName(), name));
}

void TForm::Close()
{
    if (m_modalLoop) {
        setModalResult(mrCancel);
        return;
    }
    TCloseAction action = caHide;
    if (m_formStyle == fsMDIChild)
        action = (m_borderIcons & biMinimize) ? caMinimize : caNone;
    if (OnClose)
        OnClose(this, action);
    if (action == caNone)
        return;
    if (Application && Application->MainForm() == this) {
        Application->Terminate();
        return;
    }
    switch (action) {
    case caHide:
        Hide();
        break;
    case caMinimize:
        if (m_subWindow) {
            FlagScope internal(m_qtInternalVisibility);
            m_subWindow->showMinimized();
        } else {
            showMinimized();
        }
        break;
    case caFree:
        Release();
        break;
    case caNone:
        break;
    }
}

void TForm::Release()
{
    deleteLater();
}

void TForm::setModalResult(TModalResult result)
{
    m_modalResult = result;
    if (m_modalLoop && result != mrNone)
        m_modalLoop->quit();
}

TModalResult TForm::ShowModal()
{
    if (m_visible || m_modalLoop)
        throw EInvalidOperation(QStringLiteral("Não é possível exibir modalmente uma tela já visível."));
    if (m_formStyle == fsMDIChild)
        throw EInvalidOperation(QStringLiteral("Uma tela MDI filha não pode ser exibida modalmente."));
    if (!m_created)
        CreateHandle();
    QPointer<TForm> self(this);
    QEventLoop loop;
    m_modalLoop = &loop;
    m_modalResult = mrNone;
    setWindowModality(Qt::ApplicationModal);
    struct Restore {
        QPointer<TForm> form;
        ~Restore()
        {
            if (!form)
                return;
            form->m_modalLoop = nullptr;
            form->Hide();
            form->setWindowModality(Qt::NonModal);
        }
    } restore{self};
    Show();
    for (;;) {
        if (m_modalResult == mrNone)
            loop.exec();
        if (!self)
            return mrCancel;
        CloseModal();
        if (m_modalResult != mrNone)
            break;
    }
    return m_modalResult;
}

void TForm::CloseModal()
{
    TCloseAction action = caHide;
    if (OnClose)
        OnClose(this, action);
    if (action == caNone)
        m_modalResult = mrNone;
    else if (action == caFree)
        Release();
}

void TForm::AfterConstruction()
{
    CreateHandle();
    Guard::Run([this] {
        if (OnCreate)
            OnCreate(this);
    });
    if (m_visible)
        CMShowingChanged();
}

void TForm::CreateHandle()
{
    if (m_created)
        return;
    if (m_formStyle == fsMDIChild) {
        TForm *main = Application ? Application->MainForm() : nullptr;
        if (!main || main == this || main->FormStyle() != fsMDIForm || !main->MDIClient())
            throw EInvalidOperation(QStringLiteral("Não é possível criar a tela \"%1\": a janela principal não é uma moldura MDI.")
                                        .arg(windowTitle()));
        FlagScope internal(m_qtInternalVisibility);
        m_subWindow = main->MDIClient()->addSubWindow(this);
        m_subWindow->setAttribute(Qt::WA_DeleteOnClose, false);
        m_subWindow->hide();
    }
    m_created = true;
    ApplyWindowFlags();
    ApplyFixedSize();
    BuildTabOrder();
}

void TForm::ApplyWindowFlags()
{
    Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (m_borderIcons & biSystemMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (m_borderIcons & biMinimize)
        flags |= Qt::WindowMinimizeButtonHint;
    if ((m_borderIcons & biMaximize) && (m_borderStyle == bsSizeable || m_borderStyle == bsSingle))
        flags |= Qt::WindowMaximizeButtonHint;
    if (m_borderStyle == bsNone)
        flags = Qt::FramelessWindowHint;
    if (m_subWindow) {
        m_subWindow->setWindowFlags(flags | Qt::SubWindow);
    } else if (!parentWidget()) {
        const bool shown = isVisible();
        FlagScope internal(m_qtInternalVisibility);
        setWindowFlags(flags | (m_borderStyle == bsDialog ? Qt::Dialog : Qt::Window)
                       | (m_formStyle == fsStayOnTop ? Qt::WindowStaysOnTopHint : Qt::WindowFlags()));
        if (shown)
            QWidget::setVisible(true);
    }
}

void TForm::ApplyFixedSize()
{
    if (FixedSize()) {
        setFixedSize(size());
    } else {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    if (m_subWindow)
        m_subWindow->adjustSize();
}

void TForm::BuildTabOrder()
{
    // Tab order is declared per parent (TabOrder); the chain walks it depth first.
    QList<QWidget *> chain;
    std::function<void(QWidget *)> walk = [&](QWidget *parent) {
        QList<QWidget *> kids;
        for (QObject *child : parent->children())
            if (auto *w = qobject_cast<QWidget *>(child); w && !w->isWindow() && w != m_mdiArea)
                kids.append(w);
        auto order = [](QWidget *w) {
            auto *c = dynamic_cast<TControl *>(w);
            return c && c->TabOrder() >= 0 ? c->TabOrder() : INT_MAX;
        };
        std::stable_sort(kids.begin(), kids.end(), [&](QWidget *a, QWidget *b) { return order(a) < order(b); });
        for (QWidget *w : kids) {
            if (w->focusPolicy() & Qt::TabFocus)
                chain.append(w);
            walk(w);
        }
    };
    walk(this);
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
}

void TForm::BeforeDestruction()
{
    if (m_destroying)
        return;
    m_destroying = true;
    Guard::Run([this] {
        if (OnDestroy)
            OnDestroy(this);
    });
}

bool TForm::event(QEvent *event)
{
    if (event->type() == QEvent::DeferredDelete)
        BeforeDestruction();
    return QWidget::event(event);
}

void TForm::closeEvent(QCloseEvent *event)
{
    // Every close goes through the close processing; it decides what happens.
    event->ignore();
    if (!m_destroying)
        Guard::Run([this] { Close(); });
}

bool TForm::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // Every new press comes after the release of the one before or its own shortcut
    // override: any other key event ends the mark.
    if (type == QEvent::KeyRelease || type == QEvent::ShortcutOverride)
        m_pressMark->End();
    if (type != QEvent::KeyPress || !watched->isWidgetType() || m_destroying)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    auto *target = static_cast<QWidget *>(watched);
    // The same press again, its first receiver's filters run twice or going on to the
    // parents: a handler may have moved the focus there (a dialog opens and closes inside
    // it), and the press must not be previewed again when it meets the new focus.
    if (m_pressMark->Covers(key, target))
        return QWidget::eventFilter(watched, event);
    m_pressMark->End();
    // The key is previewed once, where it is first delivered: at the focus widget when
    // that is the form, one of its controls or the MDI child window that hosts it (the
    // focus stays there while no control of the form can take it).
    QWidget *focus = QApplication::focusWidget();
    const bool mine = target == this || isAncestorOf(target) || (m_subWindow && target == m_subWindow);
    if (!mine || target != (focus ? focus : this))
        return QWidget::eventFilter(watched, event);
    bool consumed = false;
    QPointer<TForm> self(this);
    QPointer<QWidget> receiver(target);
    Guard::Run([&] {
        // Enter confirms: its checks move the focus to the control at fault.
        TExitHold hold(this);
        if (OnKeyDown) {
            int code = KeyCode(key);
            if (code) {
                OnKeyDown(this, code, Shift(key));
                if (!code) {
                    consumed = true;
                    return;
                }
            }
        }
        if (OnKeyPress) {
            char ch = KeyChar(key);
            if (ch) {
                OnKeyPress(this, ch);
                consumed = ch == 0;
            }
        }
    });
    // Marked after the handler: the key events of a dialog it runs must not end the mark.
    // A consumed press goes no further at its receiver.
    if (self && receiver)
        m_pressMark->Mark(key, receiver, consumed);
    return consumed;
}
