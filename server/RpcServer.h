#pragma once

#include "db/Database.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpServer>

#include <memory>

struct TServerSettings
{
    TDatabaseUrl database;
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8211;
    int workers = 8;
    int maxLineBytes = 1 << 20;
    int idleTimeoutMs = 120000;
    int callTimeoutMs = 300000;
    int maxConnections = 1000;
};

class TRpcConnection;
class TWorkerPool;

// The event-driven side: accepts connections, cuts lines, hands each call to the
// bounded worker pool and writes the reply back. One call at a time per connection.
class TRpcServer : public QObject
{
    Q_OBJECT
public:
    explicit TRpcServer(const TServerSettings &settings, QObject *parent = nullptr);
    ~TRpcServer() override;

    bool Listen(QString *error);
    quint16 Port() const { return m_server.serverPort(); }

    // Stops accepting, lets the calls in flight finish and their replies go out, then
    // emits Drained.
    void Drain();

Q_SIGNALS:
    void Drained();

private:
    friend class TRpcConnection;
    void OnNewConnection();
    void Submit(TRpcConnection *connection, const QByteArray &line);
    void CheckDrained();

    TServerSettings m_settings;
    QTcpServer m_server;
    std::unique_ptr<TWorkerPool> m_pool;
    int m_inFlight = 0;
    QSet<TRpcConnection *> m_live;
    bool m_draining = false;
    bool m_drained = false;
};
