#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

class TForm;
struct QMetaObject;

// What the menu knows of an installed module without loading it: the metadata file
// beside its library.
struct TModuleInfo
{
    QString name;      // e.g. Pkg_qrv31500
    QString caption;   // the menu text
    QString library;   // absolute path of the shared library
    QString icon;      // absolute path of the menu's and toolbar's image; empty without one
};

// Loads modules on demand (dlopen, Initialize, IniProc) and unloads them after their
// unload notice, once control is back in the event loop and none of their screens is
// left (Finalize, dlclose). The next request loads the module afresh.
class TModuleLoader : public QObject
{
    Q_OBJECT
public:
    explicit TModuleLoader(const QString &modulesDir, QObject *parent = nullptr);
    ~TModuleLoader() override;

    QList<TModuleInfo> Modules() const { return m_modules; }

    // Loads the module if needed and calls its entry. Raises an Exception with the
    // loader's message when the module is missing or broken; an exception from the
    // entry passes on unchanged.
    void Open(const QString &name);

    bool IsLoaded(const QString &name) const;
    // Unloads at once if no screen of the module is left; true when unloaded.
    bool Unload(const QString &name);

Q_SIGNALS:
    void unloadNoticed(const QString &className, TForm *form);
    void moduleLoaded(const QString &name);
    void moduleUnloaded(const QString &name);

private:
    struct Loaded
    {
        QString name;
        void *handle = nullptr;
        const void *base = nullptr;
        void (*finalize)() = nullptr;
    };

    void Scan(const QString &modulesDir);
    Loaded *Find(const QString &name);
    Loaded *Owner(const void *address);
    bool HasScreens(const Loaded &module) const;
    void OnUnloadNotice(const QMetaObject &formClass, TForm *form);
    void ProcessUnloads();

    QList<TModuleInfo> m_modules;
    QList<Loaded> m_loaded;
    QSet<QString> m_pending;
};
