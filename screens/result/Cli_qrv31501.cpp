#include "screens/result/Cli_qrv31501.h"

#include "platform/Application.h"
#include "screens/common/ScreenFrame.h"
#include "services/hostlib/Routines.h"

namespace Cli_qrv31501 {

TfrmResRequiProd *frmResRequiProd = nullptr;
bool boCriado = false;

namespace {

// The declared fields of cdsRequiProd, in order: the generation's packet binds to them
// by name. A field without a label shows its name; hidden ones are loaded but shown in
// no column.
struct FieldDefinition
{
    const char *name;
    bool dateTime;
    int size;
    const char *label;
    bool visible;
};

constexpr FieldDefinition requisitionFields[] = {
    {"CDCIA", false, 4, "", false},
    {"SGCIA", false, 5, "Cia", true},
    {"NRREQUIPROD", false, 10, "Requisição", true},
    {"CDSETOR", false, 4, "", false},
    {"NMSETOR", false, 30, "Setor Resp.", true},
    {"DTPRODUCAO", true, 0, "Data Produção", true},
    {"DTREQUIPRD", true, 0, "Data Requisição", false},
    {"NRTURNO", false, 2, "", false},
    {"DSTURNO", false, 20, "Turno", true},
};

} // namespace

TfrmResRequiProd::TfrmResRequiProd(QWidget *parent)
    : TForm(parent)
    , msgPadrao(new TMessages(this))
    , cdsRequiProd(new TClientDataSet(this))
    , dtsRequiProd(new TDataSource(this))
{
    ui.setupUi(this);
    msgPadrao->setObjectName(QStringLiteral("msgPadrao"));
    cdsRequiProd->setObjectName(QStringLiteral("cdsRequiProd"));
    for (const FieldDefinition &definition : requisitionFields) {
        TField *field = definition.dateTime ? static_cast<TField *>(new TDateTimeField(this)) : new TStringField(this);
        const QString name = QString::fromLatin1(definition.name);
        field->setObjectName(QStringLiteral("cdsRequiProd") + name);
        field->setFieldName(name);
        field->setSize(definition.size);
        field->setDisplayLabel(QString::fromUtf8(definition.label));
        field->setVisible(definition.visible);
        field->setDataSet(cdsRequiProd);
    }
    dtsRequiProd->setObjectName(QStringLiteral("dtsRequiProd"));
    dtsRequiProd->setDataSet(cdsRequiProd);
    ui.dbgMapaProd->setDataSource(dtsRequiProd);

    OnCreate = [this](QObject *s) { FormCreate(s); };
    OnClose = [this](QObject *s, TCloseAction &a) { FormClose(s, a); };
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

void TfrmResRequiProd::FormClose(QObject *, TCloseAction &)
{
    Release();
    boCriado = false;
    // A screen whose rows were never loaded must close all the same.
    if (cdsRequiProd->Active())
        cdsRequiProd->EmptyDataSet();
    cdsRequiProd->Close();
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

void CriafrmRespRequiProd(const TDataPacket &Packet)
{
    // The screen shows this call's rows however the caller's packet changes meanwhile.
    const TDataPacket packet = Packet;
    Screen->setCursor(crHourGlass);
    if (!boCriado) {
        try {
            Application->CreateForm(frmResRequiProd);
        } catch (...) {
            Screen->setCursor(crDefault);
            throw;
        }
        boCriado = true;
        try {
            if (frmResRequiProd->cdsRequiProd->State() == dsInactive)
                frmResRequiProd->cdsRequiProd->CreateDataSet();
            frmResRequiProd->cdsRequiProd->setData(packet);
        } catch (...) {
            // A screen that could not be filled must not stay behind hidden, to be shown
            // by a later call without that call's rows: it goes, and the next call starts
            // afresh.
            frmResRequiProd->Release();
            boCriado = false;
            Screen->setCursor(crDefault);
            throw;
        }
    }
    Screen->setCursor(crDefault);
    frmResRequiProd->ShowModal();
}

} // namespace Cli_qrv31501
