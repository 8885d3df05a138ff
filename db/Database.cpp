#include "db/Database.h"

#include "db/Errors.h"

#include <QSqlError>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

QString TDatabaseUrl::Describe() const
{
    if (dialect == TDialect::SQLite)
        return QStringLiteral("sqlite:") + path;
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}

std::optional<TDatabaseUrl> ParseDatabaseUrl(const QString &text, QString *error)
{
    auto fail = [&](const QString &why) {
        *error = QStringLiteral("Invalid database URL \"%1\": %2").arg(text, why);
        return std::nullopt;
    };
    TDatabaseUrl url;
    if (text.startsWith(QLatin1String("sqlite:"))) {
        url.path = text.mid(7);
        if (url.path.isEmpty())
            return fail(QStringLiteral("expected sqlite:PATH."));
        return url;
    }
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid() || (parsed.scheme() != QLatin1String("postgresql") && parsed.scheme() != QLatin1String("postgres")))
        return fail(QStringLiteral("expected sqlite:PATH or postgresql://USER@HOST:PORT/DB."));
    if (!parsed.password().isEmpty())
        return fail(QStringLiteral("a password in the URL would show in process lists and logs; "
                                   "use ~/.pgpass, PGPASSFILE or PGPASSWORD instead."));
    url.dialect = TDialect::PostgreSQL;
    url.user = parsed.userName();
    url.host = parsed.host();
    url.port = parsed.port(5432);
    url.database = parsed.path().mid(1);
    const QUrlQuery query(parsed);
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host")) {
            url.host = value;
        } else if (key == QLatin1String("port")) {
            bool ok = false;
            url.port = value.toInt(&ok);
            if (!ok || url.port <= 0 || url.port > 65535)
                return fail(QStringLiteral("port \"%1\" is not a port number.").arg(value));
        } else {
            return fail(QStringLiteral("unknown parameter \"%1\" (host and port are accepted).").arg(key));
        }
    }
    if (url.host.isEmpty())
        url.host = QStringLiteral("127.0.0.1");
    if (url.database.isEmpty() || url.database.contains(QLatin1Char('/')))
        return fail(QStringLiteral("the database name is missing."));
    return url;
}

namespace {

[[noreturn]] void Fail(const QString &what, const QSqlError &error)
{
    throw TRpcError(RpcCode::InternalError, what + QStringLiteral(": ") + error.text());
}

// Binds the values of a prepared query, in order, and runs it.
void Run(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    for (qsizetype i = 0; i < values.size(); ++i)
        query.bindValue(int(i), values[i]);
    if (!query.exec())
        Fail(QStringLiteral("SQL failed (%1)").arg(sql.simplified().left(60)), query.lastError());
}

} // namespace

QSqlDatabase OpenDatabase(const TDatabaseUrl &url, const QString &name, int statementTimeoutMs)
{
    QSqlDatabase db;
    if (url.dialect == TDialect::SQLite) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(url.path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(statementTimeoutMs > 0 ? statementTimeoutMs : 60000));
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(url.host);
        db.setPort(url.port);
        db.setUserName(url.user);
        db.setDatabaseName(url.database);
        db.setConnectOptions(QStringLiteral("application_name=appserver;connect_timeout=10"));
    }
    if (!db.open())
        Fail(QStringLiteral("Cannot open the database %1").arg(url.Describe()), db.lastError());
    if (url.dialect == TDialect::SQLite) {
        // WAL lets readers go on while a generation writes; foreign keys are off by default.
        Exec(db, QStringLiteral("PRAGMA journal_mode=WAL"));
        Exec(db, QStringLiteral("PRAGMA foreign_keys=ON"));
        Exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"));
    } else if (statementTimeoutMs > 0) {
        Exec(db, QStringLiteral("SET statement_timeout = %1").arg(statementTimeoutMs));
    }
    return db;
}

QSqlQuery Exec(QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (values.isEmpty()) {
        if (!query.exec(sql))
            Fail(QStringLiteral("SQL failed (%1)").arg(sql.simplified().left(60)), query.lastError());
        return query;
    }
    if (!query.prepare(sql))
        Fail(QStringLiteral("SQL failed (%1)").arg(sql.simplified().left(60)), query.lastError());
    Run(query, sql, values);
    return query;
}

QSqlQuery &TStatementCache::Exec(QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    auto at = m_queries.find(sql);
    if (at == m_queries.end()) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            Fail(QStringLiteral("SQL failed (%1)").arg(sql.simplified().left(60)), query.lastError());
        at = m_queries.emplace(sql, std::move(query)).first;
    }
    Run(at->second, sql, values);
    return at->second;
}

void TStatementCache::Finish()
{
    for (auto &[sql, query] : m_queries)
        query.finish();
}

namespace Sql {

QString Timestamp(TDialect d)
{
    return d == TDialect::SQLite ? QStringLiteral("TEXT") : QStringLiteral("TIMESTAMP");
}

QString Date(TDialect d)
{
    return d == TDialect::SQLite ? QStringLiteral("TEXT") : QStringLiteral("DATE");
}

QString BigInt(TDialect d)
{
    // SQLite's INTEGER is 64-bit and is what a key that references a row id must be.
    return d == TDialect::SQLite ? QStringLiteral("INTEGER") : QStringLiteral("BIGINT");
}

QString Identity(TDialect d)
{
    return d == TDialect::SQLite ? QStringLiteral("INTEGER PRIMARY KEY")
                                 : QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
}

QString InJsonList(TDialect d)
{
    return d == TDialect::SQLite ? QStringLiteral("(SELECT value FROM json_each(?))")
                                 : QStringLiteral("(SELECT json_array_elements_text(CAST(? AS json)))");
}

QString AsText(TDialect d, const QString &column)
{
    return d == TDialect::SQLite ? column : QStringLiteral("to_char(%1, 'YYYY-MM-DD HH24:MI:SS')").arg(column);
}

QString Begin(TDialect d)
{
    // SQLite: take the write lock at once, so two writers never both read and then collide.
    return d == TDialect::SQLite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN");
}

} // namespace Sql

namespace {

// Version 1: the whole schema. Later versions append steps; a step never changes.
QStringList SchemaV1(TDialect d)
{
    const QString ts = Sql::Timestamp(d), dt = Sql::Date(d), id = Sql::Identity(d);
    const QString bigint = Sql::BigInt(d);
    return {
        QStringLiteral("CREATE TABLE FILIAL (CDFILIAL VARCHAR(4) PRIMARY KEY, NMFILIAL VARCHAR(30) NOT NULL)"),
        QStringLiteral("CREATE TABLE COMPANHIA (CDCIA VARCHAR(4) PRIMARY KEY, SGCIA VARCHAR(5) NOT NULL, "
                       "NMCIA VARCHAR(50) NOT NULL)"),
        QStringLiteral("CREATE TABLE CIAFILI (CDCIA VARCHAR(4) NOT NULL REFERENCES COMPANHIA, "
                       "CDFILIAL VARCHAR(4) NOT NULL REFERENCES FILIAL, PRIMARY KEY (CDCIA, CDFILIAL))"),
        QStringLiteral("CREATE TABLE SETOR (CDSETOR VARCHAR(4) PRIMARY KEY, NMSETOR VARCHAR(30) NOT NULL)"),
        QStringLiteral("CREATE TABLE TURNO (NRTURNO VARCHAR(2) PRIMARY KEY, DSTURNO VARCHAR(20) NOT NULL)"),
        QStringLiteral("CREATE TABLE PRODUTO (CDPRODUTO VARCHAR(10) PRIMARY KEY, NMPRODUTO VARCHAR(50) NOT NULL, "
                       "CDSETOR VARCHAR(4) NOT NULL REFERENCES SETOR)"),
        QStringLiteral("CREATE TABLE PROGSERV (IDPROGSERV %1, CHAVE VARCHAR(15) NOT NULL UNIQUE, "
                       "CDFILIAL VARCHAR(4) NOT NULL, CDCIA VARCHAR(4) NOT NULL, NRPROGSERV VARCHAR(10) NOT NULL, "
                       "DTDECOLINI %2 NOT NULL, DTDECOLFIN %2 NOT NULL, UNIQUE (CDFILIAL, NRPROGSERV), "
                       "FOREIGN KEY (CDCIA, CDFILIAL) REFERENCES CIAFILI (CDCIA, CDFILIAL), "
                       "CHECK (DTDECOLFIN >= DTDECOLINI))")
            .arg(id, ts),
        QStringLiteral("CREATE INDEX PROGSERV_FILIAL_INICIO ON PROGSERV (CDFILIAL, DTDECOLINI)"),
        QStringLiteral("CREATE TABLE MAPAPROD (IDMAPA %1, IDPROGSERV %2 NOT NULL REFERENCES PROGSERV, "
                       "DTPRODUCAO %3 NOT NULL, NRTURNO VARCHAR(2) NOT NULL REFERENCES TURNO, "
                       "CDPRODUTO VARCHAR(10) NOT NULL REFERENCES PRODUTO, QTPRODUTO INTEGER NOT NULL CHECK (QTPRODUTO > 0))")
            .arg(id, bigint, dt),
        QStringLiteral("CREATE INDEX MAPAPROD_PROGSERV ON MAPAPROD (IDPROGSERV)"),
        QStringLiteral("CREATE TABLE GERACAO (IDGERACAO %1, DTGERACAO %2 NOT NULL, CLIENTE VARCHAR(100) NOT NULL, "
                       "CDFILIAL VARCHAR(4) NOT NULL, PARAMETROS TEXT NOT NULL, RESULTADO VARCHAR(20) NOT NULL, "
                       "QTREQUIPROD INTEGER NOT NULL)")
            .arg(id, ts),
        QStringLiteral("CREATE TABLE NUMERADOR (CDFILIAL VARCHAR(4) PRIMARY KEY REFERENCES FILIAL, "
                       "ULTIMO INTEGER NOT NULL CHECK (ULTIMO BETWEEN 0 AND 999999))"),
        QStringLiteral("CREATE TABLE REQUIPROD (NRREQUIPROD VARCHAR(10) PRIMARY KEY, "
                       "IDGERACAO %1 NOT NULL REFERENCES GERACAO, CDFILIAL VARCHAR(4) NOT NULL REFERENCES FILIAL, "
                       "CDCIA VARCHAR(4) NOT NULL REFERENCES COMPANHIA, CDSETOR VARCHAR(4) NOT NULL REFERENCES SETOR, "
                       "DTPRODUCAO %2 NOT NULL, NRTURNO VARCHAR(2) NOT NULL REFERENCES TURNO, DTREQUIPRD %3 NOT NULL)")
            .arg(bigint, dt, ts),
        QStringLiteral("CREATE INDEX REQUIPROD_GERACAO ON REQUIPROD (IDGERACAO)"),
        QStringLiteral("CREATE TABLE ITREQUIPROD (NRREQUIPROD VARCHAR(10) NOT NULL REFERENCES REQUIPROD, "
                       "CDPRODUTO VARCHAR(10) NOT NULL REFERENCES PRODUTO, QTPRODUTO %1 NOT NULL CHECK (QTPRODUTO > 0), "
                       "PRIMARY KEY (NRREQUIPROD, CDPRODUTO))")
            .arg(bigint),
        // A map line is taken by inserting its link: the key makes a second taking fail.
        QStringLiteral("CREATE TABLE REQUIMAPA (IDMAPA %1 PRIMARY KEY REFERENCES MAPAPROD, "
                       "NRREQUIPROD VARCHAR(10) NOT NULL REFERENCES REQUIPROD)")
            .arg(bigint),
    };
}

// Lines are taken a whole production map at a time: a map is a schedule's lines of one
// number (NRMAPA), written together and listed in MAPA, and MAPATOMADO's key lets a run
// take it only once. A line's requisition follows from its map's run and its airline,
// date, shift and product (REQUIMAPA, a view). One row a map instead of one a line: on
// PostgreSQL writing a link row for each of a million lines cost more than twice reading
// them, and finding the maps among the lines as much again.
QStringList SchemaV2(TDialect d)
{
    const QString bigint = Sql::BigInt(d);
    const QString taken = QStringLiteral("EXISTS (SELECT 1 FROM MAPATOMADO t WHERE t.IDPROGSERV = %1.IDPROGSERV "
                                         "AND t.NRMAPA = %1.NRMAPA)");
    const QString refused = QStringLiteral("Linha de um mapa de produção já requisitado: o mapa não pode mudar.");
    QStringList steps = {
        QStringLiteral("ALTER TABLE MAPAPROD ADD COLUMN NRMAPA INTEGER NOT NULL DEFAULT 1"),
        // The lines the old links took: each run's lines of a schedule become a map of their
        // own, numbered in the order of the runs, and the lines still free the next map.
        QStringLiteral("UPDATE MAPAPROD SET NRMAPA = 1 + (SELECT COUNT(DISTINCT q.IDGERACAO) FROM MAPAPROD o "
                       "JOIN REQUIMAPA r ON r.IDMAPA = o.IDMAPA JOIN REQUIPROD q ON q.NRREQUIPROD = r.NRREQUIPROD "
                       "WHERE o.IDPROGSERV = MAPAPROD.IDPROGSERV AND q.IDGERACAO < COALESCE((SELECT q2.IDGERACAO "
                       "FROM REQUIMAPA r2 JOIN REQUIPROD q2 ON q2.NRREQUIPROD = r2.NRREQUIPROD WHERE r2.IDMAPA = MAPAPROD.IDMAPA), "
                       "9223372036854775807)) WHERE IDPROGSERV IN (SELECT o.IDPROGSERV FROM MAPAPROD o "
                       "JOIN REQUIMAPA r ON r.IDMAPA = o.IDMAPA)"),
        QStringLiteral("CREATE TABLE MAPA (IDPROGSERV %1 NOT NULL REFERENCES PROGSERV, NRMAPA INTEGER NOT NULL, "
                       "PRIMARY KEY (IDPROGSERV, NRMAPA))")
            .arg(bigint),
        QStringLiteral("INSERT INTO MAPA (IDPROGSERV, NRMAPA) SELECT DISTINCT IDPROGSERV, NRMAPA FROM MAPAPROD"),
        QStringLiteral("CREATE TABLE MAPATOMADO (IDPROGSERV %1 NOT NULL, NRMAPA INTEGER NOT NULL, "
                       "IDGERACAO %1 NOT NULL REFERENCES GERACAO, PRIMARY KEY (IDPROGSERV, NRMAPA), "
                       "FOREIGN KEY (IDPROGSERV, NRMAPA) REFERENCES MAPA)")
            .arg(bigint),
        QStringLiteral("CREATE INDEX MAPATOMADO_GERACAO ON MAPATOMADO (IDGERACAO)"),
        QStringLiteral("INSERT INTO MAPATOMADO (IDPROGSERV, NRMAPA, IDGERACAO) SELECT DISTINCT m.IDPROGSERV, m.NRMAPA, "
                       "q.IDGERACAO FROM MAPAPROD m JOIN REQUIMAPA r ON r.IDMAPA = m.IDMAPA "
                       "JOIN REQUIPROD q ON q.NRREQUIPROD = r.NRREQUIPROD"),
        QStringLiteral("DROP TABLE REQUIMAPA"),
        QStringLiteral("DROP INDEX MAPAPROD_PROGSERV"),
        QStringLiteral("CREATE INDEX MAPAPROD_MAPA ON MAPAPROD (IDPROGSERV, NRMAPA)"),
        // One requisition a group in a run, so that a line's requisition is one.
        QStringLiteral("CREATE UNIQUE INDEX REQUIPROD_GRUPO ON REQUIPROD (IDGERACAO, CDCIA, CDSETOR, DTPRODUCAO, NRTURNO)"),
        QStringLiteral("CREATE VIEW REQUIMAPA (IDMAPA, NRREQUIPROD) AS SELECT m.IDMAPA, q.NRREQUIPROD FROM MAPAPROD m "
                       "JOIN MAPATOMADO t ON t.IDPROGSERV = m.IDPROGSERV AND t.NRMAPA = m.NRMAPA "
                       "JOIN PROGSERV p ON p.IDPROGSERV = m.IDPROGSERV "
                       "JOIN REQUIPROD q ON q.IDGERACAO = t.IDGERACAO AND q.CDCIA = p.CDCIA AND q.DTPRODUCAO = m.DTPRODUCAO "
                       "AND q.NRTURNO = m.NRTURNO JOIN ITREQUIPROD i ON i.NRREQUIPROD = q.NRREQUIPROD AND i.CDPRODUTO = m.CDPRODUTO"),
    };
    // A line's map is listed as the line is written, and a taken map stays as its
    // requisitions saw it. On PostgreSQL the check first locks the map's row: a generation
    // taking the map holds a key-share lock on it until it commits, so a line written
    // meanwhile either is committed before the generation reads the map's lines or waits
    // and then sees the map taken.
    if (d == TDialect::SQLite) {
        const QString list = QStringLiteral("INSERT OR IGNORE INTO MAPA (IDPROGSERV, NRMAPA) VALUES (NEW.IDPROGSERV, NEW.NRMAPA)");
        steps << QStringLiteral("CREATE TRIGGER MAPAPROD_TOMADO_I BEFORE INSERT ON MAPAPROD WHEN %1 "
                                "BEGIN SELECT RAISE(ABORT, '%2'); END")
                     .arg(taken.arg(QStringLiteral("NEW")), refused)
              << QStringLiteral("CREATE TRIGGER MAPAPROD_TOMADO_U BEFORE UPDATE ON MAPAPROD WHEN %1 OR %2 "
                                "BEGIN SELECT RAISE(ABORT, '%3'); END")
                     .arg(taken.arg(QStringLiteral("OLD")), taken.arg(QStringLiteral("NEW")), refused)
              << QStringLiteral("CREATE TRIGGER MAPAPROD_TOMADO_D BEFORE DELETE ON MAPAPROD WHEN %1 "
                                "BEGIN SELECT RAISE(ABORT, '%2'); END")
                     .arg(taken.arg(QStringLiteral("OLD")), refused)
              << QStringLiteral("CREATE TRIGGER MAPAPROD_MAPA_I AFTER INSERT ON MAPAPROD BEGIN %1; END").arg(list)
              << QStringLiteral("CREATE TRIGGER MAPAPROD_MAPA_U AFTER UPDATE OF IDPROGSERV, NRMAPA ON MAPAPROD BEGIN %1; END")
                     .arg(list);
    } else {
        steps << QStringLiteral("CREATE FUNCTION MAPAPROD_TOMADO() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                                "IF TG_OP <> 'INSERT' THEN "
                                "PERFORM 1 FROM MAPA WHERE IDPROGSERV = OLD.IDPROGSERV AND NRMAPA = OLD.NRMAPA FOR UPDATE; "
                                "IF %1 THEN RAISE EXCEPTION '%3'; END IF; END IF; "
                                "IF TG_OP <> 'DELETE' THEN "
                                "INSERT INTO MAPA (IDPROGSERV, NRMAPA) VALUES (NEW.IDPROGSERV, NEW.NRMAPA) ON CONFLICT DO NOTHING; "
                                "PERFORM 1 FROM MAPA WHERE IDPROGSERV = NEW.IDPROGSERV AND NRMAPA = NEW.NRMAPA FOR UPDATE; "
                                "IF %2 THEN RAISE EXCEPTION '%3'; END IF; RETURN NEW; END IF; "
                                "RETURN OLD; END $$")
                     .arg(taken.arg(QStringLiteral("OLD")), taken.arg(QStringLiteral("NEW")), refused)
              << QStringLiteral("CREATE TRIGGER MAPAPROD_TOMADO BEFORE INSERT OR UPDATE OR DELETE ON MAPAPROD "
                                "FOR EACH ROW EXECUTE FUNCTION MAPAPROD_TOMADO()");
    }
    return steps;
}

} // namespace

void Migrate(QSqlDatabase &db, TDialect dialect, int upToVersion)
{
    QList<QStringList> steps = {SchemaV1(dialect), SchemaV2(dialect)};
    if (upToVersion > 0)
        steps.resize(std::min<qsizetype>(upToVersion, steps.size()));
    Exec(db, Sql::Begin(dialect));
    try {
        // Servers starting together: the first migrates, the others wait and find it done.
        if (dialect == TDialect::PostgreSQL) {
            Exec(db, QStringLiteral("SET LOCAL client_min_messages = warning"));
            Exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(31500)"));
        }
        Exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS SCHEMA_VERSAO (VERSAO INTEGER PRIMARY KEY, APLICADA %1 NOT NULL)")
                     .arg(Sql::Timestamp(dialect)));
        QSqlQuery q = Exec(db, QStringLiteral("SELECT COALESCE(MAX(VERSAO), 0) FROM SCHEMA_VERSAO"));
        const int current = q.next() ? q.value(0).toInt() : 0;
        q.finish();
        if (current > steps.size())
            throw TRpcError(RpcCode::InternalError,
                            QStringLiteral("The database schema is version %1, newer than this server knows (%2).")
                                .arg(current)
                                .arg(steps.size()));
        for (int v = current + 1; v <= steps.size(); ++v) {
            for (const QString &sql : steps[v - 1])
                Exec(db, sql);
            Exec(db, QStringLiteral("INSERT INTO SCHEMA_VERSAO (VERSAO, APLICADA) VALUES (?, CURRENT_TIMESTAMP)"), {v});
        }
        Exec(db, QStringLiteral("COMMIT"));
    } catch (...) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

void BulkInsert(QSqlDatabase &db, const QString &table, const QStringList &columns, const QList<QVariantList> &rows)
{
    const qsizetype perStatement = std::max<qsizetype>(1, 900 / columns.size());
    const QString tuple = QLatin1Char('(') + QStringList(columns.size(), QStringLiteral("?")).join(QLatin1Char(',')) + QLatin1Char(')');
    for (qsizetype at = 0; at < rows.size(); at += perStatement) {
        const qsizetype n = std::min(perStatement, rows.size() - at);
        QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(table, columns.join(QLatin1Char(',')));
        QVariantList values;
        values.reserve(n * columns.size());
        for (qsizetype i = 0; i < n; ++i) {
            if (i)
                sql += QLatin1Char(',');
            sql += tuple;
            values += rows[at + i];
        }
        Exec(db, sql, values);
    }
}
