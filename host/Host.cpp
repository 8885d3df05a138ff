#include "host/Host.h"

#include "host/DtmDBGeral.h"
#include "host/HelpSystem.h"
#include "host/LoginDialog.h"
#include "host/MainForm.h"
#include "host/ModuleLoader.h"

#include "platform/Application.h"
#include "platform/EventGuard.h"
#include "platform/Exceptions.h"
#include "services/appserver/ServerObject.h"
#include "services/hostlib/HostConfig.h"
#include "services/hostlib/Session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

namespace {
// The language's pages when the help folder has them (help/en/), else the source
// language's.
QString HelpDirFor(const QString &helpDir, const QString &language)
{
    const QString pages = QDir(helpDir).filePath(language);
    return language != QLatin1String("pt_BR") && QFileInfo(pages).isDir() ? pages : helpDir;
}
} // namespace

THost::THost(const THostOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_application(std::make_unique<TApplication>())
{
    SetHostConfig(options.config);
    InstallTranslations(options.config.language);
    m_application->setTitle(tr("Comissaria"));
    // The shared data module is ready before any module screen can ask for it.
    m_dataModule = std::make_unique<TdtmDBGeral>();
    try {
        m_dataModule->Open(options.config.database);
    } catch (const Exception &e) {
        m_databaseError = e.Message();
    }
    m_loader = std::make_unique<TModuleLoader>(options.config.modulesDir);
    m_help = std::make_unique<THelpSystem>(HelpDirFor(options.config.helpDir, options.config.language));
    m_application->OnHelp = [this](int context) { return m_help->ShowContext(context); };
    m_application->CreateForm(m_mainForm);
    m_mainForm->Bind(m_loader.get(), options.config);
    m_server.setServerName(ServerObject::Name);
    m_server.setHost(options.config.serverHost);
    m_server.setPort(options.config.serverPort);
    SetLoginHandler([this] { return RunLoginDialog(LoginSession().IsSet()); });
}

THost::~THost()
{
    SetLoginHandler({});
    SetLoginSession({});
    m_application->DestroyForms();
    // Screens are gone; modules whose unload was pending go now, before the libraries
    // that their code calls.
    for (const TModuleInfo &module : m_loader->Modules())
        m_loader->Unload(module.name);
    for (QTranslator *translator : m_translators) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

void THost::InstallTranslations(const QString &language)
{
    // Dates, month and weekday names (the calendar's) follow the host's language, not
    // the process's locale.
    QLocale::setDefault(language == QLatin1String("en") ? QLocale(QLocale::English, QLocale::UnitedStates)
                                                        : QLocale(QLocale::Portuguese, QLocale::Brazil));
    // Qt's own dialogs (file and print dialogs, standard buttons) speak the language too.
    if (language != QLatin1String("en"))
        InstallCatalogue(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_") + language + QStringLiteral(".qm"));
    if (language == QLatin1String("pt_BR"))
        return; // the source language of our own catalogues
    const QDir dir(DefaultTranslationsDir());
    const QStringList catalogues = dir.entryList({QStringLiteral("*_") + language + QStringLiteral(".qm")}, QDir::Files);
    for (const QString &file : catalogues)
        InstallCatalogue(dir.filePath(file));
}

void THost::InstallCatalogue(const QString &path)
{
    auto *translator = new QTranslator;
    if (translator->load(path)) {
        QCoreApplication::installTranslator(translator);
        m_translators.append(translator);
    } else {
        delete translator;
    }
}

bool THost::RunLoginDialog(bool userFixed)
{
    const QString remembered = QSettings().value(QStringLiteral("login/user")).toString();
    TLoginDialog dialog([this](const QString &user, const QString &password) { LogIn(m_server, user, password); },
                        userFixed ? LoginSession().login : remembered, userFixed,
                        m_mainForm->isVisible() ? m_mainForm : nullptr);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    QSettings().setValue(QStringLiteral("login/user"), LoginSession().login);
    return true;
}

bool THost::Start()
{
    // A server that cannot be asked leaves the host to start as without a login: the
    // screens say what is wrong with the connection when they call.
    bool loginRequired = false;
    try {
        loginRequired = ServerRequiresLogin(m_server);
    } catch (const Exception &) {
    }
    if (loginRequired && !RunLoginDialog(false))
        return false;
    m_mainForm->Show();
    if (!m_databaseError.isEmpty())
        Application->HandleException(Exception(m_databaseError));
    if (!m_options.openModule.isEmpty())
        Guard::Run([this] { m_loader->Open(m_options.openModule); });
    return true;
}
