#include "screens/result/Cli_qrv31501.h"

#include "screens/common/ScreenFrame.h"
#include "services/hostlib/Routines.h"

namespace Cli_qrv31501 {

TfrmResRequiProd *frmResRequiProd = nullptr;
bool boCriado = false;

TfrmResRequiProd::TfrmResRequiProd(QWidget *parent)
    : TForm(parent)
{
    ui.setupUi(this);
    OnCreate = [this](QObject *s) { FormCreate(s); };
    OnDestroy = [this](QObject *s) { FormDestroy(s); };
    OnKeyDown = [this](QObject *s, int &k, TShiftState sh) { FormKeyDown(s, k, sh); };
    OnKeyPress = [this](QObject *s, char &k) { FormKeyPress(s, k); };
    ui.sbtCancel->OnClick = [this](QObject *s) { sbtCancelClick(s); };
    ui.sbtHelp->OnClick = [this](QObject *s) { sbtHelpClick(s); };
}

TfrmResRequiProd::~TfrmResRequiProd() = default;

void TfrmResRequiProd::FormCreate(QObject *)
{
    ScreenFrame::FormCreate(*this, FCentraliza);
}

void TfrmResRequiProd::FormDestroy(QObject *)
{
    SetUnloadBPL(staticMetaObject, this);
}

void TfrmResRequiProd::FormKeyDown(QObject *, int &Key, TShiftState)
{
    ScreenFrame::FormKeyDown(Key, *ui.sbtConfirma);
}

void TfrmResRequiProd::FormKeyPress(QObject *, char &Key)
{
    ScreenFrame::FormKeyPress(Key, *ui.sbtCancel);
}

void TfrmResRequiProd::sbtCancelClick(QObject *)
{
    Close();
}

void TfrmResRequiProd::sbtHelpClick(QObject *)
{
    ScreenFrame::sbtHelpClick(*this);
}

void TfrmResRequiProd::CMShowingChanged()
{
    ScreenFrame::ArmCentring(*this, FCentraliza);
    TForm::CMShowingChanged();
    FCentraliza = false;
}

void TfrmResRequiProd::WMShowWindow(bool show)
{
    ScreenFrame::CorrectCentring(*this, FCentraliza);
    TForm::WMShowWindow(show);
}

} // namespace Cli_qrv31501
