#pragma once

#include "module/ModuleExport.h"
#include "platform/Form.h"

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

    void FormCreate(QObject *Sender);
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

} // namespace Cli_qrv31501
