/*
 * Carries JSON-RPC calls over one socket, a line of JSON each way, and turns replies into results
 * or exceptions. A call goes from TAppServer::Call, which sees to the login and the connection,
 * through Send, which may repeat a keyed call, to Exchange, which writes the request and waits in
 * an event loop until ReadReply has a reply to decode. The buffer, the call ids and the waiting
 * flag belong to the connection, so one exchange at a time may use it. TCallEnd tells Send how an
 * attempt ended, and the repeat depends on it.
 */
#include "services/hostlib/NetConnection.h"

#include "services/hostlib/HostConfig.h"
#include "services/hostlib/ScreenCallWait.h"
#include "services/hostlib/Session.h"

#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "services/appserver/JsonReader.h"
#include "services/appserver/MethodTable.h"
#include "services/appserver/RpcError.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopedValueRollback>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

namespace {

constexpr int ConnectTimeoutMs = 5000;
// 256 shifted left by 20 is 268,435,456 bytes. The limit stops a reply that keeps growing without
// its closing newline.
constexpr qsizetype MaxReplyBytes = qsizetype(256) << 20;

// Runs the event loop through `wait` until `done` holds, the socket fails or the time is
// up; false on time-out.
bool WaitFor(TCallWait &wait, QTcpSocket &socket, int timeoutMs, const std::function<bool()> &done)
{
    // Asked before the loop starts, because the line may already be in the buffer and no further
    // readyRead would then announce it.
    if (done())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    // The loop is the context object of these connections, so they end with it and cannot touch
    // this function's locals after it returns.
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    auto check = [&] {
        // A readyRead may bring only part of a line; the loop then goes on under the same timer.
        if (done() || socket.state() == QAbstractSocket::UnconnectedState)
            loop.quit();
    };
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, check);
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    wait.Run(loop);
    return !timedOut;
}

QString ConnectReason(const QTcpSocket &socket)
{
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError: return TNetConnection::tr("conexão recusada (o servidor não está em execução?)");
    case QAbstractSocket::HostNotFoundError: return TNetConnection::tr("endereço não encontrado");
    case QAbstractSocket::SocketTimeoutError: return TNetConnection::tr("tempo de conexão esgotado");
    case QAbstractSocket::NetworkError: return TNetConnection::tr("rede inacessível");
    default: return socket.errorString();
    }
}

// The methods open to all are sent without the login token: they work without a login,
// and a stale token must not spoil the one that makes a new login.
bool TakesNoToken(const QString &method)
{
    // A method without a row in the table counts as needing the token.
    const TMethod *row = MethodTable::Find(method);
    return row && row->access == TMethodAccess::Open;
}

} // namespace

EServerError::EServerError(int code, const QString &message)
    : Exception(message)
    , m_code(code)
{
}

EServerError::~EServerError() = default;

TCallArg ByRef(QString &variable)
{
    // The text is copied into the value now, but the pointer is written through after the reply,
    // so the variable must outlive the call.
    TCallArg arg(variable);
    arg.ref = &variable;
    return arg;
}

TCallArg RequestKey(const QString &key)
{
    // The key travels as an ordinary parameter; the flag stays on this side and only lets Send
    // repeat the call.
    TCallArg arg(key);
    arg.requestKey = true;
    return arg;
}

TNetConnection::TNetConnection(QObject *parent)
    : QObject(parent)
    , m_wait(std::make_unique<TScreenCallWait>())
{
}

// Defined here because the header only forward-declares TCallWait, and destroying the unique_ptr
// needs the complete type.
TNetConnection::~TNetConnection() = default;

QString TNetConnection::Where() const
{
    return tr("\"%1\" em %2:%3").arg(m_serverName, m_host).arg(m_port);
}

void TNetConnection::setConnected(bool connected)
{
    // Also covers a socket not made yet: Connected() is then false, so the closing branch below
    // always has a socket.
    if (connected == Connected())
        return;
    if (!connected) {
        m_socket->disconnectFromHost();
        // disconnectFromHost stays in a closing state while bytes wait to be written; the abort
        // drops them so that the socket is closed on return.
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->abort();
        return;
    }
    try {
        Connect();
    } catch (const Exception &e) {
        // The bare throw keeps the exception's own type.
        if (m_throwException)
            throw;
        if (Application)
            Application->HandleException(e);
    }
}

// The event loop runs while a call waits, and what it runs may call again: a second
// exchange on the socket would take the first one's reply, and a new connection would
// pull the socket from under it.
void TNetConnection::RefuseWhileWaiting(const QString &what) const
{
    if (m_waiting)
        throw Exception(tr("Uma chamada ao servidor de aplicação %1 ainda aguarda resposta: %2.").arg(Where(), what));
}

void TNetConnection::Connect()
{
    RefuseWhileWaiting(tr("a conexão não foi refeita"));
    if (m_socket)
        m_socket->abort();
    // Bytes left from the old connection would otherwise be read as the start of the next reply.
    m_buffer.clear();
    // Runs before the host and port are used below, so the handler can still set them.
    if (BeforeConnect)
        BeforeConnect(this);
    // Connecting blocks briefly (at most ConnectTimeoutMs) without running the event
    // loop: nothing else in the program runs before the connection is there.
    const THostConfig &config = HostConfig();
    // A QSslSocket loads the TLS backend (OpenSSL) when it is made, a large part of the
    // host's start: a plain connection has a plain socket.
    if (!m_socket || config.serverTls != bool(qobject_cast<QSslSocket *>(m_socket.get())))
        m_socket = config.serverTls ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
    // Null for a plain socket, and this pointer picks the TLS or the plain path from here on.
    auto *secure = qobject_cast<QSslSocket *>(m_socket.get());
    if (secure) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!config.serverCaFile.isEmpty()) {
            const QList<QSslCertificate> authorities = QSslCertificate::fromPath(config.serverCaFile);
            if (authorities.isEmpty())
                throw Exception(TNetConnection::tr("O arquivo de autoridades certificadoras %1 não pôde ser lido ou não tem "
                                                   "certificados.")
                                    .arg(config.serverCaFile));
            // Replaces the default authorities instead of adding to them: with a CA file set, the
            // system's no longer count.
            tls.setCaCertificates(authorities);
        }
        secure->setSslConfiguration(tls);
        secure->connectToHostEncrypted(m_host, quint16(m_port), m_host);
    } else {
        m_socket->connectToHost(m_host, quint16(m_port));
    }
    // On a TLS socket waitForConnected would return once TCP is up, before the certificate is
    // checked; waitForEncrypted covers the handshake too.
    const bool connected = secure ? secure->waitForEncrypted(ConnectTimeoutMs) : m_socket->waitForConnected(ConnectTimeoutMs);
    if (!connected) {
        const QList<QSslError> refused = secure ? secure->sslHandshakeErrors() : QList<QSslError>();
        // Taken before the abort, since closing a socket can clear its error text.
        const QString reason = ConnectReason(*m_socket);
        m_socket->abort();
        if (!refused.isEmpty())
            throw Exception(TNetConnection::tr("Não foi possível verificar o certificado do servidor de aplicação %1:%2: %3.")
                                .arg(m_host)
                                .arg(m_port)
                                .arg(refused.constFirst().errorString()));
        throw Exception(TNetConnection::tr("Não foi possível conectar ao servidor de aplicação %1: %2.").arg(Where(), reason));
    }
    if (!m_handshake)
        return;
    try {
        // Calls Exchange directly, as Call would come back to Connect. Any failure here, an error
        // reply included, closes the socket and is raised as a plain Exception, without the
        // server's code.
        Exchange(QStringLiteral("Handshake"), {});
    } catch (const Exception &e) {
        m_socket->abort();
        throw Exception(TNetConnection::tr("O servidor de aplicação em %1:%2 não aceitou o objeto \"%3\": %4")
                            .arg(m_host)
                            .arg(m_port)
                            .arg(m_serverName, e.Message()));
    }
}

TServerResult ReadReply(QByteArrayView line, qint64 id, QString *malformed, TServerNotice *notice)
{
    // As read from the document: a member missing is undefined, the last of equal keys
    // wins; the result is unwrapped where it stands.
    TJsonReader in(line);
    // Undefined, unlike the default null, keeps a missing member apart from one sent as null; the
    // notification test below relies on this for "id".
    QJsonValue jsonrpc(QJsonValue::Undefined), replyId(QJsonValue::Undefined), error(QJsonValue::Undefined);
    QJsonValue method(QJsonValue::Undefined), params(QJsonValue::Undefined);
    // Stays empty until a "result" member is seen, so an empty result still counts as one.
    std::optional<TServerResult> result;
    const bool object = in.BeginObject();
    if (object) {
        QString key;
        while (in.NextMember(key)) {
            if (key == QLatin1StringView("jsonrpc"))
                in.ReadValue(jsonrpc);
            else if (key == QLatin1StringView("id"))
                in.ReadValue(replyId);
            else if (key == QLatin1StringView("error"))
                in.ReadValue(error);
            else if (key == QLatin1StringView("result"))
                result = ResultWrapper::Unwrap(in);
            else if (key == QLatin1StringView("method"))
                in.ReadValue(method);
            else if (key == QLatin1StringView("params"))
                in.ReadValue(params);
            else
                in.Skip();
        }
    }
    // The caller tells a malformed line by a non-empty reason; the result returned with it has no
    // meaning.
    auto bad = [malformed](const QString &why) {
        *malformed = why;
        return TServerResult();
    };
    if (!object || !in.Finish())
        return bad(TNetConnection::tr("não é um objeto JSON"));
    if (jsonrpc != QLatin1String("2.0"))
        return bad(TNetConnection::tr("falta \"jsonrpc\": \"2.0\""));
    // The method name must not be empty, because Exchange recognises a notification by a filled
    // notice.method.
    if (notice && replyId.isUndefined() && method.isString() && !method.toString().isEmpty()) {
        *notice = {method.toString(), params};
        return TServerResult();
    }
    // Comes before the id check, so an error reply is raised even when its id is null or missing.
    // It also wins over a "result" in the same line.
    if (error.isObject()) {
        const QJsonValue message = error.toObject().value(QLatin1String("message"));
        if (!message.isString())
            return bad(TNetConnection::tr("o erro não traz \"message\""));
        // The server's own text, verbatim: the screens look for their keys in it.
        throw EServerError(error.toObject().value(QLatin1String("code")).toInt(), message.toString());
    }
    // The comparison is by JSON type as well: for call 7, the number 7 matches and the text "7"
    // does not.
    if (replyId != QJsonValue(id))
        return bad(TNetConnection::tr("o \"id\" não é o da chamada"));
    if (!result)
        return bad(TNetConnection::tr("não há \"result\" nem \"error\""));
    return std::move(*result);
}

TServerResult TNetConnection::Exchange(const QString &method, const QJsonArray &params, TCallEnd *callEnd)
{
    TCallEnd ignored;
    TCallEnd &how = callEnd ? *callEnd : ignored;
    // Set before anything can throw, so that a refused call is not taken for a lost connection and
    // repeated.
    how = TCallEnd::Failed;
    RefuseWhileWaiting(tr("%1 não foi enviada").arg(method));
    // Restores the flag on every way out, exceptions included; otherwise one failed call would
    // block all later ones.
    const QScopedValueRollback waiting(m_waiting, true);
    const qint64 id = ++m_nextId;
    QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                        {QStringLiteral("id"), id},
                        {QStringLiteral("method"), m_serverName + QLatin1Char('.') + method},
                        {QStringLiteral("params"), params}};
    // The token is read at each sending, so a repeat after a new login carries the new one.
    if (LoginSession().IsSet() && !TakesNoToken(method))
        request.insert(QStringLiteral("auth"), LoginSession().token);
    // The newline ends the request. Compact JSON has none inside, as line breaks in texts are
    // escaped.
    m_socket->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');

    const int timeoutS = std::max(1, HostConfig().callTimeoutSeconds);
    // One deadline for the whole call: with 120 s, a notification after 50 s leaves 70 s for the
    // reply, not a fresh 120.
    const QDeadlineTimer deadline(timeoutS * 1000);
    auto lineReady = [this] {
        m_buffer += m_socket->readAll();
        return m_buffer.contains('\n') || m_buffer.size() > MaxReplyBytes;
    };
    // Closing the socket keeps a late reply from reaching the next call, which finds the
    // connection down and connects again.
    auto fail = [&](const QString &message) {
        m_socket->abort();
        m_buffer.clear();
        throw Exception(message);
    };
    // Notifications the server sends while the call waits come before its reply.
    for (;;) {
        const bool inTime = WaitFor(*m_wait, *m_socket, int(deadline.remainingTime()), lineReady);
        const qsizetype end = m_buffer.indexOf('\n');
        // A complete line is used even if the time ran out; the causes below are looked at only
        // without one.
        if (end < 0) {
            if (!inTime)
                fail(TNetConnection::tr("O servidor de aplicação %1 não respondeu a %2 em %3 s.").arg(Where(), method).arg(timeoutS));
            if (m_buffer.size() > MaxReplyBytes)
                fail(TNetConnection::tr("Resposta inválida do servidor de aplicação %1 para %2: resposta grande demais.").arg(Where(), method));
            // Bytes still in the socket's buffer never reached the server: it runs a call
            // only once its whole line is in.
            how = m_socket->bytesToWrite() > 0 ? TCallEnd::LostUnsent : TCallEnd::LostSent;
            // The end is settled before this, since the abort inside drops the unwritten bytes
            // that tell LostUnsent from LostSent.
            fail(TNetConnection::tr("A conexão com o servidor de aplicação %1 caiu durante %2.").arg(Where(), method));
        }
        // The line is taken out of the buffer, not copied: a reply may be megabytes long.
        QByteArray line = std::exchange(m_buffer, m_buffer.mid(end + 1));
        // The line still holds the whole old buffer: from "abc\nde", the buffer keeps "de" and
        // this cut leaves "abc".
        line.truncate(end);
        QString why;
        TServerNotice notice;
        how = TCallEnd::Answered; // an error reply raises from here
        TServerResult result = ReadReply(line, id, &why, &notice);
        if (!why.isEmpty()) {
            // A malformed reply is no answer, and as Failed it is not repeated either.
            how = TCallEnd::Failed;
            fail(TNetConnection::tr("Resposta inválida do servidor de aplicação %1 para %2: %3.").arg(Where(), method, why));
        }
        if (notice.method.isEmpty())
            return result;
        // Back to Failed while the loop waits again, or a time-out after a notification would pass
        // for an answer.
        how = TCallEnd::Failed;
        const QJsonObject about = notice.params.toObject();
        // Only a notice about this very call counts; others are dropped and the wait goes on.
        if (notice.method == QLatin1String("Progresso") && about.value(QLatin1String("id")) == QJsonValue(id)
            && about.value(QLatin1String("estado")) == QLatin1String("AguardandoGeracao"))
            m_wait->AwaitsAnotherGeneration();
    }
}

TServerResult TAppServer::Call(const QString &method, const QList<TCallArg> &args)
{
    // Must come first: RenewLogin swallows exceptions, so a refusal raised inside it would be
    // lost.
    m_connection.RefuseWhileWaiting(TNetConnection::tr("%1 não foi enviada").arg(method));
    if (!TakesNoToken(method) && method != QLatin1String("RenovaLogin")
        && LoginSession().DueForRenewal(QDateTime::currentDateTime()))
        RenewLogin();
    // Checked after the renewal, because a failed renewal may have closed the connection.
    if (!m_connection.Connected())
        m_connection.Connect();
    QJsonArray params;
    bool keyed = false;
    for (const TCallArg &arg : args) {
        params.append(arg.value);
        keyed = keyed || arg.requestKey;
    }
    TServerResult result;
    try {
        result = Send(method, params, keyed);
    } catch (const EServerError &e) {
        // Only the server's own errors are caught here; lost connections and time-outs pass
        // straight to the caller.
        const bool loginAsked = e.Code() == RpcCode::LoginRequired || e.Code() == RpcCode::SessionInvalid;
        // Without a handler, or when it returns false, the caller gets the server's original
        // error.
        if (!loginAsked || TakesNoToken(method) || !LoginHandler() || !LoginHandler()())
            throw;
        if (!m_connection.Connected())
            m_connection.Connect();
        // Outside the try block, so a second demand for a login is raised and cannot loop.
        result = Send(method, params, keyed);
    }
    // Values are matched by position and only texts are taken: with three arguments and two values
    // back, the third variable keeps its content. A call that raised changes none.
    for (qsizetype i = 0; i < args.size(); ++i)
        if (args[i].ref && i < result.args.size() && result.args[i].isString())
            *args[i].ref = result.args[i].toString();
    return result;
}

// A renewal that fails leaves the old token: the call itself then says what holds.
void TAppServer::RenewLogin()
{
    try {
        if (!m_connection.Connected())
            m_connection.Connect();
        // Goes to Exchange and not to Call, which would come back to the renewal check.
        TLoginSession renewed = SessionFromReply(m_connection.Exchange(QStringLiteral("RenovaLogin"), {}));
        // Carried over from the current session before that one is replaced.
        renewed.login = LoginSession().login;
        SetLoginSession(renewed);
    } catch (const Exception &) {
    }
}

TServerResult TAppServer::Send(const QString &method, const QJsonArray &params, bool keyed)
{
    using TCallEnd = TNetConnection::TCallEnd;
    TCallEnd end = TCallEnd::Failed;
    try {
        return m_connection.Exchange(method, params, &end);
    } catch (const Exception &lost) {
        // A time-out ends as Failed, so even a keyed call is not repeated after one. The rethrow
        // keeps EServerError intact for the login check in Call.
        if (!keyed || (end != TCallEnd::LostUnsent && end != TCallEnd::LostSent))
            throw;
        bool mayHaveRun = end == TCallEnd::LostSent;
        try {
            // Any handshake in here reports to its own TCallEnd and leaves `end` alone.
            m_connection.Connect();
            // The same parameters go out again, request key included, by which the server knows
            // the repetition; only the id is new.
            return m_connection.Exchange(method, params, &end);
        } catch (const Exception &) {
            // The server's own answer to the repetition is the answer.
            if (end == TCallEnd::Answered)
                throw;
            // A connect that failed leaves the first attempt's end in `end`.
            mayHaveRun = mayHaveRun || end != TCallEnd::LostUnsent;
            // Two LostUnsent attempts give the text that nothing was done; LostUnsent followed by
            // a time-out gives the one that it cannot be known.
            throw Exception(lost.Message() + QLatin1Char(' ')
                            + (mayHaveRun ? TNetConnection::tr("Não é possível saber se %1 foi feito no servidor: "
                                                               "confira o resultado antes de repetir.")
                                          : TNetConnection::tr("%1 não chegou ao servidor: nada foi feito."))
                                  .arg(method));
        }
    }
}
