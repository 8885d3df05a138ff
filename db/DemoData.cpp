/*
 * Builds the demo data set from small constant tables and a seeded random generator, and writes it
 * in one transaction. Tables that others refer to go in first: branches and airlines before the
 * pairs that link them, sectors before products. The pairs then drive the schedule loop, which
 * queues schedules and their map lines in two lists that are written out in batches. An exception
 * on the way leaves nothing behind, since the commit comes last.
 */
#include "db/DemoData.h"

#include <QRandomGenerator>

namespace {

struct TNamed
{
    const char *code;
    const char *name;
};

const TNamed branches[] = {
    {"0001", "São Paulo - Guarulhos"}, {"0002", "Rio de Janeiro - Galeão"}, {"0012", "Brasília"},
    {"00SP", "São Paulo - Congonhas"}, {"0030", "Recife"},                  {"0041", "Porto Alegre"},
};

struct TAirline
{
    const char *code;
    const char *shortCode;
    const char *name;
};

const TAirline airlines[] = {
    {"0010", "LTA", "Linhas Aéreas Tropicais"},  {"0020", "VAS", "Viação Aérea do Sul"},
    {"0030", "ANB", "Aerolíneas do Nordeste"},   {"0040", "ICX", "Intercontinental Express"},
    {"0050", "PAC", "Pacífico Linhas Aéreas"},   {"0060", "ATL", "Atlântica Transportes Aéreos"},
    {"0070", "SER", "Serra Azul Aviação"},
};

const TNamed sectors[] = {
    {"CQUE", "Cozinha Quente"}, {"CFRI", "Cozinha Fria"}, {"CONF", "Confeitaria"},
    {"PADA", "Padaria"},        {"MONT", "Montagem"},
};

const TNamed shifts[] = {{"01", "Manhã"}, {"02", "Tarde"}, {"03", "Noite"}};

struct TProduct
{
    const char *code;
    const char *name;
    const char *sector;
};

// Each sector code here has to be among `sectors`, because PRODUTO.CDSETOR references SETOR.
const TProduct products[] = {
    {"PQ001", "Frango grelhado com arroz", "CQUE"}, {"PQ002", "Massa ao sugo", "CQUE"},
    {"PQ003", "Carne assada com legumes", "CQUE"},   {"PQ004", "Omelete de queijo", "CQUE"},
    {"PQ005", "Escondidinho de mandioca", "CQUE"},   {"PF001", "Salada verde", "CFRI"},
    {"PF002", "Sanduíche natural", "CFRI"},          {"PF003", "Frutas da estação", "CFRI"},
    {"PF004", "Iogurte com granola", "CFRI"},        {"PF005", "Tábua de frios", "CFRI"},
    {"PC001", "Bolo de chocolate", "CONF"},          {"PC002", "Mousse de maracujá", "CONF"},
    {"PC003", "Pudim de leite", "CONF"},             {"PC004", "Brigadeiro", "CONF"},
    {"PP001", "Pão francês", "PADA"},                {"PP002", "Pão de queijo", "PADA"},
    {"PP003", "Croissant", "PADA"},                  {"PP004", "Pão integral", "PADA"},
    {"PM001", "Bandeja executiva", "MONT"},          {"PM002", "Kit lanche econômico", "MONT"},
    {"PM003", "Kit infantil", "MONT"},               {"PM004", "Bandeja primeira classe", "MONT"},
};

constexpr int Weeks = 8;

// The literals hold accented names, so they are decoded as UTF-8.
QString L(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

TDemoSummary FillDemo(QSqlDatabase &db, TDialect dialect, int scale, const QDate &firstWeek)
{
    TDemoSummary summary;
    {
        // The query lives in its own block so that it is gone before the transaction starts. When
        // a branch is found, the summary goes back with its counts at zero.
        QSqlQuery any = Exec(db, QStringLiteral("SELECT COUNT(*) FROM FILIAL"));
        if (any.next() && any.value(0).toInt() > 0) {
            summary.alreadyFilled = true;
            return summary;
        }
    }
    // The fixed seed makes the same scale and first week give the same rows. Adding, removing or
    // reordering a draw changes the quantities that follow it.
    QRandomGenerator random(31500);
    TTransaction transaction(db, dialect);
    QList<QVariantList> rows;
    for (const TNamed &b : branches)
        rows.append({L(b.code), L(b.name)});
    BulkInsert(db, QStringLiteral("FILIAL"), {QStringLiteral("CDFILIAL"), QStringLiteral("NMFILIAL")}, rows);
    rows.clear();
    for (const TAirline &a : airlines)
        rows.append({L(a.code), L(a.shortCode), L(a.name)});
    BulkInsert(db, QStringLiteral("COMPANHIA"), {QStringLiteral("CDCIA"), QStringLiteral("SGCIA"), QStringLiteral("NMCIA")}, rows);
    rows.clear();
    for (const TNamed &s : sectors)
        rows.append({L(s.code), L(s.name)});
    BulkInsert(db, QStringLiteral("SETOR"), {QStringLiteral("CDSETOR"), QStringLiteral("NMSETOR")}, rows);
    rows.clear();
    for (const TNamed &t : shifts)
        rows.append({L(t.code), L(t.name)});
    BulkInsert(db, QStringLiteral("TURNO"), {QStringLiteral("NRTURNO"), QStringLiteral("DSTURNO")}, rows);
    rows.clear();
    for (const TProduct &p : products)
        rows.append({L(p.code), L(p.name), L(p.sector)});
    BulkInsert(db, QStringLiteral("PRODUTO"), {QStringLiteral("CDPRODUTO"), QStringLiteral("NMPRODUTO"), QStringLiteral("CDSETOR")}, rows);

    // Each airline serves four of the six branches.
    QList<QPair<QString, QString>> served;
    rows.clear();
    const int nb = int(std::size(branches));
    for (int a = 0; a < int(std::size(airlines)); ++a)
        for (int k = 0; k < 4; ++k) {
            // The branches wrap around: the airline at index 4 gets branches 4, 5, 0 and 1. Seven
            // airlines make 28 pairs, and a schedule must use one of them, as PROGSERV references
            // CIAFILI by both codes.
            const QString branch = L(branches[(a + k) % nb].code);
            served.append({L(airlines[a].code), branch});
            rows.append({L(airlines[a].code), branch});
        }
    BulkInsert(db, QStringLiteral("CIAFILI"), {QStringLiteral("CDCIA"), QStringLiteral("CDFILIAL")}, rows);
    summary.branches = nb;
    summary.airlines = int(std::size(airlines));

    // Weekly schedules; a map line per departure day, shift and menu item, the
    // quantity being flights x passengers x portions. Every seventh schedule has no
    // map yet.
    QHash<QString, int> lastNumber;
    QList<QVariantList> schedules, lines;
    const QStringList scheduleColumns = {QStringLiteral("IDPROGSERV"), QStringLiteral("CHAVE"), QStringLiteral("CDFILIAL"),
                                         QStringLiteral("CDCIA"), QStringLiteral("NRPROGSERV"),
                                         QStringLiteral("DTDECOLINI"), QStringLiteral("DTDECOLFIN")};
    // NRMAPA is not listed, so a schedule's lines all take its default and form map 1.
    const QStringList lineColumns = {QStringLiteral("IDPROGSERV"), QStringLiteral("DTPRODUCAO"), QStringLiteral("NRTURNO"),
                                     QStringLiteral("CDPRODUTO"), QStringLiteral("QTPRODUTO")};
    // Schedules go before lines, because a line's IDPROGSERV must already exist in PROGSERV.
    auto flush = [&] {
        BulkInsert(db, QStringLiteral("PROGSERV"), scheduleColumns, schedules);
        BulkInsert(db, QStringLiteral("MAPAPROD"), lineColumns, lines);
        schedules.clear();
        lines.clear();
    };
    const int np = int(std::size(products));
    int id = 0;
    for (int week = 0; week < Weeks; ++week)
        for (int copy = 0; copy < std::max(1, scale); ++copy)
            for (const auto &[airline, branch] : served) {
                ++id;
                // Numbers run per branch across its airlines, starting at 1 because a missing hash
                // entry reads as 0. This keeps (CDFILIAL, NRPROGSERV) unique.
                const int number = ++lastNumber[branch];
                // Padded to ten digits, so branch 0001 gives the key "0001-0000000001", exactly
                // the 15 characters CHAVE holds.
                const QString nr = QStringLiteral("%1").arg(number, 10, 10, QLatin1Char('0'));
                // Copies of a week start zero, one or two days in: week 2, copy 4 starts 14 + 1 =
                // 15 days after `firstWeek`.
                const QDate first = firstWeek.addDays(7 * week + copy % 3);
                const QDate last = first.addDays(6);
                schedules.append({id, branch + QLatin1Char('-') + nr, branch, airline, nr,
                                  first.toString(QStringLiteral("yyyy-MM-dd 06:00:00")),
                                  last.toString(QStringLiteral("yyyy-MM-dd 22:00:00"))});
                if (id % 7 == 0)
                    continue;
                const int flights = 1 + int(random.bounded(3));
                const int passengers = 80 + int(random.bounded(220));
                for (int day = 0; day < 7; ++day) {
                    // Production is the day before departure, so the first line's date falls
                    // before the schedule's start.
                    const QString produced = first.addDays(day - 1).toString(QStringLiteral("yyyy-MM-dd"));
                    const QString shift = L(shifts[(id + day) % 3].code);
                    for (int item = 0; item < 6; ++item) {
                        // The step of 4 gives a day six different products out of 22: schedule 1
                        // on day 0 takes 5, 9, 13, 17, 21 and 3. A repeat could appear if the
                        // product count or the step changed.
                        const int product = (id * 5 + item * 4 + day) % np;
                        const int portions = 1 + int(random.bounded(2));
                        // Later items get smaller amounts: 2 flights of 150 passengers with 1
                        // portion give 301 for the first item and 51 for the sixth. The smallest
                        // result, 80 / 6 + 1 = 14, meets the table's QTPRODUTO > 0 check.
                        lines.append({id, produced, shift, L(products[product].code),
                                      flights * passengers * portions / (item + 1) + 1});
                    }
                }
                // Must match the bounds of the day and item loops above.
                summary.mapLines += 7 * 6;
                // Bounds the memory a large scale needs. Lines grow by 42 a schedule, so a batch
                // is written at 20,034.
                if (lines.size() >= 20000)
                    flush();
            }
    flush();
    // The last id is also the count: 28 pairs over 8 weeks make 224 at scale 1, of which 192 have
    // maps, or 8,064 lines.
    summary.schedules = id;
    // The schedules were numbered here; the identity goes on after them.
    if (dialect == TDialect::PostgreSQL)
        Exec(db, QStringLiteral("SELECT setval(pg_get_serial_sequence('progserv', 'idprogserv'), %1)").arg(std::max(1, id)));
    transaction.Commit();
    return summary;
}
