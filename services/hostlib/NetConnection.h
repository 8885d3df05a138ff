#pragma once

#include "services/hostlib/Export.h"

#include "platform/Events.h"
#include "platform/Exceptions.h"
#include "services/appserver/ResultWrapper.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QTcpSocket>

#include <memory>

// One argument of a late-bound server call: a value, copied, or the caller's text
// variable itself, which a value coming back replaces (ByRef).
struct HOSTLIB_EXPORT TCallArg
{
    TCallArg(const QString &text)
        : value(text)
    {
    }
    TCallArg(const QDateTime &when)
        : value(when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")))
    {
    }
    QJsonValue value;
    QString *ref = nullptr;
    bool requestKey = false;
};

HOSTLIB_EXPORT TCallArg ByRef(QString &variable);
// The call's request key, new for each operation the user confirms: the server does a
// call of a key it has seen only once, so a call carrying one is repeated once when
// the connection falls before its reply.
HOSTLIB_EXPORT TCallArg RequestKey(const QString &key);

class TCallWait;
class TNetConnection;

// The server's error reply: its message, verbatim, and its JSON-RPC code.
class HOSTLIB_EXPORT EServerError : public Exception
{
public:
    EServerError(int code, const QString &message);
    ~EServerError() override;
    int Code() const { return m_code; }

private:
    int m_code;
};

// A notification the server sends while a call waits: a line with a "method" and no "id".
struct TServerNotice
{
    QString method;
    QJsonValue params;
};

// Reads the reply line to call `id`: {"jsonrpc": "2.0", "id": …, "result": <wrapper>} or
// {…, "error": {"code": …, "message": …}}, the wrapper and its packet decoded straight
// from the bytes. An error reply raises an EServerError; a line that is no reply to the
// call says why in *malformed (else left empty). With `notice`, a notification line is
// no fault: it is read into *notice instead.
HOSTLIB_EXPORT TServerResult ReadReply(QByteArrayView line, qint64 id, QString *malformed, TServerNotice *notice = nullptr);

// The server object the connection hands out: calls its methods by name.
class HOSTLIB_EXPORT TAppServer
{
public:
    explicit TAppServer(TNetConnection &connection)
        : m_connection(connection)
    {
    }
    // The method's result, unwrapped (CheckResultServ takes its packet or raises its
    // failure), or an Exception with the server's message verbatim or a Portuguese text
    // for what went wrong on the way. By-reference arguments take what came back. A
    // call with a RequestKey whose connection falls before the reply is sent once more;
    // when that fails too, the text says whether the call cannot have run or whether
    // that cannot be known.
    //
    // While a login is set (Session.h) the call carries its token, renewed first when
    // half its life is gone. A reply that asks for a login asks the login handler; once
    // it has logged in again, the call is sent once more.
    //
    // The event loop runs while the call waits: a call made from there on the same
    // connection is refused with an Exception, and nothing of it is sent.
    TServerResult Call(const QString &method, const QList<TCallArg> &args);

private:
    TServerResult Send(const QString &method, const QJsonArray &params, bool keyed);
    void RenewLogin();
    TNetConnection &m_connection;
};

// The socket connection to an application server object. Setting Connected to True
// raises BeforeConnect (where the host and port are set), then connects and, with
// Handshake on (off by default: a plain socket peer stays enough to connect), asks the
// server whether it offers ServerName; setting it to False closes
// the connection. A call while not connected connects first, so after a lost
// connection the next call tries again. With the host's TLS setting on, the connection
// is TLS 1.2 or later and the server's certificate must be valid for Host, signed by
// the host's CA file or else one of the system's authorities.
//
// ThrowException False: a failed connect through Connected := True is shown once
// through the application's error display and does not raise, so a screen being
// created still opens; the calls themselves always raise.
class HOSTLIB_EXPORT TNetConnection : public QObject
{
    Q_OBJECT
public:
    explicit TNetConnection(QObject *parent = nullptr);
    ~TNetConnection() override;

    QString Host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    int Port() const { return m_port; }
    void setPort(int port) { m_port = port; }
    QString ServerName() const { return m_serverName; }
    void setServerName(const QString &name) { m_serverName = name; }
    bool ThrowException() const { return m_throwException; }
    void setThrowException(bool value) { m_throwException = value; }
    bool Handshake() const { return m_handshake; }
    void setHandshake(bool value) { m_handshake = value; }

    bool Connected() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }
    // Raises an Exception with the reason when the server cannot be reached (unless
    // ThrowException is False, see above).
    void setConnected(bool connected);

    TAppServer AppServer() { return TAppServer(*this); }

    TNotifyEvent BeforeConnect;

    // A QSslSocket when the connection talks TLS, else a plain one; null before the first
    // connect.
    QTcpSocket *Socket() { return m_socket.get(); }

private:
    friend class TAppServer;
    void Connect();
    // How a call ended: a reply came (an error reply too), the connection fell with the
    // request still (partly) unwritten or written out, or something else failed.
    enum class TCallEnd { Failed, Answered, LostUnsent, LostSent };
    TServerResult Exchange(const QString &method, const QJsonArray &params, TCallEnd *end = nullptr);
    QString Where() const;
    // Raises an Exception saying that `what` was not done when a call waits already.
    void RefuseWhileWaiting(const QString &what) const;

    QString m_host;
    int m_port = 0;
    QString m_serverName;
    bool m_throwException = true;
    bool m_handshake = false;
    qint64 m_nextId = 0;
    QByteArray m_buffer;
    std::unique_ptr<QTcpSocket> m_socket;
    std::unique_ptr<TCallWait> m_wait;
    bool m_waiting = false; // an exchange waits for its reply
};
