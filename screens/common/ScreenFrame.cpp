#include "screens/common/ScreenFrame.h"

#include "platform/Application.h"
#include "platform/Form.h"
#include "services/hostlib/ButtonFlat.h"
#include "services/hostlib/Routines.h"

namespace ScreenFrame {

void FormCreate(TForm &screen, bool &centreOnce)
{
    centreOnce = false;
    Trad(&screen);
}

void FormKeyPress(char key, TButtonFlat &sbtCancel)
{
    if (key == KEY_ESC)
        sbtCancel.Click();
}

void FormKeyDown(int key, TButtonFlat &sbtConfirma)
{
    if (key == VK_RETURN)
        sbtConfirma.Click();
}

void sbtHelpClick(TForm &screen)
{
    auto *active = dynamic_cast<TControl *>(screen.ActiveControl());
    if (active && active->HelpContext() != 0)
        Application->HelpContext(active->HelpContext());
    else
        Application->HelpContext(screen.HelpContext());
}

void ArmCentring(const TForm &screen, bool &centreOnce)
{
    if (screen.Position() == poScreenCenter)
        centreOnce = true;
}

void CorrectCentring(TForm &screen, bool &centreOnce)
{
    if (!centreOnce)
        return;
    centreOnce = false;
    TForm *main = Application->MainForm();
    if (screen.FormStyle() == fsMDIChild) {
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
        screen.setTop(screen.Top() - vertical / 2);
        screen.setLeft(screen.Left() - horizontal / 2);
    } else {
        const int x = main->ClientWidth() / 2 - screen.Width() / 2;
        const int y = main->ClientHeight() / 2 - screen.Height() / 2;
        const QPoint origin = main->ClientToScreen(QPoint(x, y));
        screen.setLeft(origin.x());
        screen.setTop(origin.y());
    }
    if (screen.Top() < 0)
        screen.setTop(0);
    if (screen.Left() < 0)
        screen.setLeft(0);
}

} // namespace ScreenFrame
