#pragma once

#include "DbFixture.h"

#include "host/Host.h"

#include <QString>

#include <dlfcn.h>

// A host as the program starts it, with the build tree's modules and help and a
// settings file of the test's own.
inline THostOptions TestHostOptions()
{
    THostOptions options;
    options.config.branch = QStringLiteral("0001");
    options.config.serverHost = QStringLiteral("127.0.0.1");
    options.config.serverPort = 8211;
    options.config.database = DbFixture::SqliteUrl();
    options.config.modulesDir = qEnvironmentVariable("MODULES_DIR");
    options.config.helpDir = qEnvironmentVariable("HELP_DIR");
    return options;
}

inline QString ModuleLibrary()
{
    return qEnvironmentVariable("MODULES_DIR") + QStringLiteral("/libPkg_qrv31500.so");
}

// An exported symbol of the loaded module, null when the module is not mapped.
template<class T>
T *ModuleSymbol(const char *mangled)
{
    void *handle = dlopen(ModuleLibrary().toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    auto *symbol = static_cast<T *>(dlsym(handle, mangled));
    dlclose(handle);
    return symbol;
}

inline bool ModuleMapped()
{
    void *handle = dlopen(ModuleLibrary().toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}
