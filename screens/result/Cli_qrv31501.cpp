#include "screens/result/Cli_qrv31501.h"

#include "platform/Application.h"
#include "services/appserver/PacketFields.h"

namespace Cli_qrv31501 {

TfrmResRequiProd *frmResRequiProd = nullptr;
bool boCriado = false;

namespace {

// What the screen shows of the requisitions packet; CDCIA, CDSETOR and NRTURNO are
// loaded but shown nowhere.
constexpr TFieldDeclaration requisitionFields[] = {
    {"SGCIA", "Cia"},
    {"NRREQUIPROD", "Requisição"},
    {"NMSETOR", "Setor Resp."},
    {"DTPRODUCAO", "Data Produção"},
    {"DTREQUIPRD", "Data Requisição", 0, "", false},
    {"DSTURNO", "Turno"},
};

} // namespace

TfrmResRequiProd::TfrmResRequiProd(QWidget *parent)
    : TScreenFrame(parent)
{
    ui.setupUi(this);
    BindFrame(ui.sbtConfirma, ui.sbtCancel, ui.sbtHelp);
    DeclareFields(*cdsRequiProd, PacketFields::Requisitions(), requisitionFields, this, cdsRequiProd->objectName());
    dtsRequiProd->setDataSet(cdsRequiProd);
    ui.dbgMapaProd->setDataSource(dtsRequiProd);
    OnClose = [this](QObject *s, TCloseAction &a) { FormClose(s, a); };
}

TfrmResRequiProd::~TfrmResRequiProd() = default;

void TfrmResRequiProd::FormClose(QObject *, TCloseAction &)
{
    Release();
    boCriado = false;
    // A screen whose rows were never loaded must close all the same.
    if (cdsRequiProd->Active())
        cdsRequiProd->EmptyDataSet();
    cdsRequiProd->Close();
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
