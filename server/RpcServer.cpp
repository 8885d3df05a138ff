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
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <atomic>
#include <functional>
#include <fcntl.h>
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

} // namespace

class TRpcConnection;

// One thread with its own event loop and database connection that owns the
// connections handed to it: it alone reads and writes them, from the socket's creation
// to its end.
class TIoThread final : public QThread
{
public:
    TIoThread(const TServerSettings &settings, const std::optional<QSslConfiguration> &tls, TWorkerPool &pool,
              TWorkerPool &loginPool, std::function<void()> drained, std::function<void(const QString &)> released)
        : m_settings(settings)
        , m_tls(tls)
        , m_pool(pool)
        , m_loginPool(loginPool)
        , m_drained(std::move(drained))
        , m_released(std::move(released))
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
    // Connections that have sent no complete request yet.
    int Unproven() const { return m_unproven; }

    // From the listening thread: the socket is made here, in this thread. `address` is
    // the client's, handed back to `released` when the connection ends.
    void Adopt(qintptr descriptor, const QString &address)
    {
        ++m_connections;
        ++m_unproven;
        QMetaObject::invokeMethod(&m_home, [this, descriptor, address] { Open(descriptor, address); }, Qt::QueuedConnection);
    }

    // From the listening thread when the server is full: the connection open longest
    // without a request makes room for a new one.
    void EvictOldestUnproven();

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
    void Proven() { --m_unproven; }
    void Forget(TRpcConnection *connection, const QString &address);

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
    void Open(qintptr descriptor, const QString &address);
    void CheckDrained()
    {
        if (m_draining && m_live.isEmpty() && !m_reported) {
            m_reported = true;
            m_drained();
        }
    }

    const TServerSettings m_settings;
    std::optional<QSslConfiguration> m_tls;
    TWorkerPool &m_pool;
    TWorkerPool &m_loginPool;
    const std::function<void()> m_drained;
    const std::function<void(const QString &)> m_released;
    // Lives in this thread: the connections' parent, and what other threads post to.
    QObject m_home;
    QSet<TRpcConnection *> m_live;
    std::atomic<int> m_connections{0};
    std::atomic<int> m_calls{0};
    std::atomic<int> m_unproven{0};
    bool m_draining = false;
    bool m_reported = false;
};

class TRpcConnection : public QObject
{
public:
    TRpcConnection(TIoThread &thread, QObject *home, QTcpSocket *socket, const QString &address)
        : QObject(home)
        , m_thread(thread)
        , m_socket(socket)
        , m_tls(qobject_cast<QSslSocket *>(socket))
        , m_address(address)
        , m_peer(socket->peerAddress().toString() + QLatin1Char(':') + QString::number(socket->peerPort()))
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
        }
        connect(&m_idle, &QTimer::timeout, this, &TRpcConnection::OnIdle);
        connect(&m_request, &QTimer::timeout, this, &TRpcConnection::OnRequestLate);
        connect(&m_retry, &QTimer::timeout, this, &TRpcConnection::Pump);
        m_idle.start();
        m_request.start(thread.Settings().openTimeoutMs);
    }

    ~TRpcConnection() override
    {
        longLineBytes -= m_charged;
        unsentBytes -= m_unsent;
        if (!m_proven)
            m_thread.Proven();
        m_thread.Forget(this, m_address);
    }

    // Whether this connection has yet to send its first complete request, and since when
    // it is open (for the choice of the one to let go when the server is full).
    bool Unproven() const { return !m_proven && !m_busy && !m_gone; }
    qint64 OpenedAt() const { return m_openedAt; }

    void Evict()
    {
        Log(QStringLiteral("%1 closed: no request yet, the server is full").arg(m_peer));
        Abort();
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
        m_idle.stop();
        if (!m_busy)
            deleteLater();
    }

    // Reading goes on once the output that held it back is below the limit; not from
    // inside a Send, whose flush gets here at once.
    void OnWritten()
    {
        CountUnsent();
        m_idle.start();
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
                m_idle.start();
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
            if (!m_proven) {
                m_proven = true;
                m_thread.Proven();
            }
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
        m_idle.start();
    }

    void HandToWorker(const QByteArray &line)
    {
        m_busy = true;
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
        m_thread.CallEnded();
        if (m_gone) {
            deleteLater();
            return;
        }
        Send(reply);
        m_idle.start();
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
    const qint64 m_openedAt = QDateTime::currentMSecsSinceEpoch();
    qint64 m_charged = 0;      // of the budget of long lines
    qint64 m_unsent = 0;       // of the budget of unsent replies
    bool m_proven = false;     // a complete request came
    bool m_busy = false;       // a worker runs this connection's call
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
    const QSet<TRpcConnection *> live = m_live;
    qDeleteAll(live);
    // While Qt's data for this thread still exists, unlike when a thread_local goes.
    CloseWorkerDatabase();
}

void TIoThread::Open(qintptr descriptor, const QString &address)
{
    QTcpSocket *socket = m_tls ? new QSslSocket : new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        // The peer left before the socket was set up.
        ::close(int(descriptor));
        delete socket;
        --m_connections;
        --m_unproven;
        m_released(address);
        return;
    }
    // Replies go out at once, not held back for the acknowledgement of the last one.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_live.insert(new TRpcConnection(*this, &m_home, socket, address));
    TMetrics::Instance().ConnectionOpened();
    // Once the connection listens to the socket's errors: a handshake may fail at once.
    if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
        tls->setSslConfiguration(*m_tls);
        tls->startServerEncryption();
    }
}

void TIoThread::Forget(TRpcConnection *connection, const QString &address)
{
    m_live.remove(connection);
    --m_connections;
    TMetrics::Instance().ConnectionClosed();
    m_released(address);
    CheckDrained();
}

void TIoThread::EvictOldestUnproven()
{
    QMetaObject::invokeMethod(&m_home, [this] {
        TRpcConnection *oldest = nullptr;
        for (TRpcConnection *connection : std::as_const(m_live)) {
            if (connection->Unproven() && (!oldest || connection->OpenedAt() < oldest->OpenedAt()))
                oldest = connection;
        }
        if (oldest)
            oldest->Evict();
    }, Qt::QueuedConnection);
}

void TIoThread::Drain()
{
    QMetaObject::invokeMethod(&m_home, [this] {
        m_draining = true;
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
    , m_listener(std::make_unique<TListener>(*this))
    , m_spare(::open("/dev/null", O_RDONLY | O_CLOEXEC))
{
    TMetrics::Instance().SetWorkers(settings.workers);
    TMetrics::Instance().SetLoginWorkers(settings.loginWorkers);
    connect(m_listener.get(), &QTcpServer::acceptError, this, &TRpcServer::OnAcceptError);
    const int threads = std::max(1, settings.ioThreads);
    for (int i = 0; i < threads; ++i) {
        m_ioThreads.push_back(std::make_unique<TIoThread>(
            m_settings, tls, *m_pool, *m_loginPool,
            [this, threads] {
                QMetaObject::invokeMethod(this, [this, threads] {
                    if (++m_drainedThreads == threads)
                        Q_EMIT Drained();
                }, Qt::QueuedConnection);
            },
            [this](const QString &address) {
                QMetaObject::invokeMethod(this, [this, address] { Released(address); }, Qt::QueuedConnection);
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

namespace {

QString PeerAddress(qintptr descriptor)
{
    sockaddr_storage peer = {};
    socklen_t size = sizeof peer;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&peer), &size) != 0)
        return QString();
    return QHostAddress(reinterpret_cast<const sockaddr *>(&peer)).toString();
}

} // namespace

// One address may hold only its share of the slots. When all are taken, the connection
// open longest without a complete request makes room: a client that asks at once is
// served while a flood of idle sockets is held, and those go after the first-request
// time-out anyway.
void TRpcServer::Accept(qintptr descriptor)
{
    const QString address = PeerAddress(descriptor);
    int &fromAddress = m_perAddress[address];
    int open = 0;
    TIoThread *least = nullptr, *mostUnproven = nullptr;
    for (const std::unique_ptr<TIoThread> &thread : m_ioThreads) {
        open += thread->Connections();
        if (!least || thread->Connections() < least->Connections())
            least = thread.get();
        if (!mostUnproven || thread->Unproven() > mostUnproven->Unproven())
            mostUnproven = thread.get();
    }
    const bool full = open >= m_settings.maxConnections;
    if (fromAddress >= m_settings.maxPerAddress || (full && mostUnproven->Unproven() == 0)) {
        if (fromAddress == 0)
            m_perAddress.remove(address);
        ::close(int(descriptor));
        return;
    }
    if (full)
        mostUnproven->EvictOldestUnproven();
    ++fromAddress;
    least->Adopt(descriptor, address);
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

void TRpcServer::Released(const QString &address)
{
    const auto it = m_perAddress.find(address);
    if (it != m_perAddress.end() && --*it <= 0)
        m_perAddress.erase(it);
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
