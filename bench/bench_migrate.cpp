// The schema's upgrade from its first version at scale: a database of the first schema
// whose runs took TAKEN map lines by their own links, written by set-based SQL, then each
// later version's migration timed on its own, beside a plain copy of the same lines and
// links (CREATE TABLE ... AS) as the anchor.
#include "db/Database.h"
#include "db/Schema.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

constexpr int LinesPerSchedule = 100;
constexpr int TakenPerSchedule = 90; // 60 by a run, 30 by the next one, 10 left free
constexpr int SchedulesPerRun = 50;

// The first schema filled: schedules of 100 lines over a week; a pair of runs takes the
// lines of 50 schedules, one requisition a run and day.
void Fill(QSqlDatabase &db, TDialect d, qint64 taken)
{
    const bool pg = d == TDialect::PostgreSQL;
    const qint64 schedules = (taken + TakenPerSchedule - 1) / TakenPerSchedule;
    const qint64 runs = 2 * ((schedules + SchedulesPerRun - 1) / SchedulesPerRun);
    const QString day = pg ? QStringLiteral("CAST('2026-03-01' AS DATE) + CAST(%1 AS INTEGER)")
                           : QStringLiteral("date('2026-03-01', '+' || (%1) || ' days')");
    const QString series = QStringLiteral("WITH RECURSIVE n (i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) ");
    // A line's run: the first of its pair for its first 60 lines, the second for the next 30.
    const QString lineRun = QStringLiteral("2 * ((i / %1) / %2) + 1 + CASE WHEN i % %1 >= 60 THEN 1 ELSE 0 END")
                                .arg(LinesPerSchedule)
                                .arg(SchedulesPerRun);
    const QString requisition = QStringLiteral("CAST(1000000000 + 10 * (%1) + %2 AS VARCHAR(10))");
    TTransaction transaction(db, d);
    for (const char *sql : {"INSERT INTO FILIAL VALUES ('0001', 'Matriz')", "INSERT INTO COMPANHIA VALUES ('AA01', 'AAA', 'Alfa')",
                            "INSERT INTO CIAFILI VALUES ('AA01', '0001')", "INSERT INTO SETOR VALUES ('QUEN', 'Cozinha Quente')",
                            "INSERT INTO TURNO VALUES ('01', 'Manhã')", "INSERT INTO PRODUTO VALUES ('P1', 'Frango', 'QUEN')"})
        Exec(db, QString::fromUtf8(sql));
    Exec(db, series.arg(schedules - 1)
                 + QStringLiteral("INSERT INTO PROGSERV (IDPROGSERV, CHAVE, CDFILIAL, CDCIA, NRPROGSERV, DTDECOLINI, DTDECOLFIN) "
                                  "SELECT i + 1, '0001-' || CAST(1000000000 + i AS VARCHAR(10)), '0001', 'AA01', "
                                  "CAST(1000000000 + i AS VARCHAR(10)), '2026-03-02 06:00:00', '2026-03-08 22:00:00' FROM n"));
    Exec(db, series.arg(runs - 1)
                 + QStringLiteral("INSERT INTO GERACAO (IDGERACAO, DTGERACAO, CLIENTE, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD) "
                                  "SELECT i + 1, '2026-02-20 10:00:00', 'bench', '0001', '{}', 'OK', 7 FROM n"));
    Exec(db, series.arg(runs * 7 - 1)
                 + QStringLiteral("INSERT INTO REQUIPROD SELECT %1, i / 7 + 1, '0001', 'AA01', 'QUEN', %2, '01', "
                                  "'2026-02-20 10:00:00' FROM n")
                       .arg(requisition.arg(QStringLiteral("i / 7 + 1"), QStringLiteral("i % 7")), day.arg(QStringLiteral("i % 7"))));
    Exec(db, QStringLiteral("INSERT INTO ITREQUIPROD SELECT NRREQUIPROD, 'P1', 1 FROM REQUIPROD"));
    Exec(db, series.arg(schedules * LinesPerSchedule - 1)
                 + QStringLiteral("INSERT INTO MAPAPROD (IDMAPA, IDPROGSERV, DTPRODUCAO, NRTURNO, CDPRODUTO, QTPRODUTO) "
                                  "SELECT i + 1, i / %1 + 1, %2, '01', 'P1', 1 + i % 5 FROM n")
                       .arg(LinesPerSchedule)
                       .arg(day.arg(QStringLiteral("i % 7"))));
    Exec(db, series.arg(schedules * LinesPerSchedule - 1)
                 + QStringLiteral("INSERT INTO REQUIMAPA SELECT i + 1, %1 FROM n WHERE i % %2 < %3")
                       .arg(requisition.arg(lineRun, QStringLiteral("i % 7")))
                       .arg(LinesPerSchedule)
                       .arg(TakenPerSchedule));
    // No ANALYZE: as a database just restored from a dump, the migration finds no statistics.
    transaction.Commit();
}

double Seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool counted = false;
    const qint64 taken = args.size() == 4 && args[2] == QLatin1String("--taken") ? args[3].toLongLong(&counted) : 0;
    if (!counted || taken < 1) {
        std::fprintf(stderr, "Usage: bench_migrate DATABASE-URL --taken N\n"
                             "Fills the empty database with the first schema and N map lines taken by runs, then\n"
                             "times each later version's migration against a plain copy of the same lines.\n");
        return args.size() == 2 && args[1] == QLatin1String("--help") ? 0 : 2;
    }
    QString error;
    const std::optional<TDatabaseUrl> url = ParseDatabaseUrl(args[1], &error);
    if (!url) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    int rc = 0;
    {
        try {
            QSqlDatabase db = OpenDatabase(*url, QStringLiteral("bench"));
            Migrate(db, url->dialect, 1);
            Fill(db, url->dialect, taken);
            QElapsedTimer t;
            t.start();
            Exec(db, QStringLiteral("CREATE TABLE COPIA AS SELECT m.*, r.NRREQUIPROD FROM MAPAPROD m "
                                    "LEFT JOIN REQUIMAPA r ON r.IDMAPA = m.IDMAPA"));
            const double copy = Seconds(t);
            Exec(db, QStringLiteral("DROP TABLE COPIA"));
            QSqlQuery count = Exec(db, QStringLiteral("SELECT COUNT(*) FROM MAPAPROD"));
            const qint64 lines = count.next() ? count.value(0).toLongLong() : 0;
            count.finish();
            std::printf("migration of %lld map lines, %lld of them taken (%s):\n  copy of the lines and links (anchor): %.2f s\n",
                        static_cast<long long>(lines), static_cast<long long>(taken),
                        url->dialect == TDialect::PostgreSQL ? "PostgreSQL" : "SQLite", copy);
            // One version at a time, until a step adds none.
            double whole = 0;
            for (int version = 2;; ++version) {
                t.restart();
                Migrate(db, url->dialect, version);
                const double s = Seconds(t);
                QSqlQuery reached = Exec(db, QStringLiteral("SELECT MAX(VERSAO) FROM SCHEMA_VERSAO"));
                const bool added = reached.next() && reached.value(0).toInt() == version;
                reached.finish();
                if (!added)
                    break;
                whole += s;
                std::printf("  version %d: %.2f s (%.1f x the copy)\n", version, s, s / copy);
            }
            std::printf("  whole migration: %.2f s (%.1f x the copy)\n", whole, whole / copy);
            db.close();
        } catch (const TDatabaseError &e) {
            std::fprintf(stderr, "bench_migrate: %s\n", qPrintable(e.Message()));
            rc = 1;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    return rc;
}
