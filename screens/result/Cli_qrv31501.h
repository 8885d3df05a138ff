#pragma once

#include "module/ModuleExport.h"
#include "platform/DataSet.h"
#include "platform/Form.h"
#include "services/appserver/DataPacket.h"
#include "services/hostlib/Messages.h"

#include "ui_TfrmResRequiProd.h"

// The result screen: the requisitions the server generated, shown modally.
namespace Cli_qrv31501 {

class TfrmResRequiProd : public TForm
{
    Q_OBJECT
public:
    explicit TfrmResRequiProd(QWidget *parent = nullptr);
    ~TfrmResRequiProd() override;

    Ui::TfrmResRequiProd ui;
    // The non-visual components, owned by the screen and found by name like the rest.
    TMessages *msgPadrao;
    TClientDataSet *cdsRequiProd;
    TDataSource *dtsRequiProd;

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

MODULE_EXPORT extern TfrmResRequiProd *frmResRequiProd;
MODULE_EXPORT extern bool boCriado;

// Shows the requisitions of a generation's data packet in a new result screen, modally;
// returns once the user has closed it.
MODULE_EXPORT void CriafrmRespRequiProd(const TDataPacket &Packet);

} // namespace Cli_qrv31501
