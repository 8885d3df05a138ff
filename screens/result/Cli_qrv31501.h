#pragma once

#include "module/ModuleExport.h"
#include "platform/DataSet.h"
#include "screens/common/ScreenFrame.h"
#include "services/appserver/DataPacket.h"
#include "services/hostlib/Messages.h"

#include "ui_TfrmResRequiProd.h"

// The result screen: the requisitions the server generated, shown modally.
namespace Cli_qrv31501 {

class TfrmResRequiProd : public TScreenFrame
{
    Q_OBJECT
public:
    explicit TfrmResRequiProd(QWidget *parent = nullptr);
    ~TfrmResRequiProd() override;

    Ui::TfrmResRequiProd ui;
    TMessages *msgPadrao = NewComponent<TMessages>("msgPadrao");
    TClientDataSet *cdsRequiProd = NewComponent<TClientDataSet>("cdsRequiProd");
    TDataSource *dtsRequiProd = NewComponent<TDataSource>("dtsRequiProd");

    void FormClose(QObject *Sender, TCloseAction &Action);
};

MODULE_EXPORT extern TfrmResRequiProd *frmResRequiProd;
MODULE_EXPORT extern bool boCriado;

// Shows the requisitions of a generation's data packet in a new result screen, modally;
// returns once the user has closed it.
MODULE_EXPORT void CriafrmRespRequiProd(const TDataPacket &Packet);

} // namespace Cli_qrv31501
