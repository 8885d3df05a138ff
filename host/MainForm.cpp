/*
 * Builds the main window in two steps. The constructor creates the docked menu, toolbar and status
 * panels with their fixed entries; Bind then adds an action for each installed module and fills
 * the status texts. A module's menu entry and its toolbar button share one action, which leads
 * through OpenModule to the loader. The window keeps only a plain pointer to the loader, so the
 * loader must live as long as modules can be opened from here.
 */
#include "host/MainForm.h"

#include "host/ModuleLoader.h"

#include "platform/Application.h"
#include "platform/EventGuard.h"
#include "platform/Label.h"
#include "platform/Panel.h"
#include "services/hostlib/HostConfig.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QUrl>

TfrmPrincipal::TfrmPrincipal(QWidget *parent)
    : TForm(parent)
{
    setObjectName(QStringLiteral("frmPrincipal"));
    setCaption(tr("Comissaria — Produção"));
    setFormStyle(fsMDIForm);
    setBorderStyle(bsSizeable);
    setPosition(poScreenCenter);
    resize(1024, 700);

    panMenuBar = new TPanel(this);
    panMenuBar->setObjectName(QStringLiteral("panMenuBar"));
    panMenuBar->setBevelOuter(bvNone);
    panMenuBar->resize(width(), 24);
    panMenuBar->setAlign(alTop);
    menuBar = new QMenuBar(panMenuBar);
    // Keeps the menu inside its panel on platforms that would otherwise move it to a system-wide
    // menu bar.
    menuBar->setNativeMenuBar(false);
    auto *menuLayout = new QHBoxLayout(panMenuBar);
    menuLayout->setContentsMargins(0, 0, 0, 0);
    menuLayout->addWidget(menuBar);

    QMenu *mnuArquivo = menuBar->addMenu(tr("&Arquivo"));
    QAction *actSair = mnuArquivo->addAction(tr("&Sair"));
    actSair->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    Guard::Connect(actSair, &QAction::triggered, this, [this](bool) { Close(); });
    mnuModulos = menuBar->addMenu(tr("&Módulos"));
    mnuModulos->setObjectName(QStringLiteral("mnuModulos"));
    QMenu *mnuAjuda = menuBar->addMenu(tr("Aj&uda"));
    QAction *actAjuda = mnuAjuda->addAction(tr("&Conteúdo"));
    actAjuda->setShortcut(QKeySequence(Qt::Key_F1));
    // Context 0 stands for no particular topic, so the help system chooses the page by the active
    // screen.
    Guard::Connect(actAjuda, &QAction::triggered, this, [](bool) { Application->HelpContext(0); });

    panToolbar = new TPanel(this);
    panToolbar->setObjectName(QStringLiteral("panToolbar"));
    panToolbar->setBevelOuter(bvNone);
    panToolbar->resize(width(), 30);
    panToolbar->setAlign(alTop);
    panToolbar->setAccessibleName(tr("Barra de ferramentas"));
    auto *toolLayout = new QHBoxLayout(panToolbar);
    toolLayout->setContentsMargins(4, 2, 4, 2);
    // The stretch pushes the buttons to the left and must stay the last item: Bind inserts in
    // front of it.
    toolLayout->addStretch();

    panStatus = new TPanel(this);
    panStatus->setObjectName(QStringLiteral("panStatus"));
    panStatus->setBevelOuter(bvLowered);
    panStatus->resize(width(), 20);
    panStatus->setAlign(alBottom);
    panStatus->setAccessibleName(tr("Barra de status"));
    auto *statusLayout = new QHBoxLayout(panStatus);
    statusLayout->setContentsMargins(6, 0, 6, 0);
    lblFilial = new TLabel(panStatus);
    lblFilial->setObjectName(QStringLiteral("lblFilial"));
    lblServidor = new TLabel(panStatus);
    lblServidor->setObjectName(QStringLiteral("lblServidor"));
    lblBanco = new TLabel(panStatus);
    lblBanco->setObjectName(QStringLiteral("lblBanco"));
    statusLayout->addWidget(lblFilial);
    statusLayout->addSpacing(24);
    statusLayout->addWidget(lblServidor);
    statusLayout->addSpacing(24);
    // The stretch factor gives the database text the width that the other two labels leave over.
    statusLayout->addWidget(lblBanco, 1);
}

TfrmPrincipal::~TfrmPrincipal() = default;

// Meant to be called once: each call appends actions and buttons without removing earlier ones.
void TfrmPrincipal::Bind(TModuleLoader *loader, const THostConfig &config)
{
    m_loader = loader;
    // Relies on the constructor having given the toolbar panel a QHBoxLayout; a different layout
    // there needs a change here.
    auto *toolLayout = static_cast<QHBoxLayout *>(panToolbar->layout());
    const QList<TModuleInfo> modules = loader->Modules();
    for (const TModuleInfo &module : modules) {
        // A copy for the lambda below, which runs long after the loop's list is gone.
        const QString name = module.name;
        QAction *action = mnuModulos->addAction(module.caption);
        action->setObjectName(QStringLiteral("act") + name);
        if (!module.icon.isEmpty())
            action->setIcon(QIcon(module.icon));
        Guard::Connect(action, &QAction::triggered, this, [this, name](bool) { OpenModule(name); });
        auto *button = new QToolButton(panToolbar);
        button->setObjectName(QStringLiteral("btn") + name);
        // The button takes its text, icon and click from the action, so a change to the action
        // reaches both places.
        button->setDefaultAction(action);
        // Reads the action's icon, so it has to come after the icon was set above.
        button->setToolButtonStyle(action->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        // A click on the toolbar leaves the keyboard focus in the control the user was working in.
        button->setFocusPolicy(Qt::NoFocus);
        // With only the stretch, count is 1 and the first button goes to index 0; then count is 2
        // and the second goes to 1. The buttons so keep the order of the modules.
        toolLayout->insertWidget(toolLayout->count() - 1, button);
    }
    // A disabled entry explains the empty menu.
    if (modules.isEmpty())
        mnuModulos->addAction(tr("(nenhum módulo instalado)"))->setEnabled(false);

    lblFilial->setText(tr("Filial: %1").arg(config.branch.isEmpty() ? tr("(nenhuma)") : config.branch));
    lblServidor->setText(tr("Servidor: %1:%2").arg(config.serverHost).arg(config.serverPort));
    // A PostgreSQL URL may carry a password; the status bar never shows it.
    const QString database = config.database.startsWith(QLatin1String("sqlite:"))
        ? config.database
        : QUrl(config.database).toDisplayString(QUrl::RemovePassword);
    lblBanco->setText(tr("Banco: %1").arg(database));
}

void TfrmPrincipal::OpenModule(const QString &name)
{
    m_loader->Open(name);
}
