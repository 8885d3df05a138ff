/*
 * Lists the installed modules from their JSON files, loads a library when its module is first
 * opened and unloads it when its screens are gone. Open records each loaded library with its base
 * address, by which a form class is later traced back to its module. An unload notice only marks
 * the owner as pending; ProcessUnloads runs from the event loop and calls Unload, which refuses
 * while a screen is left. Finalize must run before dlclose, since its code lies in the library.
 */
#include "host/ModuleLoader.h"

#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "services/hostlib/Routines.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <dlfcn.h>

namespace {
// The load address of the library that contains the given address, used as that library's
// identity; null when the address belongs to none.
const void *BaseOf(const void *address)
{
    Dl_info info{};
    return dladdr(address, &info) ? info.dli_fbase : nullptr;
}
} // namespace

TModuleLoader::TModuleLoader(const QString &modulesDir, QObject *parent)
    : QObject(parent)
{
    Scan(modulesDir);
    SetUnloadHandler([this](const QMetaObject &formClass, TForm *form) { OnUnloadNotice(formClass, form); });
}

TModuleLoader::~TModuleLoader()
{
    // The handler captures this object, so it must not outlive it.
    SetUnloadHandler({});
}

void TModuleLoader::Scan(const QString &modulesDir)
{
    const QDir dir(modulesDir);
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        QFile f(dir.filePath(file));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // Malformed JSON gives an empty object, hence an empty name, and the entry is dropped
        // below.
        const QJsonObject meta = QJsonDocument::fromJson(f.readAll()).object();
        TModuleInfo info;
        info.name = meta.value(QLatin1String("name")).toString();
        // The caption in the host's language, from the module's own catalogue (installed
        // at start, before any module is loaded).
        info.caption = QCoreApplication::translate(info.name.toUtf8().constData(),
                                                   meta.value(QLatin1String("caption")).toString().toUtf8().constData());
        info.library = dir.filePath(meta.value(QLatin1String("library")).toString());
        if (const QString icon = meta.value(QLatin1String("icon")).toString(); !icon.isEmpty())
            info.icon = dir.filePath(icon);
        if (!info.name.isEmpty() && !info.caption.isEmpty())
            m_modules.append(info);
    }
}

TModuleLoader::Loaded *TModuleLoader::Find(const QString &name)
{
    for (Loaded &m : m_loaded)
        if (m.name == name)
            return &m;
    return nullptr;
}

TModuleLoader::Loaded *TModuleLoader::Owner(const void *address)
{
    const void *base = BaseOf(address);
    for (Loaded &m : m_loaded)
        if (base && m.base == base)
            return &m;
    return nullptr;
}

bool TModuleLoader::IsLoaded(const QString &name) const
{
    return const_cast<TModuleLoader *>(this)->Find(name) != nullptr;
}

void TModuleLoader::Open(const QString &name)
{
    Loaded *module = Find(name);
    if (!module) {
        const TModuleInfo *info = nullptr;
        // The loop does not stop at a match, so of two entries with the same name the later one is
        // used.
        for (const TModuleInfo &m : m_modules)
            if (m.name == name)
                info = &m;
        if (!info)
            throw Exception(tr("O módulo \"%1\" não está instalado.").arg(name));
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a screen;
        // RTLD_LOCAL keeps the equally named entries of the modules apart.
        void *handle = dlopen(QFile::encodeName(info->library).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            throw Exception(tr("Não foi possível carregar o módulo \"%1\":\n%2")
                                .arg(name, QString::fromLocal8Bit(dlerror())));
        auto initialize = reinterpret_cast<void (*)()>(dlsym(handle, "Initialize"));
        auto finalize = reinterpret_cast<void (*)()>(dlsym(handle, "Finalize"));
        auto entry = dlsym(handle, "IniProc");
        if (!initialize || !finalize || !entry) {
            dlclose(handle);
            throw Exception(tr("O módulo \"%1\" está danificado: faltam as entradas Initialize, Finalize ou IniProc.")
                                .arg(name));
        }
        initialize();
        // Any address inside the library would give the same base; IniProc is at hand.
        m_loaded.append({name, handle, BaseOf(entry), finalize});
        module = &m_loaded.last();
        Q_EMIT moduleLoaded(name);
    }
    // Runs on every request, also for a module already loaded, whereas Initialize ran only at
    // loading.
    auto entry = reinterpret_cast<void (*)()>(dlsym(module->handle, "IniProc"));
    entry();
}

void TModuleLoader::OnUnloadNotice(const QMetaObject &formClass, TForm *form)
{
    Q_EMIT unloadNoticed(QString::fromLatin1(formClass.className()), form);
    if (Loaded *module = Owner(&formClass)) {
        // A set, so several screens of one module closing together lead to one unload attempt.
        m_pending.insert(module->name);
        // The notice comes from inside the screen's destruction: act once that code
        // has been left and control is back in the event loop.
        QTimer::singleShot(0, this, &TModuleLoader::ProcessUnloads);
    }
}

void TModuleLoader::ProcessUnloads()
{
    // Emptied before the work starts: a notice that arrives during an unload goes into a fresh set
    // and has its own timer.
    const QSet<QString> pending = std::exchange(m_pending, {});
    for (const QString &name : pending)
        Unload(name);
}

bool TModuleLoader::HasScreens(const Loaded &module) const
{
    if (!Application)
        return false;
    const QList<TForm *> forms = Application->Forms();
    // A form's meta-object lies in the library that defines its class, so equal bases mean a
    // screen of this module.
    for (TForm *form : forms)
        if (BaseOf(form->metaObject()) == module.base)
            return true;
    return false;
}

bool TModuleLoader::Unload(const QString &name)
{
    Loaded *module = Find(name);
    if (!module)
        return false;
    // Released screens still waiting for their deferred deletion go first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The module then stays loaded and is not queued again here; the next notice or a direct call
    // tries once more.
    if (HasScreens(*module))
        return false;
    // A copy, because removing the entry invalidates the pointer while finalize and the handle are
    // still needed.
    const Loaded gone = *module;
    m_loaded.removeIf([&](const Loaded &m) { return m.name == name; });
    gone.finalize();
    dlclose(gone.handle);
    Q_EMIT moduleUnloaded(name);
    return true;
}
