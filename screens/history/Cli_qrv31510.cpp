/*
 * Shows past generation runs in three linked grids: a search by branch and period fills the runs,
 * selecting a run loads its requisitions, and selecting a requisition loads its items. The runs'
 * rows gather page by page in m_geracoes, which is reloaded whole into the dataset after every
 * change. Branch and period are remembered from the last answered search, and later calls use
 * those rather than the edits. The selected run can be reversed, previewed or exported as long as
 * it still has requisitions.
 */
#include "screens/history/Cli_qrv31510.h"

#include "platform/Application.h"
#include "platform/EventGuard.h"
#include "platform/Exceptions.h"
#include "platform/MaskEdit.h"
#include "screens/common/DeclaredComponents.h"
#include "screens/common/Paging.h"
#include "screens/common/ShowScreen.h"
#include "services/appserver/ListText.h"
#include "services/appserver/PacketFields.h"
#include "services/appserver/PageSizes.h"
#include "services/appserver/ServerObject.h"
#include "services/hostlib/BusyOverlay.h"
#include "services/hostlib/Routines.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>

namespace Cli_qrv31510 {

TfrmHisRequiProd *frmHisRequiProd = nullptr;
bool boHisCriado = false;

namespace {

// Whether the screen behind frmHisRequiProd still exists (see the request screen's).
QPointer<TfrmHisRequiProd> liveScreen;

const TPagedList runPages(QStringLiteral("GetGeracoes"), PageSize::Runs, {QStringLiteral("IDGERACAO")});
const TPagedList requisitionPages(QStringLiteral("GetRequisicoesGeracao"), PageSize::RunRequisitions,
                                  {QStringLiteral("NRREQUIPROD")});
const TPagedList itemPages(QStringLiteral("GetItensRequisicao"), PageSize::RequisitionItems, {QStringLiteral("CDPRODUTO")});

// Each entry is a key, a bar and the text. Falha and Msg look the texts up by key, so a key must
// change together with its callers; the three places in the last text are filled by
// btnEstornarClick.
constexpr std::array messages = {
    "Fili_Deve|Filial deve ser informada.",
    "Fili_N_Cad|Filial não cadastrada.",
    "DataIni_Deve|Data inicial deve ser informada.",
    "DataFin_Deve|Data final deve ser informada.",
    "DataIn>DataFin|Data final deve ser maior ou igual à data inicial.",
    "Estorno_Confirma|Estornar a geração %1 de %2? As %3 requisições serão removidas e os seus mapas voltarão a ser "
    "oferecidos. Os números não serão reutilizados.",
};

// The texts the runs' grid shows beside the server's fields.
QList<TPacketField> ShownRunColumns()
{
    // These three names must match those tested in TRunWords::Shown and listed in runFields. They
    // are appended to the server's own fields, which the screen still needs.
    return PacketFields::Runs() << TPacketField{QStringLiteral("QUEM"), TPacketFieldType::String, 100}
                                << TPacketField{QStringLiteral("PARAMETROS"), TPacketFieldType::String, 300}
                                << TPacketField{QStringLiteral("SITUACAO"), TPacketFieldType::String, 100};
}

// The columns with titles. The code also reads IDGERACAO, RESULTADO and DTESTORNO from the same
// dataset, although they are not listed here.
constexpr TFieldDeclaration runFields[] = {
    {"DTGERACAO", "Data/Hora"},
    {"QUEM", "Usuário"},
    {"PARAMETROS", "Parâmetros"},
    {"SITUACAO", "Situação"},
    {"QTREQUIPROD", "Requisições"},
};

constexpr TFieldDeclaration requisitionFields[] = {
    {"SGCIA", "Cia"},
    {"NRREQUIPROD", "Requisição"},
    {"NMSETOR", "Setor Resp."},
    {"DTPRODUCAO", "Data Produção"},
    {"DTREQUIPRD", "Data Requisição", 0, "", false},
    {"DSTURNO", "Turno"},
    {"QTITENS", "Itens"},
};

constexpr TFieldDeclaration itemFields[] = {
    {"CDPRODUTO", "Código"},
    {"NMPRODUTO", "Produto"},
    {"QTPRODUTO", "Quantidade"},
};

QString Day(const QVariant &value)
{
    return value.toDateTime().toString(QStringLiteral("dd/MM/yyyy"));
}

QString Minute(const QVariant &value)
{
    return value.toDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

// A run's row of the server with its texts in words added.
class TRunWords
{
public:
    // Keeps references only, so packet and row must outlive it; the callers use it as a temporary
    // within one statement.
    explicit TRunWords(const TDataPacket &packet, const TPacketRow &row)
        : m_packet(packet)
        , m_row(row)
    {
    }

    QVariant operator[](const char *field) const { return m_row.value(m_packet.IndexOf(QLatin1String(field))); }
    QString Text(const char *field) const { return (*this)[field].toString().trimmed(); }

    // The user's name, or the client's when the user is blank after trimming.
    QString Quem() const { return Text("USUARIO").isEmpty() ? Text("CLIENTE") : Text("USUARIO"); }

    QString Parametros() const
    {
        QString companhias;
        // The flag for all airlines wins over the list. Otherwise two codes AA and BB with a count
        // of 2 read "Companhias: AA, BB (2)", and a list that does not parse leaves only the
        // count.
        if (Text("TODASCIA") == QLatin1String("T")) {
            companhias = TfrmHisRequiProd::tr("Companhias: todas");
        } else {
            // A list kept cut short no longer parses: its number still says how many.
            const std::optional<QStringList> codes = ListText::Parse(Text("LISTACIA"), nullptr);
            companhias = codes ? TfrmHisRequiProd::tr("Companhias: %1 (%2)").arg(codes->join(QStringLiteral(", ")), Text("QTCIA"))
                               : TfrmHisRequiProd::tr("Companhias: %1").arg(Text("QTCIA"));
        }
        const QString programacoes = Text("TODASPROG") == QLatin1String("T")
            ? TfrmHisRequiProd::tr("Programações: todas")
            : TfrmHisRequiProd::tr("Programações: %1").arg(Text("QTPROG"));
        const QString periodo = TfrmHisRequiProd::tr("Período: %1 a %2").arg(Day((*this)["DTINICIAL"]), Day((*this)["DTFINAL"]));
        return companhias + QStringLiteral("; ") + programacoes + QStringLiteral("; ") + periodo;
    }

    QString Situacao() const
    {
        // Tested first, so a reversal wins over whatever RESULTADO says. A result that is neither
        // of the two known ones is shown as it came.
        if (!(*this)["DTESTORNO"].isNull()) {
            const QString who = Text("USUARIOESTORNO").isEmpty() ? Text("CLIENTEESTORNO") : Text("USUARIOESTORNO");
            return TfrmHisRequiProd::tr("Estornada em %1 por %2").arg(Minute((*this)["DTESTORNO"]), who);
        }
        if (Text("RESULTADO") == QLatin1String("OK"))
            return TfrmHisRequiProd::tr("Gerada");
        if (Text("RESULTADO") == ServerObject::NoMapsKey)
            return TfrmHisRequiProd::tr("Nada a gerar");
        return Text("RESULTADO");
    }

    // The row under the shown columns: the server's fields by name, then the words.
    TPacketRow Shown(const QList<TPacketField> &columns) const
    {
        // Built in the order of `columns`, not of the packet, so the row fits m_geracoes.fields
        // even if a reply orders its fields differently.
        TPacketRow shown;
        for (const TPacketField &column : columns) {
            if (column.name == QLatin1String("QUEM"))
                shown << Quem();
            else if (column.name == QLatin1String("PARAMETROS"))
                shown << Parametros();
            else if (column.name == QLatin1String("SITUACAO"))
                shown << Situacao();
            else
                shown << m_row.value(m_packet.IndexOf(column.name));
        }
        return shown;
    }

private:
    const TDataPacket &m_packet;
    const TPacketRow &m_row;
};

// Reads the dataset's current record, so there must be one, and the field must have been declared.
QString ValueOf(const TDataSet &dataSet, const char *field)
{
    return dataSet.FieldByName(QLatin1String(field))->Value().toString();
}

} // namespace

TfrmHisRequiProd::TfrmHisRequiProd(QWidget *parent)
    : TScreenFrame(parent)
{
    // The controls exist only after this call; the bindings below all depend on it.
    ui.setupUi(this);
    BindFrame(ui.sbtConfirma, ui.sbtCancel, ui.sbtHelp);

    msgPadrao->setLines(Declared::Lines(messages));
    // The branch edit and its lookup are the request screen's.
    m_branch.emplace(*this, *qryFilial, *dtsFilial, *ui.medCdFilial, *ui.edtNmFilial, *ui.btpPesqFilial);
    // The edits inside the date controls take the focus and are what a screen reader
    // reads; "Período" and "a" say too little of the second one alone.
    ui.Label2->setBuddy(ui.medDataIni->Edit());
    ui.medDataIni->Edit()->setAccessibleName(ui.medDataIni->Hint());
    ui.medDataFim->Edit()->setAccessibleName(ui.medDataFim->Hint());

    netHisRequiProd->setServerName(ServerObject::Name);
    netHisRequiProd->setThrowException(false);

    // Set once and kept: later searches clear only the rows, and every row added must follow these
    // fields.
    m_geracoes.fields = ShownRunColumns();
    DeclareFields(*cdsGeracoes, m_geracoes.fields, runFields, this, cdsGeracoes->objectName());
    dtsGeracoes->setDataSet(cdsGeracoes);
    ui.dbgGeracoes->setDataSource(dtsGeracoes);
    DeclareFields(*cdsRequisicoes, PacketFields::RunRequisitions(), requisitionFields, this, cdsRequisicoes->objectName());
    dtsRequisicoes->setDataSet(cdsRequisicoes);
    ui.dbgRequisicoes->setDataSource(dtsRequisicoes);
    DeclareFields(*cdsItens, PacketFields::RequisitionItems(), itemFields, this, cdsItens->objectName());
    dtsItens->setDataSet(cdsItens);
    ui.dbgItens->setDataSource(dtsItens);

    OnClose = [this](QObject *s, TCloseAction &a) { FormClose(s, a); };
    ui.medCdFilial->OnChange = [this](QObject *s) { medCdFilialChange(s); };
    ui.medCdFilial->OnExit = [this](QObject *s) { medCdFilialExit(s); };
    ui.btpPesqFilial->OnBeforePesq = [this](QObject *s, bool &allow) { btpPesqFilialBeforePesq(s, allow); };
    ui.btpPesqFilial->OnAfterPesq = [this](QObject *s) { btpPesqFilialAfterPesq(s); };
    ui.sbtConfirma->OnClick = [this](QObject *s) { sbtConfirmaClick(s); };
    Guard::Connect(ui.btnMais, &QPushButton::clicked, this, [this](bool) { btnMaisClick(); });
    Guard::Connect(ui.btnEstornar, &QPushButton::clicked, this, [this](bool) { btnEstornarClick(); });
    Guard::Connect(ui.btnImprimir, &QPushButton::clicked, this, [this](bool) { btnImprimirClick(); });
    Guard::Connect(ui.btnExportar, &QPushButton::clicked, this, [this](bool) { btnExportarClick(); });
    // These two connections drive the chain from run to requisitions to items, whether the
    // selection moves by hand or by a reload.
    Guard::Connect(cdsGeracoes, &TDataSet::currentChanged, this, [this](int) { GeracaoSelecionada(); });
    Guard::Connect(cdsRequisicoes, &TDataSet::currentChanged, this, [this](int) { RequisicaoSelecionada(); });
    netHisRequiProd->BeforeConnect = [this](QObject *s) { netHisRequiProdBeforeConnect(s); };
    // Bound again because the frame's FormKeyDown is not virtual: the handler set in its
    // constructor would go on calling the frame's version and pass over this screen's.
    OnKeyDown = [this](QObject *s, int &k, TShiftState sh) { FormKeyDown(s, k, sh); };
}

TfrmHisRequiProd::~TfrmHisRequiProd() = default;

void TfrmHisRequiProd::FormCreate(QObject *Sender)
{
    TScreenFrame::FormCreate(Sender);
    const QDateTime today = QDateTime(QDate::currentDate(), QTime());
    // Seven days counting today: on 10/03 the period runs from 04/03 to 10/03.
    ui.medDataIni->setDate(today.addDays(-6));
    ui.medDataFim->setDate(today);
    netHisRequiProd->setConnected(true);
    ui.medCdFilial->setText(FiliProc());
    // Not mandatory here, unlike in the search, which passes true.
    Vd_Filial(false);
}

void TfrmHisRequiProd::FormKeyDown(QObject *Sender, int &Key, TShiftState Shift)
{
    // Enter on a focused push button of this screen presses that button. Without the early return
    // the frame would click the confirm button as well and start a search; setting Key to 0 marks
    // the key as used.
    auto *button = qobject_cast<QPushButton *>(QApplication::focusWidget());
    if (Key == VK_RETURN && button && isAncestorOf(button)) {
        Key = 0;
        button->click();
        return;
    }
    TScreenFrame::FormKeyDown(Sender, Key, Shift);
}

void TfrmHisRequiProd::FormClose(QObject *, TCloseAction &)
{
    Release();
    // Still reaches a member after Release(), so it relies on the screen not being destroyed
    // before this handler ends.
    netHisRequiProd->setConnected(false);
}

void TfrmHisRequiProd::medCdFilialChange(QObject *)
{
    // The name goes as soon as the code changes, so an old name does not stand beside a new code.
    ui.edtNmFilial->Clear();
}

void TfrmHisRequiProd::medCdFilialExit(QObject *)
{
    Vd_Filial(false);
}

void TfrmHisRequiProd::btpPesqFilialBeforePesq(QObject *, bool &)
{
    m_branch->BeforePesq();
}

void TfrmHisRequiProd::btpPesqFilialAfterPesq(QObject *)
{
    m_branch->AfterPesq();
}

void TfrmHisRequiProd::Vd_Filial(bool Obrigatorio)
{
    m_branch->Validate(Obrigatorio);
}

void TfrmHisRequiProd::Vd_Data()
{
    // Both dates are checked for validity before they are tested for being empty or compared.
    // Falha does not return, so the first failure ends the search with the focus on the control
    // concerned; equal dates pass.
    ui.medDataIni->CheckValidDate();
    ui.medDataFim->CheckValidDate();
    if (EmptyString(ui.medDataIni->Text()))
        Falha(ui.medDataIni, QStringLiteral("DataIni_Deve"));
    if (EmptyString(ui.medDataFim->Text()))
        Falha(ui.medDataFim, QStringLiteral("DataFin_Deve"));
    if (ui.medDataIni->GetDate() > ui.medDataFim->GetDate())
        Falha(ui.medDataFim, QStringLiteral("DataIn>DataFin"));
}

void TfrmHisRequiProd::netHisRequiProdBeforeConnect(QObject *)
{
    ServidorDoHost(netHisRequiProd);
}

TDataPacket TfrmHisRequiProd::Chama(const QString &method, const QList<TCallArg> &args)
{
    // Shows the busy overlay for the length of one call, and takes it away on an exception too.
    TShowAviGuard busy(Application->MainForm(), 6);
    return CheckResultServ(netHisRequiProd->AppServer().Call(method, args), true, 0);
}

TDataPacket TfrmHisRequiProd::TodasAsPaginas(const TPagedList &pages, const QString &method, const QList<TCallArg> &args)
{
    // Appends the continuation key as the last argument to a fresh copy of `args`, so keys do not
    // pile up from page to page. Only the first key is passed, which suits lists keyed by a single
    // field.
    return pages.ReadAll([&](const QStringList &after) { return Chama(method, QList<TCallArg>(args) << after.constFirst()); });
}

void TfrmHisRequiProd::sbtConfirmaClick(QObject *)
{
    Vd_Filial(true);
    Vd_Data();
    // The empty key asks for the first page and makes CarregaGeracoes replace the rows shown.
    CarregaGeracoes(ui.medCdFilial->Text(), ui.medDataIni->GetDate(), ui.medDataFim->GetDate(), QString());
}

void TfrmHisRequiProd::btnMaisClick()
{
    if (!m_maisPaginas || m_geracoes.rows.isEmpty())
        return;
    const int id = m_geracoes.IndexOf(QStringLiteral("IDGERACAO"));
    // Continues after the last run shown, with the remembered branch and period: the edits may
    // have been changed since, and mixing them in would join two different searches in one list.
    CarregaGeracoes(m_filial, m_dataIni, m_dataFim, m_geracoes.rows.last().value(id).toString());
}

void TfrmHisRequiProd::CarregaGeracoes(const QString &filial, const QDateTime &dataIni, const QDateTime &dataFim,
                                       const QString &after)
{
    // Throws before anything is stored when the call fails.
    const TDataPacket page = Chama(QStringLiteral("GetGeracoes"), {filial, dataIni, dataFim, after});
    // Only an answer changes what is shown: after a refused search the runs shown, their
    // branch and their period stay together.
    if (after.isEmpty()) {
        m_filial = filial;
        m_dataIni = dataIni;
        m_dataFim = dataFim;
        m_geracoes.rows.clear();
    }
    // Record numbers count from 1: with 50 runs shown the new page starts at 51, which becomes the
    // selected row. If the page is empty the last old row, 50, is selected, or 0 when there is
    // none.
    const int first = int(m_geracoes.rows.size()) + 1;
    for (const TPacketRow &row : page.rows)
        m_geracoes.rows << TRunWords(page, row).Shown(m_geracoes.fields);
    m_maisPaginas = !runPages.IsLast(page);
    MostraGeracoes(page.rows.isEmpty() ? first - 1 : first);
}

void TfrmHisRequiProd::MostraGeracoes(int recNo)
{
    {
        // Reloading and moving both change the current record. While the flag is set
        // GeracaoSelecionada returns at once, so requisitions are not fetched for rows passed on
        // the way.
        const QScopedValueRollback<bool> reloading(m_recarregando, true);
        cdsGeracoes->setData(m_geracoes);
        // 0 (no rows) and 1 need no move.
        if (recNo > 1)
            cdsGeracoes->setRecNo(recNo);
    }
    ui.btnMais->setEnabled(m_maisPaginas);
    // Outside the block, because the flag must be back before this call can do its work; it then
    // loads the details once, for the final row.
    GeracaoSelecionada();
}

bool TfrmHisRequiProd::TemRequisicoes() const
{
    // Has to come before ValueOf, which needs a current record.
    if (!cdsGeracoes->Active() || cdsGeracoes->IsEmpty())
        return false;
    return ValueOf(*cdsGeracoes, "RESULTADO") == QLatin1String("OK") && ValueOf(*cdsGeracoes, "QTREQUIPROD").toInt() > 0
        && cdsGeracoes->FieldByName(QStringLiteral("DTESTORNO"))->IsNull();
}

void TfrmHisRequiProd::GeracaoSelecionada()
{
    if (m_recarregando)
        return;
    // Done before the requisitions are read, so the buttons fit the selected run even if that
    // reading fails.
    for (QPushButton *button : {ui.btnEstornar, ui.btnImprimir, ui.btnExportar})
        button->setEnabled(TemRequisicoes());
    // Emptied first, so a run whose requisitions cannot be read shows none rather than
    // the last run's; the requisitions' selection brings the items along.
    cdsRequisicoes->CreateDataSet();
    // A run undone or that made nothing has no requisitions left to ask for.
    if (TemRequisicoes())
        cdsRequisicoes->setData(TodasAsPaginas(requisitionPages, QStringLiteral("GetRequisicoesGeracao"),
                                               {m_filial, ValueOf(*cdsGeracoes, "IDGERACAO")}));
}

void TfrmHisRequiProd::RequisicaoSelecionada()
{
    // Emptied before the call for the same reason as the requisitions: a failed read must not
    // leave another requisition's items on view.
    cdsItens->CreateDataSet();
    if (cdsRequisicoes->Active() && !cdsRequisicoes->IsEmpty())
        cdsItens->setData(TodasAsPaginas(itemPages, QStringLiteral("GetItensRequisicao"),
                                         {m_filial, ValueOf(*cdsRequisicoes, "NRREQUIPROD")}));
}

void TfrmHisRequiProd::btnEstornarClick()
{
    // Tested again here, so the action does not depend on the button's state alone.
    if (!TemRequisicoes())
        return;
    const QString id = ValueOf(*cdsGeracoes, "IDGERACAO");
    const QString text = msgPadrao->Msg(QStringLiteral("Estorno_Confirma"))
                             .arg(id, Minute(cdsGeracoes->FieldByName(QStringLiteral("DTGERACAO"))->Value()),
                                  ValueOf(*cdsGeracoes, "QTREQUIPROD"));
    QMessageBox box(QMessageBox::Question, Application->Title(), text, QMessageBox::NoButton, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ConfirmaEstorno"));
    QPushButton *sim = box.addButton(tr("Sim"), QMessageBox::YesRole);
    QPushButton *nao = box.addButton(tr("Não"), QMessageBox::NoRole);
    // Both Enter and Esc lead to No, and anything but a click on Yes leaves the run alone.
    box.setDefaultButton(nao);
    box.setEscapeButton(nao);
    box.exec();
    if (box.clickedButton() != sim)
        return;

    // Taken before the call. It counts from 1 and the dataset was loaded from m_geracoes in order,
    // so the run's row there is recNo - 1.
    const int recNo = cdsGeracoes->RecNo();
    TDataPacket answer;
    // Only a refusal by the server leads to a second reading; other exceptions pass straight on.
    try {
        answer = Chama(QStringLiteral("EstornaGeracao"), {m_filial, id});
    } catch (const EServerError &) {
        // Refused: the run may have been undone from elsewhere meanwhile; the row then
        // shows it as the server has it before the refusal is read.
        RelerGeracao(recNo);
        throw;
    }
    if (answer.rows.isEmpty())
        return;
    // Replaces the one row in place and shows the list again at the same record. That also
    // refreshes buttons and details, so a run now reversed loses its requisitions on screen.
    m_geracoes.rows[recNo - 1] = TRunWords(answer, answer.rows.constFirst()).Shown(m_geracoes.fields);
    MostraGeracoes(recNo);
}

void TfrmHisRequiProd::RelerGeracao(int recNo)
{
    // Works by position: for record 3 the run wanted is at index 2, and the page asked for starts
    // after the run at index 1. Record 1 has none before it and asks for the first page.
    const int id = m_geracoes.IndexOf(QStringLiteral("IDGERACAO"));
    const QString wanted = m_geracoes.rows[recNo - 1].value(id).toString();
    // The page that begins with the run: the one after the run shown before it.
    const QString after = recNo > 1 ? m_geracoes.rows[recNo - 2].value(id).toString() : QString();
    TDataPacket page;
    try {
        page = Chama(QStringLiteral("GetGeracoes"), {m_filial, m_dataIni, m_dataFim, after});
    } catch (const Exception &) {
        return; // the refusal is what the user is told; the row stays as it was
    }
    const int pageId = page.IndexOf(QStringLiteral("IDGERACAO"));
    // The run is expected at the head of the page. If another stands there, or the field is
    // missing, the row is left alone rather than overwritten with a different run's data.
    if (page.rows.isEmpty() || pageId < 0 || page.rows.constFirst().value(pageId).toString() != wanted)
        return;
    m_geracoes.rows[recNo - 1] = TRunWords(page, page.rows.constFirst()).Shown(m_geracoes.fields);
    MostraGeracoes(recNo);
}

QList<TPrintedRequisition> TfrmHisRequiProd::RequisicoesDaGeracao()
{
    // One overlay for the whole load, since LoadRunRequisitions calls the server directly and not
    // through Chama.
    TShowAviGuard busy(Application->MainForm(), 6);
    TAppServer server = netHisRequiProd->AppServer();
    // The run's time is passed along because the loader searches for the run in the days around
    // it; QUEM is the text already worked out for the grid.
    return LoadRunRequisitions(server, m_filial, ValueOf(*cdsGeracoes, "IDGERACAO"),
                               cdsGeracoes->FieldByName(QStringLiteral("DTGERACAO"))->AsDateTime(), ValueOf(*cdsGeracoes, "QUEM"));
}

void TfrmHisRequiProd::btnImprimirClick()
{
    // The requisitions are loaded before the preview opens, so an error in reading them ends here
    // with no dialog shown.
    if (TemRequisicoes())
        PreviewRequisitions(this, RequisicoesDaGeracao());
}

void TfrmHisRequiProd::btnExportarClick()
{
    if (!TemRequisicoes())
        return;
    QFileDialog dialog(this, tr("Exportar CSV"));
    dialog.setObjectName(QStringLiteral("dlgExportar"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(tr("Arquivos CSV (*.csv)"));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    // The file name is asked for first, so a cancelled export reads nothing from the server.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QString error;
    // Loading happens before SaveItemsCsv is entered: if it raises, no file is touched. `error` is
    // filled only when writing fails.
    if (!SaveItemsCsv(dialog.selectedFiles().constFirst(), RequisicoesDaGeracao(), &error))
        MensErro(error, false);
}

void CriaHisRequiProd()
{
    ShowScreen(frmHisRequiProd, boHisCriado, liveScreen);
}

void Initialization()
{
    // ShowScreen creates a screen only while this is false, so resetting it lets the next call
    // build a new one.
    boHisCriado = false;
}

void Finalization()
{
    frmHisRequiProd = nullptr;
}

} // namespace Cli_qrv31510

void IniProc()
{
    // Sits outside the namespace and only passes the call on; a repeated call brings the existing
    // screen forward.
    Cli_qrv31510::CriaHisRequiProd();
}
