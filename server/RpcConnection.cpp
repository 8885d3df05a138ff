#include "server/RpcServer.h"

#include "server/Dispatcher.h"
#include "server/Log.h"
#include "server/Metrics.h"
#include "server/WorkerPool.h"
#include "server/RpcError.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Above this much unsent output a connection reads no further calls.
constexpr qint64 MaxPendingOutput = 1 << 20;
// What Qt reads ahead from the kernel for a connection.
constexpr qint64 ReadBufferBytes = 64 << 10;
// A line being read may always grow to this (every real call is shorter); beyond, the
// lines of all connections share a budget of a few of the longest lines, so that many
// clients sending long lines at once cannot take the server's memory.
constexpr qint64 FreeLineBytes = 64 << 10;
std::atomic<qint64> longLineBytes{0};
// Replies written and not yet taken by the kernel, of all connections: above the
// server's budget only connections with none of their own unsent take calls.
std::atomic<qint64> unsentBytes{0};

qint64 LongLineBudget(int maxLineBytes)
{
    return std::max<qint64>(64 << 20, 8 * qint64(maxLineBytes));
}

void LogCall(const QString &peer, const TCallOutcome &outcome, qint64 ns)
{
    TMetrics::Instance().CountCall(outcome.method, outcome.outcome, ns);
    Log(QStringLiteral("%1 %2 %3 ms %4").arg(peer, outcome.method.isEmpty() ? QStringLiteral("-") : outcome.method).arg(ns / 1000000).arg(outcome.outcome),
        outcome.outcome.startsWith(QLatin1String("error -32603")) ? SD_ERR : SD_INFO);
}

// A call answered, as the line to write: empty for a notification.
QByteArray ReplyLine(const TCallOutcome &outcome)
{
    return outcome.reply.isEmpty() ? QByteArray() : outcome.reply + '\n';
}

// Nanoseconds on a clock that never goes back, for what was idle the longest.
qint64 Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The other end of a connection, as the log lines and run records name it.
QString PeerText(const QHostAddress &address, quint16 port)
{
    return address.toString() + QLatin1Char(':') + QString::number(port);
}

std::pair<QHostAddress, quint16> PeerOf(qintptr descriptor)
{
    sockaddr_storage peer = {};
    socklen_t size = sizeof peer;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&peer), &size) != 0)
        return {};
    const QHostAddress address(reinterpret_cast<const sockaddr *>(&peer));
    const quint16 port = peer.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_port)
                                                    : ntohs(reinterpret_cast<const sockaddr_in *>(&peer)->sin_port);
    return {address, port};
}

} // namespace

// Connections open per client address, of every thread: the listening thread counts a
// client that connects itself as it accepts it, an I/O thread one behind a balancer once
// the balancer's header has named it. An empty address is counted nowhere.
class TAddressCount
{
public:
    explicit TAddressCount(int limit)
        : m_limit(limit)
    {
    }

    // False, counting nothing, when the address holds its share already.
    bool Take(const QString &address)
    {
        if (address.isEmpty())
            return true;
        const std::lock_guard lock(m_mutex);
        int &open = m_open[address];
        if (open >= m_limit) {
            if (open == 0)
                m_open.remove(address);
            return false;
        }
        ++open;
        return true;
    }

    void Release(const QString &address)
    {
        if (address.isEmpty())
            return;
        const std::lock_guard lock(m_mutex);
        const auto it = m_open.find(address);
        if (it != m_open.end() && --*it <= 0)
            m_open.erase(it);
    }

private:
    const int m_limit;
    std::mutex m_mutex;
    QHash<QString, int> m_open;
};

class TRpcConnection;
class TOpening;

// One thread with its own event loop and database connection that owns the
// connections handed to it: it alone reads and writes them, from the socket's creation
// to its end.
class TIoThread final : public QThread
{
public:
    TIoThread(const TServerSettings &settings, const std::optional<QSslConfiguration> &tls, TWorkerPool &pool,
              TWorkerPool &loginPool, TAddressCount &perAddress, std::function<void()> drained)
        : m_settings(settings)
        , m_tls(tls)
        , m_pool(pool)
        , m_loginPool(loginPool)
        , m_perAddress(perAddress)
        , m_drained(std::move(drained))
    {
        m_home.moveToThread(this);
    }

    ~TIoThread() override
    {
        quit();
        wait();
    }

    // Connections open or on their way here; read by the listening thread.
    int Connections() const { return m_connections; }
    int CallsInFlight() const { return m_calls; }
    // Connections that may be let go to make room: no call running, no reply unsent.
    int Idle() const { return m_connections - m_engaged; }

    // From the listening thread: the socket is made here, in this thread. `address` is
    // the client's as the per-address count knows it; a balancer's connection (`proxied`)
    // has none until its header names the client.
    void Adopt(qintptr descriptor, const QString &address, bool proxied)
    {
        ++m_connections;
        QMetaObject::invokeMethod(&m_home, [this, descriptor, address, proxied] { Open(descriptor, address, proxied); },
                                  Qt::QueuedConnection);
    }

    // From the listening thread when the server is full: the connection idle the longest
    // makes room for a new one.
    void EvictLongestIdle();

    // From the listening thread, after it stopped accepting: every connection closes once
    // its call ended and its replies went out; then `drained` runs, once.
    void Drain();

    // From the listening thread: connections opened from now on make their handshake
    // with `tls`.
    void SetTls(const QSslConfiguration &tls)
    {
        QMetaObject::invokeMethod(&m_home, [this, tls] { m_tls = tls; }, Qt::QueuedConnection);
    }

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
    void RunOnWorker(bool login, std::function<void(QObject *home)> answer)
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

protected:
    void run() override;

private:
    void Open(qintptr descriptor, const QString &address, bool proxied);
    // The connection's socket, made once nothing stands before it.
    void Connect(qintptr descriptor, const QString &address, const QString &peer, qint64 openedAt);
    void CheckDrained()
    {
        if (m_draining && m_live.isEmpty() && m_opening.isEmpty() && !m_reported) {
            m_reported = true;
            m_drained();
        }
    }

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

// A connection not served yet, whose descriptor has no socket yet, so that what the
// client sent waits in the kernel: a balancer's connection reading its PROXY header,
// or one whose TLS handshake waits for its turn. Both within the first-request time-out.
class TOpening final : public QObject
{
public:
    TOpening(TIoThread &thread, QObject *home, qintptr descriptor, const QString &address, bool proxied)
        : QObject(home)
        , m_thread(thread)
        , m_descriptor(descriptor)
        , m_address(address)
    {
        const auto [from, port] = PeerOf(descriptor);
        m_peer = PeerText(from, port);
        m_late.setSingleShot(true);
        connect(&m_late, &QTimer::timeout, this, [this] { Close(QStringLiteral("no request in time")); });
        m_late.start(thread.Settings().openTimeoutMs);
        if (proxied) {
            m_notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
            connect(m_notifier.get(), &QSocketNotifier::activated, this, &TOpening::ReadHeader);
        }
    }

    ~TOpening() override
    {
        m_notifier.reset();
        if (m_descriptor >= 0)
            ::close(int(m_descriptor));
        m_thread.Forget(this, m_address, m_handedOn);
    }

    // Whether it may still be let go: neither closed nor handed on.
    bool Waiting() const { return !m_done; }
    qint64 OpenedAt() const { return m_openedAt; }
    const QString &Address() const { return m_address; }
    const QString &Peer() const { return m_peer; }

    // The descriptor, for its socket to be made: this is done.
    qintptr HandOn()
    {
        m_handedOn = true;
        Finish();
        return std::exchange(m_descriptor, -1);
    }

    void Close(const QString &why)
    {
        if (m_done)
            return;
        if (!why.isEmpty())
            Log(QStringLiteral("%1 closed: %2").arg(m_peer, why));
        Finish();
        ::close(int(std::exchange(m_descriptor, -1)));
    }

private:
    // Gone on the event loop's next turn: this may run within the notifier's signal.
    void Finish()
    {
        m_done = true;
        m_late.stop();
        if (m_notifier)
            m_notifier->setEnabled(false);
        deleteLater();
    }

    // Reads no further than the header: what follows is the client's, for its socket.
    void ReadHeader()
    {
        while (!m_done) {
            const TProxyHeader header = ParseProxyHeader(m_header);
            if (header.state == TProxyHeader::TState::Invalid)
                return Close(QStringLiteral("a balancer's connection without a valid PROXY header: %1").arg(header.error));
            if (header.state != TProxyHeader::TState::Incomplete)
                return Named(header);
            const qsizetype had = m_header.size();
            m_header.resize(header.size);
            const ssize_t n = ::recv(int(m_descriptor), m_header.data() + had, size_t(header.size - had), MSG_DONTWAIT);
            m_header.resize(had + std::max<qsizetype>(0, n));
            if (n == 0)
                return Close(had ? QStringLiteral("the balancer closed within the PROXY header") : QString());
            if (n < 0 && errno != EINTR)
                return errno == EAGAIN || errno == EWOULDBLOCK ? void() : Close(QString());
        }
    }

    // The client's address stands for the connection from here on; the balancer's own
    // connections (LOCAL: its health checks) keep the balancer's and count for no client.
    void Named(const TProxyHeader &header)
    {
        m_notifier->setEnabled(false);
        m_header = QByteArray();
        if (header.state == TProxyHeader::TState::Proxied) {
            bool v4 = false;
            const quint32 ipv4 = header.address.toIPv4Address(&v4);
            const QHostAddress client = v4 ? QHostAddress(ipv4) : header.address;
            m_peer = PeerText(client, header.port);
            // Over its share: closed at once, as when it connects itself.
            if (!m_thread.PerAddress().Take(client.toString()))
                return Close(QString());
            m_address = client.toString();
        }
        m_thread.Serve(this);
    }

    TIoThread &m_thread;
    qintptr m_descriptor;
    QString m_address; // as counted per address; empty: counted for none
    QString m_peer;
    const qint64 m_openedAt = Now();
    QByteArray m_header;
    std::unique_ptr<QSocketNotifier> m_notifier; // while the header is read
    QTimer m_late;
    bool m_done = false;
    bool m_handedOn = false;
};

class TRpcConnection : public QObject
{
public:
    // `openedAt`: when the server took the connection, for what is left of the
    // first-request time-out.
    TRpcConnection(TIoThread &thread, QObject *home, QTcpSocket *socket, const QString &address, const QString &peer,
                   qint64 openedAt)
        : QObject(home)
        , m_thread(thread)
        , m_socket(socket)
        , m_tls(qobject_cast<QSslSocket *>(socket))
        , m_address(address)
        , m_peer(peer)
    {
        socket->setParent(this);
        // Qt reads no further from the kernel once this much waits unread, so a client
        // that sends faster than its calls are answered is held back by TCP itself.
        socket->setReadBufferSize(ReadBufferBytes);
        m_idle.setSingleShot(true);
        m_idle.setInterval(thread.Settings().idleTimeoutMs);
        m_request.setSingleShot(true);
        m_retry.setSingleShot(true);
        m_retry.setInterval(50);
        connect(socket, &QTcpSocket::readyRead, this, &TRpcConnection::Pump);
        connect(socket, &QTcpSocket::bytesWritten, this, &TRpcConnection::OnWritten);
        connect(socket, &QTcpSocket::disconnected, this, &TRpcConnection::OnDisconnected);
        if (m_tls) {
            // Encrypted output is written to the kernel after the plain text was taken.
            connect(m_tls, &QSslSocket::encryptedBytesWritten, this, &TRpcConnection::OnWritten);
            connect(m_tls, &QSslSocket::errorOccurred, this, &TRpcConnection::OnTlsError);
            connect(m_tls, &QSslSocket::encrypted, this, &TRpcConnection::EndHandshake);
        }
        connect(&m_idle, &QTimer::timeout, this, &TRpcConnection::OnIdle);
        connect(&m_request, &QTimer::timeout, this, &TRpcConnection::OnRequestLate);
        connect(&m_retry, &QTimer::timeout, this, &TRpcConnection::Pump);
        Touch();
        m_request.start(int(std::max<qint64>(0, thread.Settings().openTimeoutMs - (Now() - openedAt) / 1000000)));
    }

    ~TRpcConnection() override
    {
        longLineBytes -= m_charged;
        unsentBytes -= m_unsent;
        if (m_engaged)
            m_thread.Engaged(-1);
        EndHandshake();
        m_thread.Forget(this, m_address);
    }

    // Whether this connection may be let go to make room (no call running, no reply
    // unsent), and since when nothing was read or written.
    bool Idle() const { return !m_engaged && !m_gone; }
    qint64 IdleSince() const { return m_active; }

    void Evict()
    {
        Log(QStringLiteral("%1 closed: idle the longest, the server is full").arg(m_peer));
        Abort();
    }

    // The server's TLS handshake, one of those the thread makes at once until it ends.
    void StartEncryption(const QSslConfiguration &configuration)
    {
        m_handshaking = true;
        m_tls->setSslConfiguration(configuration);
        m_tls->startServerEncryption();
    }

    // Sends what is still queued, then closes; a peer that does not read is cut off by
    // the idle timer (shortened while the server stops).
    void CloseWhenFlushed()
    {
        m_closing = true;
        if (m_thread.Draining())
            m_idle.setInterval(std::min(m_idle.interval(), 5000));
        m_idle.start();
        if (m_busy)
            return;
        m_socket->disconnectFromHost();
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            OnDisconnected();
    }

private:
    void OnDisconnected()
    {
        if (m_gone)
            return;
        m_gone = true;
        EndHandshake();
        m_idle.stop();
        if (!m_busy)
            deleteLater();
    }

    // Reading goes on once the output that held it back is below the limit; not from
    // inside a Send, whose flush gets here at once.
    void EndHandshake()
    {
        if (std::exchange(m_handshaking, false))
            m_thread.HandshakeEnded();
    }

    void OnWritten()
    {
        CountUnsent();
        Touch();
        if (m_outputFull && Unsent() < MaxPendingOutput)
            Pump();
    }

    // A client that does not speak TLS, or refuses the certificate: Qt closes the
    // connection. One that never ends its handshake meets the open time-out.
    void OnTlsError(QAbstractSocket::SocketError error)
    {
        if (error == QAbstractSocket::SslHandshakeFailedError)
            Log(QStringLiteral("%1 closed: TLS handshake failed: %2").arg(m_peer, m_tls->errorString()));
    }

    void OnIdle()
    {
        if (m_busy) {
            m_idle.start();
            return;
        }
        Log(QStringLiteral("%1 closed: %2").arg(m_peer, m_closing ? QStringLiteral("reply not read") : QStringLiteral("idle")));
        Abort();
    }

    // No complete first request in time, or a request line begun and not ended in time:
    // a slot held by a client that sends nothing, or a byte now and then, is let go.
    void OnRequestLate()
    {
        if (m_busy || m_gone)
            return;
        Log(QStringLiteral("%1 closed: %2").arg(m_peer, m_proven ? QStringLiteral("request not complete in time")
                                                               : QStringLiteral("no request in time")));
        Abort();
    }

    void Abort()
    {
        m_socket->abort();
        OnDisconnected();
    }

    // Takes the next complete line, if any and if the connection may take a call now.
    // Reads no more than one line's worth ahead: with the socket's bounded buffer, what
    // a connection holds of its input stays below two lines whatever the client sends.
    void Pump()
    {
        if (m_busy || m_closing || m_gone)
            return;
        const qint64 unsent = Unsent();
        m_outputFull = unsent >= MaxPendingOutput;
        if (m_outputFull)
            return;
        // Over the server's budget only a connection whose replies have all gone out
        // takes a call: clients that read theirs are served, those that do not wait.
        // Taken up again once the replies of others, maybe on other threads, have gone
        // out: no signal of this socket's would say when.
        if (unsent > 0 && unsentBytes >= m_thread.Settings().maxOutputBytes) {
            m_retry.start();
            return;
        }
        // The longest line, its \r and its \n.
        const qsizetype limit = qsizetype(m_thread.Settings().maxLineBytes) + 2;
        for (;;) {
            qsizetype end = m_buffer.indexOf('\n');
            while (end < 0 && m_buffer.size() < limit && m_socket->bytesAvailable() > 0) {
                if (m_buffer.size() >= FreeLineBytes && longLineBytes >= LongLineBudget(m_thread.Settings().maxLineBytes)) {
                    // Read on when other long lines have made room (or the line
                    // time-out ends this one).
                    m_retry.start();
                    break;
                }
                const qsizetype from = m_buffer.size();
                // No more than is there: read(n) allocates n bytes, which the array
                // then keeps whatever it holds.
                m_buffer += m_socket->read(std::min<qint64>(limit - from, m_socket->bytesAvailable()));
                Charge();
                end = m_buffer.indexOf('\n', from);
                Touch();
            }
            if (end < 0)
                break;
            QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            // A long line's room is let go with it, not kept by the connection for good.
            if (m_buffer.capacity() > FreeLineBytes && m_buffer.size() <= FreeLineBytes)
                m_buffer.squeeze();
            Charge();
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.size() > m_thread.Settings().maxLineBytes)
                return TooLong();
            m_proven = true;
            m_request.stop();
            if (line.trimmed().isEmpty())
                continue;
            if (IsLongCall(line))
                return HandToWorker(line);
            Answer(line);
            // One call per turn of the event loop, so that a client with many calls sent
            // at once does not hold up this thread's other connections.
            if (m_buffer.contains('\n') || m_socket->bytesAvailable() > 0)
                QMetaObject::invokeMethod(this, &TRpcConnection::Pump, Qt::QueuedConnection);
            return;
        }
        if (m_buffer.size() >= limit)
            return TooLong();
        // A line begun has the request time-out to be complete.
        if (m_proven && !m_buffer.isEmpty() && !m_request.isActive())
            m_request.start(m_thread.Settings().lineTimeoutMs);
    }

    // A short call, answered here: no other thread to wake on the way there or back.
    void Answer(const QByteArray &line)
    {
        const TServerSettings &settings = m_thread.Settings();
        m_thread.CallStarted();
        QElapsedTimer timer;
        timer.start();
        const TCallOutcome outcome = HandleRequest(line, m_peer, settings.database, settings.callTimeoutMs,
                                                   {settings.requireLogin, settings.loginMinutes});
        const qint64 ns = timer.nsecsElapsed();
        Send(ReplyLine(outcome));
        m_thread.CallEnded();
        // Logged once the reply is on its way.
        LogCall(m_peer, outcome, ns);
        Touch();
    }

    void HandToWorker(const QByteArray &line)
    {
        m_busy = true;
        CountEngaged();
        m_thread.CallStarted();
        const QPointer<TRpcConnection> self(this);
        const QString peer = m_peer;
        const TDatabaseUrl database = m_thread.Settings().database;
        const int callTimeoutMs = m_thread.Settings().callTimeoutMs;
        const TLoginSettings login{m_thread.Settings().requireLogin, m_thread.Settings().loginMinutes};
        m_thread.RunOnWorker(ChecksPassword(line), [self, peer, line, database, callTimeoutMs, login](QObject *home) {
            QElapsedTimer timer;
            timer.start();
            // Posted the way the reply is, and before it: it cannot go out after it.
            auto notify = [self, home](const QByteArray &note) {
                QMetaObject::invokeMethod(home, [self, note = note + '\n'] {
                    if (self && !self->m_gone)
                        self->Send(note);
                }, Qt::QueuedConnection);
            };
            const TCallOutcome outcome = HandleRequest(line, peer, database, callTimeoutMs, login, notify);
            const qint64 ns = timer.nsecsElapsed();
            // Written by the connection's own thread; gone with the connection if the
            // server ended it meanwhile.
            QMetaObject::invokeMethod(home, [self, reply = ReplyLine(outcome)] {
                if (self)
                    self->Finished(reply);
            }, Qt::QueuedConnection);
            // Logged here: a slow log holds up this worker only, not the reply.
            LogCall(peer, outcome, ns);
        });
    }

    void Finished(const QByteArray &reply)
    {
        m_busy = false;
        CountEngaged();
        m_thread.CallEnded();
        if (m_gone) {
            deleteLater();
            return;
        }
        Send(reply);
        Touch();
        if (m_thread.Draining() || m_closing)
            CloseWhenFlushed();
        else
            Pump();
    }

    // What of the line being read counts against the budget of long lines.
    void Charge()
    {
        const qint64 over = std::max<qint64>(0, m_buffer.size() - FreeLineBytes);
        longLineBytes += over - m_charged;
        m_charged = over;
    }

    // Out at once rather than on the event loop's next turn; what the socket does not
    // take now goes when it can. With nothing queued, a plain connection's reply goes
    // to the kernel straight: through QTcpSocket every reply adds its write notifier to
    // the event loop and takes it off again, two wake-ups of this thread a call.
    void Send(const QByteArray &bytes)
    {
        if (bytes.isEmpty())
            return;
        qsizetype sent = 0;
        if (!m_tls && m_socket->bytesToWrite() == 0) {
            const ssize_t n = ::send(int(m_socket->socketDescriptor()), bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            sent = n > 0 ? qsizetype(n) : 0;
        }
        if (sent == bytes.size())
            return;
        m_socket->write(bytes.constData() + sent, bytes.size() - sent);
        m_socket->flush();
        CountUnsent();
    }

    // Written and not yet taken by the kernel: with TLS, what waits to be encrypted and
    // what was encrypted.
    qint64 Unsent() const { return m_socket->bytesToWrite() + (m_tls ? m_tls->encryptedBytesToWrite() : 0); }

    // What of the server-wide budget of unsent replies this connection holds.
    void CountUnsent()
    {
        const qint64 now = Unsent();
        unsentBytes += now - m_unsent;
        m_unsent = now;
        CountEngaged();
    }

    // Whether the thread counts this connection among those with a call or a reply
    // unsent, which are never let go to make room.
    void CountEngaged()
    {
        const bool engaged = m_busy || m_unsent > 0;
        if (engaged != m_engaged)
            m_thread.Engaged(engaged ? 1 : -1);
        m_engaged = engaged;
    }

    void Touch()
    {
        m_idle.start();
        m_active = Now();
    }

    void TooLong()
    {
        const int limit = m_thread.Settings().maxLineBytes;
        Log(QStringLiteral("%1 closed: line over %2 bytes").arg(m_peer).arg(limit), SD_WARNING);
        m_buffer.clear();
        Charge();
        Send(ErrorReply(RpcCode::InvalidRequest, QStringLiteral("Linha maior que o limite de %1 bytes.").arg(limit)) + '\n');
        CloseWhenFlushed();
    }

    TIoThread &m_thread;
    QTcpSocket *m_socket;
    QSslSocket *const m_tls; // the same socket when the connection is TLS
    const QString m_address; // the client's, as the per-address count knows it
    QString m_peer;
    QByteArray m_buffer;
    QTimer m_idle;
    QTimer m_request; // the first request's time-out, then that of a line begun
    QTimer m_retry;   // reading waits for a budget shared with other connections
    qint64 m_active = 0;       // when something was last read or written
    qint64 m_charged = 0;      // of the budget of long lines
    qint64 m_unsent = 0;       // of the budget of unsent replies
    bool m_proven = false;     // a complete request came
    bool m_busy = false;       // a worker runs this connection's call
    bool m_engaged = false;    // counted by the thread: m_busy or replies unsent
    bool m_handshaking = false; // counted among the thread's TLS handshakes in progress
    bool m_outputFull = false; // reading waits for the unsent output to go down
    bool m_closing = false;    // no further calls: the connection closes once flushed
    bool m_gone = false;       // the socket is closed
};

void TIoThread::run()
{
    exec();
    // The server is going away: nothing more to report, and replies still to come from
    // the workers find their connection gone.
    m_reported = true;
    m_handshakeTurns.clear();
    const QSet<TOpening *> opening = m_opening;
    qDeleteAll(opening);
    const QSet<TRpcConnection *> live = m_live;
    qDeleteAll(live);
    // While Qt's data for this thread still exists, unlike when a thread_local goes.
    CloseWorkerDatabase();
}

void TIoThread::Open(qintptr descriptor, const QString &address, bool proxied)
{
    if (proxied || (m_tls && (m_handshakes >= m_settings.maxHandshakes || !m_handshakeTurns.empty()))) {
        auto *opening = new TOpening(*this, &m_home, descriptor, address, proxied);
        m_opening.insert(opening);
        if (!proxied)
            Serve(opening);
        return;
    }
    const auto [from, port] = PeerOf(descriptor);
    Connect(descriptor, address, PeerText(from, port), Now());
}

void TIoThread::Serve(TOpening *opening)
{
    if (m_tls && (m_handshakes >= m_settings.maxHandshakes || !m_handshakeTurns.empty())) {
        m_handshakeTurns.push_back(opening);
        return;
    }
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
        while (!m_handshakeTurns.empty() && m_handshakes < m_settings.maxHandshakes) {
            TOpening *next = m_handshakeTurns.front();
            m_handshakeTurns.pop_front();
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
    CheckDrained();
}

void TIoThread::Forget(TOpening *opening, const QString &address, bool handedOn)
{
    m_opening.remove(opening);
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
        if (oldest && (!longest || oldest->OpenedAt() <= longest->IdleSince()))
            oldest->Close(QStringLiteral("idle the longest, the server is full"));
        else if (longest)
            longest->Evict();
    }, Qt::QueuedConnection);
}

void TIoThread::Drain()
{
    QMetaObject::invokeMethod(&m_home, [this] {
        m_draining = true;
        m_handshakeTurns.clear();
        const QSet<TOpening *> opening = m_opening;
        for (TOpening *waiting : opening)
            waiting->Close(QString());
        const QSet<TRpcConnection *> live = m_live;
        for (TRpcConnection *connection : live)
            connection->CloseWhenFlushed();
        CheckDrained();
    }, Qt::QueuedConnection);
}

// Hands each accepted descriptor on, without making a socket in this thread.
class TRpcServer::TListener : public QTcpServer
{
public:
    explicit TListener(TRpcServer &server)
        : m_server(server)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override { m_server.Accept(descriptor); }

private:
    TRpcServer &m_server;
};

TRpcServer::TRpcServer(const TServerSettings &settings, const std::optional<QSslConfiguration> &tls, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    // Each worker closes its own connection before its thread ends: by the time a
    // thread_local is destroyed, Qt's data for the thread may be gone already.
    , m_pool(std::make_unique<TWorkerPool>(settings.workers, CloseWorkerDatabase))
    , m_loginPool(std::make_unique<TWorkerPool>(settings.loginWorkers, CloseWorkerDatabase))
    , m_perAddress(std::make_unique<TAddressCount>(settings.maxPerAddress))
    , m_listener(std::make_unique<TListener>(*this))
    , m_spare(::open("/dev/null", O_RDONLY | O_CLOEXEC))
{
    TMetrics::Instance().SetWorkers(settings.workers);
    TMetrics::Instance().SetLoginWorkers(settings.loginWorkers);
    connect(m_listener.get(), &QTcpServer::acceptError, this, &TRpcServer::OnAcceptError);
    const int threads = std::max(1, settings.ioThreads);
    for (int i = 0; i < threads; ++i) {
        m_ioThreads.push_back(std::make_unique<TIoThread>(
            m_settings, tls, *m_pool, *m_loginPool, *m_perAddress,
            [this, threads] {
                QMetaObject::invokeMethod(this, [this, threads] {
                    if (++m_drainedThreads == threads)
                        Q_EMIT Drained();
                }, Qt::QueuedConnection);
            }));
        m_ioThreads.back()->start();
    }
}

TRpcServer::~TRpcServer()
{
    // The I/O threads end first, so that none hands the pool a call while it stops; the
    // calls still running and queued then end, their replies going nowhere.
    for (const std::unique_ptr<TIoThread> &thread : m_ioThreads)
        thread->quit();
    for (const std::unique_ptr<TIoThread> &thread : m_ioThreads)
        thread->wait();
    m_pool.reset();
    m_loginPool.reset();
    if (m_spare >= 0)
        ::close(m_spare);
}

bool TRpcServer::Listen(QString *error)
{
    if (m_listener->listen(m_settings.address, m_settings.port))
        return true;
    *error = QStringLiteral("Cannot listen on %1:%2: %3")
                 .arg(m_settings.address.toString())
                 .arg(m_settings.port)
                 .arg(m_listener->errorString());
    return false;
}

quint16 TRpcServer::Port() const
{
    return m_listener->serverPort();
}

// One address may hold only its share of the slots. When all are taken, the connection
// idle the longest makes room, whatever it did before, unless every one has a call
// running or a reply unsent: a client that asks at once is served while a flood of idle
// sockets only churns among itself, and cannot take a client's slot mid-call. A
// balancer's connection counts for its client once its header has named the client.
void TRpcServer::Accept(qintptr descriptor)
{
    const QHostAddress peer = PeerOf(descriptor).first;
    const bool proxied = InSubnets(m_settings.proxyFrom, peer);
    const QString address = proxied ? QString() : peer.toString();
    int open = 0;
    TIoThread *least = nullptr, *mostIdle = nullptr;
    for (const std::unique_ptr<TIoThread> &thread : m_ioThreads) {
        open += thread->Connections();
        if (!least || thread->Connections() < least->Connections())
            least = thread.get();
        if (!mostIdle || thread->Idle() > mostIdle->Idle())
            mostIdle = thread.get();
    }
    const bool full = open >= m_settings.maxConnections;
    if ((full && mostIdle->Idle() <= 0) || !m_perAddress->Take(address)) {
        ::close(int(descriptor));
        return;
    }
    if (full)
        mostIdle->EvictLongestIdle();
    least->Adopt(descriptor, address, proxied);
}

// Qt stops accepting when accept fails other than for a moment (out of descriptors, of
// memory): the clients waiting are let in on the spare descriptor one by one and closed
// at once rather than left hanging, and accepting resumes shortly after.
void TRpcServer::OnAcceptError()
{
    if (m_spare >= 0)
        ::close(m_spare);
    int refused = 0;
    for (; refused < 10000; ++refused) {
        const int descriptor = ::accept4(int(m_listener->socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor < 0)
            break;
        ::close(descriptor);
    }
    m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    Log(QStringLiteral("out of descriptors or memory at accept: %1 client(s) closed, accepting again in 100 ms").arg(refused));
    QTimer::singleShot(100, this, [this] {
        if (!m_draining)
            m_listener->resumeAccepting();
    });
}

void TRpcServer::SetTlsConfiguration(const QSslConfiguration &tls)
{
    for (const std::unique_ptr<TIoThread> &thread : m_ioThreads)
        thread->SetTls(tls);
}

void TRpcServer::Drain()
{
    if (m_draining)
        return;
    m_draining = true;
    m_listener->close();
    int calls = 0;
    for (const std::unique_ptr<TIoThread> &thread : m_ioThreads)
        calls += thread->CallsInFlight();
    Log(QStringLiteral("stopping: %1 call(s) in flight").arg(calls), SD_NOTICE);
    for (const std::unique_ptr<TIoThread> &thread : m_ioThreads)
        thread->Drain();
}

namespace {

// What of TLS and login is not on, for the listen policy's messages.
QString Missing(const TServerSettings &settings)
{
    QStringList missing;
    if (settings.tlsCertificate.isEmpty())
        missing << QStringLiteral("TLS (--tls-certificate and --tls-key)");
    if (!settings.requireLogin)
        missing << QStringLiteral("required login (--require-login on)");
    return missing.join(QLatin1String(" and "));
}

} // namespace

QString ListenRefusal(const TServerSettings &settings)
{
    if (settings.address.isLoopback() || settings.insecure || Missing(settings).isEmpty())
        return QString();
    return QStringLiteral("will not listen on %1, beyond loopback, without %2; set them, or --insecure on to serve so anyway")
        .arg(settings.address.toString(), Missing(settings));
}

QString ListenWarning(const TServerSettings &settings)
{
    if (settings.address.isLoopback() || !settings.insecure || Missing(settings).isEmpty())
        return QString();
    return QStringLiteral("warning: listening on %1, beyond loopback, without %2 (--insecure on): "
                          "anyone who reaches it may read or make the calls")
        .arg(settings.address.toString(), Missing(settings));
}

namespace {

std::optional<QByteArray> ReadPem(const QString &path, const char *what, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the TLS %1 file %2: %3").arg(QLatin1String(what), path, file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}

// Why a certificate of the chain in `file` is no good today (expired, not yet valid),
// empty when each one is.
QString OutOfDate(const QList<QSslCertificate> &chain, const QString &file)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QSslCertificate &certificate : chain) {
        const QString name = certificate.subjectDisplayName();
        if (certificate.expiryDate() < now)
            return QStringLiteral("the TLS certificate \"%1\" in %2 expired on %3")
                .arg(name, file, certificate.expiryDate().toUTC().toString(Qt::ISODate));
        if (certificate.effectiveDate() > now)
            return QStringLiteral("the TLS certificate \"%1\" in %2 is not valid before %3")
                .arg(name, file, certificate.effectiveDate().toUTC().toString(Qt::ISODate));
    }
    return QString();
}

} // namespace

std::optional<QSslConfiguration> LoadTlsConfiguration(const QString &certificate, const QString &key, bool outdated, QString *error,
                                                      QString *warning)
{
    if (!QSslSocket::supportsSsl()) {
        *error = QStringLiteral("TLS is not available: Qt found no TLS library (%1)").arg(QSslSocket::sslLibraryBuildVersionString());
        return std::nullopt;
    }
    const std::optional<QByteArray> chainPem = ReadPem(certificate, "certificate", error);
    if (!chainPem)
        return std::nullopt;
    const QList<QSslCertificate> chain = QSslCertificate::fromData(*chainPem, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("the TLS certificate file %1 holds no PEM certificate").arg(certificate);
        return std::nullopt;
    }
    // TLS clients refuse such a chain: every handshake would fail, the start did not.
    if (const QString why = OutOfDate(chain, certificate); !why.isEmpty()) {
        if (!outdated) {
            *error = why + QStringLiteral("; TLS clients refuse it: renew it, or --tls-outdated on to serve it so anyway");
            return std::nullopt;
        }
        *warning = QStringLiteral("warning: ") + why + QStringLiteral("; TLS clients refuse it (--tls-outdated on)");
    }
    const std::optional<QByteArray> keyPem = ReadPem(key, "key", error);
    if (!keyPem)
        return std::nullopt;
    QSslKey privateKey;
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        privateKey = QSslKey(*keyPem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!privateKey.isNull())
            break;
    }
    if (privateKey.isNull()) {
        *error = QStringLiteral("the TLS key file %1 holds no unencrypted PEM private key (RSA, EC or DSA)").arg(key);
        return std::nullopt;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(privateKey);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    // The TLS library checks that the key is the certificate's as a server handshake
    // begins: begun here on a socket pair, so that a wrong pair stops the start and not
    // every client's handshake.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = QStringLiteral("cannot create a socket pair to check the TLS key");
        return std::nullopt;
    }
    QString refused;
    {
        QSslSocket probe;
        QObject::connect(&probe, &QSslSocket::errorOccurred, &probe, [&] {
            if (refused.isEmpty())
                refused = probe.errorString();
        });
        probe.setSslConfiguration(tls);
        if (probe.setSocketDescriptor(pair[0]))
            probe.startServerEncryption();
        else
            ::close(pair[0]);
    }
    ::close(pair[1]);
    if (!refused.isEmpty()) {
        *error = QStringLiteral("TLS cannot start with the certificate %1 and the key %2 (is the key the certificate's?): %3")
                     .arg(certificate, key, refused);
        return std::nullopt;
    }
    return tls;
}
