#pragma once

#include "host/Settings.h"

#include <QList>
#include <QObject>

#include <memory>

class QTranslator;
class TApplication;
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

    // Shows the main window and opens the module asked for with --open.
    void Start();

    TfrmPrincipal *MainForm() const { return m_mainForm; }
    TModuleLoader &Loader() const { return *m_loader; }
    THelpSystem &Help() const { return *m_help; }

private:
    void InstallTranslations(const QString &language);

    THostOptions m_options;
    std::unique_ptr<TApplication> m_application;
    QList<QTranslator *> m_translators;
    std::unique_ptr<TModuleLoader> m_loader;
    std::unique_ptr<THelpSystem> m_help;
    TfrmPrincipal *m_mainForm = nullptr;
};
