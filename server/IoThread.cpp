/*
 * Threads that hand over connections only post work to m_home, whose event loop this thread runs;
 * the sets, the handshake count and the queue are changed from there. A descriptor goes from Adopt
 * to Open and on to Connect, or waits as a TOpening, which Serve or HandshakeEnded later passes to
 * Connect. Both Forget methods take back what Adopt counted, and CheckDrained then reports when
 * Drain has nothing left to wait for.
 */
#include "server/IoThread.h"

#include "server/AddressCount.h"
#include "server/Dispatcher.h"
#include "server/Metrics.h"
#include "server/Opening.h"
#include "server/PeerAddress.h"
#include "server/RpcConnection.h"
#include "server/SteadyClock.h"
#include "server/WorkerPool.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <unistd.h>

TIoThread::TIoThread(const TServerSettings &settings, const std::optional<QSslConfiguration> &tls, TWorkerPool &pool,
                     TWorkerPool &loginPool, TAddressCount &perAddress, std::function<void()> drained)
    : m_settings(settings)
    , m_tls(tls)
    , m_pool(pool)
    , m_loginPool(loginPool)
    , m_perAddress(perAddress)
    , m_drained(std::move(drained))
{
    // A member is created in the constructing thread; without the move, the functors posted to
    // m_home would run in that thread's loop.
    m_home.moveToThread(this);
}

TIoThread::~TIoThread()
{
    // Ends exec() in run(), then waits for the cleanup after it, which still uses the members.
    quit();
    wait();
}

void TIoThread::Adopt(qintptr descriptor, const QString &address, bool proxied)
{
    // Counted before the posted Open runs, so that the listening thread sees connections still on
    // their way.
    ++m_connections;
    QMetaObject::invokeMethod(&m_home, [this, descriptor, address, proxied] { Open(descriptor, address, proxied); },
                              Qt::QueuedConnection);
}

void TIoThread::SetTls(const QSslConfiguration &tls)
{
    // Openings still waiting for a turn get the new configuration too, since Connect reads m_tls
    // only when it runs.
    QMetaObject::invokeMethod(&m_home, [this, tls] { m_tls = tls; }, Qt::QueuedConnection);
}

void TIoThread::RunOnWorker(bool login, std::function<void(QObject *home)> answer)
{
    TMetrics &metrics = TMetrics::Instance();
    if (login) {
        metrics.LoginQueued();
        m_loginPool.Start([this, answer = std::move(answer)] {
            TMetrics::Instance().LoginStarted();
            answer(&m_home);
            TMetrics::Instance().LoginFinished();
        });
        return;
    }
    metrics.WorkerQueued();
    m_pool.Start([this, answer = std::move(answer)] {
        TMetrics::Instance().WorkerStarted();
        answer(&m_home);
        TMetrics::Instance().WorkerFinished();
    });
}

void TIoThread::CheckDrained()
{
    // Needs both sets empty: a connection still waiting for its turn holds the report back as a
    // live one does.
    if (m_draining && m_live.isEmpty() && m_opening.isEmpty() && !m_reported) {
        m_reported = true;
        m_drained();
    }
}

void TIoThread::run()
{
    exec();
    // The server is going away: nothing more to report, and replies still to come from
    // the workers find their connection gone.
    m_reported = true;
    m_handshakeTurns.clear();
    // Deleting from a copy leaves the loop undisturbed if Forget takes entries out of the member
    // set meanwhile.
    const QSet<TOpening *> opening = m_opening;
    qDeleteAll(opening);
    const QSet<TRpcConnection *> live = m_live;
    qDeleteAll(live);
    // While Qt's data for this thread still exists, unlike when a thread_local goes.
    CloseWorkerDatabase();
}

void TIoThread::Open(qintptr descriptor, const QString &address, bool proxied)
{
    // A non-empty queue makes newcomers wait even when a slot is free. With a maximum of 4, one
    // handshake ending leaves 3, but the next in the queue starts only on the loop's next turn; a
    // connection arriving in between must not overtake it.
    if (proxied || (m_tls && (m_handshakes >= m_settings.maxHandshakes || !m_handshakeTurns.empty()))) {
        auto *opening = new TOpening(*this, &m_home, descriptor, address, proxied);
        m_opening.insert(opening);
        if (!proxied)
            Serve(opening);
        return;
    }
    const auto [from, port] = PeerOf(descriptor);
    Connect(descriptor, address, PeerText(from, port), SteadyNow());
}

void TIoThread::Serve(TOpening *opening)
{
    // Checked again here because a proxied connection comes this way later, when its client is
    // known.
    if (m_tls && (m_handshakes >= m_settings.maxHandshakes || !m_handshakeTurns.empty())) {
        m_handshakeTurns.push_back(opening);
        return;
    }
    // Copied before HandOn(): the order in which arguments are evaluated is unspecified, so the
    // opening might be read after it was handed on.
    const QString address = opening->Address(), peer = opening->Peer();
    const qint64 openedAt = opening->OpenedAt();
    Connect(opening->HandOn(), address, peer, openedAt);
}

void TIoThread::Connect(qintptr descriptor, const QString &address, const QString &peer, qint64 openedAt)
{
    QTcpSocket *socket = m_tls ? new QSslSocket : new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        // The peer left before the socket was set up.
        ::close(int(descriptor));
        delete socket;
        // No TRpcConnection exists yet whose Forget would give back the two counts.
        --m_connections;
        m_perAddress.Release(address);
        return;
    }
    // Replies go out at once, not held back for the acknowledgement of the last one.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto *connection = new TRpcConnection(*this, &m_home, socket, address, peer, openedAt);
    m_live.insert(connection);
    TMetrics::Instance().ConnectionOpened();
    // Once the connection listens to the socket's errors: a handshake may fail at once.
    if (m_tls) {
        // Counted before the start, so that a HandshakeEnded from within StartEncryption has its
        // handshake to subtract.
        ++m_handshakes;
        connection->StartEncryption(*m_tls);
    }
}

// The next handshakes waiting begin on the event loop's next turn, not within the end
// of the last one, which may itself be within a handshake begun here.
void TIoThread::HandshakeEnded()
{
    --m_handshakes;
    if (m_handshakeTurns.empty() || m_reported)
        return;
    QMetaObject::invokeMethod(&m_home, [this] {
        // Connect raises m_handshakes, which ends the loop. With a maximum of 4 and 2 in progress,
        // two openings start; a second functor posted meanwhile finds no room and does nothing.
        while (!m_handshakeTurns.empty() && m_handshakes < m_settings.maxHandshakes) {
            TOpening *next = m_handshakeTurns.front();
            m_handshakeTurns.pop_front();
            // An opening that no longer waits is dropped without using up a slot.
            if (!next->Waiting())
                continue;
            const QString address = next->Address(), peer = next->Peer();
            const qint64 openedAt = next->OpenedAt();
            Connect(next->HandOn(), address, peer, openedAt);
        }
    }, Qt::QueuedConnection);
}

void TIoThread::Forget(TRpcConnection *connection, const QString &address)
{
    m_live.remove(connection);
    --m_connections;
    TMetrics::Instance().ConnectionClosed();
    m_perAddress.Release(address);
    // Last, once the connection is out of m_live, or the final one would never bring about the
    // report.
    CheckDrained();
}

void TIoThread::Forget(TOpening *opening, const QString &address, bool handedOn)
{
    m_opening.remove(opening);
    // Leaves no pointer to the opening in the queue, from which HandshakeEnded would still take
    // it.
    std::erase(m_handshakeTurns, opening);
    // A connection handed on is counted by its socket's connection from then on.
    if (!handedOn) {
        --m_connections;
        m_perAddress.Release(address);
    }
    CheckDrained();
}

void TIoThread::EvictLongestIdle()
{
    QMetaObject::invokeMethod(&m_home, [this] {
        TRpcConnection *longest = nullptr;
        for (TRpcConnection *connection : std::as_const(m_live)) {
            if (connection->Idle() && (!longest || connection->IdleSince() < longest->IdleSince()))
                longest = connection;
        }
        TOpening *oldest = nullptr;
        for (TOpening *opening : std::as_const(m_opening)) {
            if (opening->Waiting() && (!oldest || opening->OpenedAt() < oldest->OpenedAt()))
                oldest = opening;
        }
        // The earlier time has waited longer: an opening from 100 goes before a connection idle
        // since 250. On a tie the opening goes.
        if (oldest && (!longest || oldest->OpenedAt() <= longest->IdleSince()))
            oldest->Close(QStringLiteral("idle the longest, the server is full"));
        else if (longest)
            longest->Evict();
    }, Qt::QueuedConnection);
}

void TIoThread::Drain()
{
    QMetaObject::invokeMethod(&m_home, [this] {
        // Set before anything closes, so that the Forget of the last connection can report.
        m_draining = true;
        m_handshakeTurns.clear();
        const QSet<TOpening *> opening = m_opening;
        for (TOpening *waiting : opening)
            waiting->Close(QString());
        const QSet<TRpcConnection *> live = m_live;
        for (TRpcConnection *connection : live)
            connection->CloseWhenFlushed();
        // With no connection at all, no Forget would come to report the thread drained.
        CheckDrained();
    }, Qt::QueuedConnection);
}
