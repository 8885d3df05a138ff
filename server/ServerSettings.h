#pragma once

#include "server/ProxyHeader.h"
#include "services/common/DatabaseUrl.h"

#include <QHostAddress>
#include <QString>
#include <QThread>

#include <algorithm>

struct TServerSettings
{
    TDatabaseUrl database;
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8211;
    int workers = 8;
    // Workers that check passwords (Login), apart from the generations'.
    int loginWorkers = 2;
    // Threads that own the connections and answer their short calls themselves.
    int ioThreads = std::min(4, QThread::idealThreadCount());
    int maxLineBytes = 1 << 20;
    // Unsent replies of all connections above which only connections with none take calls.
    int maxOutputBytes = 64 << 20;
    int idleTimeoutMs = 120000;
    // A new connection's first complete request, and any request line once begun.
    int openTimeoutMs = 10000;
    int lineTimeoutMs = 60000;
    int callTimeoutMs = 300000;
    int maxConnections = 1000;
    int maxPerAddress = 256;
    // TLS handshakes one I/O thread makes at once; further connections wait their turn.
    int maxHandshakes = 2;
    // Balancers whose connections begin with a PROXY protocol v2 header naming the
    // client, which then stands for the connection everywhere the peer's address does.
    TSubnets proxyFrom;
    // TLS with these PEM files when set (both or neither).
    QString tlsCertificate, tlsKey;
    // Every call but the login's own must carry a valid login token.
    bool requireLogin = false;
    // How long a login's session lasts.
    int loginMinutes = 480;
    // Beyond loopback without TLS or login, on purpose.
    bool insecure = false;
    // A TLS certificate out of its dates, on purpose.
    bool tlsOutdated = false;
};
