#pragma once

#include <QHostAddress>
#include <QHttpServer>

// The process's metrics (TMetrics) in Prometheus text on GET /metrics, on an address
// and port of their own, served by the thread that made it.
class TMetricsEndpoint
{
public:
    TMetricsEndpoint();
    bool Listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 Port() const;

private:
    QHttpServer m_http;
};
