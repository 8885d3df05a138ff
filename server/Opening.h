#pragma once

#include "server/ProxyHeader.h"
#include "server/SteadyClock.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

class TIoThread;

// A connection not served yet, whose descriptor has no socket yet, so that what the
// client sent waits in the kernel: a balancer's connection reading its PROXY header,
// or one whose TLS handshake waits for its turn. Both within the first-request time-out.
class TOpening final : public QObject
{
public:
    TOpening(TIoThread &thread, QObject *home, qintptr descriptor, const QString &address, bool proxied);

    ~TOpening() override;

    // Whether it may still be let go: neither closed nor handed on.
    bool Waiting() const { return !m_done; }
    qint64 OpenedAt() const { return m_openedAt; }
    const QString &Address() const { return m_address; }
    const QString &Peer() const { return m_peer; }

    // The descriptor, for its socket to be made: this is done.
    qintptr HandOn();

    void Close(const QString &why);

private:
    // Gone on the event loop's next turn: this may run within the notifier's signal.
    void Finish();

    // Reads no further than the header: what follows is the client's, for its socket.
    void ReadHeader();

    // The client's address stands for the connection from here on; the balancer's own
    // connections (LOCAL: its health checks) keep the balancer's and count for no client.
    void Named(const TProxyHeader &header);

    TIoThread &m_thread;
    qintptr m_descriptor;
    QString m_address; // as counted per address; empty: counted for none
    QString m_peer;
    const qint64 m_openedAt = SteadyNow();
    QByteArray m_header;
    std::unique_ptr<QSocketNotifier> m_notifier; // while the header is read
    QTimer m_late;
    bool m_done = false;
    bool m_handedOn = false;
};
