#include "db/Schema.h"

#include "db/Database.h"

#include <QSqlQuery>

namespace {

// Version 1: the whole schema. Later versions append steps; a step never changes what it
// makes of a database (its statements may, to the same tables and rows).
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
    const bool pg = d == TDialect::PostgreSQL;
    QStringList steps = {QStringLiteral("ALTER TABLE MAPAPROD ADD COLUMN NRMAPA INTEGER NOT NULL DEFAULT 1")};
    // The joins over every link are planned by how many there are: a database restored
    // from a dump has no statistics yet.
    if (pg)
        steps << QStringLiteral("ANALYZE MAPAPROD, REQUIMAPA, REQUIPROD");
    // The lines the old links took: each run's lines of a schedule become a map of their
    // own, numbered in the order of the runs, and the lines still free the next map. The
    // runs of each schedule are found in one pass over the links, and only the lines whose
    // number is not the first are written (a subquery a line took minutes at 100,000).
    steps << QStringLiteral("CREATE TEMP TABLE MAPAGERACAO AS SELECT IDPROGSERV, IDGERACAO, "
                            "ROW_NUMBER() OVER (PARTITION BY IDPROGSERV ORDER BY IDGERACAO) AS NRMAPA "
                            "FROM (SELECT DISTINCT m.IDPROGSERV, q.IDGERACAO FROM MAPAPROD m JOIN REQUIMAPA r ON r.IDMAPA = m.IDMAPA "
                            "JOIN REQUIPROD q ON q.NRREQUIPROD = r.NRREQUIPROD) d");
    if (pg)
        steps << QStringLiteral("ANALYZE MAPAGERACAO");
    // Its successor is made once the numbers are written, not kept up to date line by line.
    steps << QStringLiteral("DROP INDEX MAPAPROD_PROGSERV")
          << QStringLiteral("UPDATE MAPAPROD SET NRMAPA = h.NRMAPA FROM REQUIMAPA r "
                            "JOIN REQUIPROD q ON q.NRREQUIPROD = r.NRREQUIPROD JOIN MAPAGERACAO h ON h.IDGERACAO = q.IDGERACAO "
                            "WHERE r.IDMAPA = MAPAPROD.IDMAPA AND h.IDPROGSERV = MAPAPROD.IDPROGSERV AND h.NRMAPA > 1")
          << QStringLiteral("UPDATE MAPAPROD SET NRMAPA = f.NRMAPA "
                            "FROM (SELECT IDPROGSERV, COUNT(*) + 1 AS NRMAPA FROM MAPAGERACAO GROUP BY IDPROGSERV) f "
                            "WHERE f.IDPROGSERV = MAPAPROD.IDPROGSERV AND NOT EXISTS (SELECT 1 FROM REQUIMAPA r WHERE r.IDMAPA = MAPAPROD.IDMAPA)")
          << QStringLiteral("CREATE TABLE MAPA (IDPROGSERV %1 NOT NULL REFERENCES PROGSERV, NRMAPA INTEGER NOT NULL, "
                            "PRIMARY KEY (IDPROGSERV, NRMAPA))")
                 .arg(bigint)
          << QStringLiteral("INSERT INTO MAPA (IDPROGSERV, NRMAPA) SELECT DISTINCT IDPROGSERV, NRMAPA FROM MAPAPROD")
          << QStringLiteral("CREATE TABLE MAPATOMADO (IDPROGSERV %1 NOT NULL, NRMAPA INTEGER NOT NULL, "
                            "IDGERACAO %1 NOT NULL REFERENCES GERACAO, PRIMARY KEY (IDPROGSERV, NRMAPA), "
                            "FOREIGN KEY (IDPROGSERV, NRMAPA) REFERENCES MAPA)")
                 .arg(bigint)
          << QStringLiteral("CREATE INDEX MAPATOMADO_GERACAO ON MAPATOMADO (IDGERACAO)")
          << QStringLiteral("INSERT INTO MAPATOMADO (IDPROGSERV, NRMAPA, IDGERACAO) SELECT IDPROGSERV, NRMAPA, IDGERACAO FROM MAPAGERACAO")
          << QStringLiteral("DROP TABLE MAPAGERACAO")
          << QStringLiteral("DROP TABLE REQUIMAPA")
          << QStringLiteral("CREATE INDEX MAPAPROD_MAPA ON MAPAPROD (IDPROGSERV, NRMAPA)")
          // One requisition a group in a run, so that a line's requisition is one.
          << QStringLiteral("CREATE UNIQUE INDEX REQUIPROD_GRUPO ON REQUIPROD (IDGERACAO, CDCIA, CDSETOR, DTPRODUCAO, NRTURNO)")
          << QStringLiteral("CREATE VIEW REQUIMAPA (IDMAPA, NRREQUIPROD) AS SELECT m.IDMAPA, q.NRREQUIPROD FROM MAPAPROD m "
                            "JOIN MAPATOMADO t ON t.IDPROGSERV = m.IDPROGSERV AND t.NRMAPA = m.NRMAPA "
                            "JOIN PROGSERV p ON p.IDPROGSERV = m.IDPROGSERV "
                            "JOIN REQUIPROD q ON q.IDGERACAO = t.IDGERACAO AND q.CDCIA = p.CDCIA AND q.DTPRODUCAO = m.DTPRODUCAO "
                            "AND q.NRTURNO = m.NRTURNO JOIN ITREQUIPROD i ON i.NRREQUIPROD = q.NRREQUIPROD AND i.CDPRODUTO = m.CDPRODUTO");
    // The first generations after the upgrade plan by the new tables' sizes.
    if (pg)
        steps << QStringLiteral("ANALYZE MAPAPROD, MAPA, MAPATOMADO");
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

// A run keeps the key its client sent with the call, so that a call repeated after a
// lost reply finds the run instead of making another. Calls without one keep NULL.
QStringList SchemaV3(TDialect)
{
    return {
        QStringLiteral("ALTER TABLE GERACAO ADD COLUMN CHAVEPEDIDO VARCHAR(64)"),
        QStringLiteral("CREATE UNIQUE INDEX GERACAO_CHAVEPEDIDO ON GERACAO (CHAVEPEDIDO)"),
    };
}


// Version 4: who may call, and runs undone.
// Planners log in: a user's password is kept as a memory-hard hash (the whole encoded
// string), a login's token only as a hash with its expiry, so that any server process
// accepts it; every attempt is kept so that failures can be slowed per user and address.
// A user with branches listed may work on those only. A run records the user beside the
// client's address. A reversal is a run of its own that names the run it undid; the
// unique index lets a run be undone once.
QStringList SchemaV4(TDialect d)
{
    const QString ts = Sql::Timestamp(d), id = Sql::Identity(d), bigint = Sql::BigInt(d);
    return {
        QStringLiteral("CREATE TABLE USUARIO (LOGIN VARCHAR(30) PRIMARY KEY, NOME VARCHAR(60) NOT NULL, "
                       "ATIVO SMALLINT NOT NULL DEFAULT 1 CHECK (ATIVO IN (0, 1)), SENHA VARCHAR(128) NOT NULL, "
                       "DTCRIACAO %1 NOT NULL)")
            .arg(ts),
        QStringLiteral("CREATE TABLE USUARIOFILIAL (LOGIN VARCHAR(30) NOT NULL REFERENCES USUARIO, "
                       "CDFILIAL VARCHAR(4) NOT NULL REFERENCES FILIAL, PRIMARY KEY (LOGIN, CDFILIAL))"),
        QStringLiteral("CREATE TABLE SESSAO (HASHTOKEN VARCHAR(64) PRIMARY KEY, LOGIN VARCHAR(30) NOT NULL REFERENCES USUARIO, "
                       "DTCRIACAO %1 NOT NULL, DTEXPIRA %1 NOT NULL)")
            .arg(ts),
        QStringLiteral("CREATE INDEX SESSAO_EXPIRA ON SESSAO (DTEXPIRA)"),
        QStringLiteral("CREATE TABLE TENTATIVALOGIN (IDTENTATIVA %1, DTTENTATIVA %2 NOT NULL, LOGIN VARCHAR(30) NOT NULL, "
                       "ENDERECO VARCHAR(100) NOT NULL, SUCESSO SMALLINT NOT NULL CHECK (SUCESSO IN (0, 1)))")
            .arg(id, ts),
        QStringLiteral("CREATE INDEX TENTATIVALOGIN_LOGIN ON TENTATIVALOGIN (LOGIN, DTTENTATIVA)"),
        QStringLiteral("CREATE INDEX TENTATIVALOGIN_ENDERECO ON TENTATIVALOGIN (ENDERECO, DTTENTATIVA)"),
        QStringLiteral("ALTER TABLE GERACAO ADD COLUMN USUARIO VARCHAR(30)"),
        QStringLiteral("ALTER TABLE GERACAO ADD COLUMN IDESTORNADA %1 REFERENCES GERACAO").arg(bigint),
        QStringLiteral("CREATE UNIQUE INDEX GERACAO_ESTORNADA ON GERACAO (IDESTORNADA)"),
        QStringLiteral("CREATE INDEX GERACAO_FILIAL_DATA ON GERACAO (CDFILIAL, DTGERACAO)"),
    };
}

// Version 5: attempts refused before any password check are counted, per minute, login
// and address, instead of kept one by one, so that a flood of them adds no rows. LOGIN is
// empty where the address's failures refused them, whatever login they named.
QStringList SchemaV5(TDialect d)
{
    const QString ts = Sql::Timestamp(d);
    return {
        QStringLiteral("CREATE TABLE TENTATIVARECUSADA (DTMINUTO %1 NOT NULL, LOGIN VARCHAR(30) NOT NULL, "
                       "ENDERECO VARCHAR(100) NOT NULL, QUANTIDADE INTEGER NOT NULL CHECK (QUANTIDADE > 0), "
                       "DTULTIMA %1 NOT NULL, PRIMARY KEY (LOGIN, ENDERECO, DTMINUTO))")
            .arg(ts),
        QStringLiteral("CREATE INDEX TENTATIVARECUSADA_LOGIN ON TENTATIVARECUSADA (LOGIN, DTULTIMA)"),
        QStringLiteral("CREATE INDEX TENTATIVARECUSADA_ENDERECO ON TENTATIVARECUSADA (ENDERECO, DTULTIMA)"),
    };
}

// Version 6: a request key is its owner's: the user logged in, or without a login the
// client's address (DONOPEDIDO, "usuario:LOGIN" or "endereco:ADDRESS"), each owner's keys
// apart from everyone else's; HASHPEDIDO is the SHA-256 of the whole call, so that a key
// used again for another call is told apart. A key of a run made before is its user's,
// else its client address's (CLIENTE without the port); its call is known only by
// PARAMETROS.
QStringList SchemaV6(TDialect)
{
    const QString address = QStringLiteral("RTRIM(CLIENTE, '0123456789')");
    return {
        QStringLiteral("ALTER TABLE GERACAO ADD COLUMN DONOPEDIDO VARCHAR(100)"),
        QStringLiteral("ALTER TABLE GERACAO ADD COLUMN HASHPEDIDO VARCHAR(64)"),
        QStringLiteral("UPDATE GERACAO SET DONOPEDIDO = CASE WHEN USUARIO IS NOT NULL THEN 'usuario:' || USUARIO "
                       "ELSE 'endereco:' || SUBSTR(%1, 1, LENGTH(%1) - 1) END WHERE CHAVEPEDIDO IS NOT NULL")
            .arg(address),
        QStringLiteral("DROP INDEX GERACAO_CHAVEPEDIDO"),
        QStringLiteral("CREATE UNIQUE INDEX GERACAO_DONOPEDIDO ON GERACAO (DONOPEDIDO, CHAVEPEDIDO)"),
    };
}

} // namespace

void Migrate(QSqlDatabase &db, TDialect dialect, int upToVersion)
{
    QList<QStringList> steps = {SchemaV1(dialect), SchemaV2(dialect), SchemaV3(dialect), SchemaV4(dialect),
                                SchemaV5(dialect), SchemaV6(dialect)};
    if (upToVersion > 0)
        steps.resize(std::min<qsizetype>(upToVersion, steps.size()));
    TTransaction transaction(db, dialect);
    // Servers starting together: the first migrates, the others wait and find it done.
    if (dialect == TDialect::PostgreSQL) {
        Exec(db, QStringLiteral("SET LOCAL client_min_messages = warning"));
        Exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(31500)"));
    }
    // Made only in a new database: CREATE ... IF NOT EXISTS still wants the right to
    // create tables, which the server's own PostgreSQL role has not (db/roles.sql).
    QSqlQuery known = Exec(db, dialect == TDialect::PostgreSQL
                                   ? QStringLiteral("SELECT to_regclass('schema_versao') IS NOT NULL")
                                   : QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'SCHEMA_VERSAO' COLLATE NOCASE"));
    const bool versioned = known.next() && known.value(0).toBool();
    known.finish();
    if (!versioned)
        Exec(db, QStringLiteral("CREATE TABLE SCHEMA_VERSAO (VERSAO INTEGER PRIMARY KEY, APLICADA %1 NOT NULL)")
                     .arg(Sql::Timestamp(dialect)));
    QSqlQuery q = Exec(db, QStringLiteral("SELECT COALESCE(MAX(VERSAO), 0) FROM SCHEMA_VERSAO"));
    const int current = q.next() ? q.value(0).toInt() : 0;
    q.finish();
    if (current > steps.size())
        throw TDatabaseError(QStringLiteral("The database schema is version %1, newer than this server knows (%2).")
                                 .arg(current)
                                 .arg(steps.size()));
    for (int v = current + 1; v <= steps.size(); ++v) {
        for (const QString &sql : steps[v - 1])
            Exec(db, sql);
        Exec(db, QStringLiteral("INSERT INTO SCHEMA_VERSAO (VERSAO, APLICADA) VALUES (?, CURRENT_TIMESTAMP)"), {v});
    }
    transaction.Commit();
}
