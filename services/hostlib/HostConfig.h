#pragma once

#include "services/hostlib/Export.h"

#include <QString>

// What the host application was started with; the host sets it once its settings,
// environment and command line are read, and the library's routines read it.
struct THostConfig
{
    QString branch;        // the current branch code
    QString serverHost = QStringLiteral("127.0.0.1");
    int serverPort = 8211;
    bool serverTls = false; // TLS to the server, its certificate verified (--server-tls)
    QString serverCaFile;   // the authorities that sign it; empty: the system's (--server-ca-file)
    int callTimeoutSeconds = 120; // longest wait for a server call's reply (--call-timeout)
    QString database;      // sqlite:PATH or a PostgreSQL URL
    QString language = QStringLiteral("pt_BR");
    QString helpDir;       // folder of the help pages
    QString modulesDir;    // folder of the installed modules
};

HOSTLIB_EXPORT const THostConfig &HostConfig();
HOSTLIB_EXPORT void SetHostConfig(const THostConfig &config);
