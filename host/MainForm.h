#pragma once

#include "platform/Form.h"

class QMenu;
class QMenuBar;
class TLabel;
class TPanel;
class TModuleLoader;
struct THostConfig;

// The host's main window: an MDI frame whose docked bars are real aligned controls
// (menu and toolbar at the top, status bar at the bottom), so a module's screen sees
// them when it corrects its centring.
class TfrmPrincipal : public TForm
{
    Q_OBJECT
public:
    explicit TfrmPrincipal(QWidget *parent = nullptr);
    ~TfrmPrincipal() override;

    // Fills the menu and the toolbar from the installed modules and the status bar from
    // the settings.
    void Bind(TModuleLoader *loader, const THostConfig &config);

    TPanel *panMenuBar = nullptr;
    TPanel *panToolbar = nullptr;
    TPanel *panStatus = nullptr;
    QMenuBar *menuBar = nullptr;
    QMenu *mnuModulos = nullptr;
    TLabel *lblFilial = nullptr;
    TLabel *lblServidor = nullptr;
    TLabel *lblBanco = nullptr;

private:
    void OpenModule(const QString &name);

    TModuleLoader *m_loader = nullptr;
};
