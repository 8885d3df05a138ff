#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

#include <functional>

// A loopback proxy in front of a server, on the thread that runs the event loop: it
// forwards each connection's bytes both ways, except that a connection whose request
// holds `cutAt` loses itself as the reply starts, while the first `cuts` of them: the
// request has reached the server and its reply never reaches the client.
class TCutProxy : public QObject
{
public:
    TCutProxy(quint16 upstream, const QByteArray &cutAt, int cuts);
    quint16 Port() const { return m_listener.serverPort(); }
    int Cuts() const { return m_cut; }
    // Runs `look` on each piece of a client's request before it goes on to the server,
    // e.g. to change the database between two calls of a client.
    void BeforeForwarding(std::function<void(const QByteArray &request)> look) { m_look = std::move(look); }

private:
    void Accept();

    QTcpServer m_listener;
    quint16 m_upstream;
    QByteArray m_cutAt;
    int m_cuts;
    int m_cut = 0;
    std::function<void(const QByteArray &)> m_look;
};
