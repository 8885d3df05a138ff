#pragma once

#include "module/ModuleExport.h"
#include "platform/DataSet.h"
#include "platform/Form.h"
#include "services/hostlib/ADOIBQuery.h"
#include "services/hostlib/Messages.h"
#include "services/hostlib/NetConnection.h"

#include "ui_TfrmGerRequiProd.h"

#include <QString>

// The request screen: what the application server is to generate.
namespace Cli_qrv31500 {

class TfrmGerRequiProd : public TForm
{
    Q_OBJECT
public:
    explicit TfrmGerRequiProd(QWidget *parent = nullptr);
    ~TfrmGerRequiProd() override;

    Ui::TfrmGerRequiProd ui;

    TMessages msgPadrao;
    TADOIBQuery qryFilial;
    TDataSource dtsFilial;
    TADOIBQuery qryCIA;
    TDataSource dtsCIA;
    TNetConnection netGerRequiProd;
    TClientDataSet cdsPesqProgServ;
    TDataSource dtsPesqProgServ;

    void FormCreate(QObject *Sender);
    void FormClose(QObject *Sender, TCloseAction &Action);
    void FormDestroy(QObject *Sender);
    void FormKeyDown(QObject *Sender, int &Key, TShiftState Shift);
    void FormKeyPress(QObject *Sender, char &Key);
    void sbtCancelClick(QObject *Sender);
    void sbtHelpClick(QObject *Sender);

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

    void Vd_Filial(bool Obrigatorio);
    void Vd_CIA();
    void Vd_Data(bool Obrigatorio);
    void Vd_ProgServ();

    // The all-flags, derived from the radio buttons for each server call.
    QString FlagTodasCia() const;
    QString FlagTodasProgServ() const;

protected:
    void CMShowingChanged() override;
    void WMShowWindow(bool show) override;

private:
    // The failure route of a check: focus first, then the message and the silent abort.
    [[noreturn]] void Falha(TControl *control, const QString &key);

    bool FCentraliza = false; // the centre-once flag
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
