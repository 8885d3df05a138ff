#pragma once

#include "module/ModuleExport.h"
#include "platform/Form.h"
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
    TNetConnection netGerRequiProd;

    void FormCreate(QObject *Sender);
    void FormClose(QObject *Sender, TCloseAction &Action);
    void FormDestroy(QObject *Sender);
    void FormKeyDown(QObject *Sender, int &Key, TShiftState Shift);
    void FormKeyPress(QObject *Sender, char &Key);
    void sbtCancelClick(QObject *Sender);
    void sbtHelpClick(QObject *Sender);

protected:
    void CMShowingChanged() override;
    void WMShowWindow(bool show) override;

private:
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
