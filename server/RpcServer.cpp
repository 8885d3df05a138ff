#include "server/RpcServer.h"

#include "server/Dispatcher.h"
#include "server/WorkerPool.h"
#include "server/RpcError.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Above this much unsent output a connection reads no further calls.
constexpr qint64 MaxPendingOutput = 1 << 20;

void Log(const QString &line)
{
    // The local time as Qt::ISODateWithMs writes it, from the C library: QDateTime looks
    // the zone up again for every line.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    std::fprintf(stderr, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld %s\n", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                 local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000, line.toUtf8().constData());
    std::fflush(stderr);
}

} // namespace

class TRpcConnection : public QObject
{
public:
    TRpcConnection(TRpcServer *server, QTcpSocket *socket)
        : QObject(server)
        , m_server(server)
        , m_socket(socket)
        , m_peer(socket->peerAddress().toString() + QLatin1Char(':') + QString::number(socket->peerPort()))
    {
        socket->setParent(this);
        m_idle.setSingleShot(true);
        m_idle.setInterval(server->m_settings.idleTimeoutMs);
        connect(socket, &QTcpSocket::readyRead, this, &TRpcConnection::Pump);
        connect(socket, &QTcpSocket::bytesWritten, this, &TRpcConnection::OnWritten);
        connect(socket, &QTcpSocket::disconnected, this, &TRpcConnection::OnDisconnected);
        connect(&m_idle, &QTimer::timeout, this, &TRpcConnection::OnIdle);
        m_idle.start();
    }

    const QString &Peer() const { return m_peer; }

    // A descriptor of the socket the worker may send the reply on itself, or -1 when other
    // output is still queued ahead of it. A copy, so that it stays this socket's even if
    // the connection closes meanwhile.
    int ReplyDescriptor() const
    {
        return m_socket->bytesToWrite() == 0 ? ::dup(int(m_socket->socketDescriptor())) : -1;
    }

    // `unsent`: what of the reply line the worker could not send itself.
    void Finished(const QByteArray &unsent)
    {
        m_busy = false;
        if (m_gone) {
            deleteLater();
            return;
        }
        if (!unsent.isEmpty())
            m_socket->write(unsent);
        m_idle.start();
        if (m_server->m_draining || m_closing)
            CloseWhenFlushed();
        else
            Pump();
    }

    // Sends what is still queued, then closes; a peer that does not read is cut off by
    // the idle timer (shortened while the server stops).
    void CloseWhenFlushed()
    {
        m_closing = true;
        if (m_server->m_draining)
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

    void OnWritten()
    {
        m_idle.start();
        if (m_socket->bytesToWrite() < MaxPendingOutput)
            Pump();
    }

    void OnIdle()
    {
        if (m_busy) {
            m_idle.start();
            return;
        }
        Log(QStringLiteral("%1 closed: %2").arg(m_peer, m_closing ? QStringLiteral("reply not read") : QStringLiteral("idle")));
        m_socket->abort();
        OnDisconnected();
    }

    // Takes the next complete line, if any and if the connection may take a call now.
    void Pump()
    {
        if (m_busy || m_closing || m_gone || m_socket->bytesToWrite() >= MaxPendingOutput)
            return;
        m_buffer += m_socket->readAll();
        for (;;) {
            const qsizetype end = m_buffer.indexOf('\n');
            if (end < 0)
                break;
            QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.size() > m_server->m_settings.maxLineBytes)
                return TooLong();
            if (line.trimmed().isEmpty())
                continue;
            m_busy = true;
            m_server->Submit(this, line);
            return;
        }
        if (m_buffer.size() > m_server->m_settings.maxLineBytes)
            TooLong();
    }

    void TooLong()
    {
        Log(QStringLiteral("%1 closed: line over %2 bytes").arg(m_peer).arg(m_server->m_settings.maxLineBytes));
        m_buffer.clear();
        m_socket->write(ErrorReply(RpcCode::InvalidRequest,
                                   QStringLiteral("Linha maior que o limite de %1 bytes.").arg(m_server->m_settings.maxLineBytes))
                        + '\n');
        CloseWhenFlushed();
    }

    TRpcServer *m_server;
    QTcpSocket *m_socket;
    QString m_peer;
    QByteArray m_buffer;
    QTimer m_idle;
    bool m_busy = false;
    bool m_closing = false; // no further calls: the connection closes once flushed
    bool m_gone = false;    // the socket is closed
};

TRpcServer::TRpcServer(const TServerSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    // Each worker closes its own connection before its thread ends: by the time a
    // thread_local is destroyed, Qt's data for the thread may be gone already.
    , m_pool(std::make_unique<TWorkerPool>(settings.workers, CloseWorkerDatabase))
{
    connect(&m_server, &QTcpServer::newConnection, this, &TRpcServer::OnNewConnection);
}

TRpcServer::~TRpcServer()
{
    m_pool.reset(); // the calls still running and queued end first
    m_drained = true;
    const QSet<TRpcConnection *> live = m_live;
    qDeleteAll(live);
}

bool TRpcServer::Listen(QString *error)
{
    if (m_server.listen(m_settings.address, m_settings.port))
        return true;
    *error = QStringLiteral("Cannot listen on %1:%2: %3")
                 .arg(m_settings.address.toString())
                 .arg(m_settings.port)
                 .arg(m_server.errorString());
    return false;
}

void TRpcServer::OnNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (m_draining || m_live.size() >= m_settings.maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Replies go out at once, not held back for the acknowledgement of the last one.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto *connection = new TRpcConnection(this, socket);
        m_live.insert(connection);
        connect(connection, &QObject::destroyed, this, [this, connection] {
            m_live.remove(connection);
            CheckDrained();
        });
    }
}

void TRpcServer::Submit(TRpcConnection *connection, const QByteArray &line)
{
    ++m_inFlight;
    const QPointer<TRpcConnection> target(connection);
    const QString peer = connection->Peer();
    const TDatabaseUrl database = m_settings.database;
    const int callTimeoutMs = m_settings.callTimeoutMs;
    const int descriptor = connection->ReplyDescriptor();
    m_pool->Start([this, target, peer, line, database, callTimeoutMs, descriptor] {
        QElapsedTimer timer;
        timer.start();
        const TCallOutcome outcome = HandleRequest(line, peer, database, callTimeoutMs);
        const qint64 ms = timer.elapsed();
        QByteArray unsent = outcome.reply.isEmpty() ? QByteArray() : outcome.reply + '\n';
        // Sent from here, the reply leaves without waiting for the event loop to wake; what
        // the socket does not take at once (a reader behind) the event loop writes.
        if (descriptor >= 0) {
            // On any failure the event loop writes it all, and finds out what is wrong.
            const ssize_t sent = unsent.isEmpty() ? 0 : ::send(descriptor, unsent.constData(), size_t(unsent.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0)
                unsent.remove(0, sent);
            ::close(descriptor);
        }
        QMetaObject::invokeMethod(this, [this, target, unsent] {
            --m_inFlight;
            if (target)
                target->Finished(unsent);
            CheckDrained();
        }, Qt::QueuedConnection);
        // Logged here, once the reply is on its way: a slow log holds up this worker only,
        // not the reply nor the other connections.
        Log(QStringLiteral("%1 %2 %3 ms %4").arg(peer, outcome.method.isEmpty() ? QStringLiteral("-") : outcome.method).arg(ms).arg(outcome.outcome));
    });
}

void TRpcServer::Drain()
{
    if (m_draining)
        return;
    m_draining = true;
    m_server.close();
    Log(QStringLiteral("stopping: %1 call(s) in flight").arg(m_inFlight));
    const QSet<TRpcConnection *> live = m_live;
    for (TRpcConnection *connection : live)
        connection->CloseWhenFlushed();
    CheckDrained();
}

void TRpcServer::CheckDrained()
{
    // Done when no call runs and every reply has left (or its reader was cut off).
    if (m_draining && m_inFlight == 0 && m_live.isEmpty() && !m_drained) {
        m_drained = true;
        Q_EMIT Drained();
    }
}
