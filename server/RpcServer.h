#pragma once

#include "db/Database.h"
#include "server/ProxyHeader.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QThread>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

struct TServerSettings
{
    TDatabaseUrl database;
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8211;
    int workers = 8;
    // Workers that check passwords (Login), apart from the generations'.
    int loginWorkers = 2;
    // Threads that own the connections and answer their short calls themselves.
    int ioThreads = std::min(4, QThread::idealThreadCount());
    int maxLineBytes = 1 << 20;
    // Unsent replies of all connections above which only connections with none take calls.
    int maxOutputBytes = 64 << 20;
    int idleTimeoutMs = 120000;
    // A new connection's first complete request, and any request line once begun.
    int openTimeoutMs = 10000;
    int lineTimeoutMs = 60000;
    int callTimeoutMs = 300000;
    int maxConnections = 1000;
    int maxPerAddress = 256;
    // TLS handshakes one I/O thread makes at once; further connections wait their turn.
    int maxHandshakes = 2;
    // Balancers whose connections begin with a PROXY protocol v2 header naming the
    // client, which then stands for the connection everywhere the peer's address does.
    TSubnets proxyFrom;
    // TLS with these PEM files when set (both or neither).
    QString tlsCertificate, tlsKey;
    // Every call but the login's own must carry a valid login token.
    bool requireLogin = false;
    // How long a login's session lasts.
    int loginMinutes = 480;
    // Beyond loopback without TLS or login, on purpose.
    bool insecure = false;
    // A TLS certificate out of its dates, on purpose.
    bool tlsOutdated = false;
};

// The TLS side of the settings' PEM files: the certificate chain, the server's own
// first, and its unencrypted private key (RSA, EC or DSA), TLS 1.2 or later. Nothing,
// with an English message naming the file, when one cannot be read, the key is not the
// certificate's, or a certificate is out of its dates (expired, not yet valid) and
// `outdated` does not allow it; when it does, what to warn of on every start.
std::optional<QSslConfiguration> LoadTlsConfiguration(const QString &certificate, const QString &key, bool outdated, QString *error,
                                                      QString *warning);

// Loopback is 127.0.0.0/8 and ::1: traffic that never leaves the machine. Beyond it the
// settings are served only with TLS and required login, or with insecure on: why they
// may not be served on their address (empty when they may), and the warning to print on
// every start when insecure is what lets them (empty when it is not).
QString ListenRefusal(const TServerSettings &settings);
QString ListenWarning(const TServerSettings &settings);

class TAddressCount;
class TIoThread;
class TWorkerPool;

// Accepts connections on the thread it lives in and hands each to the I/O thread with
// the fewest. That thread reads and writes the connection for its whole life, answers
// its short calls itself and hands the long ones (GeraRequiProd) to the bounded worker
// pool, and those that check a password (Login) to a bounded pool of their own; the
// replies come back to it to be written. One call at a time per connection.
// With `tls` every connection is TLS, the I/O thread making the server's handshake.
class TRpcServer : public QObject
{
    Q_OBJECT
public:
    explicit TRpcServer(const TServerSettings &settings, const std::optional<QSslConfiguration> &tls = std::nullopt,
                        QObject *parent = nullptr);
    ~TRpcServer() override;

    bool Listen(QString *error);
    quint16 Port() const;

    // For a server made with TLS: the connections accepted from now on use `tls`, those
    // open keep theirs.
    void SetTlsConfiguration(const QSslConfiguration &tls);

    // Stops accepting, lets the calls in flight finish and their replies go out, then
    // emits Drained.
    void Drain();

Q_SIGNALS:
    void Drained();

private:
    class TListener;
    void Accept(qintptr descriptor);
    void OnAcceptError();

    TServerSettings m_settings;
    std::unique_ptr<TWorkerPool> m_pool;
    std::unique_ptr<TWorkerPool> m_loginPool;
    std::unique_ptr<TAddressCount> m_perAddress;
    std::vector<std::unique_ptr<TIoThread>> m_ioThreads;
    std::unique_ptr<TListener> m_listener;
    // Kept open to be let go when the descriptors run out, so that the clients waiting
    // can be accepted and closed at once.
    int m_spare = -1;
    int m_drainedThreads = 0;
    bool m_draining = false;
};
