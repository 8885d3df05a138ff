#pragma once

#include "server/ServerSettings.h"

#include <QObject>
#include <QSet>
#include <QSslConfiguration>
#include <QThread>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>

class TAddressCount;
class TOpening;
class TRpcConnection;
class TWorkerPool;

// One thread with its own event loop and database connection that owns the
// connections handed to it: it alone reads and writes them, from the socket's creation
// to its end.
class TIoThread final : public QThread
{
public:
    TIoThread(const TServerSettings &settings, const std::optional<QSslConfiguration> &tls, TWorkerPool &pool,
              TWorkerPool &loginPool, TAddressCount &perAddress, std::function<void()> drained);

    ~TIoThread() override;

    // Connections open or on their way here; read by the listening thread.
    int Connections() const { return m_connections; }
    int CallsInFlight() const { return m_calls; }
    // Connections that may be let go to make room: no call running, no reply unsent.
    int Idle() const { return m_connections - m_engaged; }

    // From the listening thread: the socket is made here, in this thread. `address` is
    // the client's as the per-address count knows it; a balancer's connection (`proxied`)
    // has none until its header names the client.
    void Adopt(qintptr descriptor, const QString &address, bool proxied);

    // From the listening thread when the server is full: the connection idle the longest
    // makes room for a new one.
    void EvictLongestIdle();

    // From the listening thread, after it stopped accepting: every connection closes once
    // its call ended and its replies went out; then `drained` runs, once.
    void Drain();

    // From the listening thread: connections opened from now on make their handshake
    // with `tls`.
    void SetTls(const QSslConfiguration &tls);

    const TServerSettings &Settings() const { return m_settings; }
    bool Draining() const { return m_draining; }
    void CallStarted() { ++m_calls; }
    void CallEnded() { --m_calls; }
    // A connection took up a call or a reply unsent (+1), or has none any more (-1).
    void Engaged(int change) { m_engaged += change; }
    void Forget(TRpcConnection *connection, const QString &address);
    void Forget(TOpening *opening, const QString &address, bool handedOn);
    // What an opening connection is, once its client is known: served at once, or, when
    // its TLS handshake must wait for a turn, later.
    void Serve(TOpening *opening);
    void HandshakeEnded();
    TAddressCount &PerAddress() { return m_perAddress; }

    // Runs `answer` on a worker, of the login pool when `login`; the reply it gives is
    // handed back to this thread.
    void RunOnWorker(bool login, std::function<void(QObject *home)> answer);

protected:
    void run() override;

private:
    void Open(qintptr descriptor, const QString &address, bool proxied);
    // The connection's socket, made once nothing stands before it.
    void Connect(qintptr descriptor, const QString &address, const QString &peer, qint64 openedAt);
    void CheckDrained();

    const TServerSettings m_settings;
    std::optional<QSslConfiguration> m_tls;
    TWorkerPool &m_pool;
    TWorkerPool &m_loginPool;
    TAddressCount &m_perAddress;
    const std::function<void()> m_drained;
    // Lives in this thread: the connections' parent, and what other threads post to.
    QObject m_home;
    QSet<TRpcConnection *> m_live;
    QSet<TOpening *> m_opening;
    // Connections whose TLS handshake waits for one of those in progress to end, first come first.
    std::deque<TOpening *> m_handshakeTurns;
    int m_handshakes = 0;
    std::atomic<int> m_connections{0};
    std::atomic<int> m_calls{0};
    std::atomic<int> m_engaged{0};
    bool m_draining = false;
    bool m_reported = false;
};
