#include "tests/DbFixture.h"

#include "host/DtmDBGeral.h"
#include "platform/Exceptions.h"
#include "services/hostlib/ADOIBQuery.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QStringList branchSql{QStringLiteral("SELECT CDFILIAL,NMFILIAL FROM FILIAL"), QStringLiteral("WHERE"),
                            QStringLiteral("(:P_TCDFILIAL = 'T') OR (:P_CDFILIAL = CDFILIAL)"),
                            QStringLiteral("ORDER BY CDFILIAL")};
const QStringList airlineSql{QStringLiteral("SELECT CP.CDCIA, CP.SGCIA, CP.NMCIA "), QStringLiteral("FROM CIAFILI CF,COMPANHIA CP"),
                             QStringLiteral("WHERE"), QStringLiteral("  (CF.CDCIA = CP.CDCIA) AND"),
                             QStringLiteral("  (CF.CDFILIAL = :P_CDFILIAL)"), QStringLiteral("ORDER BY SGCIA")};


QString PostgresUrl(const QString &database)
{
    return QStringLiteral("postgresql://%1@/%2?host=%3&port=%4")
        .arg(qEnvironmentVariable("PGTEST_USER"), database, qEnvironmentVariable("PGTEST_HOST"),
             qEnvironmentVariable("PGTEST_PORT"));
}

} // namespace

class TestQuery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void branchAndAirlineQueries_data();
    void branchAndAirlineQueries();
    void errors_data();
    void errors();
    void parameterNames_data();
    void parameterNames();
    void openFailsClearly_data();
    void openFailsClearly();

private:
    void Fill(TdtmDBGeral &module);
    TADOIBQuery *BranchQuery(QObject *owner);

    QString m_pgDatabase;
};

void TestQuery::Fill(TdtmDBGeral &module)
{
    const QString error = DbFixture::Fill(module.adcGeral.Database());
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestQuery::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("PGTEST_HOST"))
        return;
    m_pgDatabase = QStringLiteral("tst_query_%1").arg(QCoreApplication::applicationPid());
    TADOConnection admin;
    admin.Open(PostgresUrl(qEnvironmentVariable("PGTEST_DB")));
    QSqlQuery q(admin.Database());
    QVERIFY2(q.exec(QStringLiteral("CREATE DATABASE %1").arg(m_pgDatabase)), qPrintable(q.lastError().text()));
    TdtmDBGeral module;
    module.Open(PostgresUrl(m_pgDatabase));
    Fill(module);
}

void TestQuery::cleanupTestCase()
{
    if (m_pgDatabase.isEmpty())
        return;
    TADOConnection admin;
    admin.Open(PostgresUrl(qEnvironmentVariable("PGTEST_DB")));
    QSqlQuery q(admin.Database());
    q.exec(QStringLiteral("DROP DATABASE %1").arg(m_pgDatabase));
}

TADOIBQuery *TestQuery::BranchQuery(QObject *owner)
{
    auto *query = new TADOIBQuery(owner);
    query->setObjectName(QStringLiteral("qryFilial"));
    query->setSQL(branchSql);
    query->setADOConnection(QStringLiteral("dtmDBGeral.adcGeral"));
    query->setDataBase(QStringLiteral("dtmDBGeral.dtbGeral"));
    query->setTransaction(QStringLiteral("dtmDBGeral.ibtGeral"));
    for (const char *name : {"CDFILIAL", "NMFILIAL"}) {
        auto *field = new TADOIBStringField(owner);
        field->setFieldName(QString::fromLatin1(name));
        field->setDataSet(query->Query());
    }
    return query;
}

void TestQuery::branchAndAirlineQueries_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<bool>("airlines");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("rows");
    for (bool pg : {false, true}) {
        const char *db = pg ? "PostgreSQL" : "SQLite";
        QTest::addRow("%s: all branches, ordered by code", db)
            << pg << false << QStringLiteral("T") << QString()
            << QStringList{QStringLiteral("0001 Guarulhos"), QStringLiteral("0002 Galeão"), QStringLiteral("0012 Confins"),
                           QStringLiteral("00SP São Paulo Centro")};
        QTest::addRow("%s: one branch", db) << pg << false << QString() << QStringLiteral("0012")
                                            << QStringList{QStringLiteral("0012 Confins")};
        QTest::addRow("%s: unknown branch", db) << pg << false << QString() << QStringLiteral("0099") << QStringList();
        QTest::addRow("%s: a code with SQL in it finds nothing", db)
            << pg << false << QString() << QStringLiteral("' OR '1'='1") << QStringList();
        QTest::addRow("%s: a flag with SQL in it finds nothing", db)
            << pg << false << QStringLiteral("T' OR 'a'='a") << QStringLiteral("x") << QStringList();
        QTest::addRow("%s: airlines of a branch, by short code", db)
            << pg << true << QString() << QStringLiteral("0001")
            << QStringList{QStringLiteral("0001 AZ Azul Linhas"), QStringLiteral("0002 G3 Gol Linhas"),
                           QStringLiteral("0003 TP Transportes Aéreos")};
        QTest::addRow("%s: quotes in the data", db) << pg << true << QString() << QStringLiteral("0012")
                                                    << QStringList{QStringLiteral("0004 LA'X Aérea d'Oeste")};
        QTest::addRow("%s: a branch no airline serves", db) << pg << true << QString() << QStringLiteral("0002")
                                                            << QStringList();
    }
}

void TestQuery::branchAndAirlineQueries()
{
    QFETCH(bool, postgres);
    QFETCH(bool, airlines);
    QFETCH(QString, flag);
    QFETCH(QString, code);
    QFETCH(QStringList, rows);
    if (postgres && m_pgDatabase.isEmpty())
        QSKIP("no test PostgreSQL (run through ./test)");
    TdtmDBGeral module;
    module.Open(postgres ? PostgresUrl(m_pgDatabase) : DbFixture::SqliteUrl());
    QObject screen;
    TADOIBQuery *query = nullptr;
    if (airlines) {
        query = new TADOIBQuery(&screen);
        query->setSQL(airlineSql);
        query->setADOConnection(QStringLiteral("dtmDBGeral.adcGeral"));
        for (const char *name : {"CDCIA", "SGCIA", "NMCIA"}) {
            auto *field = new TADOIBStringField(&screen);
            field->setFieldName(QString::fromLatin1(name));
            field->setDataSet(query->Query());
        }
        QCOMPARE(query->Params().size(), 1);
        query->ParamByName(QStringLiteral("P_CDFILIAL")).setAsString(code);
    } else {
        query = BranchQuery(&screen);
        QCOMPARE(query->Params().size(), 2);
        query->ParamByName(QStringLiteral("P_TCDFILIAL")).setAsString(flag);
        query->ParamByName(QStringLiteral("P_CDFILIAL")).setAsString(code);
    }
    QCOMPARE(query->SQLText(), (airlines ? airlineSql : branchSql).join(QLatin1Char('\n')));
    QCOMPARE(query->ADOLockType(), ltReadOnly);
    QCOMPARE(query->ADOCursorLocation(), clUseClient);
    QCOMPARE(query->ADOMaxRecords(), 0);
    query->Open();
    QVERIFY(query->Active());
    QCOMPARE(query->IsEmpty(), rows.isEmpty());
    QStringList got;
    TDataSet *data = query->Query();
    for (data->First(); !data->Eof(); data->Next()) {
        QStringList values;
        for (TField *field : data->Fields())
            values << field->AsString();
        got << values.join(QLatin1Char(' '));
    }
    QCOMPARE(got, rows);
    query->Close();
    QVERIFY(!query->Active());
    QVERIFY(query->IsEmpty());

    // Nothing was spliced: the tables are all still there.
    QSqlQuery check(module.adcGeral.Database());
    QVERIFY(check.exec(QStringLiteral("SELECT COUNT(*) FROM FILIAL")) && check.next());
    QCOMPARE(check.value(0).toInt(), 4);
}

void TestQuery::errors_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QStringList>("sql");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("message");
    for (bool pg : {false, true}) {
        const char *db = pg ? "PostgreSQL" : "SQLite";
        QTest::addRow("%s: missing table, the driver's message", db)
            << pg << QStringList{QStringLiteral("SELECT CDFILIAL FROM NAOEXISTE")} << QStringLiteral("CDFILIAL")
            << QStringLiteral("naoexiste");
        QTest::addRow("%s: declared field not in the result", db)
            << pg << QStringList{QStringLiteral("SELECT NMFILIAL FROM FILIAL")} << QStringLiteral("CDFILIAL")
            << QStringLiteral("o campo \"CDFILIAL\" não está no resultado");
    }
}

void TestQuery::errors()
{
    QFETCH(bool, postgres);
    QFETCH(QStringList, sql);
    QFETCH(QString, field);
    QFETCH(QString, message);
    if (postgres && m_pgDatabase.isEmpty())
        QSKIP("no test PostgreSQL (run through ./test)");
    TdtmDBGeral module;
    module.Open(postgres ? PostgresUrl(m_pgDatabase) : DbFixture::SqliteUrl());
    TADOIBQuery query;
    query.setObjectName(QStringLiteral("qryTeste"));
    query.setSQL(sql);
    query.setADOConnection(QStringLiteral("dtmDBGeral.adcGeral"));
    TADOIBStringField f(&query);
    f.setFieldName(field);
    f.setDataSet(query.Query());
    try {
        query.Open();
        QFAIL("no exception");
    } catch (const Exception &e) {
        QVERIFY2(e.Message().startsWith(QStringLiteral("qryTeste: ")), qPrintable(e.Message()));
        QVERIFY2(e.Message().contains(message, Qt::CaseInsensitive), qPrintable(e.Message()));
    }
    QVERIFY(!query.Active());
    QVERIFY_THROWS_EXCEPTION(EComponentError, query.ParamByName(QStringLiteral("P_NADA")));
}

void TestQuery::parameterNames_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("branch query") << branchSql.join(QLatin1Char('\n'))
                                  << QStringList{QStringLiteral("P_TCDFILIAL"), QStringLiteral("P_CDFILIAL")};
    QTest::newRow("inside quotes is text") << QStringLiteral("SELECT ':NAO' FROM T WHERE A = :SIM")
                                           << QStringList{QStringLiteral("SIM")};
    QTest::newRow("cast is no parameter") << QStringLiteral("SELECT A::TEXT FROM T WHERE B = :B")
                                          << QStringList{QStringLiteral("B")};
    QTest::newRow("comment") << QStringLiteral("SELECT 1 -- :NAO\nWHERE X = :X") << QStringList{QStringLiteral("X")};
    QTest::newRow("repeated once") << QStringLiteral(":A = :A") << QStringList{QStringLiteral("A")};
}

void TestQuery::parameterNames()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, names);
    QCOMPARE(SqlParameterNames(sql), names);
}

void TestQuery::openFailsClearly_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message");
    QTest::newRow("not a URL we know") << QStringLiteral("mysql://x/y") << QStringLiteral("Endereço de banco inválido");
    QTest::newRow("sqlite without a path") << QStringLiteral("sqlite:") << QStringLiteral("falta o caminho");
    QTest::newRow("PostgreSQL nobody listens on") << QStringLiteral("postgresql://planner@127.0.0.1:1/comissaria")
                                                  << QStringLiteral("Não foi possível abrir o banco de dados postgresql://planner@127.0.0.1:1/comissaria");
    // As the server reads URLs: a password stays out of them, hidden in the message too.
    QTest::newRow("password refused, and hidden") << QStringLiteral("postgresql://planner:segredo@127.0.0.1:1/comissaria")
                                                  << QStringLiteral("Endereço de banco inválido \"postgresql://planner@127.0.0.1:1/comissaria\": a senha");
    QTest::newRow("port not a number") << QStringLiteral("postgresql://planner@/comissaria?host=/tmp&port=abc")
                                       << QStringLiteral("a porta \"abc\" não é um número de porta");
    QTest::newRow("port out of range") << QStringLiteral("postgresql://planner@/comissaria?port=65536")
                                       << QStringLiteral("a porta \"65536\"");
    QTest::newRow("unknown parameter") << QStringLiteral("postgresql://planner@127.0.0.1/comissaria?sslmode=disable")
                                       << QStringLiteral("parâmetro desconhecido \"sslmode\"");
    QTest::newRow("no database name") << QStringLiteral("postgresql://planner@127.0.0.1:1/")
                                      << QStringLiteral("esperado postgresql://usuário@servidor:porta/banco.");
}

void TestQuery::openFailsClearly()
{
    QFETCH(QString, url);
    QFETCH(QString, message);
    TdtmDBGeral module;
    try {
        module.Open(url);
        QFAIL("opened");
    } catch (const Exception &e) {
        QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
        QVERIFY2(!e.Message().contains(QStringLiteral("segredo")), qPrintable(e.Message()));
    }
    QVERIFY(!module.adcGeral.Connected());
    TADOIBQuery *query = BranchQuery(&module);
    try {
        query->Open();
        QFAIL("a query ran on a closed database");
    } catch (const Exception &e) {
        QVERIFY2(e.Message().contains(QStringLiteral("não está aberto")), qPrintable(e.Message()));
    }
}

QTEST_GUILESS_MAIN(TestQuery)
#include "tst_query.moc"
