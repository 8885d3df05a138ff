#include "tests/ServerFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <memory>

using namespace ServerFixture;

namespace {

const QString Branch = QStringLiteral("0001");

QJsonArray Generation(const QString &allSchedules, const QString &list, const QString &branch = Branch)
{
    return {branch, QStringLiteral("T"), QString(), allSchedules, list, QStringLiteral("2026-03-01T00:00:00"),
            QStringLiteral("2026-04-30T00:00:00")};
}

QJsonObject Result(const QJsonObject &reply)
{
    return reply.value(QLatin1String("result")).toObject();
}

QJsonArray Rows(const QJsonObject &reply)
{
    return Result(reply).value(QLatin1String("packet")).toObject().value(QLatin1String("rows")).toArray();
}

QString ErrorText(const QJsonObject &reply)
{
    return reply.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString();
}

// A row as named values, by the packet's fields.
QJsonObject Named(const QJsonObject &reply, const QJsonArray &row)
{
    const QJsonArray fields = Result(reply).value(QLatin1String("packet")).toObject().value(QLatin1String("fields")).toArray();
    QJsonObject named;
    for (qsizetype i = 0; i < fields.size(); ++i)
        named.insert(fields[i].toObject().value(QLatin1String("name")).toString(), row[i]);
    return named;
}

QList<QJsonObject> NamedRows(const QJsonObject &reply)
{
    QList<QJsonObject> rows;
    for (const QJsonValue &row : Rows(reply))
        rows << Named(reply, row.toArray());
    return rows;
}

void Exec(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        QFAIL(qPrintable(q.lastError().text() + QStringLiteral(": ") + sql));
}

QString AllDays()
{
    return QStringLiteral("2000-01-01T00:00:00");
}

QString LastDay()
{
    return QStringLiteral("2099-12-31T00:00:00");
}

} // namespace

// The history of runs, as the server answers it over its socket, on SQLite and on
// PostgreSQL.
class TestHistory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void runsNewestFirstWithWhatTheyAsked_data() { Backends(); }
    void runsNewestFirstWithWhatTheyAsked();
    void runsPageWithoutGapOrRepeat_data() { Backends(); }
    void runsPageWithoutGapOrRepeat();
    void requisitionsAndItemsAsGenerated_data() { Backends(); }
    void requisitionsAndItemsAsGenerated();
    void largeRunPagesAcrossRequisitions_data() { Backends(); }
    void largeRunPagesAcrossRequisitions();
    void badArgumentsAreRefused_data();
    void badArgumentsAreRefused();

private:
    static void Backends();
    QJsonObject Call(const QString &method, const QJsonArray &params);
    QString RunOf(const QJsonObject &generated);

    std::unique_ptr<TTestDatabase> m_db;
    std::unique_ptr<TServer> m_server;
};

void TestHistory::Backends()
{
    QTest::addColumn<int>("unused");
    QTest::newRow("sqlite") << 0;
    QTest::newRow("postgresql") << 0;
}

// The schema, the small data set and a server, on the backend the row names (SQLite
// for tests without rows); skips when that is a PostgreSQL not there.
void TestHistory::init()
{
    const bool postgres = QTest::currentDataTag() && QByteArray(QTest::currentDataTag()) == "postgresql";
    m_db = std::make_unique<TTestDatabase>(postgres ? QStringLiteral("postgresql") : QStringLiteral("sqlite"));
    if (!m_db->IsAvailable())
        QSKIP("no test PostgreSQL (PGTEST_HOST); ./test starts one");
    QCOMPARE(RunAppServer({QStringLiteral("--db"), m_db->Url(), QStringLiteral("--migrate")}), 0);
    for (const char *statement : ScheduleFixtureSql())
        Exec(m_db->Sql(), QString::fromUtf8(statement));
    m_server = std::make_unique<TServer>(m_db->Url());
    QVERIFY(m_server->IsRunning());
}

void TestHistory::cleanup()
{
    m_server.reset();
    m_db.reset();
}

QJsonObject TestHistory::Call(const QString &method, const QJsonArray &params)
{
    return RawCall(m_server->Port(), Line(method, params));
}

// The run that made a generation's requisitions.
QString TestHistory::RunOf(const QJsonObject &generated)
{
    const QString number = Rows(generated).first().toArray()[2].toString();
    return Scalar(m_db->Sql(), QStringLiteral("SELECT IDGERACAO FROM REQUIPROD WHERE NRREQUIPROD = '%1'").arg(number));
}

void TestHistory::runsNewestFirstWithWhatTheyAsked()
{
    // One schedule; then the rest of the branch; then nothing left; and another branch's run.
    QVERIFY(!Rows(Call(QStringLiteral("GeraRequiProd"), Generation(QString(), QStringLiteral("'0001-0000000001'")))).isEmpty());
    QCOMPARE(Rows(Call(QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("T"), QString()))).size(), 3);
    QCOMPARE(ErrorText(Call(QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("T"), QString()))),
             QStringLiteral("*?ProgrSemMapa"));
    QVERIFY(!Rows(Call(QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("T"), QString(), QStringLiteral("0002")))).isEmpty());

    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QJsonObject reply = Call(QStringLiteral("GetGeracoes"), {Branch, today + QStringLiteral("T00:00:00"),
                                                                  today + QStringLiteral("T00:00:00"), QString()});
    const QList<QJsonObject> runs = NamedRows(reply);
    QCOMPARE(runs.size(), 3);
    QCOMPARE(runs[0].value(QLatin1String("RESULTADO")).toString(), QStringLiteral("ProgrSemMapa"));
    QCOMPARE(runs[0].value(QLatin1String("QTREQUIPROD")).toInt(), 0);
    QCOMPARE(runs[1].value(QLatin1String("RESULTADO")).toString(), QStringLiteral("OK"));
    QCOMPARE(runs[1].value(QLatin1String("QTREQUIPROD")).toInt(), 3);
    QCOMPARE(runs[1].value(QLatin1String("TODASPROG")).toString(), QStringLiteral("T"));
    QCOMPARE(runs[1].value(QLatin1String("LISTAPROG")).toString(), QString());
    QCOMPARE(runs[1].value(QLatin1String("QTPROG")).toInt(), 0);
    const QJsonObject first = runs[2];
    QCOMPARE(first.value(QLatin1String("QTREQUIPROD")).toInt(), 3);
    QCOMPARE(first.value(QLatin1String("TODASCIA")).toString(), QStringLiteral("T"));
    QCOMPARE(first.value(QLatin1String("LISTACIA")).toString(), QString());
    QCOMPARE(first.value(QLatin1String("QTCIA")).toInt(), 0);
    QCOMPARE(first.value(QLatin1String("TODASPROG")).toString(), QString());
    QCOMPARE(first.value(QLatin1String("LISTAPROG")).toString(), QStringLiteral("'0001-0000000001'"));
    QCOMPARE(first.value(QLatin1String("QTPROG")).toInt(), 1);
    QCOMPARE(first.value(QLatin1String("DTINICIAL")).toString(), QStringLiteral("2026-03-01T00:00:00"));
    QCOMPARE(first.value(QLatin1String("DTFINAL")).toString(), QStringLiteral("2026-04-30T00:00:00"));
    QVERIFY(first.value(QLatin1String("CLIENTE")).toString().startsWith(QLatin1String("127.0.0.1:")));
    QVERIFY(first.value(QLatin1String("USUARIO")).isNull());
    for (const char *reversal : {"DTESTORNO", "CLIENTEESTORNO", "USUARIOESTORNO"})
        QVERIFY(first.value(QLatin1String(reversal)).isNull());
    QVERIFY(first.value(QLatin1String("IDGERACAO")).toInt() < runs[1].value(QLatin1String("IDGERACAO")).toInt());
    QCOMPARE(QDateTime::fromString(first.value(QLatin1String("DTGERACAO")).toString(), Qt::ISODate).date(), QDate::currentDate());

    // The days count whole: a period that ends yesterday holds none of today's runs.
    const QString yesterday = QDate::currentDate().addDays(-1).toString(Qt::ISODate);
    const QJsonObject none = Call(QStringLiteral("GetGeracoes"), {Branch, AllDays(), yesterday + QStringLiteral("T23:59:59"), QString()});
    QVERIFY2(none.contains(QLatin1String("result")), qPrintable(ErrorText(none)));
    QCOMPARE(Rows(none).size(), 0);
}

void TestHistory::runsPageWithoutGapOrRepeat()
{
    // 230 runs over few distinct seconds (many share one), some of them with a record
    // that is not the JSON the server writes, and reversal rows that are no runs.
    QSqlDatabase db = m_db->Sql();
    const QString insert = QStringLiteral("INSERT INTO GERACAO (DTGERACAO, CLIENTE, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD) "
                                          "VALUES ('2026-05-%1 10:00:0%2', 'c', '%3', '%4', 'OK', 1)");
    const QStringList records = {QStringLiteral("{}"), QStringLiteral("not json"), QStringLiteral("[1]"),
                                 QStringLiteral("{\"todasCia\":\"TT\",\"qtCia\":\"3\",\"listaCia\":5,\"inicio\":\"2026-02-30\"}"),
                                 QStringLiteral("{\"todasCia\":\"T\",\"qtCia\":2,\"qtProg\":1.5,\"inicio\":\"2026-02-03\"}")};
    for (int i = 0; i < 230; ++i)
        Exec(db, insert.arg(10 + i % 3).arg(i % 2).arg(i % 7 == 0 ? QStringLiteral("0002") : Branch, records[i % records.size()]));
    Exec(db, QStringLiteral("INSERT INTO GERACAO (DTGERACAO, CLIENTE, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD, IDESTORNADA) "
                            "VALUES ('2026-05-11 10:00:00', 'c', '0001', '{}', 'ESTORNO', 1, 2)"));
    QStringList expected;
    {
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT IDGERACAO FROM GERACAO WHERE CDFILIAL = '0001' AND IDESTORNADA IS NULL "
                                      "ORDER BY DTGERACAO DESC, IDGERACAO DESC")));
        while (q.next())
            expected << q.value(0).toString();
    }
    QCOMPARE(expected.size(), 197);

    QStringList listed;
    QList<int> pages;
    QString after;
    for (int page = 0; page < 5; ++page) {
        const QJsonObject reply = Call(QStringLiteral("GetGeracoes"), {Branch, AllDays(), LastDay(), after});
        QVERIFY2(reply.contains(QLatin1String("result")), qPrintable(ErrorText(reply)));
        const QList<QJsonObject> runs = NamedRows(reply);
        pages << int(runs.size());
        if (runs.isEmpty())
            break;
        for (const QJsonObject &run : runs) {
            listed << QString::number(run.value(QLatin1String("IDGERACAO")).toInteger());
            const QString record = records[(listed.last().toInt() - 1) % records.size()];
            if (record == records[4]) {
                QCOMPARE(run.value(QLatin1String("TODASCIA")).toString(), QStringLiteral("T"));
                QCOMPARE(run.value(QLatin1String("QTCIA")).toInt(), 2);
                QCOMPARE(run.value(QLatin1String("DTINICIAL")).toString(), QStringLiteral("2026-02-03T00:00:00"));
            } else {
                for (const char *field : {"TODASCIA", "LISTACIA", "QTCIA", "TODASPROG", "LISTAPROG", "QTPROG", "DTINICIAL", "DTFINAL"})
                    QVERIFY2(run.value(QLatin1String(field)).isNull(), field);
            }
            QVERIFY(run.value(QLatin1String("QTPROG")).isNull());
        }
        after = listed.last();
    }
    QCOMPARE(pages, (QList<int>{100, 97, 0}));
    QCOMPARE(listed, expected);

    // A page after a run of another branch, or of none, is no page of this branch.
    const QString foreign = Scalar(db, QStringLiteral("SELECT MIN(IDGERACAO) FROM GERACAO WHERE CDFILIAL = '0002'"));
    for (const QString &bad : {foreign, QStringLiteral("99999")})
        QCOMPARE(ErrorText(Call(QStringLiteral("GetGeracoes"), {Branch, AllDays(), LastDay(), bad})),
                 QStringLiteral("A geração %1 não existe na filial 0001.").arg(bad));
}

void TestHistory::requisitionsAndItemsAsGenerated()
{
    const QJsonObject generated = Call(QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("T"), QString()));
    QCOMPARE(Rows(generated).size(), 6);
    const QString run = RunOf(generated);

    const QJsonObject listed = Call(QStringLiteral("GetRequisicoesGeracao"), {Branch, run, QString()});
    const QJsonArray rows = Rows(listed);
    QCOMPARE(rows.size(), 6);
    qint64 total = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QJsonArray row = rows[i].toArray();
        const int count = row.takeAt(row.size() - 1).toInt();
        QCOMPARE(row, Rows(generated)[i].toArray());
        const QString number = row[2].toString();
        const QJsonObject items = Call(QStringLiteral("GetItensRequisicao"), {Branch, number, QString()});
        QCOMPARE(Rows(items).size(), count);
        QString previous;
        for (const QJsonObject &item : NamedRows(items)) {
            QVERIFY(item.value(QLatin1String("CDPRODUTO")).toString() > previous);
            previous = item.value(QLatin1String("CDPRODUTO")).toString();
            QVERIFY(!item.value(QLatin1String("NMPRODUTO")).toString().isEmpty());
            total += item.value(QLatin1String("QTPRODUTO")).toInteger();
        }
    }
    // Every line of the branch's maps, summed.
    QCOMPARE(total, Scalar(m_db->Sql(), QStringLiteral("SELECT SUM(m.QTPRODUTO) FROM MAPAPROD m JOIN PROGSERV p "
                                                       "ON p.IDPROGSERV = m.IDPROGSERV WHERE p.CDFILIAL = '0001'"))
                        .toLongLong());
    QCOMPARE(Named(listed, rows[1].toArray()).value(QLatin1String("QTITENS")).toInt(), 2);

    // The run's items are the requisitions' items, in requisition order.
    QJsonArray expected;
    for (const QJsonValue &row : rows) {
        const QString number = row.toArray()[2].toString();
        for (const QJsonValue &item : Rows(Call(QStringLiteral("GetItensRequisicao"), {Branch, number, QString()}))) {
            QJsonArray withNumber = item.toArray();
            withNumber.prepend(number);
            expected.append(withNumber);
        }
    }
    QCOMPARE(Rows(Call(QStringLiteral("GetItensGeracao"), {Branch, run, QString(), QString()})), expected);
    // A page after a pair: the rest of that requisition, then the next ones.
    const QJsonArray pair = expected[1].toArray();
    expected.removeFirst();
    expected.removeFirst();
    QCOMPARE(Rows(Call(QStringLiteral("GetItensGeracao"), {Branch, run, pair[0].toString(), pair[1].toString()})), expected);
}

void TestHistory::largeRunPagesAcrossRequisitions()
{
    // A run of 1,800 requisitions of three items each, and one requisition of 600
    // products: written straight into the tables.
    QSqlDatabase db = m_db->Sql();
    const QString number = m_db->IsPostgres() ? QStringLiteral("'0001' || lpad(CAST(i AS text), 6, '0')")
                                              : QStringLiteral("'0001' || printf('%06d', i)");
    // One group a day: a run has one requisition a group.
    const QString day = m_db->IsPostgres() ? QStringLiteral("DATE '2026-01-01' + i") : QStringLiteral("date('2026-01-01', '+' || i || ' days')");
    const QString numbers = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) ");
    Exec(db, QStringLiteral("INSERT INTO GERACAO (DTGERACAO, CLIENTE, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD) "
                            "VALUES ('2026-05-01 10:00:00', 'c', '0001', '{}', 'OK', 1801)"));
    const QString run = Scalar(db, QStringLiteral("SELECT MAX(IDGERACAO) FROM GERACAO"));
    Exec(db, numbers.arg(600) + QStringLiteral("INSERT INTO PRODUTO SELECT 'X' || CAST(i + 1000 AS VARCHAR(10)), 'Item', 'QUEN' FROM n"));
    Exec(db, numbers.arg(1801) + QStringLiteral("INSERT INTO REQUIPROD SELECT %1, %2, '0001', 'AA01', 'QUEN', %3, '01', "
                                                "'2026-05-01 10:00:00' FROM n")
                                     .arg(number, run, day));
    Exec(db, numbers.arg(1800) + QStringLiteral("INSERT INTO ITREQUIPROD SELECT %1, p.CDPRODUTO, i FROM n, PRODUTO p "
                                                "WHERE p.CDPRODUTO IN ('P1', 'P2', 'P3')")
                                     .arg(number));
    Exec(db, QStringLiteral("INSERT INTO ITREQUIPROD SELECT '0001001801', CDPRODUTO, 2 FROM PRODUTO WHERE CDPRODUTO LIKE 'X%'"));

    QStringList requisitions;
    QList<int> pages;
    QString after;
    do {
        const QJsonArray rows = Rows(Call(QStringLiteral("GetRequisicoesGeracao"), {Branch, run, after}));
        pages << int(rows.size());
        for (const QJsonValue &row : rows)
            requisitions << row.toArray()[2].toString();
        after = requisitions.value(requisitions.size() - 1);
    } while (pages.last() > 0);
    QCOMPARE(pages, (QList<int>{500, 500, 500, 301, 0}));
    QCOMPARE(requisitions.size(), 1801);
    QCOMPARE(requisitions.first(), QStringLiteral("0001000001"));
    QCOMPARE(requisitions.last(), QStringLiteral("0001001801"));
    QCOMPARE(QSet<QString>(requisitions.begin(), requisitions.end()).size(), 1801);

    QStringList products;
    pages.clear();
    after.clear();
    do {
        const QJsonArray rows = Rows(Call(QStringLiteral("GetItensRequisicao"), {Branch, QStringLiteral("0001001801"), after}));
        pages << int(rows.size());
        for (const QJsonValue &row : rows)
            products << row.toArray()[0].toString();
        after = products.value(products.size() - 1);
    } while (pages.last() > 0);
    QCOMPARE(pages, (QList<int>{500, 100, 0}));
    QStringList sorted = products;
    sorted.sort();
    QCOMPARE(products, sorted);
    QCOMPARE(QSet<QString>(products.begin(), products.end()).size(), 600);

    // 6,000 items: the first page ends inside requisition 1667, the next goes on from there.
    QList<QPair<QString, QString>> items;
    pages.clear();
    QString afterRequisition, afterProduct;
    do {
        const QJsonArray rows = Rows(Call(QStringLiteral("GetItensGeracao"), {Branch, run, afterRequisition, afterProduct}));
        pages << int(rows.size());
        for (const QJsonValue &row : rows)
            items << qMakePair(row.toArray()[0].toString(), row.toArray()[1].toString());
        if (!items.isEmpty())
            std::tie(afterRequisition, afterProduct) = std::pair(items.last().first, items.last().second);
    } while (pages.last() > 0);
    QCOMPARE(pages, (QList<int>{5000, 1000, 0}));
    QCOMPARE(items[4999], qMakePair(QStringLiteral("0001001667"), QStringLiteral("P2")));
    QCOMPARE(items[5999], qMakePair(QStringLiteral("0001001801"), QStringLiteral("X1600")));
    QList<QPair<QString, QString>> ordered = items;
    std::sort(ordered.begin(), ordered.end());
    QCOMPARE(items, ordered);
    const QSet<QPair<QString, QString>> distinct(items.begin(), items.end());
    QCOMPARE(distinct.size(), 6000);
}

void TestHistory::badArgumentsAreRefused_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("params");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QString runs = QStringLiteral("GetGeracoes"), requisitions = QStringLiteral("GetRequisicoesGeracao");
    const QString items = QStringLiteral("GetItensRequisicao"), runItems = QStringLiteral("GetItensGeracao");
    const QString all = AllDays(), last = LastDay(), none;
    QTest::newRow("unknown branch") << runs << QJsonArray{QStringLiteral("0009"), all, last, none} << -32000
                                    << QStringLiteral("Filial não cadastrada: \"0009\".");
    QTest::newRow("not a date") << runs << QJsonArray{Branch, QStringLiteral("01/03/2026"), last, none} << -32602
                                << QStringLiteral("O argumento 2 deve ser uma data-hora ISO 8601 (aaaa-mm-ddThh:mm:ss).");
    QTest::newRow("end before start") << runs << QJsonArray{Branch, last, all, none} << -32000
                                      << QStringLiteral("Data final deve ser maior ou igual à data inicial.");
    QTest::newRow("page after no number") << runs << QJsonArray{Branch, all, last, QStringLiteral("1e3")} << -32602
                                          << QStringLiteral("Início da página inválido: \"1e3\" (esperado o número da geração, em dígitos decimais).");
    QTest::newRow("too few arguments") << runs << QJsonArray{Branch, all, last} << -32602
                                       << QStringLiteral("GetGeracoes espera 4 argumentos; recebeu 3.");
    QTest::newRow("run of no number") << requisitions << QJsonArray{Branch, QStringLiteral("-1"), none} << -32602
                                      << QStringLiteral("Número da geração inválido: \"-1\" (esperado o número da geração, em dígitos decimais).");
    QTest::newRow("run of none") << requisitions << QJsonArray{Branch, QStringLiteral("77"), none} << -32000
                                 << QStringLiteral("A geração 77 não existe na filial 0001.");
    QTest::newRow("run, unknown branch") << requisitions << QJsonArray{QStringLiteral("0009"), QStringLiteral("1"), none} << -32000
                                         << QStringLiteral("Filial não cadastrada: \"0009\".");
    QTest::newRow("page after no requisition") << requisitions << QJsonArray{Branch, QStringLiteral("1"), QStringLiteral("0001'--")} << -32602
                                               << QStringLiteral("Início da página inválido: \"0001'--\" (esperado o número da requisição).");
    QTest::newRow("requisition of none") << items << QJsonArray{Branch, QStringLiteral("0001999999"), none} << -32000
                                         << QStringLiteral("A requisição 0001999999 não existe na filial 0001.");
    QTest::newRow("requisition of no number") << items << QJsonArray{Branch, none, none} << -32602
                                              << QStringLiteral("Número da requisição inválido: \"\" (esperado o número da requisição).");
    QTest::newRow("product too long") << items << QJsonArray{Branch, QStringLiteral("0001000001"), QStringLiteral("P12345678901")} << -32602
                                      << QStringLiteral("Início da página inválido: \"P12345678901\" (o código do produto tem no máximo 10 caracteres).");
    QTest::newRow("product without its requisition") << runItems << QJsonArray{Branch, QStringLiteral("1"), none, QStringLiteral("P1")} << -32602
                                                     << QStringLiteral("O produto do início da página vem com a sua requisição.");
    QTest::newRow("run items, not a text") << runItems << QJsonArray{Branch, 1, none, none} << -32602
                                           << QStringLiteral("O argumento 2 deve ser um texto.");
}

void TestHistory::badArgumentsAreRefused()
{
    QFETCH(QString, method);
    QFETCH(QJsonArray, params);
    QFETCH(int, code);
    QFETCH(QString, message);
    const QJsonObject reply = Call(method, params);
    QCOMPARE(reply.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(), code);
    QCOMPARE(ErrorText(reply), message);
}

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
