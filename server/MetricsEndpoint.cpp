/*
 * Serves the process's metrics over a minimal HTTP exchange, driven by Qt signals on the event
 * loop of the thread that owns the server. Accept gives each socket its limits and its deadline,
 * Read waits until the request head is whole and judges it, and Answer writes one reply and starts
 * the close. The close deletes the socket, which in turn frees its place in m_open. The two
 * functions at the end decide by address whether the metrics may be served and whether a start
 * must warn.
 */
#include "server/MetricsEndpoint.h"

#include "server/Metrics.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {

// The whole reply, and then the close: the scraper opens a connection per scrape.
void Answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &contentType, const QByteArray &body, bool withBody,
            const QByteArray &extraHeaders = {})
{
    // Content-Length is the size of the full body even when `withBody` is false, as HEAD requires.
    // Each line in `extraHeaders` must bring its own CRLF, since the Connection line follows
    // directly.
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body.size())
                  + "\r\n" + extraHeaders + "Connection: close\r\n\r\n" + (withBody ? body : QByteArray()));
    // Closes only once the written bytes have gone out. The deadline set in Accept keeps running
    // meanwhile, so a client that does not read its reply is still cut off.
    socket->disconnectFromHost();
}

void Refuse(QTcpSocket *socket, const QByteArray &status, const QByteArray &extraHeaders = {})
{
    Answer(socket, status, "text/plain; charset=utf-8", status + '\n', true, extraHeaders);
}

} // namespace

TMetricsEndpoint::TMetricsEndpoint(int timeoutMs)
    : m_timeoutMs(timeoutMs)
{
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { Accept(); });
}

bool TMetricsEndpoint::Listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (m_server.listen(address, port))
        return true;
    *error = QStringLiteral("Cannot listen for metrics on %1:%2: %3").arg(address.toString()).arg(port).arg(m_server.errorString());
    return false;
}

quint16 TMetricsEndpoint::Port() const
{
    return m_server.serverPort();
}

void TMetricsEndpoint::Accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // A socket refused here was never counted: it goes before the destroyed handler that
        // lowers m_open is connected.
        if (m_open >= MaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_open;
        // Counted down at destruction, not at disconnection, so a socket waiting for its
        // deleteLater still holds its place.
        QObject::connect(socket, &QObject::destroyed, &m_server, [this] { --m_open; });
        // Qt reads no further than this: a longer head is refused, never held whole.
        socket->setReadBufferSize(MaxRequestBytes);
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        deadline->start(m_timeoutMs);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Read(socket); });
        // Bytes that came before readyRead was connected might raise no further signal, so they
        // are looked at now.
        if (socket->bytesAvailable() > 0)
            Read(socket);
    }
}

void TMetricsEndpoint::Read(QTcpSocket *socket)
{
    // Peeking leaves the bytes in the buffer, so each call sees the head from its first byte and
    // no partial state is kept between calls.
    const QByteArray bytes = socket->peek(MaxRequestBytes);
    // The head ends at the earlier of two blank lines, with CRLF or with bare LF. For "GET
    // /metrics HTTP/1.1\r\n\r\n" `end` is 22, and the CR left at the end of the line is trimmed
    // below.
    qsizetype end = bytes.indexOf("\n\r\n");
    if (const qsizetype bare = bytes.indexOf("\n\n"); bare >= 0 && (end < 0 || bare < end))
        end = bare;
    if (end < 0) {
        if (bytes.size() >= MaxRequestBytes) {
            QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
            Refuse(socket, "431 Request Header Fields Too Large");
        }
        return;
    }
    // One request per connection: later bytes must not start a second answer.
    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    QList<QByteArray> lines = bytes.left(end).split('\n');
    for (QByteArray &line : lines)
        line = line.trimmed();
    const QList<QByteArray> request = lines.first().split(' ');
    if (request.size() != 3 || !request[2].startsWith("HTTP/1."))
        return Refuse(socket, "400 Bad Request");
    const QByteArray &method = request[0];
    if (method != "GET" && method != "HEAD")
        return Refuse(socket, "405 Method Not Allowed", "Allow: GET, HEAD\r\n");
    for (const QByteArray &line : std::as_const(lines).sliced(1)) {
        // A line without a colon gets an empty name and is passed over. "Content-Length: 0" is let
        // through, as it announces no body.
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(std::max<qsizetype>(colon, 0)).trimmed().toLower();
        if (name == "transfer-encoding" || (name == "content-length" && line.mid(colon + 1).trimmed() != "0"))
            return Refuse(socket, "413 Content Too Large");
    }
    const qsizetype query = request[1].indexOf('?');
    if ((query < 0 ? request[1] : request[1].left(query)) != "/metrics")
        return Refuse(socket, "404 Not Found");
    Answer(socket, "200 OK", "text/plain; version=0.0.4; charset=utf-8", TMetrics::Instance().PrometheusText(), method == "GET");
}

QString MetricsListenRefusal(const QHostAddress &address, bool beyondLoopback)
{
    if (address.isLoopback() || beyondLoopback)
        return QString();
    return QStringLiteral("will not serve the metrics on %1, beyond loopback, where anyone who reaches it reads them "
                          "(no TLS, no login); --metrics-public on to serve them so anyway")
        .arg(address.toString());
}

QString MetricsListenWarning(const QHostAddress &address, bool beyondLoopback)
{
    if (address.isLoopback() || !beyondLoopback)
        return QString();
    return QStringLiteral("warning: serving the metrics on %1, beyond loopback (--metrics-public on): "
                          "anyone who reaches it reads them")
        .arg(address.toString());
}
