#include "server/RpcConnection.h"

#include "server/Dispatcher.h"
#include "server/IoThread.h"
#include "server/Log.h"
#include "server/Metrics.h"
#include "server/SteadyClock.h"
#include "services/appserver/RpcError.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSslSocket>

#include <atomic>
#include <sys/socket.h>

namespace {

// Above this much unsent output a connection reads no further calls.
constexpr qint64 MaxPendingOutput = 1 << 20;
// What Qt reads ahead from the kernel for a connection.
constexpr qint64 ReadBufferBytes = 64 << 10;
// Replies written and not yet taken by the kernel, of all connections: above the
// server's budget only connections with none of their own unsent take calls.
std::atomic<qint64> unsentBytes{0};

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

TRpcConnection::TRpcConnection(TIoThread &thread, QObject *home, QTcpSocket *socket, const QString &address, const QString &peer,
                               qint64 openedAt)
    : QObject(home)
    , m_thread(thread)
    , m_socket(socket)
    , m_tls(qobject_cast<QSslSocket *>(socket))
    , m_address(address)
    , m_peer(peer)
    , m_lines(thread.Settings().maxLineBytes)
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
    m_request.start(int(std::max<qint64>(0, thread.Settings().openTimeoutMs - (SteadyNow() - openedAt) / 1000000)));
}

TRpcConnection::~TRpcConnection()
{
    unsentBytes -= m_unsent;
    if (m_engaged)
        m_thread.Engaged(-1);
    EndHandshake();
    m_thread.Forget(this, m_address);
}

void TRpcConnection::Evict()
{
    Log(QStringLiteral("%1 closed: idle the longest, the server is full").arg(m_peer));
    Abort();
}

void TRpcConnection::StartEncryption(const QSslConfiguration &configuration)
{
    m_handshaking = true;
    m_tls->setSslConfiguration(configuration);
    m_tls->startServerEncryption();
}

void TRpcConnection::CloseWhenFlushed()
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

void TRpcConnection::OnDisconnected()
{
    if (m_gone)
        return;
    m_gone = true;
    EndHandshake();
    m_idle.stop();
    if (!m_busy)
        deleteLater();
}

void TRpcConnection::EndHandshake()
{
    if (std::exchange(m_handshaking, false))
        m_thread.HandshakeEnded();
}

void TRpcConnection::OnWritten()
{
    CountUnsent();
    Touch();
    if (m_outputFull && Unsent() < MaxPendingOutput)
        Pump();
}

void TRpcConnection::OnTlsError(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::SslHandshakeFailedError)
        Log(QStringLiteral("%1 closed: TLS handshake failed: %2").arg(m_peer, m_tls->errorString()));
}

void TRpcConnection::OnIdle()
{
    if (m_busy) {
        m_idle.start();
        return;
    }
    Log(QStringLiteral("%1 closed: %2").arg(m_peer, m_closing ? QStringLiteral("reply not read") : QStringLiteral("idle")));
    Abort();
}

void TRpcConnection::OnRequestLate()
{
    if (m_busy || m_gone)
        return;
    Log(QStringLiteral("%1 closed: %2").arg(m_peer, m_proven ? QStringLiteral("request not complete in time")
                                                           : QStringLiteral("no request in time")));
    Abort();
}

void TRpcConnection::Abort()
{
    m_socket->abort();
    OnDisconnected();
}

void TRpcConnection::Pump()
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
    for (;;) {
        QByteArray line;
        bool read = false;
        const TLineReader::TNext next = m_lines.Next(*m_socket, &line, &read);
        if (read)
            Touch();
        if (next == TLineReader::TNext::TooLong)
            return TooLong();
        if (next != TLineReader::TNext::Line) {
            if (next == TLineReader::TNext::OverBudget)
                m_retry.start();
            // A line begun has the request time-out to be complete.
            if (m_proven && m_lines.Begun() && !m_request.isActive())
                m_request.start(m_thread.Settings().lineTimeoutMs);
            return;
        }
        m_proven = true;
        m_request.stop();
        if (line.trimmed().isEmpty())
            continue;
        if (IsLongCall(line))
            return HandToWorker(line);
        Answer(line);
        // One call per turn of the event loop, so that a client with many calls sent
        // at once does not hold up this thread's other connections.
        if (m_lines.MayHaveLine(*m_socket))
            QMetaObject::invokeMethod(this, &TRpcConnection::Pump, Qt::QueuedConnection);
        return;
    }
}

void TRpcConnection::Answer(const QByteArray &line)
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

void TRpcConnection::HandToWorker(const QByteArray &line)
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

void TRpcConnection::Finished(const QByteArray &reply)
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

void TRpcConnection::Send(const QByteArray &bytes)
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

void TRpcConnection::CountUnsent()
{
    const qint64 now = Unsent();
    unsentBytes += now - m_unsent;
    m_unsent = now;
    CountEngaged();
}

void TRpcConnection::CountEngaged()
{
    const bool engaged = m_busy || m_unsent > 0;
    if (engaged != m_engaged)
        m_thread.Engaged(engaged ? 1 : -1);
    m_engaged = engaged;
}

void TRpcConnection::Touch()
{
    m_idle.start();
    m_active = SteadyNow();
}

void TRpcConnection::TooLong()
{
    const int limit = m_thread.Settings().maxLineBytes;
    Log(QStringLiteral("%1 closed: line over %2 bytes").arg(m_peer).arg(limit), SD_WARNING);
    m_lines.Clear();
    Send(ErrorReply(RpcCode::InvalidRequest, QStringLiteral("Linha maior que o limite de %1 bytes.").arg(limit)) + '\n');
    CloseWhenFlushed();
}
