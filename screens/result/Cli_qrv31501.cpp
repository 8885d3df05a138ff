#include "screens/result/Cli_qrv31501.h"

#include "platform/Application.h"
#include "platform/EventGuard.h"
#include "services/appserver/PacketFields.h"
#include "services/appserver/ServerObject.h"
#include "screens/common/WaitCursor.h"
#include "services/hostlib/Routines.h"
#include "services/hostlib/Session.h"

#include <QFileDialog>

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

    netImpressao->setServerName(ServerObject::Name);
    netImpressao->BeforeConnect = [this](QObject *) { ServidorDoHost(netImpressao); };
    actImprimir->setText(tr("Imprimir requisições…"));
    actImprimir->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    actExportar->setText(tr("Exportar itens (CSV)…"));
    actExportar->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    for (QAction *action : {actImprimir, actExportar}) {
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        ui.dbgMapaProd->addAction(action);
    }
    ui.dbgMapaProd->setContextMenuPolicy(Qt::ActionsContextMenu);
    Guard::Connect(actImprimir, &QAction::triggered, this, [this](bool) { actImprimirExecute(actImprimir); });
    Guard::Connect(actExportar, &QAction::triggered, this, [this](bool) { actExportarExecute(actExportar); });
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

void TfrmResRequiProd::actImprimirExecute(QObject *)
{
    PreviewRequisitions(this, RequisicoesMostradas());
}

void TfrmResRequiProd::actExportarExecute(QObject *)
{
    QFileDialog dialog(this, tr("Exportar itens (CSV)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(tr("Arquivos CSV (*.csv)"));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QString error;
    if (!SaveItemsCsv(dialog.selectedFiles().first(), RequisicoesMostradas(), &error))
        MensErro(error, false);
}

QList<TPrintedRequisition> TfrmResRequiProd::RequisicoesMostradas()
{
    TDataPacket shown;
    shown.fields = PacketFields::Requisitions();
    for (int row = 0; row < cdsRequiProd->RecordCount(); ++row) {
        TPacketRow values;
        for (const TPacketField &field : shown.fields)
            values << cdsRequiProd->Cell(row, cdsRequiProd->FieldByName(field.name)->Index());
        shown.rows << values;
    }
    if (shown.rows.isEmpty())
        return {};
    // The generation's requisitions are all of one branch, whose code begins their
    // numbers (docs/domain.md).
    const QString branch = shown.rows.first().value(shown.IndexOf(QStringLiteral("NRREQUIPROD"))).toString().left(4);
    const TWaitCursor wait;
    TAppServer server = netImpressao->AppServer();
    // Made a moment ago, by whoever is logged in here (nobody where no login is asked).
    return LoadRequisitions(server, branch, shown, LoginSession().login);
}

void CriafrmRespRequiProd(const TDataPacket &Packet)
{
    // The screen shows this call's rows however the caller's packet changes meanwhile.
    const TDataPacket packet = Packet;
    if (!boCriado) {
        const TWaitCursor wait;
        Application->CreateForm(frmResRequiProd);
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
            throw;
        }
    }
    frmResRequiProd->ShowModal();
}

} // namespace Cli_qrv31501
