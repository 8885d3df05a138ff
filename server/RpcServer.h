#pragma once

#include "server/ServerSettings.h"
#include "server/UniqueDescriptor.h"

#include <QObject>
#include <QSslConfiguration>

#include <memory>
#include <optional>
#include <vector>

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
    TUniqueDescriptor m_spare;
    int m_drainedThreads = 0;
    bool m_draining = false;
};
