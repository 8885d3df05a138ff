#include "screens/request/Cli_qrv31500.h"

#include "platform/Application.h"
#include "screens/common/ScreenFrame.h"
#include "services/hostlib/Routines.h"

namespace Cli_qrv31500 {

TfrmGerRequiProd *frmGerRequiProd = nullptr;
bool boIdCriado = false;
QString stListaCia;
QString stListaProgServ;

namespace {
// Whether the screen behind frmGerRequiProd still exists: the variable itself keeps
// pointing at a destroyed screen until the host unloads the module.
QPointer<TfrmGerRequiProd> liveScreen;
} // namespace

TfrmGerRequiProd::TfrmGerRequiProd(QWidget *parent)
    : TForm(parent)
{
    ui.setupUi(this);
    netGerRequiProd.setObjectName(QStringLiteral("netGerRequiProd"));
    netGerRequiProd.setParent(this);
    netGerRequiProd.setServerName(QStringLiteral("QRV31500.rdmGerReqProd"));

    OnCreate = [this](QObject *s) { FormCreate(s); };
    OnClose = [this](QObject *s, TCloseAction &a) { FormClose(s, a); };
    OnDestroy = [this](QObject *s) { FormDestroy(s); };
    OnKeyDown = [this](QObject *s, int &k, TShiftState sh) { FormKeyDown(s, k, sh); };
    OnKeyPress = [this](QObject *s, char &k) { FormKeyPress(s, k); };
    ui.sbtCancel->OnClick = [this](QObject *s) { sbtCancelClick(s); };
    ui.sbtHelp->OnClick = [this](QObject *s) { sbtHelpClick(s); };
}

TfrmGerRequiProd::~TfrmGerRequiProd()
{
    // The connection is a member; Qt must not delete it as a child as well.
    netGerRequiProd.setParent(nullptr);
}

void TfrmGerRequiProd::FormCreate(QObject *)
{
    ScreenFrame::FormCreate(*this, FCentraliza);
}

void TfrmGerRequiProd::FormClose(QObject *, TCloseAction &)
{
    Release();
    netGerRequiProd.setConnected(false);
}

void TfrmGerRequiProd::FormDestroy(QObject *)
{
    SetUnloadBPL(staticMetaObject, this);
}

void TfrmGerRequiProd::FormKeyDown(QObject *, int &Key, TShiftState)
{
    ScreenFrame::FormKeyDown(Key, *ui.sbtConfirma);
}

void TfrmGerRequiProd::FormKeyPress(QObject *, char &Key)
{
    ScreenFrame::FormKeyPress(Key, *ui.sbtCancel);
}

void TfrmGerRequiProd::sbtCancelClick(QObject *)
{
    Close();
}

void TfrmGerRequiProd::sbtHelpClick(QObject *)
{
    ScreenFrame::sbtHelpClick(*this);
}

void TfrmGerRequiProd::CMShowingChanged()
{
    ScreenFrame::ArmCentring(*this, FCentraliza);
    TForm::CMShowingChanged();
    FCentraliza = false;
}

void TfrmGerRequiProd::WMShowWindow(bool show)
{
    ScreenFrame::CorrectCentring(*this, FCentraliza);
    TForm::WMShowWindow(show);
}

void CriaGerRequiProd()
{
    // A call after the screen was destroyed, before the host unloaded the module, must
    // not touch the destroyed screen; the unload that follows starts afresh.
    if (boIdCriado && !liveScreen)
        return;
    Screen->setCursor(crHourGlass);
    if (!boIdCriado) {
        try {
            Application->CreateForm(frmGerRequiProd);
        } catch (...) {
            Screen->setCursor(crDefault);
            throw;
        }
        liveScreen = frmGerRequiProd;
        boIdCriado = true;
    }
    Screen->setCursor(crDefault);
    frmGerRequiProd->Show();
}

void Initialization()
{
    boIdCriado = false;
}

void Finalization()
{
    stListaProgServ.clear();
    stListaCia.clear();
}

} // namespace Cli_qrv31500

void IniProc()
{
    Cli_qrv31500::CriaGerRequiProd();
}
