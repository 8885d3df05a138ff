#pragma once

#include "screens/common/BranchLookup.h"
#include "screens/common/ModuleExport.h"
#include "platform/DataSet.h"
#include "screens/common/RequisitionPrint.h"
#include "screens/common/ScreenFrame.h"
#include "services/hostlib/ADOIBQuery.h"
#include "services/hostlib/Messages.h"
#include "services/hostlib/NetConnection.h"

#include "ui_TfrmHisRequiProd.h"

#include <QDateTime>
#include <QString>

#include <optional>

class TPagedList;

// The history screen: a branch's generation runs, what each made, and undoing one.
namespace Cli_qrv31510 {

class TfrmHisRequiProd : public TScreenFrame
{
    Q_OBJECT
public:
    explicit TfrmHisRequiProd(QWidget *parent = nullptr);
    ~TfrmHisRequiProd() override;

    Ui::TfrmHisRequiProd ui;

    TMessages *msgPadrao = NewComponent<TMessages>("msgPadrao");
    TADOIBQuery *qryFilial = NewComponent<TADOIBQuery>("qryFilial");
    TDataSource *dtsFilial = NewComponent<TDataSource>("dtsFilial");
    TNetConnection *netHisRequiProd = NewComponent<TNetConnection>("netHisRequiProd");
    TClientDataSet *cdsGeracoes = NewComponent<TClientDataSet>("cdsGeracoes");
    TDataSource *dtsGeracoes = NewComponent<TDataSource>("dtsGeracoes");
    TClientDataSet *cdsRequisicoes = NewComponent<TClientDataSet>("cdsRequisicoes");
    TDataSource *dtsRequisicoes = NewComponent<TDataSource>("dtsRequisicoes");
    TClientDataSet *cdsItens = NewComponent<TClientDataSet>("cdsItens");
    TDataSource *dtsItens = NewComponent<TDataSource>("dtsItens");

    // The frame's first steps, then the server connection, the host's branch and the
    // last seven days.
    void FormCreate(QObject *Sender) override;
    void FormClose(QObject *Sender, TCloseAction &Action);
    // Enter on one of the screen's own buttons presses it; anywhere else it searches, as
    // the frame's Enter does.
    void FormKeyDown(QObject *Sender, int &Key, TShiftState Shift);

    void medCdFilialChange(QObject *Sender);
    void medCdFilialExit(QObject *Sender);
    void btpPesqFilialBeforePesq(QObject *Sender, bool &Allow);
    void btpPesqFilialAfterPesq(QObject *Sender);
    // Searches: the newest page of the branch's runs in the period.
    void sbtConfirmaClick(QObject *Sender);
    // The next, older page after the last run shown.
    void btnMaisClick();
    // Asks, then undoes the selected run and shows it as it now stands.
    void btnEstornarClick();
    // The selected run's requisitions in the print preview, or their items into a CSV
    // file the user names.
    void btnImprimirClick();
    void btnExportarClick();
    void netHisRequiProdBeforeConnect(QObject *Sender);

    // Whether the selected run has requisitions to show, print or undo: it made some
    // and is not undone.
    bool TemRequisicoes() const;

private:
    void Vd_Filial(bool Obrigatorio);
    void Vd_Data();
    // One page of the branch's runs in the period after `after`, added to those shown;
    // empty `after`: the newest page, in place of those shown.
    void CarregaGeracoes(const QString &filial, const QDateTime &dataIni, const QDateTime &dataFim, const QString &after);
    // The shown runs into the grid, with the run at `recNo` selected.
    void MostraGeracoes(int recNo);
    // The run of row `recNo` read again from the server, when it is still there.
    void RelerGeracao(int recNo);
    // The selected run's requisitions; then, through the requisition's selection, its
    // items.
    void GeracaoSelecionada();
    void RequisicaoSelecionada();
    // Every page of a list method, each asked with `args` and where it starts.
    TDataPacket TodasAsPaginas(const TPagedList &pages, const QString &method, const QList<TCallArg> &args);
    TDataPacket Chama(const QString &method, const QList<TCallArg> &args);
    // The selected run's requisitions with their items, as printed and exported.
    QList<TPrintedRequisition> RequisicoesDaGeracao();

    // The runs as shown: the server's rows with who, the parameters and the outcome
    // in words.
    TDataPacket m_geracoes;
    // Made once the form's controls are.
    std::optional<TBranchLookup> m_branch;
    // The search the shown runs answer, which their next pages and calls keep to.
    QString m_filial;
    QDateTime m_dataIni;
    QDateTime m_dataFim;
    bool m_maisPaginas = false;
    // Set while the runs' grid is reloaded, when its passing selections load nothing.
    bool m_recarregando = false;
};

MODULE_EXPORT extern TfrmHisRequiProd *frmHisRequiProd;
MODULE_EXPORT extern bool boHisCriado;

// Creates the history screen once and brings it to the front.
MODULE_EXPORT void CriaHisRequiProd();

void Initialization();
void Finalization();

} // namespace Cli_qrv31510

// The host's entry into the module.
extern "C" MODULE_EXPORT void IniProc();
