#include "server/Users.h"

#include <QCryptographicHash>

#include <sodium.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <tuple>

namespace {

namespace Statement {

const QString RecordAttempt = QStringLiteral(R"sql(
    INSERT INTO TENTATIVALOGIN (DTTENTATIVA, LOGIN, ENDERECO, SUCESSO) VALUES (?, ?, ?, 0) RETURNING IDTENTATIVA)sql");
// The failures checked and those refused unheard, counted alike.
const QString FailuresOfLogin = QStringLiteral(R"sql(
    SELECT (SELECT COUNT(*) FROM TENTATIVALOGIN WHERE LOGIN = ? AND DTTENTATIVA > ? AND SUCESSO = 0)
         + (SELECT COALESCE(SUM(QUANTIDADE), 0) FROM TENTATIVARECUSADA WHERE LOGIN = ? AND DTULTIMA > ?))sql");
const QString FailuresOfAddress = QStringLiteral(R"sql(
    SELECT (SELECT COUNT(*) FROM TENTATIVALOGIN WHERE ENDERECO = ? AND DTTENTATIVA > ? AND SUCESSO = 0)
         + (SELECT COALESCE(SUM(QUANTIDADE), 0) FROM TENTATIVARECUSADA WHERE ENDERECO = ? AND DTULTIMA > ?))sql");
const QString CountRefused = QStringLiteral(R"sql(
    INSERT INTO TENTATIVARECUSADA (DTMINUTO, LOGIN, ENDERECO, QUANTIDADE, DTULTIMA) VALUES (?, ?, ?, ?, ?)
    ON CONFLICT (LOGIN, ENDERECO, DTMINUTO)
    DO UPDATE SET QUANTIDADE = TENTATIVARECUSADA.QUANTIDADE + excluded.QUANTIDADE, DTULTIMA = excluded.DTULTIMA)sql");
const QString Succeeded = QStringLiteral(R"sql(UPDATE TENTATIVALOGIN SET SUCESSO = 1 WHERE IDTENTATIVA = ?)sql");
const QString User = QStringLiteral(R"sql(SELECT NOME, ATIVO, SENHA FROM USUARIO WHERE LOGIN = ?)sql");
const QString Name = QStringLiteral(R"sql(SELECT NOME FROM USUARIO WHERE LOGIN = ?)sql");
const QString OpenSession = QStringLiteral(R"sql(
    INSERT INTO SESSAO (HASHTOKEN, LOGIN, DTCRIACAO, DTEXPIRA) VALUES (?, ?, ?, ?))sql");
const QString EndSession = QStringLiteral(R"sql(DELETE FROM SESSAO WHERE HASHTOKEN = ?)sql");
// One row per branch of the user, one with a null branch when it may use every one.
const QString Session = QStringLiteral(R"sql(
    SELECT s.LOGIN, f.CDFILIAL FROM SESSAO s JOIN USUARIO u ON u.LOGIN = s.LOGIN
    LEFT JOIN USUARIOFILIAL f ON f.LOGIN = s.LOGIN
    WHERE s.HASHTOKEN = ? AND s.DTEXPIRA > ? AND u.ATIVO = 1)sql");
const QString DropAttempts = QStringLiteral(R"sql(DELETE FROM TENTATIVALOGIN WHERE DTTENTATIVA < ?)sql");
const QString DropRefused = QStringLiteral(R"sql(DELETE FROM TENTATIVARECUSADA WHERE DTULTIMA < ?)sql");
const QString DropSessions = QStringLiteral(R"sql(DELETE FROM SESSAO WHERE DTEXPIRA < ?)sql");

} // namespace Statement

// Failures in the last minute after which a login, or an address, is refused unheard.
constexpr int WindowSeconds = 60;
constexpr qint64 MaxFailuresOfLogin = 5;
constexpr qint64 MaxFailuresOfAddress = 20;
// Attempts are kept a day, for whoever looks into a run of failures.
constexpr int KeepAttemptsSeconds = 86400;
// Attempts refused unheard are counted in memory and written at most this often.
constexpr qint64 RefusedWriteMs = 1000;
// USUARIO.LOGIN's and TENTATIVALOGIN.ENDERECO's widths.
constexpr qsizetype LoginWidth = 30;
constexpr qsizetype AddressWidth = 100;
constexpr qsizetype MaxToken = 64;

// A hash of a password no one knows, made with the same limits, checked when the login
// is unknown: an unknown user costs as long as a wrong password.
const char DummyHash[] = "$argon2id$v=19$m=65536,t=2,p=1$tffVi7OSwhLD2bPwpyGKTQ$jx/jIDdAjLmUUUVc5X58TXYdW30rA4txMeLhTyz0qG4";

QString Stamp(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString TokenHash(const QString &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool Verify(const QByteArray &hash, const QByteArray &password)
{
    return crypto_pwhash_str_verify(hash.constData(), password.constData(), quint64(password.size())) == 0;
}

// libsodium started, for whatever links this code without appserver's main (tests, the
// fuzz target).
void RequireSodium()
{
    if (!InitPasswordHashing())
        throw TRpcError(RpcCode::InternalError, QStringLiteral("libsodium cannot start (no source of random bytes)."));
}

// Attempts refused unheard and not yet written, per minute, login and address, of the
// whole process.
struct TRefusedKey
{
    QString minute, login, address;
    bool operator<(const TRefusedKey &other) const
    {
        return std::tie(minute, login, address) < std::tie(other.minute, other.login, other.address);
    }
};
struct TRefusedCount
{
    qint64 count = 0;
    QString last;
};
struct TRefusedAttempts
{
    std::mutex mutex;
    std::map<TRefusedKey, TRefusedCount> pending;
    qint64 writeDue = 0;
};

TRefusedAttempts &Refused()
{
    static TRefusedAttempts refused;
    return refused;
}

TLoginRefused TooMany(bool ofLogin, const QString &who)
{
    return TLoginRefused(RpcCode::TooManyAttempts, QStringLiteral("Muitas tentativas de entrada sem sucesso; aguarde um minuto e tente novamente."),
                         ofLogin ? QStringLiteral("too many failures for %1").arg(who) : QStringLiteral("too many failures from the address"));
}

TRpcError Invalid()
{
    return TRpcError(RpcCode::SessionInvalid, QStringLiteral("A sessão expirou ou não é válida; entre no sistema novamente."));
}

} // namespace

bool InitPasswordHashing()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QString HashPassword(const QByteArray &password)
{
    RequireSodium();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.constData(), quint64(password.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        throw std::bad_alloc();
    return QString::fromLatin1(hash);
}

TUsers::TUsers(QSqlDatabase db, TDialect dialect, TStatementCache &statements)
    : m_db(db)
    , m_dialect(dialect)
    , m_statements(statements)
{
}

TSession TUsers::Login(const QString &login, const QByteArray &password, const QString &address, int minutes)
{
    RequireSodium();
    DropOld();
    WriteRefused();
    const QDateTime now = QDateTime::currentDateTime();
    const QString key = login.left(LoginWidth), from = address.left(AddressWidth);
    // For the log line, on one line whatever the login holds.
    const QString who = key.simplified();
    // While the bound is reached an attempt is refused before anything is written, and
    // counted with the others of its minute: a flood of them adds no rows.
    if (const TBound bound = OverTheBound(key, from, now); bound != TBound::Under) {
        CountRefused(bound == TBound::Login ? key : QStringLiteral(""), from, now);
        throw TooMany(bound == TBound::Login, who);
    }
    // Recorded as a failure first and counted again with it, so that attempts at once
    // cannot all pass the bound before any is recorded.
    QSqlQuery &recorded = m_statements.Exec(m_db, Statement::RecordAttempt, {Stamp(now), key, from});
    if (!recorded.next())
        throw TRpcError(RpcCode::InternalError, QStringLiteral("The login attempt record gave no number."));
    const qint64 attempt = recorded.value(0).toLongLong();
    // Each statement ended at once: on SQLite one still open holds its transaction, a
    // write's lock through the password's check or a read snapshot a later write
    // cannot move on from.
    recorded.finish();
    if (const TBound bound = OverTheBound(key, from, now); bound != TBound::Under)
        throw TooMany(bound == TBound::Login, who);

    QSqlQuery &user = m_statements.Exec(m_db, Statement::User, {login});
    const bool known = user.next();
    const QString name = known ? user.value(0).toString() : QString();
    const bool active = known && user.value(1).toInt() == 1;
    const QByteArray hash = known ? user.value(2).toString().toLatin1() : QByteArray(DummyHash);
    user.finish();
    // A disabled user's password is checked all the same: the answer takes as long.
    const bool verified = Verify(hash, password);
    if (!verified || !active)
        throw TLoginRefused(RpcCode::LoginFailed, QStringLiteral("Usuário ou senha inválidos."),
                            !known      ? QStringLiteral("unknown user %1").arg(who)
                            : !verified ? QStringLiteral("wrong password for %1").arg(who)
                                        : QStringLiteral("disabled user %1").arg(who));
    m_statements.Exec(m_db, Statement::Succeeded, {attempt});
    return Open(login, name, minutes);
}

TUsers::TBound TUsers::OverTheBound(const QString &login, const QString &address, const QDateTime &now)
{
    const QString since = Stamp(now.addSecs(-WindowSeconds));
    auto count = [&](const QString &sql, const QString &key) {
        QSqlQuery &q = m_statements.Exec(m_db, sql, {key, since, key, since});
        const qint64 n = q.next() ? q.value(0).toLongLong() : 0;
        q.finish();
        return n;
    };
    if (count(Statement::FailuresOfLogin, login) > MaxFailuresOfLogin)
        return TBound::Login;
    if (count(Statement::FailuresOfAddress, address) > MaxFailuresOfAddress)
        return TBound::Address;
    return TBound::Under;
}

void TUsers::CountRefused(const QString &login, const QString &address, const QDateTime &now)
{
    TRefusedAttempts &refused = Refused();
    {
        const std::lock_guard lock(refused.mutex);
        TRefusedCount &counted = refused.pending[{now.toString(QStringLiteral("yyyy-MM-dd HH:mm:00")), login, address}];
        ++counted.count;
        counted.last = Stamp(now);
    }
    WriteRefused();
}

void TUsers::WriteRefused()
{
    TRefusedAttempts &refused = Refused();
    std::map<TRefusedKey, TRefusedCount> taken;
    {
        const std::lock_guard lock(refused.mutex);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (refused.pending.empty() || now < refused.writeDue)
            return;
        refused.writeDue = now + RefusedWriteMs;
        taken.swap(refused.pending);
    }
    try {
        TTransaction transaction(m_db, m_dialect);
        for (const auto &[key, counted] : taken)
            m_statements.Exec(m_db, Statement::CountRefused, {key.minute, key.login, key.address, counted.count, counted.last});
        transaction.Commit();
    } catch (...) {
        // Kept for the next write, beside what came meanwhile.
        const std::lock_guard lock(refused.mutex);
        for (const auto &[key, counted] : taken) {
            TRefusedCount &pending = refused.pending[key];
            pending.count += counted.count;
            pending.last = std::max(pending.last, counted.last);
        }
        throw;
    }
}

TCaller TUsers::Check(const QString &token)
{
    if (token.isEmpty() || token.size() > MaxToken)
        throw Invalid();
    TCaller caller;
    caller.tokenHash = TokenHash(token);
    QSqlQuery &q = m_statements.Exec(m_db, Statement::Session, {caller.tokenHash, Stamp(QDateTime::currentDateTime())});
    while (q.next()) {
        caller.login = q.value(0).toString();
        if (!q.value(1).isNull())
            caller.branches << q.value(1).toString();
    }
    if (caller.login.isEmpty())
        throw Invalid();
    return caller;
}

TSession TUsers::Renew(const TCaller &caller, int minutes)
{
    RequireSodium();
    TTransaction transaction(m_db, m_dialect);
    // A token renewed meanwhile by another call is gone: only one of them renews it.
    if (m_statements.Exec(m_db, Statement::EndSession, {caller.tokenHash}).numRowsAffected() != 1)
        throw Invalid();
    QSqlQuery &user = m_statements.Exec(m_db, Statement::Name, {caller.login});
    const QString name = user.next() ? user.value(0).toString() : QString();
    user.finish();
    const TSession session = Open(caller.login, name, minutes);
    transaction.Commit();
    return session;
}

TSession TUsers::Open(const QString &login, const QString &name, int minutes)
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    TSession session;
    session.token = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes)
                                            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    sodium_memzero(bytes, sizeof bytes);
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime expires = now.addSecs(qint64(minutes) * 60);
    m_statements.Exec(m_db, Statement::OpenSession, {TokenHash(session.token), login, Stamp(now), Stamp(expires)});
    const QTime time = expires.time();
    session.expires = QDateTime(expires.date(), QTime(time.hour(), time.minute(), time.second()), Qt::UTC);
    session.name = name;
    return session;
}

void TUsers::DropOld()
{
    // At most once a minute per process: each is a scan of what has grown meanwhile.
    static std::atomic<qint64> next{0};
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    qint64 due = next.load();
    if (now < due || !next.compare_exchange_strong(due, now + WindowSeconds))
        return;
    const QDateTime when = QDateTime::currentDateTime();
    m_statements.Exec(m_db, Statement::DropAttempts, {Stamp(when.addSecs(-KeepAttemptsSeconds))});
    m_statements.Exec(m_db, Statement::DropRefused, {Stamp(when.addSecs(-KeepAttemptsSeconds))});
    m_statements.Exec(m_db, Statement::DropSessions, {Stamp(when)});
    // SQLite's automatic checkpoints cannot start the WAL over while readers come and go
    // without a pause; this one empties it whenever it finds none in the way.
    if (m_dialect == TDialect::SQLite)
        CheckpointWal(m_db);
}
