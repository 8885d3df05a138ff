/*
 * Drives the screen that collects a branch, companies, a period and services and asks the
 * application server for a generation run over them. The constructor wires controls to handlers,
 * and FormCreate then opens the server connection and fills in the host's branch. The company and
 * service picks live in two module-wide strings, and a change to something a pick depends on
 * empties it. Both the service search and the confirmation validate from the branch downwards
 * before calling the server. A successful confirmation hands the returned packet to the result
 * screen.
 */
#include "screens/request/Cli_qrv31500.h"

#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/MaskEdit.h"
#include "screens/common/DeclaredComponents.h"
#include "screens/common/ShowScreen.h"
#include "screens/request/RequestComponents.h"
#include "screens/result/Cli_qrv31501.h"
#include "services/appserver/PacketFields.h"
#include "services/appserver/ListText.h"
#include "services/appserver/ServerObject.h"
#include "services/hostlib/BusyOverlay.h"
#include "services/hostlib/PesquisaLista.h"
#include "services/hostlib/Routines.h"

#include <QUuid>

namespace Cli_qrv31500 {

TfrmGerRequiProd *frmGerRequiProd = nullptr;
bool boIdCriado = false;
// The picked company codes as one list text, which ListText::Parse splits again. Being
// module-wide, it outlives the screen object, so Finalization clears it as well as the handlers.
QString stListaCia;
// The picked services, in the form PesquisaLista leaves them. They were found for one branch,
// company choice and period, so the handlers that change the branch or a date, or go back to all
// companies, empty this too.
QString stListaProgServ;

namespace {

// Whether the screen behind frmGerRequiProd still exists: the variable itself keeps
// pointing at a destroyed screen until the host unloads the module.
QPointer<TfrmGerRequiProd> liveScreen;

} // namespace

TfrmGerRequiProd::TfrmGerRequiProd(QWidget *parent)
    : TScreenFrame(parent)
{
    // Has to run first: the lines below bind, read and hand out the controls it creates, and
    // m_branch is built on references to them.
    ui.setupUi(this);
    BindFrame(ui.sbtConfirma, ui.sbtCancel, ui.sbtHelp);
    m_branch.emplace(*this, *qryFilial, *dtsFilial, *ui.medCdFilial, *ui.edtNmFilial, *ui.btpPesqFilial);

    msgPadrao->setLines(::Declared::Lines(Declared::msgPadrao));
    ::Declared::DeclareQuery(*qryCIA, ::Declared::Lines(Declared::qryCIASQL), Declared::qryCIAColumns(), Declared::qryCIAFields,
                             this);
    dtsCIA->setDataSet(qryCIA->Query());
    netGerRequiProd->setServerName(ServerObject::Name);
    netGerRequiProd->setThrowException(false);
    DeclareFields(*cdsPesqProgServ, PacketFields::ScheduleCandidates(), Declared::cdsPesqProgServFields, this,
                  cdsPesqProgServ->objectName());
    dtsPesqProgServ->setDataSet(cdsPesqProgServ);

    ui.btpPesqCia->setAssociate(ui.rbtListaCia);
    ui.btpPesqProgServ->setAssociate(ui.rbtListaProgServ);
    // "De" and "Até" name the edits inside the date controls, which are what take the
    // focus and what a screen reader reads.
    ui.Label2->setBuddy(ui.medDataIni->Edit());
    ui.Label3->setBuddy(ui.medDataFim->Edit());

    OnClose = [this](QObject *s, TCloseAction &a) { FormClose(s, a); };
    ui.medCdFilial->OnChange = [this](QObject *s) { medCdFilialChange(s); };
    ui.medCdFilial->OnExit = [this](QObject *s) { medCdFilialExit(s); };
    ui.btpPesqFilial->OnBeforePesq = [this](QObject *s, bool &allow) { btpPesqFilialBeforePesq(s, allow); };
    ui.btpPesqFilial->OnAfterPesq = [this](QObject *s) { btpPesqFilialAfterPesq(s); };
    ui.rbtTodasCia->OnClick = [this](QObject *s) { rbtTodasCiaClick(s); };
    ui.rbtListaCia->OnClick = [this](QObject *s) { rbtListaCiaClick(s); };
    ui.btpPesqCia->OnClick = [this](QObject *s) { btpPesqCiaClick(s); };
    ui.medDataIni->OnChange = [this](QObject *s) { medDataIniChange(s); };
    ui.medDataIni->OnExit = [this](QObject *s) { medDataIniExit(s); };
    ui.medDataFim->OnChange = [this](QObject *s) { medDataFimChange(s); };
    ui.medDataFim->OnExit = [this](QObject *s) { medDataFimExit(s); };
    ui.rbtTodasProgServ->OnClick = [this](QObject *s) { rbtTodasProgServClick(s); };
    ui.rbtListaProgServ->OnClick = [this](QObject *s) { rbtListaProgServClick(s); };
    ui.btpPesqProgServ->OnClick = [this](QObject *s) { btpPesqProgServClick(s); };
    ui.sbtConfirma->OnClick = [this](QObject *s) { sbtConfirmaClick(s); };
    netGerRequiProd->BeforeConnect = [this](QObject *s) { netGerRequiProdBeforeConnect(s); };
}

TfrmGerRequiProd::~TfrmGerRequiProd() = default;

// The connection is opened before the branch is filled in. The branch is then checked as not
// obligatory, since the user has asked for nothing yet.
void TfrmGerRequiProd::FormCreate(QObject *Sender)
{
    TScreenFrame::FormCreate(Sender);
    netGerRequiProd->setConnected(true);
    ui.medCdFilial->setText(FiliProc());
    Vd_Filial(false);
}

// The connection component belongs to this screen and is still used after Release(), so the order
// relies on Release() not destroying the screen on the spot.
void TfrmGerRequiProd::FormClose(QObject *, TCloseAction &)
{
    Release();
    netGerRequiProd->setConnected(false);
}

// Companies and services were picked under the previous branch, so both lists go as soon as the
// code is edited, without waiting for the exit check. The tooltip is redone last because it is
// built from the emptied list.
void TfrmGerRequiProd::medCdFilialChange(QObject *)
{
    ui.edtNmFilial->Clear();
    stListaCia.clear();
    stListaProgServ.clear();
    MostraCiasEscolhidas();
}

// The service search sends the company choice to the server, so going back to all companies drops
// the picked services together with the companies.
void TfrmGerRequiProd::rbtTodasCiaClick(QObject *)
{
    ui.btpPesqCia->setEnabled(false);
    stListaCia.clear();
    stListaProgServ.clear();
    MostraCiasEscolhidas();
}

// Enables the search and picks nothing: until the user chooses from it, the list can be empty,
// which Vd_CIA reports.
void TfrmGerRequiProd::rbtListaCiaClick(QObject *)
{
    ui.btpPesqCia->setEnabled(true);
}

void TfrmGerRequiProd::rbtTodasProgServClick(QObject *)
{
    ui.btpPesqProgServ->setEnabled(false);
    stListaProgServ.clear();
}

void TfrmGerRequiProd::rbtListaProgServClick(QObject *)
{
    ui.btpPesqProgServ->setEnabled(true);
}

// The period is an argument of the service search, so services picked for the old dates no longer
// count. The end date does the same.
void TfrmGerRequiProd::medDataIniChange(QObject *)
{
    stListaProgServ.clear();
}

void TfrmGerRequiProd::medDataFimChange(QObject *)
{
    stListaProgServ.clear();
}

// The server gets "T" for all companies and an empty string when the list applies.
QString TfrmGerRequiProd::FlagTodasCia() const
{
    return ui.rbtTodasCia->Checked() ? QStringLiteral("T") : QString();
}

QString TfrmGerRequiProd::FlagTodasProgServ() const
{
    return ui.rbtTodasProgServ->Checked() ? QStringLiteral("T") : QString();
}

void TfrmGerRequiProd::Vd_Filial(bool Obrigatorio)
{
    m_branch->Validate(Obrigatorio);
}

void TfrmGerRequiProd::medCdFilialExit(QObject *)
{
    Vd_Filial(false);
}

void TfrmGerRequiProd::btpPesqFilialBeforePesq(QObject *, bool &)
{
    m_branch->BeforePesq();
}

void TfrmGerRequiProd::btpPesqFilialAfterPesq(QObject *)
{
    m_branch->AfterPesq();
}

// The query depends on the branch, hence the obligatory check first. It is closed and reopened so
// that the rows belong to the branch now typed, and the current list goes into the search along
// with them.
void TfrmGerRequiProd::btpPesqCiaClick(QObject *)
{
    Vd_Filial(true);
    qryCIA->Close();
    qryCIA->ParamByName(QStringLiteral("P_CDFILIAL")).setAsString(ui.medCdFilial->Text());
    qryCIA->Open();
    const QString text = msgPadrao->Msg(QStringLiteral("CIA")) + QLatin1Char('|') + msgPadrao->Msg(QStringLiteral("CIA_Empty"));
    PesquisaLista(dtsCIA, QStringLiteral("CDCIA"), text, false, stListaCia);
    MostraCiasEscolhidas();
}

// Walks the rows of the company query by index and collects the short names of those whose code is
// in the list, so names follow row order, not list order. With codes 10 and 20 picked and rows
// 20/BB, 10/AA, the tooltip reads "Companhias escolhidas: BB, AA". If no row matches, the text is
// empty and clears the earlier one.
void TfrmGerRequiProd::MostraCiasEscolhidas()
{
    QStringList siglas;
    if (const std::optional<QStringList> codes = ListText::Parse(stListaCia, nullptr)) {
        TDataSet *cias = qryCIA->Query();
        const int code = cias->FieldByName(QStringLiteral("CDCIA"))->Index();
        TField *sigla = cias->FieldByName(QStringLiteral("SGCIA"));
        for (int row = 0; row < cias->RecordCount(); ++row)
            if (codes->contains(cias->Cell(row, code).toString()))
                siglas << sigla->Text(cias->Cell(row, sigla->Index())).trimmed();
    }
    const QString text = siglas.isEmpty() ? QString() : tr("Companhias escolhidas: %1").arg(siglas.join(QStringLiteral(", ")));
    ui.rbtListaCia->setToolTip(text);
    ui.rbtListaCia->setAccessibleDescription(text);
}

void TfrmGerRequiProd::Vd_CIA()
{
    if (ui.rbtListaCia->Checked() && EmptyString(stListaCia))
        Falha(ui.rbtListaCia, QStringLiteral("Cia_Deve"));
}

// On leaving a date control only the validity of what was typed is checked, so a half-filled
// period is accepted. With Obrigatorio both dates must be present, and only then are they
// compared. A period of one day passes, as 05/03 to 05/03; 06/03 to 05/03 is reported on the end
// date.
void TfrmGerRequiProd::Vd_Data(bool Obrigatorio)
{
    ui.medDataIni->CheckValidDate();
    ui.medDataFim->CheckValidDate();
    if (!Obrigatorio)
        return;
    if (EmptyString(ui.medDataIni->Text()))
        Falha(ui.medDataIni, QStringLiteral("DataIni_Deve"));
    if (EmptyString(ui.medDataFim->Text()))
        Falha(ui.medDataFim, QStringLiteral("DataFin_Deve"));
    if (ui.medDataIni->GetDate() > ui.medDataFim->GetDate())
        Falha(ui.medDataFim, QStringLiteral("DataIn>DataFin"));
}

void TfrmGerRequiProd::medDataIniExit(QObject *)
{
    Vd_Data(false);
}

void TfrmGerRequiProd::medDataFimExit(QObject *)
{
    Vd_Data(false);
}

void TfrmGerRequiProd::Vd_ProgServ()
{
    if (ui.rbtListaProgServ->Checked() && EmptyString(stListaProgServ))
        Falha(ui.rbtListaProgServ, QStringLiteral("Prog_Serv_Deve"));
}

void TfrmGerRequiProd::netGerRequiProdBeforeConnect(QObject *)
{
    ServidorDoHost(netGerRequiProd);
}

// The checks run first because branch, companies and period are all arguments of the call. The
// inner block ends the busy notice before the pick list opens.
void TfrmGerRequiProd::btpPesqProgServClick(QObject *)
{
    Vd_Filial(true);
    Vd_CIA();
    Vd_Data(true);
    QString todasCia = FlagTodasCia();
    {
        TShowAviGuard busy(Application->MainForm(), 6);
        const TServerResult result = netGerRequiProd->AppServer().Call(
            QStringLiteral("GetPesqProgServ"),
            {ui.medCdFilial->Text(), ByRef(todasCia), ByRef(stListaCia), ui.medDataIni->Text(), ui.medDataFim->Text()});
        cdsPesqProgServ->setData(CheckResultServ(result, true, 0));
    }
    const QString text = msgPadrao->Msg(QStringLiteral("ProgServ")) + QLatin1Char('|')
        + msgPadrao->Msg(QStringLiteral("ProgServ_Empty"));
    PesquisaLista(dtsPesqProgServ, QStringLiteral("CHAVE"), text, false, stListaProgServ);
}

void TfrmGerRequiProd::sbtConfirmaClick(QObject *)
{
    Vd_Filial(true);
    Vd_CIA();
    Vd_Data(true);
    Vd_ProgServ();
    QString todasCia = FlagTodasCia();
    QString todasProgServ = FlagTodasProgServ();
    // The server binds a key to its call: while the selection is the one of a call whose
    // answer was lost, confirming again is that call, and the server answers with its run.
    const QStringList selection = {ui.medCdFilial->Text(), todasCia, stListaCia, todasProgServ, stListaProgServ,
                                   ui.medDataIni->GetDate().toString(Qt::ISODate), ui.medDataFim->GetDate().toString(Qt::ISODate)};
    // A new key is made when none is pending or anything in the selection differs. Say the answer
    // for 01/03 to 31/03 is lost: confirming again unchanged sends the same key, while moving the
    // end to 30/03 first makes another one.
    if (m_unansweredKey.isEmpty() || selection != m_unansweredSelection) {
        m_unansweredKey = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_unansweredSelection = selection;
    }
    try {
        // Ends before the handlers below run, so no error is shown over it.
        TShowAviGuard busy(Application->MainForm(), 1);
        TServerResult result;
        try {
            // Any exception other than EServerError leaves the key in place, since it is then
            // unknown whether the server did the work.
            result = netGerRequiProd->AppServer().Call(
                QStringLiteral("GeraRequiProd"),
                {ui.medCdFilial->Text(), ByRef(todasCia), ByRef(stListaCia), ByRef(todasProgServ), ByRef(stListaProgServ),
                 ui.medDataIni->GetDate(), ui.medDataFim->GetDate(), RequestKey(m_unansweredKey)});
        } catch (const EServerError &) {
            m_unansweredKey.clear(); // the server answered
            throw;
        }
        // Cleared before the result is checked: a returned result is an answer even if
        // CheckResultServ rejects it, so the next confirmation starts a new call.
        m_unansweredKey.clear();
        const TDataPacket packet = CheckResultServ(result, true, 0);
        busy.Deactivate(); // the result screen opens without it
        // Reached only after the result was accepted; after a failure the picked services stay for
        // another try.
        stListaProgServ.clear();
        Cli_qrv31501::CriafrmRespRequiProd(packet);
    } catch (const EAbort &) {
        throw;
    } catch (const Exception &e) {
        TraduzErroServidor(e.Message());
        throw;
    }
}

// Looks for the marker in the server's message and uses the 12 characters after it, or fewer if
// the text ends sooner, as the key of a message in msgPadrao. With a marker of 4 characters at
// position 5, the key is taken from positions 9 to 20. Messages without the marker, or containing
// "ORE" in capitals anywhere, are left to the caller, which rethrows the exception.
void TfrmGerRequiProd::TraduzErroServidor(const QString &message)
{
    if (message.contains(QLatin1String("ORE"), Qt::CaseSensitive))
        return;
    const qsizetype marker = message.indexOf(ServerObject::KeyMarker);
    if (marker < 0)
        return;
    MensErro(msgPadrao->Msg(message.mid(marker + ServerObject::KeyMarker.size(), 12)), true);
}

void CriaGerRequiProd()
{
    ShowScreen(frmGerRequiProd, boIdCriado, liveScreen);
}

void Initialization()
{
    boIdCriado = false;
}

// Empties the picks so that they don't carry over; the screen itself is not touched here.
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
