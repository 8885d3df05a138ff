#pragma once

#include "host/Settings.h"

#include "services/hostlib/NetConnection.h"

#include <QList>
#include <QObject>

#include <memory>

class QTranslator;
class TApplication;
class TdtmDBGeral;
class TfrmPrincipal;
class THelpSystem;
class TModuleLoader;

// The host application, wired up: application object, settings handed to the host
// library, catalogues for the language, module loader, help and the main window.
class THost : public QObject
{
    Q_OBJECT
public:
    explicit THost(const THostOptions &options, QObject *parent = nullptr);
    ~THost() override;

    // Logs in first when the server asks for a login (false: the user cancelled, the
    // host ends), then shows the main window, says so when the database could not be
    // opened, and opens the module asked for with --open.
    bool Start();

    TdtmDBGeral &DataModule() const { return *m_dataModule; }
    // Why the configured database could not be opened; empty when it is open.
    QString DatabaseError() const { return m_databaseError; }

    TfrmPrincipal *MainForm() const { return m_mainForm; }
    TModuleLoader &Loader() const { return *m_loader; }
    THelpSystem &Help() const { return *m_help; }

private:
    void InstallTranslations(const QString &language);
    void InstallCatalogue(const QString &path);
    // The login dialog until a login works; false when it is cancelled. With `userFixed`
    // the session's user logs in again.
    bool RunLoginDialog(bool userFixed);

    THostOptions m_options;
    std::unique_ptr<TApplication> m_application;
    QList<QTranslator *> m_translators;
    std::unique_ptr<TdtmDBGeral> m_dataModule;
    QString m_databaseError;
    std::unique_ptr<TModuleLoader> m_loader;
    std::unique_ptr<THelpSystem> m_help;
    TfrmPrincipal *m_mainForm = nullptr;
    // The host's own calls: whether a login is needed, and the login.
    TNetConnection m_server;
};
