#include "server/RpcServer.h"

#include "server/AddressCount.h"
#include "server/Dispatcher.h"
#include "server/IoThread.h"
#include "server/Log.h"
#include "server/Metrics.h"
#include "server/PeerAddress.h"
#include "server/WorkerPool.h"

#include <QTcpServer>
#include <QTimer>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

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
    m_spare.Reset();
    int refused = 0;
    for (; refused < 10000; ++refused) {
        const int descriptor = ::accept4(int(m_listener->socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor < 0)
            break;
        ::close(descriptor);
    }
    m_spare.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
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
