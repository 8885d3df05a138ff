/*
 * Each accepted client gets its own socket to the upstream server, and handlers on the event loop
 * copy bytes between the two. A piece of a request that holds the marker uses up one cut and dooms
 * its link. The request still goes on, and the first bytes of the reply then abort the client.
 */
#include "tests/CutProxy.h"

#include <QTcpSocket>

namespace {

// A client's connection through the proxy, as long as the client's socket lives.
struct TLink : QObject
{
    using QObject::QObject;
    QTcpSocket server;
    QByteArray pending; // sent by the client before the server's connection was made
    bool doomed = false;
};

} // namespace

TCutProxy::TCutProxy(quint16 upstream, const QByteArray &cutAt, int cuts)
    : m_upstream(upstream)
    , m_cutAt(cutAt)
    , m_cuts(cuts)
{
    connect(&m_listener, &QTcpServer::newConnection, this, &TCutProxy::Accept);
    m_listener.listen(QHostAddress::LocalHost);
}

void TCutProxy::Accept()
{
    while (QTcpSocket *client = m_listener.nextPendingConnection()) {
        // The client owns the link and the link holds the server socket, so deleteLater on the
        // client frees all three.
        auto *link = new TLink(client);
        QTcpSocket *server = &link->server;
        connect(client, &QTcpSocket::readyRead, link, [this, client, link, server] {
            const QByteArray bytes = client->readAll();
            if (m_look)
                m_look(bytes);
            // With one cut allowed, the first match raises m_cut to 1 and later connections pass
            // whole; a link already doomed is not counted again.
            if (!link->doomed && m_cut < m_cuts && bytes.contains(m_cutAt)) {
                link->doomed = true;
                ++m_cut;
            }
            if (server->state() == QAbstractSocket::ConnectedState)
                server->write(bytes);
            else
                link->pending += bytes;
        });
        connect(server, &QTcpSocket::connected, link, [link, server] { server->write(std::exchange(link->pending, {})); });
        connect(server, &QTcpSocket::readyRead, link, [client, link, server] {
            const QByteArray bytes = server->readAll();
            if (link->doomed)
                client->abort();
            else
                client->write(bytes);
        });
        connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        server->connectToHost(QHostAddress::LocalHost, m_upstream);
    }
}
