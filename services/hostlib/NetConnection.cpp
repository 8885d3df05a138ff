#include "services/hostlib/NetConnection.h"

#include "platform/Exceptions.h"

namespace {
constexpr int ConnectTimeoutMs = 5000;
}

TNetConnection::TNetConnection(QObject *parent)
    : QObject(parent)
{
}

TNetConnection::~TNetConnection() = default;

void TNetConnection::setConnected(bool connected)
{
    if (connected == Connected())
        return;
    if (!connected) {
        m_socket.disconnectFromHost();
        if (m_socket.state() != QAbstractSocket::UnconnectedState)
            m_socket.abort();
        return;
    }
    if (BeforeConnect)
        BeforeConnect(this);
    m_socket.connectToHost(m_host, quint16(m_port));
    if (!m_socket.waitForConnected(ConnectTimeoutMs)) {
        const QString reason = m_socket.errorString();
        m_socket.abort();
        throw Exception(QStringLiteral("Não foi possível conectar ao servidor de aplicação \"%1\" em %2:%3: %4")
                            .arg(m_serverName, m_host)
                            .arg(m_port)
                            .arg(reason));
    }
}
