#pragma once

#include "screens/common/ModuleExport.h"
#include "platform/DataSet.h"
#include "screens/common/RequisitionPrint.h"
#include "screens/common/ScreenFrame.h"
#include "services/appserver/DataPacket.h"
#include "services/hostlib/Messages.h"
#include "services/hostlib/NetConnection.h"

#include <QAction>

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

    // Beside the screen's own flow: the grid's context menu and keys print the
    // requisitions shown (Ctrl+P, a preview) or export their items (Ctrl+E, a CSV file),
    // read from the server through a connection of their own.
    QAction *actImprimir = NewComponent<QAction>("actImprimir");
    QAction *actExportar = NewComponent<QAction>("actExportar");
    TNetConnection *netImpressao = NewComponent<TNetConnection>("netImpressao");

    void FormClose(QObject *Sender, TCloseAction &Action);
    void actImprimirExecute(QObject *Sender);
    void actExportarExecute(QObject *Sender);

private:
    QList<TPrintedRequisition> RequisicoesMostradas();
};

MODULE_EXPORT extern TfrmResRequiProd *frmResRequiProd;
MODULE_EXPORT extern bool boCriado;

// Shows the requisitions of a generation's data packet in a new result screen, modally;
// returns once the user has closed it.
MODULE_EXPORT void CriafrmRespRequiProd(const TDataPacket &Packet);

} // namespace Cli_qrv31501
