#pragma once

#include "screens/common/ModuleExport.h"
#include "platform/DataSet.h"
#include "screens/common/BranchLookup.h"
#include "screens/common/ScreenFrame.h"
#include "services/hostlib/ADOIBQuery.h"
#include "services/hostlib/Messages.h"
#include "services/hostlib/NetConnection.h"

#include "ui_TfrmGerRequiProd.h"

#include <QString>
#include <QStringList>

#include <optional>

// The request screen: what the application server is to generate.
namespace Cli_qrv31500 {

class TfrmGerRequiProd : public TScreenFrame
{
    Q_OBJECT
public:
    explicit TfrmGerRequiProd(QWidget *parent = nullptr);
    ~TfrmGerRequiProd() override;

    Ui::TfrmGerRequiProd ui;

    TMessages *msgPadrao = NewComponent<TMessages>("msgPadrao");
    TADOIBQuery *qryFilial = NewComponent<TADOIBQuery>("qryFilial");
    TDataSource *dtsFilial = NewComponent<TDataSource>("dtsFilial");
    TADOIBQuery *qryCIA = NewComponent<TADOIBQuery>("qryCIA");
    TDataSource *dtsCIA = NewComponent<TDataSource>("dtsCIA");
    TNetConnection *netGerRequiProd = NewComponent<TNetConnection>("netGerRequiProd");
    TClientDataSet *cdsPesqProgServ = NewComponent<TClientDataSet>("cdsPesqProgServ");
    TDataSource *dtsPesqProgServ = NewComponent<TDataSource>("dtsPesqProgServ");

    // The frame's first steps, then the server connection and the host's branch.
    void FormCreate(QObject *Sender) override;
    void FormClose(QObject *Sender, TCloseAction &Action);

    void medCdFilialChange(QObject *Sender);
    void medCdFilialExit(QObject *Sender);
    void btpPesqFilialBeforePesq(QObject *Sender, bool &Allow);
    void btpPesqFilialAfterPesq(QObject *Sender);
    void rbtTodasCiaClick(QObject *Sender);
    void rbtListaCiaClick(QObject *Sender);
    void btpPesqCiaClick(QObject *Sender);
    void medDataIniChange(QObject *Sender);
    void medDataIniExit(QObject *Sender);
    void medDataFimChange(QObject *Sender);
    void medDataFimExit(QObject *Sender);
    void rbtTodasProgServClick(QObject *Sender);
    void rbtListaProgServClick(QObject *Sender);
    void btpPesqProgServClick(QObject *Sender);
    void sbtConfirmaClick(QObject *Sender);
    void netGerRequiProdBeforeConnect(QObject *Sender);

    void Vd_Filial(bool Obrigatorio);
    void Vd_CIA();
    void Vd_Data(bool Obrigatorio);
    void Vd_ProgServ();

    // The all-flags, derived from the radio buttons for each server call.
    QString FlagTodasCia() const;
    QString FlagTodasProgServ() const;

private:
    // Made once the form's controls are.
    std::optional<TBranchLookup> m_branch;
    // The picked airlines' short codes as the tooltip and accessible description of
    // "Lista", so the pick shows without a control of its own; none when nothing is picked.
    void MostraCiasEscolhidas();
    // The generation's server error translation; returns only when the exception is
    // to pass on unchanged.
    void TraduzErroServidor(const QString &message);
    // The request key of a generation whose answer did not come, and the selection it
    // was made for: the same selection confirmed again asks for that call's run.
    QString m_unansweredKey;
    QStringList m_unansweredSelection;
};

MODULE_EXPORT extern TfrmGerRequiProd *frmGerRequiProd;
MODULE_EXPORT extern bool boIdCriado;
MODULE_EXPORT extern QString stListaCia;
MODULE_EXPORT extern QString stListaProgServ;

// Creates the request screen once and brings it to the front.
MODULE_EXPORT void CriaGerRequiProd();

void Initialization();
void Finalization();

} // namespace Cli_qrv31500

// The host's entry into the module.
extern "C" MODULE_EXPORT void IniProc();
