#include "server/Dispatcher.h"

#include "server/Health.h"
#include "server/History.h"
#include "server/Metrics.h"
#include "server/Requisitions.h"
#include "server/Users.h"
#include "services/appserver/JsonReader.h"
#include "services/appserver/MethodTable.h"
#include "services/appserver/PacketFields.h"
#include "services/appserver/ResultWrapper.h"
#include "services/appserver/RpcError.h"
#include "services/appserver/ServerObject.h"
#include "services/common/DateText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QThread>

#include <array>
#include <atomic>
#include <string_view>

namespace {

// {"id":…,"jsonrpc":"2.0","result":…}, written straight around the result's text: the
// keys in the order QJsonDocument writes them, as Reply does.
QByteArray ResultReply(const QJsonValue &id, const QByteArray &result)
{
    const QByteArray idText = QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact);
    return "{\"id\":" + idText.sliced(1, idText.size() - 2) + ",\"jsonrpc\":\"2.0\",\"result\":" + result + '}';
}

QByteArray Reply(const QJsonValue &id, const char *member, const QJsonValue &value)
{
    const QJsonObject reply{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                            {QString::fromLatin1(member), value},
                            {QStringLiteral("id"), id}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

QJsonObject ErrorObject(int code, const QString &message)
{
    return {{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
}

// Each thread that answers calls (an I/O thread, a worker) keeps one connection, with its
// prepared statements, for its whole life. The server closes it from that thread itself
// before the thread ends (CloseWorkerDatabase): by the time a thread_local is destroyed,
// Qt's data for the thread may be gone already.
class TWorkerConnection
{
public:
    void Close()
    {
        if (m_name.isEmpty())
            return;
        m_statements.Clear();
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
        m_name.clear();
    }

    // Runs `work(db, statements)` on this thread's connection, opened on first use. A
    // PostgreSQL connection the server dropped (restart, idle kill) is looked for only
    // when a statement failed: it is then let go, and read-only work runs again on a new
    // one, as it cannot have done anything; work that writes is reported as not done.
    // Work that writes has the connection checked before instead, which costs a round
    // trip. A PostgreSQL that does not take connections (a restart, an outage) is waited
    // for up to the call's time-out, then the call is answered as unavailable.
    template <typename Work>
    auto Run(const TDatabaseUrl &url, int callTimeoutMs, bool readOnly, Work work)
    {
        const QDeadlineTimer deadline(callTimeoutMs);
        bool retried = false;
        for (;;) {
            QSqlDatabase db = Open(url, callTimeoutMs, deadline);
            if (!readOnly && url.dialect == TDialect::PostgreSQL && !Alive(db)) {
                db = QSqlDatabase();
                Close();
                db = Open(url, callTimeoutMs, deadline);
            }
            try {
                auto result = work(db, m_statements);
                m_statements.Finish();
                return result;
            } catch (const TDatabaseError &) {
                m_statements.Finish();
                if (Alive(db))
                    throw;
                db = QSqlDatabase();
                Close();
                if (!readOnly)
                    throw TRpcError(RpcCode::DatabaseUnavailable,
                                    QStringLiteral("O banco de dados ficou indisponível durante a geração; nenhuma requisição "
                                                   "foi gerada. Tente novamente."));
                if (retried && deadline.hasExpired())
                    throw Unavailable();
                retried = true;
            } catch (...) {
                m_statements.Finish();
                throw;
            }
        }
    }

private:
    // The connection, opened when there is none; a PostgreSQL that refuses is tried
    // again until `deadline`.
    QSqlDatabase Open(const TDatabaseUrl &url, int callTimeoutMs, const QDeadlineTimer &deadline)
    {
        if (!m_name.isEmpty())
            return QSqlDatabase::database(m_name, false);
        static std::atomic<int> next{0};
        for (;;) {
            const QString name = QStringLiteral("worker-%1").arg(++next);
            try {
                QSqlDatabase db = OpenDatabase(url, name, callTimeoutMs);
                m_name = name;
                return db;
            } catch (const TDatabaseError &) {
                QSqlDatabase::removeDatabase(name);
                if (url.dialect != TDialect::PostgreSQL)
                    throw;
                if (deadline.remainingTime() < RetryMs)
                    throw Unavailable();
                QThread::msleep(RetryMs);
            } catch (...) {
                QSqlDatabase::removeDatabase(name);
                throw;
            }
        }
    }

    static constexpr int RetryMs = 200;

    static TRpcError Unavailable()
    {
        return TRpcError(RpcCode::DatabaseUnavailable, QStringLiteral("O banco de dados está indisponível; nada foi feito. Tente novamente."));
    }

    static bool Alive(QSqlDatabase &db)
    {
        QSqlQuery q(db);
        return q.exec(QStringLiteral("SELECT 1"));
    }

    QString m_name;
    TStatementCache m_statements;
};

thread_local TWorkerConnection workerConnection;

} // namespace

void CloseWorkerDatabase()
{
    workerConnection.Close();
}

namespace {

QString TextArg(const QJsonArray &params, int index)
{
    const QJsonValue v = params[index];
    if (!v.isString())
        throw TRpcError(RpcCode::InvalidParams, QStringLiteral("O argumento %1 deve ser um texto.").arg(index + 1));
    return v.toString();
}

QDate DateArg(const QJsonArray &params, int index)
{
    const QJsonValue v = params[index];
    const std::optional<QDate> date = ReadIsoDate(v.toString());
    if (!v.isString() || !date)
        throw TRpcError(RpcCode::InvalidParams,
                        QStringLiteral("O argumento %1 deve ser uma data-hora ISO 8601 (aaaa-mm-ddThh:mm:ss).").arg(index + 1));
    return *date;
}

// GERACAO.CHAVEPEDIDO's width.
constexpr qsizetype MaxRequestKey = 64;

// The client's address: the peer without its port.
QString PeerAddress(const QString &peer)
{
    return peer.left(peer.lastIndexOf(QLatin1Char(':')));
}

TDataPacket SessionPacket(const TSession &session)
{
    TDataPacket packet;
    packet.fields = PacketFields::Session();
    packet.rows = {{session.token, session.expires, session.name}};
    return packet;
}

QString MethodName(const TMethod &method)
{
    return QString::fromLatin1(method.name.data(), qsizetype(method.name.size()));
}

// A call as its method's handler gets it, its arguments counted already.
struct TCall
{
    const TMethod &method;
    const QJsonArray &params;
    const QString &peer;
    const TDatabaseUrl &url;
    int callTimeoutMs;
    const TLoginSettings &login;
    const TCaller *caller; // the user whose token the call carried, null without one
    const std::function<void()> &lockWait;

    // `work(db, statements)` on this thread's connection, run again after a lost
    // connection only where the method's row says it writes nothing.
    template <typename Work>
    auto Run(Work work) const
    {
        return workerConnection.Run(url, callTimeoutMs, method.readOnly, work);
    }
    QString CallerLogin() const { return caller ? caller->login : QString(); }
};

QByteArray Handshake(const TCall &)
{
    TDataPacket methods;
    methods.fields = {{QStringLiteral("METODO"), TPacketFieldType::String, 30}};
    for (const TMethod &method : MethodTable::Rows)
        if (&method != &MethodTable::Rows.front())
            methods.rows.append({MethodName(method)});
    return ResultWrapper::SuccessText(methods, {});
}

QByteArray GetPesqProgServ(const TCall &call)
{
    const QJsonArray &params = call.params;
    QString branch = TextArg(params, 0), all = TextArg(params, 1), list = TextArg(params, 2);
    const QString start = TextArg(params, 3), end = TextArg(params, 4);
    const QByteArray packet = call.Run([&](QSqlDatabase db, TStatementCache &statements) {
        return TRequisitions(db, call.url.dialect, statements).GetPesqProgServ(branch, all, list, start, end);
    });
    return ResultWrapper::SuccessText(packet, {branch, all, list, start, end});
}

QByteArray GeraRequiProd(const TCall &call)
{
    const QJsonArray &params = call.params;
    QString branch = TextArg(params, 0), allCia = TextArg(params, 1), ciaList = TextArg(params, 2);
    QString allProg = TextArg(params, 3), progList = TextArg(params, 4);
    const QDate start = DateArg(params, 5), end = DateArg(params, 6);
    const QString requestKey = params.size() == 8 ? TextArg(params, 7) : QString();
    if (requestKey.size() > MaxRequestKey)
        throw TRpcError(RpcCode::InvalidParams,
                        QStringLiteral("A chave do pedido tem no máximo %1 caracteres; recebeu %2.").arg(MaxRequestKey).arg(requestKey.size()));
    // A key is its user's, or without a login its client address's.
    const QString keyOwner =
        call.caller ? QStringLiteral("usuario:") + call.caller->login : QStringLiteral("endereco:") + PeerAddress(call.peer);
    const TDataPacket packet = call.Run([&](QSqlDatabase db, TStatementCache &statements) {
        return TRequisitions(db, call.url.dialect, statements)
            .GeraRequiProd(branch, allCia, ciaList, allProg, progList, start, end, call.peer, call.CallerLogin(), requestKey,
                           keyOwner, call.lockWait);
    });
    TMetrics::Instance().CountRequisitions(packet.rows.size());
    QJsonArray args{branch, allCia, ciaList, allProg, progList, params[5], params[6]};
    if (params.size() == 8)
        args.append(requestKey);
    return ResultWrapper::SuccessText(packet, args);
}

// The history of runs: read a page at a time.
QByteArray GetGeracoes(const TCall &call)
{
    const QString branch = TextArg(call.params, 0);
    const QDate start = DateArg(call.params, 1), end = DateArg(call.params, 2);
    const QString after = TextArg(call.params, 3);
    const TDataPacket packet = call.Run([&](QSqlDatabase db, TStatementCache &statements) {
        return THistory(db, call.url.dialect, statements).Runs(branch, start, end, after);
    });
    return ResultWrapper::SuccessText(packet, call.params);
}

QByteArray GetRequisicoesGeracao(const TCall &call)
{
    const QString branch = TextArg(call.params, 0), run = TextArg(call.params, 1), after = TextArg(call.params, 2);
    const TDataPacket packet = call.Run([&](QSqlDatabase db, TStatementCache &statements) {
        return THistory(db, call.url.dialect, statements).RunRequisitions(branch, run, after);
    });
    return ResultWrapper::SuccessText(packet, call.params);
}

QByteArray GetItensRequisicao(const TCall &call)
{
    const QString branch = TextArg(call.params, 0), requisition = TextArg(call.params, 1), after = TextArg(call.params, 2);
    const TDataPacket packet = call.Run([&](QSqlDatabase db, TStatementCache &statements) {
        return THistory(db, call.url.dialect, statements).RequisitionItems(branch, requisition, after);
    });
    return ResultWrapper::SuccessText(packet, call.params);
}

QByteArray GetItensGeracao(const TCall &call)
{
    const QString branch = TextArg(call.params, 0), run = TextArg(call.params, 1), after = TextArg(call.params, 2);
    const QString afterProduct = TextArg(call.params, 3);
    const TDataPacket packet = call.Run([&](QSqlDatabase db, TStatementCache &statements) {
        return THistory(db, call.url.dialect, statements).RunItems(branch, run, after, afterProduct);
    });
    return ResultWrapper::SuccessText(packet, call.params);
}

QByteArray EstornaGeracao(const TCall &call)
{
    const QString branch = TextArg(call.params, 0), run = TextArg(call.params, 1);
    const TDataPacket packet = call.Run([&](QSqlDatabase db, TStatementCache &statements) {
        return THistory(db, call.url.dialect, statements).Reverse(branch, run, call.peer, call.CallerLogin());
    });
    return ResultWrapper::SuccessText(packet, call.params);
}

QByteArray LoginExigido(const TCall &call)
{
    TDataPacket required;
    required.fields = {{QStringLiteral("EXIGIDO"), TPacketFieldType::FixedChar, 1}};
    required.rows = {{call.login.required ? QStringLiteral("S") : QStringLiteral("N")}};
    return ResultWrapper::SuccessText(required, {});
}

QByteArray Login(const TCall &call)
{
    const QString user = TextArg(call.params, 0), password = TextArg(call.params, 1);
    const QString address = PeerAddress(call.peer);
    const TSession session = call.Run([&](QSqlDatabase db, TStatementCache &statements) {
        return TUsers(db, call.url.dialect, statements).Login(user, password.toUtf8(), address, call.login.minutes);
    });
    // The password goes back as an empty text: it is not echoed, not even to its sender.
    return ResultWrapper::SuccessText(SessionPacket(session), {user, QString()});
}

// Only with a token (its row's access), so there is a caller.
QByteArray RenovaLogin(const TCall &call)
{
    const TSession session = call.Run([&](QSqlDatabase db, TStatementCache &statements) {
        return TUsers(db, call.url.dialect, statements).Renew(*call.caller, call.login.minutes);
    });
    return ResultWrapper::SuccessText(SessionPacket(session), {});
}

QByteArray Health(const TCall &)
{
    // From the last check of the database (THealthProbe), never waiting for it: a
    // database that does not answer is part of the answer, not a failed call.
    return ResultWrapper::SuccessText(HealthPacket(), {});
}

struct THandler
{
    std::string_view name;
    QByteArray (*answer)(const TCall &);
};

// Each row of the method table's handler, in the table's order.
constexpr std::array<THandler, MethodTable::Rows.size()> Handlers{{
    {"Handshake", Handshake},
    {"GetPesqProgServ", GetPesqProgServ},
    {"GeraRequiProd", GeraRequiProd},
    {"GetGeracoes", GetGeracoes},
    {"GetRequisicoesGeracao", GetRequisicoesGeracao},
    {"GetItensRequisicao", GetItensRequisicao},
    {"GetItensGeracao", GetItensGeracao},
    {"EstornaGeracao", EstornaGeracao},
    {"LoginExigido", LoginExigido},
    {"Login", Login},
    {"RenovaLogin", RenovaLogin},
    {"Health", Health},
}};

constexpr bool HandlersFollowTheTable()
{
    for (std::size_t i = 0; i < Handlers.size(); ++i)
        if (Handlers[i].name != MethodTable::Rows[i].name || !Handlers[i].answer)
            return false;
    return true;
}
static_assert(HandlersFollowTheTable(), "every row of the method table has its handler, in the table's order");

// `method`: the row of `name`, null for a name the object lacks.
QByteArray Call(const QString &name, const TMethod *method, const QJsonArray &params, const QString &peer, const TDatabaseUrl &url,
                int callTimeoutMs, const TLoginSettings &login, const TCaller *caller, const std::function<void()> &lockWait)
{
    if (!method)
        throw TRpcError(RpcCode::MethodNotFound,
                        QStringLiteral("Método desconhecido: \"%1\" no objeto %2.").arg(name, ServerObject::Name));
    if (params.size() < method->minArgs || params.size() > method->maxArgs)
        throw TRpcError(RpcCode::InvalidParams,
                        QStringLiteral("%1 espera %2 argumentos; recebeu %3.").arg(name).arg(method->minArgs).arg(params.size()));
    const TCall call{*method, params, peer, url, callTimeoutMs, login, caller, lockWait};
    return Handlers[std::size_t(method - MethodTable::Rows.data())].answer(call);
}

} // namespace

QByteArray ErrorReply(int code, const QString &message)
{
    return Reply(QJsonValue::Null, "error", ErrorObject(code, message));
}

bool IsLongCall(const QByteArray &line)
{
    if (line.contains("\\u"))
        return true;
    for (const TMethod &method : MethodTable::Rows)
        if (method.route != TMethodRoute::Short && line.contains(QByteArrayView(method.name.data(), qsizetype(method.name.size()))))
            return true;
    return false;
}

bool ChecksPassword(const QByteArray &line)
{
    if (line.contains("\\u"))
        return true;
    for (const TMethod &method : MethodTable::Rows)
        if (method.route == TMethodRoute::Password
            && line.contains('.' + QByteArray(method.name.data(), qsizetype(method.name.size())) + '"'))
            return true;
    return false;
}

namespace {

// Who the call comes from, checked before it runs: its token ("auth") against SESSAO on
// this thread's connection, then the branch it names first against the user's. The
// methods open to all need none; with logins required, every other one does. A token
// sent where one may be is checked all the same. A name the object lacks is checked as
// a method that takes the branch first.
std::optional<TCaller> Authenticate(const TMethod *method, const QJsonArray &params, const QJsonValue &auth,
                                    const TDatabaseUrl &url, int callTimeoutMs, const TLoginSettings &login)
{
    if (method && method->access == TMethodAccess::Open)
        return std::nullopt;
    if (auth.isUndefined()) {
        if (login.required || (method && method->access == TMethodAccess::Session))
            throw TRpcError(RpcCode::LoginRequired,
                            QStringLiteral("É preciso entrar no sistema: este servidor atende somente usuários com login."));
        return std::nullopt;
    }
    if (!auth.isString())
        throw TRpcError(RpcCode::InvalidRequest, QStringLiteral("O membro \"auth\" deve ser um texto."));
    const TCaller caller = workerConnection.Run(url, callTimeoutMs, true, [&](QSqlDatabase db, TStatementCache &statements) {
        return TUsers(db, url.dialect, statements).Check(auth.toString());
    });
    // A first argument that is no text is the method's own error to report.
    const QJsonValue branch = params.isEmpty() ? QJsonValue() : params[0];
    if ((!method || method->branchFirst) && branch.isString() && !caller.MayUse(branch.toString()))
        throw TRpcError(RpcCode::BranchForbidden,
                        QStringLiteral("O usuário %1 não pode usar a filial %2.").arg(caller.login, branch.toString().left(10)));
    return caller;
}
// Calls a batch may hold: each is answered in turn on the thread that reads the line.
constexpr qsizetype MaxBatch = 100;

// The line that tells the caller of `id` that its generation waits for another.
QByteArray WaitingLine(const QJsonValue &id)
{
    const QJsonObject params{{QStringLiteral("id"), id}, {QStringLiteral("estado"), QStringLiteral("AguardandoGeracao")}};
    return "{\"jsonrpc\":\"2.0\",\"method\":\"Progresso\",\"params\":" + QJsonDocument(params).toJson(QJsonDocument::Compact) + '}';
}

// A call as read, and whether its "id" is an integer written beyond 64 bits, which would
// come back rounded: it is read as the nearest double, as Qt reads it.
struct TReadCall
{
    QJsonValue value;
    bool idRounded = false;
};

bool ReadCall(TJsonReader &in, TReadCall &out)
{
    if (in.Peek() != TJsonReader::Kind::Object)
        return in.ReadValue(out.value);
    QJsonObject object;
    QString key;
    in.BeginObject();
    while (in.NextMember(key)) {
        QJsonValue value;
        TJsonReader::Number number;
        const bool id = key == QLatin1String("id");
        if (id && in.Peek() == TJsonReader::Kind::Number) {
            if (!in.ReadNumber(number))
                return false;
            value = number.ToJsonValue();
        } else if (!in.ReadValue(value)) {
            return false;
        }
        if (id) // the last of equal keys wins, as in the object
            out.idRounded = number.literal && !number.exact;
        object.insert(key, value);
    }
    out.value = object;
    return !in.Failed();
}

// One call of a line (alone, or an element of a batch) as JSON-RPC 2.0 has it: its
// outcome, with an empty reply for a notification.
TCallOutcome HandleCall(const TReadCall &read, const QString &peer, const TDatabaseUrl &db, int callTimeoutMs,
                        const TLoginSettings &login, const std::function<void(const QByteArray &)> &notify = {})
{
    const QJsonValue &call = read.value;
    TCallOutcome out;
    QJsonValue id = QJsonValue::Null;
    // The details (SQL, driver text, what ran out) go to the log, not to the client.
    auto internalError = [&](const QString &details) {
        out.outcome = QStringLiteral("error %1 (%2)").arg(RpcCode::InternalError).arg(details.simplified().left(300));
        out.reply = Reply(id, "error",
                          ErrorObject(RpcCode::InternalError,
                                      QStringLiteral("Erro interno do servidor de aplicação; veja o registro do servidor.")));
    };
    try {
        if (!call.isObject())
            throw TRpcError(RpcCode::InvalidRequest, QStringLiteral("A chamada deve ser um objeto JSON-RPC ou uma lista deles."));
        const QJsonObject request = call.toObject();
        const bool notification = !request.contains(QLatin1String("id"));
        if (!notification)
            id = request.value(QLatin1String("id"));
        if (!id.isString() && !id.isDouble() && !id.isNull()) {
            id = QJsonValue::Null;
            throw TRpcError(RpcCode::InvalidRequest, QStringLiteral("O \"id\" deve ser texto, número ou null."));
        }
        if (read.idRounded) {
            id = QJsonValue::Null;
            throw TRpcError(RpcCode::InvalidRequest, QStringLiteral("O \"id\" inteiro deve estar entre -9223372036854775808 e "
                                                                    "9223372036854775807; um maior pode ir como texto."));
        }
        const QJsonValue method = request.value(QLatin1String("method"));
        if (request.value(QLatin1String("jsonrpc")) != QLatin1String("2.0") || !method.isString())
            throw TRpcError(RpcCode::InvalidRequest,
                            QStringLiteral("Chamada JSON-RPC inválida: são exigidos \"jsonrpc\": \"2.0\" e \"method\"."));
        out.method = method.toString().left(80);
        // Every method does something that matters to the caller; one that cannot be
        // answered is not run, and a notification is never answered, not even an error.
        if (notification) {
            out.outcome = QStringLiteral("ignored notification");
            return out;
        }
        const QJsonValue params = request.value(QLatin1String("params"));
        if (!params.isUndefined() && !params.isArray())
            throw TRpcError(RpcCode::InvalidParams, QStringLiteral("Os argumentos devem ser uma lista (posicionais)."));
        const QString name = method.toString();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString object = dot > 0 ? name.left(dot) : QString();
        if (object != ServerObject::Name)
            throw TRpcError(RpcCode::MethodNotFound,
                            QStringLiteral("Objeto de servidor desconhecido: \"%1\" (este servidor oferece %2).")
                                .arg(object.left(80), ServerObject::Name));
        const QString shortName = name.mid(dot + 1);
        const TMethod *row = MethodTable::Find(shortName);
        const std::optional<TCaller> caller = Authenticate(row, params.toArray(), request.value(QLatin1String("auth")),
                                                           db, callTimeoutMs, login);
        // Told once, and only to a caller that can tell its call's line by the id.
        std::function<void()> lockWait;
        if (notify && !id.isNull())
            lockWait = [&notify, &id, told = false]() mutable {
                if (!std::exchange(told, true))
                    notify(WaitingLine(id));
            };
        out.reply = ResultReply(id, Call(shortName, row, params.toArray(), peer, db, callTimeoutMs, login,
                                         caller ? &*caller : nullptr, lockWait));
        out.outcome = QStringLiteral("ok");
    } catch (const TRpcError &e) {
        if (e.Code() == RpcCode::InternalError) {
            internalError(e.Message());
        } else if (e.Message() == ServerObject::NoMapsMarker) {
            // The normal answer to a selection already generated, not a failure.
            out.outcome = QStringLiteral("nothing to generate");
            out.reply = Reply(id, "error", ErrorObject(e.Code(), e.Message()));
        } else {
            out.outcome = QStringLiteral("error %1").arg(e.Code());
            if (e.Code() == RpcCode::DatabaseUnavailable)
                TMetrics::Instance().CountDatabaseError();
            if (const auto *refused = dynamic_cast<const TLoginRefused *>(&e)) {
                out.outcome += QStringLiteral(" (%1)").arg(refused->Reason());
                TMetrics::Instance().CountLoginFailure(refused->Reason());
            }
            out.reply = Reply(id, "error", ErrorObject(e.Code(), e.Message()));
        }
    } catch (const TDatabaseError &e) {
        TMetrics::Instance().CountDatabaseError();
        internalError(e.Message());
    } catch (const std::exception &e) {
        // What no call should meet, such as std::bad_alloc: the call fails, the thread
        // and the calls beside it go on.
        internalError(QString::fromUtf8(e.what()));
    } catch (...) {
        internalError(QStringLiteral("an exception of unknown type"));
    }
    return out;
}

TCallOutcome Refused(int code, const QString &message)
{
    TCallOutcome out;
    out.outcome = QStringLiteral("error %1").arg(code);
    out.reply = ErrorReply(code, message);
    return out;
}

} // namespace

TCallOutcome HandleRequest(const QByteArray &line, const QString &peer, const TDatabaseUrl &db, int callTimeoutMs,
                           const TLoginSettings &login, const std::function<void(const QByteArray &)> &notify)
{
    // Read whole by the strict reader before anything runs. It wants an object or a
    // list; any other JSON text ("hi", 42) is no call, read as the only element of a
    // list.
    TReadCall request;
    std::vector<TReadCall> calls; // of a batch
    const QByteArrayView text = QByteArrayView(line).trimmed();
    const bool container = text.startsWith('{') || text.startsWith('[');
    const bool batch = text.startsWith('[');
    try {
        const QByteArray listed = container ? line : '[' + line + ']';
        TJsonReader in(listed);
        bool read = false;
        if (!container) {
            read = in.BeginArray() && in.NextElement() && in.ReadValue(request.value) && !in.NextElement() && in.Finish();
        } else if (batch) {
            in.BeginArray();
            while (in.NextElement() && ReadCall(in, calls.emplace_back())) {
            }
            read = in.Finish();
        } else {
            read = ReadCall(in, request) && in.Finish();
        }
        if (!read)
            return Refused(RpcCode::ParseError, QStringLiteral("A linha não é um texto JSON válido: %1.")
                                                    .arg(container ? in.Error() : QStringLiteral("não começa por '{' nem por '['")));
    } catch (const std::bad_alloc &) {
        return Refused(RpcCode::InternalError, QStringLiteral("Erro interno do servidor de aplicação; veja o registro do servidor."));
    }
    if (!batch)
        return HandleCall(request, peer, db, callTimeoutMs, login, notify);
    // A batch: one reply per call that is no notification, in one list; none at all
    // when every call is a notification.
    if (calls.empty())
        return Refused(RpcCode::InvalidRequest, QStringLiteral("A chamada deve ser um objeto JSON-RPC ou uma lista deles."));
    const qsizetype count = qsizetype(calls.size());
    if (count > MaxBatch)
        return Refused(RpcCode::InvalidRequest, QStringLiteral("Lote de %1 chamadas; no máximo %2.").arg(count).arg(MaxBatch));
    TCallOutcome out;
    out.method = QStringLiteral("batch of %1").arg(count);
    QStringList outcomes;
    QByteArrayList replies;
    for (const TReadCall &call : calls) {
        const TCallOutcome one = HandleCall(call, peer, db, callTimeoutMs, login);
        outcomes << (one.method.isEmpty() ? QStringLiteral("-") : one.method) + QLatin1Char(' ') + one.outcome;
        if (!one.reply.isEmpty())
            replies << one.reply;
    }
    out.outcome = outcomes.join(QLatin1String("; ")).left(1000);
    if (!replies.isEmpty())
        out.reply = '[' + replies.join(',') + ']';
    return out;
}
