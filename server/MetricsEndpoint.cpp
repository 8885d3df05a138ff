#include "server/MetricsEndpoint.h"

#include "server/Metrics.h"

#include <QTcpServer>

TMetricsEndpoint::TMetricsEndpoint()
{
    m_http.route(QStringLiteral("/metrics"), QHttpServerRequest::Method::Get, [] {
        return QHttpServerResponse("text/plain; version=0.0.4; charset=utf-8", TMetrics::Instance().PrometheusText());
    });
}

bool TMetricsEndpoint::Listen(const QHostAddress &address, quint16 port, QString *error)
{
    auto *tcp = new QTcpServer(&m_http);
    if (!tcp->listen(address, port)) {
        *error = QStringLiteral("Cannot listen for metrics on %1:%2: %3").arg(address.toString()).arg(port).arg(tcp->errorString());
        delete tcp;
        return false;
    }
    m_http.bind(tcp);
    return true;
}

quint16 TMetricsEndpoint::Port() const
{
    const QList<QTcpServer *> servers = m_http.servers();
    return servers.isEmpty() ? 0 : servers.first()->serverPort();
}
