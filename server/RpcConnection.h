#pragma once

#include "server/LineReader.h"

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTimer>

class QSslSocket;
class TIoThread;

// One connection's socket, on its I/O thread for its whole life: reads its calls a line
// at a time, answers the short ones, hands the long ones to a worker and writes the
// replies, within the budgets of long lines and unsent replies the server's connections
// share.
class TRpcConnection : public QObject
{
public:
    // `openedAt`: when the server took the connection, for what is left of the
    // first-request time-out.
    TRpcConnection(TIoThread &thread, QObject *home, QTcpSocket *socket, const QString &address, const QString &peer,
                   qint64 openedAt);

    ~TRpcConnection() override;

    // Whether this connection may be let go to make room (no call running, no reply
    // unsent), and since when nothing was read or written.
    bool Idle() const { return !m_engaged && !m_gone; }
    qint64 IdleSince() const { return m_active; }

    void Evict();

    // The server's TLS handshake, one of those the thread makes at once until it ends.
    void StartEncryption(const QSslConfiguration &configuration);

    // Sends what is still queued, then closes; a peer that does not read is cut off by
    // the idle timer (shortened while the server stops).
    void CloseWhenFlushed();

private:
    void OnDisconnected();

    void EndHandshake();

    // Reading goes on once the output that held it back is below the limit; not from
    // inside a Send, whose flush gets here at once.
    void OnWritten();

    // A client that does not speak TLS, or refuses the certificate: Qt closes the
    // connection. One that never ends its handshake meets the open time-out.
    void OnTlsError(QAbstractSocket::SocketError error);

    void OnIdle();

    // No complete first request in time, or a request line begun and not ended in time:
    // a slot held by a client that sends nothing, or a byte now and then, is let go.
    void OnRequestLate();

    void Abort();

    // Takes the next complete line, if any and if the connection may take a call now.
    void Pump();

    // A short call, answered here: no other thread to wake on the way there or back.
    void Answer(const QByteArray &line);

    void HandToWorker(const QByteArray &line);

    void Finished(const QByteArray &reply);

    // Out at once rather than on the event loop's next turn; what the socket does not
    // take now goes when it can. With nothing queued, a plain connection's reply goes
    // to the kernel straight: through QTcpSocket every reply adds its write notifier to
    // the event loop and takes it off again, two wake-ups of this thread a call.
    void Send(const QByteArray &bytes);

    // Written and not yet taken by the kernel: with TLS, what waits to be encrypted and
    // what was encrypted.
    qint64 Unsent() const { return m_socket->bytesToWrite() + (m_tls ? m_tls->encryptedBytesToWrite() : 0); }

    // What of the server-wide budget of unsent replies this connection holds.
    void CountUnsent();

    // Whether the thread counts this connection among those with a call or a reply
    // unsent, which are never let go to make room.
    void CountEngaged();

    void Touch();

    void TooLong();

    TIoThread &m_thread;
    QTcpSocket *m_socket;
    QSslSocket *const m_tls; // the same socket when the connection is TLS
    const QString m_address; // the client's, as the per-address count knows it
    QString m_peer;
    TLineReader m_lines;
    QTimer m_idle;
    QTimer m_request; // the first request's time-out, then that of a line begun
    QTimer m_retry;   // reading waits for a budget shared with other connections
    qint64 m_active = 0;       // when something was last read or written
    qint64 m_unsent = 0;       // of the budget of unsent replies
    bool m_proven = false;     // a complete request came
    bool m_busy = false;       // a worker runs this connection's call
    bool m_engaged = false;    // counted by the thread: m_busy or replies unsent
    bool m_handshaking = false; // counted among the thread's TLS handshakes in progress
    bool m_outputFull = false; // reading waits for the unsent output to go down
    bool m_closing = false;    // no further calls: the connection closes once flushed
    bool m_gone = false;       // the socket is closed
};
