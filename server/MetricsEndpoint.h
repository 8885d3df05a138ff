#pragma once

#include <QHostAddress>
#include <QTcpServer>

class QTcpSocket;

// The process's metrics (TMetrics) in Prometheus text on GET (or HEAD) /metrics, on an
// address and port of their own, served by the thread that made it. A read-only page
// for a scraper, so every exchange is small and bounded: one request per connection,
// its head at most MaxRequestBytes and no body (anything else a short 4xx, then the
// close), at most MaxConnections at once (one more is closed as it comes), and each
// connection closed `timeoutMs` after it was accepted, done or not.
class TMetricsEndpoint
{
public:
    static constexpr int MaxConnections = 8;
    static constexpr qsizetype MaxRequestBytes = 8192;

    explicit TMetricsEndpoint(int timeoutMs);
    bool Listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 Port() const;

private:
    void Accept();
    void Read(QTcpSocket *socket);

    int m_timeoutMs;
    int m_open = 0; // before m_server: its connections may still count down as it goes
    QTcpServer m_server;
};

// The metrics have no TLS and no login: served only on loopback unless `beyondLoopback`
// says so. Why `address` may not be served (empty when it may), and the warning for
// every start when beyondLoopback is what lets it (empty when it is not).
QString MetricsListenRefusal(const QHostAddress &address, bool beyondLoopback);
QString MetricsListenWarning(const QHostAddress &address, bool beyondLoopback);
