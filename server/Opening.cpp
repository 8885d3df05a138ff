/*
 * Holds an accepted descriptor until it can be served, and owns it meanwhile. A balancer's
 * connection first goes through ReadHeader and Named, which then offers it to the thread with
 * Serve; another just waits for HandOn or Close. Both of these end in Finish, which stops the
 * timer and the notifier and schedules the deletion. The destructor closes a descriptor still held
 * and reports to the thread, which must therefore outlive this object.
 */
#include "server/Opening.h"

#include "server/AddressCount.h"
#include "server/IoThread.h"
#include "server/Log.h"
#include "server/PeerAddress.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

TOpening::TOpening(TIoThread &thread, QObject *home, qintptr descriptor, const QString &address, bool proxied)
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

TOpening::~TOpening()
{
    m_notifier.reset();
    // Still set only when this is destroyed while waiting, for instance along with its parent;
    // HandOn and Close both leave -1.
    if (m_descriptor >= 0)
        ::close(int(m_descriptor));
    m_thread.Forget(this, m_address, m_handedOn);
}

// The caller owns the returned descriptor and must close it. Call this only while Waiting(): after
// Close it would return -1.
qintptr TOpening::HandOn()
{
    m_handedOn = true;
    Finish();
    return std::exchange(m_descriptor, -1);
}

void TOpening::Close(const QString &why)
{
    // After HandOn the descriptor is another's, and after Close it is gone, so a late call must do
    // nothing.
    if (m_done)
        return;
    if (!why.isEmpty())
        Log(QStringLiteral("%1 closed: %2").arg(m_peer, why));
    Finish();
    ::close(int(std::exchange(m_descriptor, -1)));
}

void TOpening::Finish()
{
    m_done = true;
    m_late.stop();
    if (m_notifier)
        m_notifier->setEnabled(false);
    deleteLater();
}

void TOpening::ReadHeader()
{
    while (!m_done) {
        const TProxyHeader header = ParseProxyHeader(m_header);
        if (header.state == TProxyHeader::TState::Invalid)
            return Close(QStringLiteral("a balancer's connection without a valid PROXY header: %1").arg(header.error));
        if (header.state != TProxyHeader::TState::Incomplete)
            return Named(header);
        // The parser says how long the header must be so far, and only the missing bytes are asked
        // for: with 10 held and a size of 16, recv gets 6. The loop then parses again, as the size
        // may have grown.
        const qsizetype had = m_header.size();
        m_header.resize(header.size);
        const ssize_t n = ::recv(int(m_descriptor), m_header.data() + had, size_t(header.size - had), MSG_DONTWAIT);
        m_header.resize(had + std::max<qsizetype>(0, n));
        if (n == 0)
            return Close(had ? QStringLiteral("the balancer closed within the PROXY header") : QString());
        // EINTR tries again, an empty socket waits for the notifier's next signal, and any other
        // error closes without a log line.
        if (n < 0 && errno != EINTR)
            return errno == EAGAIN || errno == EWOULDBLOCK ? void() : Close(QString());
    }
}

void TOpening::Named(const TProxyHeader &header)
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
        // Set only after Take has succeeded, so the destructor never hands Forget a client address
        // that was refused.
        m_address = client.toString();
    }
    m_thread.Serve(this);
}
