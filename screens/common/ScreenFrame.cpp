/*
 * Gives a screen its common behaviour by binding form events and panel buttons to the methods
 * here. Enter and Esc act by clicking the bound buttons, so keyboard and mouse take the same path.
 * Centring is spread over two events that share one flag: the change of visibility arms it and the
 * show that happens during it moves the window once. Derived screens must call BindFrame before
 * keys arrive, and they bind the confirm button's click themselves.
 */
#include "screens/common/ScreenFrame.h"

#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/MaskEdit.h"
#include "services/hostlib/ButtonFlat.h"
#include "services/hostlib/Messages.h"
#include "services/hostlib/NetConnection.h"
#include "services/hostlib/Routines.h"

TScreenFrame::TScreenFrame(QWidget *parent)
    : TForm(parent)
{
    // Bound here, called when the events come: by then the screen is whole, so the
    // screen's own FormCreate runs.
    OnCreate = [this](QObject *s) { FormCreate(s); };
    OnDestroy = [this](QObject *s) { FormDestroy(s); };
    OnKeyDown = [this](QObject *s, int &k, TShiftState sh) { FormKeyDown(s, k, sh); };
    OnKeyPress = [this](QObject *s, char &k) { FormKeyPress(s, k); };
}

TScreenFrame::~TScreenFrame() = default;

void TScreenFrame::BindFrame(TButtonFlat *sbtConfirma, TButtonFlat *sbtCancel, TButtonFlat *sbtHelp)
{
    // Kept because the key handlers click these two; the help button is needed only for the
    // binding below.
    m_sbtConfirma = sbtConfirma;
    m_sbtCancel = sbtCancel;
    sbtCancel->OnClick = [this](QObject *s) { sbtCancelClick(s); };
    sbtHelp->OnClick = [this](QObject *s) { sbtHelpClick(s); };
}

void TScreenFrame::FormCreate(QObject *)
{
    FCentraliza = false;
    Trad(this);
}

void TScreenFrame::FormDestroy(QObject *)
{
    SetUnloadBPL(*metaObject(), this);
}

void TScreenFrame::FormKeyDown(QObject *, int &Key, TShiftState)
{
    if (Key == VK_RETURN)
        m_sbtConfirma->Click();
}

void TScreenFrame::FormKeyPress(QObject *, char &Key)
{
    if (Key == KEY_ESC)
        m_sbtCancel->Click();
}

void TScreenFrame::sbtCancelClick(QObject *)
{
    Close();
}

void TScreenFrame::sbtHelpClick(QObject *)
{
    // No active control, or one that is not a TControl, gives null and so leads to the screen's
    // own help.
    auto *active = dynamic_cast<TControl *>(ActiveControl());
    if (active && active->HelpContext() != 0)
        Application->HelpContext(active->HelpContext());
    else
        Application->HelpContext(HelpContext());
}

void TScreenFrame::CMShowingChanged()
{
    // Armed before the base call and disarmed after it, so only a show that happens during that
    // call is corrected.
    if (Position() == poScreenCenter)
        FCentraliza = true;
    TForm::CMShowingChanged();
    FCentraliza = false;
}

void TScreenFrame::WMShowWindow(bool show)
{
    if (FCentraliza) {
        FCentraliza = false;
        CorrectCentring();
    }
    TForm::WMShowWindow(show);
}

void TScreenFrame::CorrectCentring()
{
    TForm *main = Application->MainForm();
    if (FormStyle() == fsMDIChild) {
        // Each sum starts at 4 and adds the docked controls: bars of 40 and 20 make 64, and the
        // child moves up by 32.
        int vertical = 4;
        int horizontal = 4;
        for (int i = 0; i < main->ControlCount(); ++i) {
            const TControl *control = main->Controls(i);
            switch (control->Align()) {
            case alTop:
            case alBottom:
                vertical += control->Height();
                break;
            case alLeft:
            case alRight:
                horizontal += control->Width();
                break;
            default:
                break;
            }
        }
        setTop(Top() - vertical / 2);
        setLeft(Left() - horizontal / 2);
    } else {
        // A 600 x 400 window in a 1000 x 700 client area lands at (200, 150), which is then
        // converted to screen coordinates.
        const int x = main->ClientWidth() / 2 - Width() / 2;
        const int y = main->ClientHeight() / 2 - Height() / 2;
        const QPoint origin = main->ClientToScreen(QPoint(x, y));
        setLeft(origin.x());
        setTop(origin.y());
    }
    if (Top() < 0)
        setTop(0);
    if (Left() < 0)
        setLeft(0);
}

void TScreenFrame::Falha(TControl *control, const QString &key)
{
    {
        // The control that loses the focus on the way does not check itself.
        TExitHold hold(this);
        control->SetFocus();
    }
    MensErro(Component<TMessages>(QStringLiteral("msgPadrao"))->Msg(key), true);
    Abort(); // MensErro with True does not return; this keeps the promise explicit
}

void TScreenFrame::ServidorDoHost(TNetConnection *connection)
{
    connection->setHost(WebURL());
    connection->setPort(WebPort());
}
