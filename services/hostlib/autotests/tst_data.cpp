/*
 * Tests the client's data layer from packets and reply lines built in memory. One group loads a
 * packet of requisitions into a client dataset with declared fields, then moves through it,
 * empties it and shows it in a grid. Another has DeclareFields build a screen's fields from a list
 * of columns and a shorter list of declarations. The rest covers two text helpers and the way back
 * from the server: ReadReply or ResultWrapper::Unwrap turns JSON text into a TServerResult, and
 * CheckResultServ then yields the packet or raises the error. The reply tests rely on
 * RequisitionPacket giving equal packets for equal row counts, so a parsed packet can be compared
 * with a fresh one.
 */
#include "platform/DBGrid.h"
#include "platform/DataSet.h"
#include "platform/Exceptions.h"
#include "services/appserver/DataPacket.h"
#include "services/appserver/PacketFields.h"
#include "services/appserver/ResultWrapper.h"
#include "services/appserver/JsonReader.h"
#include "services/hostlib/ADOIBQuery.h"
#include "services/hostlib/NetConnection.h"
#include "services/hostlib/Routines.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {

// The result screen's dataset as declared: nine fields, four of them hidden.
struct RequisitionFields
{
    // Stands ahead of the fields because members are built in this order and destroyed in reverse:
    // the dataset exists when the fields receive its address, and it outlives them.
    TClientDataSet cds;
    TStringField CDCIA{&cds}, SGCIA{&cds}, NRREQUIPROD{&cds}, CDSETOR{&cds}, NMSETOR{&cds}, NRTURNO{&cds}, DSTURNO{&cds};
    TDateTimeField DTPRODUCAO{&cds}, DTREQUIPRD{&cds};

    RequisitionFields()
    {
        // The name matters to the tests: a refused packet is reported with "cdsRequiProd:" in
        // front.
        cds.setObjectName(QStringLiteral("cdsRequiProd"));
        // Attaching to the dataset comes last, when name, size and label are already set. The
        // order of the calls below is therefore the order of the fields, and a grid without
        // columns of its own relies on it: SGCIA, the first visible one, heads column 0 and
        // DSTURNO column 4.
        auto declare = [this](TField &f, const char *name, int size, bool visible, const char *label) {
            f.setFieldName(QString::fromLatin1(name));
            f.setSize(size);
            f.setVisible(visible);
            f.setDisplayLabel(QString::fromUtf8(label));
            f.setDataSet(&cds);
        };
        declare(CDCIA, "CDCIA", 4, false, "");
        declare(SGCIA, "SGCIA", 5, true, "Cia");
        declare(NRREQUIPROD, "NRREQUIPROD", 10, true, "Requisição");
        declare(CDSETOR, "CDSETOR", 4, false, "");
        declare(NMSETOR, "NMSETOR", 30, true, "Setor");
        declare(DTPRODUCAO, "DTPRODUCAO", 0, true, "Produção");
        declare(DTREQUIPRD, "DTREQUIPRD", 0, false, "");
        declare(NRTURNO, "NRTURNO", 2, false, "");
        declare(DSTURNO, "DSTURNO", 20, true, "Turno");
    }
};

// Row i differs from its neighbours in three values: the number is 1000 + i padded to ten digits,
// the production date moves through five days from 20/12/2026, and EXTRA holds i. Row 3 thus has
// "0000001003", 23/12/2026 and 3. Tests elsewhere count on these values.
TDataPacket RequisitionPacket(int rows)
{
    TDataPacket p;
    p.fields = PacketFields::Requisitions();
    // A tenth column that RequisitionFields does not declare. It shows that a dataset with
    // declared fields passes over an unknown column, while one without them takes it in.
    p.fields.append({QStringLiteral("EXTRA"), TPacketFieldType::Integer, 0});
    // Values go in by position, so they must keep the order of PacketFields::Requisitions() with
    // EXTRA at the end. A column added there needs a value here at the same place.
    for (int i = 0; i < rows; ++i)
        p.rows.append({QStringLiteral("0001"), QStringLiteral("AZ"), QStringLiteral("%1").arg(1000 + i, 10, 10, QLatin1Char('0')),
                       QStringLiteral("0003"), QStringLiteral("Cozinha Quente"), QDateTime(QDate(2026, 12, 20 + i % 5), QTime(0, 0), Qt::UTC),
                       QDateTime(QDate(2026, 12, 18), QTime(10, 30), Qt::UTC), QStringLiteral("01"), QStringLiteral("Manhã"), qint64(i)});
    return p;
}

// The arguments as the server sends them back, a by-reference list among them.
QJsonArray ReplyArgs()
{
    // The third argument holds commas, quotes and a doubled quote, so it has to come back as one
    // string and not be split or unescaped on the way.
    return {QStringLiteral("0001"), QStringLiteral("F"), QStringLiteral("'AZ01','C''D'"), QStringLiteral("01/03/2026")};
}

// A table of columns of every type, and a screen's declarations of a few of them, out
// of order.
const QList<TPacketField> mixedColumns = {
    {QStringLiteral("CODE"), TPacketFieldType::String, 4},   {QStringLiteral("MARK"), TPacketFieldType::FixedChar, 1},
    {QStringLiteral("WHEN"), TPacketFieldType::DateTime, 0}, {QStringLiteral("COUNT"), TPacketFieldType::Integer, 0},
    {QStringLiteral("RATE"), TPacketFieldType::Float, 0},
};
// What a declaration leaves out falls back to the column: MARK gets its own name as label and its
// size, 1, as width. CODE sets a width of 6 over its size of 4. COUNT is left out on purpose, to
// show that an undeclared column still gets a field, but a hidden one.
constexpr TFieldDeclaration mixedShown[] = {
    {"RATE", "Taxa"},
    {"CODE", "Código", 6, ">aaaa;0; "},
    {"WHEN", "Quando", 0, "", false},
    {"MARK"},
};

} // namespace

// Qt Test calls the private slots itself. A slot ending in _data fills a table, and the slot of
// the same name without the ending then runs once for each of its rows, so the two must agree on
// column names and types.
class TestData : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fieldDefaults();
    void declareFields_data();
    void declareFields();
    void declareFieldsOfAQuery();
    void declarationWithoutColumn();
    void clientDataSetLoadsPacket();
    void clientDataSetRejectsPacket_data();
    void clientDataSetRejectsPacket();
    void createAndEmpty();
    void navigation();
    void gridShowsVisibleFieldsAndFollowsRows();
    void gridOptions();
    void emptyString_data();
    void emptyString();
    void ajusta_data();
    void ajusta();
    void checkResultServ_data();
    void checkResultServ();
    void readReply_data();
    void readReply();
    void readReplyRefusesEveryCut();
    void readNotification_data();
    void readNotification();
};

void TestData::fieldDefaults()
{
    TClientDataSet cds;
    TStringField code(&cds);
    code.setFieldName(QStringLiteral("CDFILIAL"));
    code.setSize(4);
    // No label or width has been set yet, so the getters answer with the field's name and size.
    // Once set, as below, the explicit values win.
    QCOMPARE(code.DisplayLabel(), QStringLiteral("CDFILIAL"));
    QCOMPARE(code.DisplayWidth(), 4);
    code.setDisplayLabel(QStringLiteral("Código"));
    code.setDisplayWidth(6);
    QCOMPARE(code.DisplayLabel(), QStringLiteral("Código"));
    QCOMPARE(code.DisplayWidth(), 6);
    QVERIFY(code.Visible());
    // Giving the dataset to the constructor does not attach the field. Until setDataSet it has no
    // position, and its text is empty instead of an error.
    QCOMPARE(code.Index(), -1);
    QVERIFY(code.AsString().isEmpty());
    code.setDataSet(&cds);
    QCOMPARE(code.Index(), 0);
    // The lookup ignores case: the field was named "CDFILIAL". An unknown name raises
    // EComponentError, so callers need not test for null.
    QCOMPARE(cds.FieldByName(QStringLiteral("cdfilial")), &code);
    QVERIFY_THROWS_EXCEPTION(EComponentError, cds.FieldByName(QStringLiteral("NMFILIAL")));
}

// The row's tag is also the name of the column under test, which declareFields reads back to find
// the field. Renaming a tag therefore breaks the lookup.
void TestData::declareFields_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<bool>("visible");
    QTest::newRow("CODE") << int(ftString) << 4 << QStringLiteral("Código") << 6 << QStringLiteral(">aaaa;0; ") << true;
    QTest::newRow("MARK") << int(ftFixedChar) << 1 << QStringLiteral("MARK") << 1 << QString() << true;
    // The declaration gives a width of 0, which stands for the default of the type: 18 for a date
    // and time, where COUNT and RATE get 10.
    QTest::newRow("WHEN") << int(ftDateTime) << 0 << QStringLiteral("Quando") << 18 << QString() << false;
    QTest::newRow("COUNT") << int(ftInteger) << 0 << QStringLiteral("COUNT") << 10 << QString() << false; // not declared: hidden
    QTest::newRow("RATE") << int(ftFloat) << 0 << QStringLiteral("Taxa") << 10 << QString() << true;
}

void TestData::declareFields()
{
    QFETCH(int, type);
    QFETCH(int, size);
    QFETCH(QString, label);
    QFETCH(int, width);
    QFETCH(QString, mask);
    QFETCH(bool, visible);
    // Plays the part of the form: the created fields become its children and are deleted with it,
    // not by the dataset.
    QObject screen;
    TClientDataSet cds;
    DeclareFields(cds, mixedColumns, mixedShown, &screen, QStringLiteral("cdsMixed"));
    // Every column, in the columns' order, whatever the declarations' order.
    QStringList names;
    for (TField *field : cds.Fields())
        names << field->FieldName();
    QCOMPARE(names, (QStringList{QStringLiteral("CODE"), QStringLiteral("MARK"), QStringLiteral("WHEN"), QStringLiteral("COUNT"),
                                 QStringLiteral("RATE")}));

    const QString name = QString::fromLatin1(QTest::currentDataTag());
    TField *field = cds.FieldByName(name);
    // Object names join the prefix and the column name, as in "cdsMixedCODE", which keeps fields
    // of different datasets under one screen apart.
    QCOMPARE(field->objectName(), QStringLiteral("cdsMixed") + name);
    QCOMPARE(field->parent(), &screen);
    QCOMPARE(int(field->DataType()), type);
    QCOMPARE(field->Size(), size);
    QCOMPARE(field->DisplayLabel(), label);
    QCOMPARE(field->DisplayWidth(), width);
    QCOMPARE(field->EditMask(), mask);
    QCOMPARE(field->Visible(), visible);
}

void TestData::declareFieldsOfAQuery()
{
    QObject screen;
    TADOIBQuery query;
    DeclareFields(*query.Query(), mixedColumns, mixedShown, &screen, QStringLiteral("qryMixed"));
    const QList<TField *> fields = query.Query()->Fields();
    // Checked first because the lines below read the fields by position, 0 to 4.
    QCOMPARE(fields.size(), mixedColumns.size());
    // The query's text columns are the host library's string fields; the rest the platform's.
    QVERIFY(dynamic_cast<TADOIBStringField *>(fields[0]));
    QVERIFY(dynamic_cast<TADOIBStringField *>(fields[1]));
    // CODE and MARK share one class here, so only DataType still tells fixed-length text from the
    // ordinary kind.
    QCOMPARE(fields[1]->DataType(), ftFixedChar);
    QVERIFY(dynamic_cast<TDateTimeField *>(fields[2]));
    QVERIFY(dynamic_cast<TIntegerField *>(fields[3]));
    QVERIFY(dynamic_cast<TFloatField *>(fields[4]));
    QCOMPARE(fields[0]->EditMask(), QStringLiteral(">aaaa;0; "));
    // A client dataset's text columns are the platform's own.
    TClientDataSet cds;
    DeclareFields(cds, mixedColumns, mixedShown, &screen, QStringLiteral("cdsMixed"));
    QVERIFY(!dynamic_cast<TADOIBStringField *>(cds.Fields().at(0)));
}

void TestData::declarationWithoutColumn()
{
    // A screen that shows a field its table lacks (a renamed packet column) fails at once,
    // naming it, before anything is declared.
    constexpr TFieldDeclaration shown[] = {{"CODE", "Código"}, {"NAME", "Nome"}};
    QObject screen;
    TClientDataSet cds;
    try {
        DeclareFields(cds, mixedColumns, shown, &screen, QStringLiteral("cdsMixed"));
        QFAIL("a declaration without its column was accepted");
    } catch (const EComponentError &e) {
        // The name is looked for with its quotes, so the message must cite the field itself and
        // not merely contain the letters.
        QVERIFY2(e.Message().contains(QLatin1String("\"NAME\"")), qPrintable(e.Message()));
    }
    // CODE has its column and comes before NAME, so a count of 0 shows that the declarations are
    // checked before the first field is built. A later check would leave CODE behind in the
    // dataset and under the screen.
    QCOMPARE(cds.FieldCount(), 0);
    QVERIFY(screen.children().isEmpty());
}

void TestData::clientDataSetLoadsPacket()
{
    RequisitionFields f;
    // Must be listening before the packet is set, or the signal of the load would be missed.
    QSignalSpy resets(&f.cds, &TDataSet::rowsReset);
    f.cds.setData(RequisitionPacket(3));
    QVERIFY(f.cds.Active());
    QCOMPARE(f.cds.State(), dsBrowse);
    QCOMPARE(f.cds.RecordCount(), 3);
    QCOMPARE(f.cds.FieldCount(), 9); // EXTRA was ignored
    // Record numbers count from 1, and a load leaves the dataset on the first row.
    QCOMPARE(f.cds.RecNo(), 1);
    QCOMPARE(f.NRREQUIPROD.AsString(), QStringLiteral("0000001000"));
    // A value at midnight is shown as a date alone. With a time, as in DTREQUIPRD, hours, minutes
    // and seconds follow.
    QCOMPARE(f.DTPRODUCAO.AsString(), QStringLiteral("20/12/2026"));
    QCOMPARE(f.DTREQUIPRD.AsString(), QStringLiteral("18/12/2026 10:30:00"));
    QCOMPARE(f.DTPRODUCAO.AsDateTime(), QDateTime(QDate(2026, 12, 20), QTime(0, 0), Qt::UTC));
    QCOMPARE(f.DSTURNO.AsString(), QStringLiteral("Manhã"));
    // Only a lower bound, so a load may announce itself more than once without failing the test.
    QVERIFY(resets.size() >= 1);

    // Without declared fields the packet's own become the dataset's.
    TClientDataSet bare;
    bare.setData(RequisitionPacket(2));
    QCOMPARE(bare.FieldCount(), 10);
    QCOMPARE(bare.FieldByName(QStringLiteral("EXTRA"))->DataType(), ftInteger);
    // EXTRA holds the row's index from 0, so the last of two rows reads "1".
    bare.Last();
    QCOMPARE(bare.FieldByName(QStringLiteral("EXTRA"))->AsString(), QStringLiteral("1"));
}

// A row fills either drop or retype and leaves the other empty. The third column is the part of
// the message that must name the field and the reason.
void TestData::clientDataSetRejectsPacket_data()
{
    QTest::addColumn<QString>("drop");
    QTest::addColumn<QString>("retype");
    QTest::addColumn<QString>("named");
    QTest::newRow("declared field missing") << QStringLiteral("NMSETOR") << QString() << QStringLiteral("\"NMSETOR\" não está");
    QTest::newRow("date field arrives as text") << QString() << QStringLiteral("DTPRODUCAO")
                                                << QStringLiteral("\"DTPRODUCAO\" é de outro tipo");
}

void TestData::clientDataSetRejectsPacket()
{
    QFETCH(QString, drop);
    QFETCH(QString, retype);
    QFETCH(QString, named);
    TDataPacket packet = RequisitionPacket(1);
    // Field and value leave at the same index, so the row stays as wide as the field list. The
    // refusal can then only come from the missing column, not from a malformed packet.
    if (!drop.isEmpty()) {
        const int i = packet.IndexOf(drop);
        packet.fields.removeAt(i);
        packet.rows[0].removeAt(i);
    }
    // Type, size and value change together: the packet agrees with itself and clashes only with
    // the declared date field. The text looks like a date, yet it must not be converted.
    if (!retype.isEmpty()) {
        const int i = packet.IndexOf(retype);
        packet.fields[i].type = TPacketFieldType::String;
        packet.fields[i].size = 20;
        packet.rows[0][i] = QStringLiteral("20/12/2026");
    }
    RequisitionFields f;
    try {
        f.cds.setData(packet);
        QFAIL("a packet that does not fit the declared fields was loaded");
    } catch (const Exception &e) {
        QVERIFY2(e.Message().contains(named), qPrintable(e.Message()));
        QVERIFY2(e.Message().startsWith(QStringLiteral("cdsRequiProd:")), qPrintable(e.Message()));
    }
    // A refused packet leaves the dataset closed, not half loaded.
    QVERIFY(!f.cds.Active());
}

void TestData::createAndEmpty()
{
    RequisitionFields f;
    // Emptying needs an open dataset; on a closed one it raises an error instead of opening it.
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation, f.cds.EmptyDataSet());
    // Opens the dataset with no rows, from the declared fields alone. That is why the dataset
    // without fields at the end of this test cannot be created.
    f.cds.CreateDataSet();
    QVERIFY(f.cds.Active());
    QVERIFY(f.cds.IsEmpty());
    f.cds.setData(RequisitionPacket(4));
    QCOMPARE(f.cds.RecordCount(), 4);
    f.cds.EmptyDataSet();
    QVERIFY(f.cds.Active());
    QVERIFY(f.cds.IsEmpty());
    // With no rows there is no current record, and the number is 0 where the first row would be 1.
    QCOMPARE(f.cds.RecNo(), 0);
    f.cds.Close();
    QCOMPARE(f.cds.State(), dsInactive);
    TClientDataSet none;
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation, none.CreateDataSet());
}

void TestData::navigation()
{
    RequisitionFields f;
    f.cds.setData(RequisitionPacket(3));
    QVERIFY(f.cds.Bof());
    QVERIFY(!f.cds.Eof());
    QStringList seen;
    for (f.cds.First(); !f.cds.Eof(); f.cds.Next())
        seen << f.NRREQUIPROD.AsString().right(1);
    QCOMPARE(seen, (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));
    // Going past the end sets Eof but leaves the cursor on the last row, so the record number is 3
    // and not 4, and the Prior that follows lands on 2.
    QCOMPARE(f.cds.RecNo(), 3);
    f.cds.Prior();
    QCOMPARE(f.cds.RecNo(), 2);
    f.cds.setRecNo(1);
    f.cds.Prior();
    QVERIFY(f.cds.Bof());
    // Valid record numbers run from 1 to the row count, here 3. One beyond raises an error and is
    // not clamped to the last row.
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation, f.cds.setRecNo(4));
    f.cds.EmptyDataSet();
    f.cds.First();
    // An empty dataset is at both ends at once, so a loop of First, Eof and Next does not enter
    // its body.
    QVERIFY(f.cds.Bof() && f.cds.Eof());
}

void TestData::gridShowsVisibleFieldsAndFollowsRows()
{
    // Dataset, source and grid are declared in the order they depend on each other, so the grid is
    // destroyed first and the dataset last.
    RequisitionFields f;
    TDataSource source;
    source.setDataSet(&f.cds);
    TDBGrid grid;
    grid.setDataSource(&source);
    // An empty title takes the field's label, so column 1 is headed "Requisição". The columns are
    // set while the dataset is still closed, and the rows have to reach the grid through the later
    // load.
    grid.setColumns({{QStringLiteral("SGCIA"), QStringLiteral("Cia"), 33},
                     {QStringLiteral("NRREQUIPROD"), QString(), 0},
                     {QStringLiteral("NMSETOR"), QStringLiteral("Setor"), 160}});
    f.cds.setData(RequisitionPacket(5));
    grid.resize(400, 200);
    grid.show();
    QCOMPARE(grid.model()->rowCount(), 5);
    QCOMPARE(grid.model()->columnCount(), 3);
    QCOMPARE(grid.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Requisição"));
    QCOMPARE(grid.model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Setor"));
    // Model rows count from 0 while the packet's numbers start at 1000, so index 2 shows the third
    // row, "0000001002".
    QCOMPARE(grid.model()->index(2, 1).data().toString(), QStringLiteral("0000001002"));
    QCOMPARE(grid.columnWidth(0), 33);
    QCOMPARE(grid.columnWidth(2), 160);
    QVERIFY(grid.model()->flags(grid.model()->index(0, 0)) & Qt::ItemIsSelectable);
    QVERIFY(!(grid.model()->flags(grid.model()->index(0, 0)) & Qt::ItemIsEditable));

    // The dataset follows the selected row, and the grid the dataset.
    grid.setCurrentIndex(grid.model()->index(3, 0));
    // Model row 3 is record 4: the grid counts from 0, the dataset from 1.
    QCOMPARE(f.cds.RecNo(), 4);
    QCOMPARE(f.NRREQUIPROD.AsString(), QStringLiteral("0000001003"));
    f.cds.First();
    QCOMPARE(grid.currentIndex().row(), 0);

    // Without declared columns: the visible fields under their labels.
    TDBGrid plain;
    plain.setDataSource(&source);
    // Five of the nine declared fields are visible. The hidden ones take no column, so positions
    // here are not field indexes.
    QCOMPARE(plain.model()->columnCount(), 5);
    QCOMPARE(plain.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Cia"));
    QCOMPARE(plain.model()->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Turno"));
    f.cds.EmptyDataSet();
    QCOMPARE(grid.model()->rowCount(), 0);
}

void TestData::gridOptions()
{
    RequisitionFields f;
    f.cds.setData(RequisitionPacket(1));
    TDataSource source;
    source.setDataSet(&f.cds);
    TDBGrid grid;
    grid.setDataSource(&source);
    // The indicator is the option left out here, and its absence is what hides the vertical
    // header.
    grid.setOptions(dgTitles | dgColumnResize | dgColLines | dgRowLines | dgRowSelect | dgAlwaysShowSelection);
    QVERIFY(!grid.horizontalHeader()->isHidden());
    QVERIFY(grid.verticalHeader()->isHidden()); // no indicator
    QCOMPARE(grid.horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    QVERIFY(grid.showGrid());
    QCOMPARE(grid.selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
    // The selection keeps its colour when the grid loses the focus, because the inactive highlight
    // is made equal to the active one.
    QCOMPARE(grid.palette().color(QPalette::Inactive, QPalette::Highlight),
             grid.palette().color(QPalette::Active, QPalette::Highlight));
    // Options replace the earlier set and do not add to it: with the indicator alone, titles,
    // lines, resizing and row selection are gone again.
    grid.setOptions(dgIndicator);
    QVERIFY(grid.horizontalHeader()->isHidden());
    QVERIFY(!grid.verticalHeader()->isHidden());
    QVERIFY(!grid.showGrid());
    QCOMPARE(grid.horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    QCOMPARE(grid.selectionBehavior(), QAbstractItemView::SelectItems);
}

void TestData::emptyString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("empty");
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("blanks") << QStringLiteral("    ") << true;
    QTest::newRow("tab and newline") << QStringLiteral("\t\n ") << true;
    QTest::newRow("a code") << QStringLiteral(" 01 ") << false;
    QTest::newRow("a list") << QStringLiteral("'AB'") << false;
    // The separators of an unfilled date mask do not count as content, but one typed digit pair
    // does, as the next row shows.
    QTest::newRow("empty date edit") << QStringLiteral("  /  /    ") << true;
    QTest::newRow("half a date") << QStringLiteral("12/  /    ") << false;
}

void TestData::emptyString()
{
    QFETCH(QString, text);
    QFETCH(bool, empty);
    QCOMPARE(EmptyString(text), empty);
}

// The code is trimmed, put in upper case and filled with zeros on the left up to the width: " 7  "
// becomes "7" and then "0007". A code longer than the width is not cut, so the width is a minimum.
void TestData::ajusta_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("adjusted");
    QTest::newRow("short digits") << QStringLiteral("12") << QStringLiteral("0012");
    QTest::newRow("blanks around") << QStringLiteral(" 7  ") << QStringLiteral("0007");
    QTest::newRow("lower case") << QStringLiteral("sp") << QStringLiteral("00SP");
    QTest::newRow("already full") << QStringLiteral("GRU1") << QStringLiteral("GRU1");
    QTest::newRow("empty stays blank-free zeros") << QString() << QStringLiteral("0000");
    QTest::newRow("too long kept whole") << QStringLiteral("12345") << QStringLiteral("12345");
}

void TestData::ajusta()
{
    QFETCH(QString, code);
    QFETCH(QString, adjusted);
    QCOMPARE(Ajusta(code, 4), adjusted);
}

void TestData::checkResultServ_data()
{
    // The result as it comes on the wire: the document form's text (QJsonDocument), or
    // text written by hand where the order or the kinds of the members matter.
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QString>("error");
    const TDataPacket packet = RequisitionPacket(2);
    // QJsonObject sorts its keys and cannot hold one twice, so rows about member order or repeated
    // members cannot be made with this helper.
    auto text = [](const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); };
    const QByteArray packetText = packet.ToJsonBytes();
    QTest::newRow("success") << text(ResultWrapper::Success(packet)) << QString();
    QTest::newRow("failure keeps the server's text")
        << text(ResultWrapper::Failure(QStringLiteral("ORA-00942 *?ProgrSemMapa"))) << QStringLiteral("ORA-00942 *?ProgrSemMapa");
    QTest::newRow("not an object") << QByteArray("42") << QStringLiteral("Resposta do servidor inválida");
    QTest::newRow("no ok") << text(QJsonObject{{QStringLiteral("packet"), packet.ToJson()}})
                           << QStringLiteral("Resposta do servidor inválida");
    QTest::newRow("broken packet")
        << text(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("packet"), QJsonObject{{QStringLiteral("rows"), 1}}}})
        << QStringLiteral("Resposta do servidor inválida: Pacote de dados inválido");
    // Here the packet arrives before it is known whether the call succeeded, so the reader must
    // not depend on "ok" coming first.
    QTest::newRow("packet before ok") << QByteArray("{\"packet\":" + packetText + ",\"ok\":true}") << QString();
    QTest::newRow("ok as text") << QByteArray("{\"ok\":\"true\",\"packet\":" + packetText + "}")
                                << QStringLiteral("Resposta do servidor inválida: o resultado não traz o campo \"ok\"");
    QTest::newRow("the last ok wins") << QByteArray("{\"ok\":false,\"packet\":" + packetText + ",\"ok\":true}") << QString();
    // A later member replaces the earlier one even when it is of the wrong kind: the 1 discards
    // the true, and the result counts as having no "ok".
    QTest::newRow("the last ok wins, also when not a boolean")
        << QByteArray("{\"ok\":true,\"packet\":" + packetText + ",\"ok\":1}")
        << QStringLiteral("Resposta do servidor inválida: o resultado não traz o campo \"ok\"");
    QTest::newRow("the last packet wins") << QByteArray("{\"ok\":true,\"packet\":" + packetText + ",\"packet\":null}")
                                          << QStringLiteral("Resposta do servidor inválida: o resultado não traz \"packet\"");
    QTest::newRow("failure without message") << QByteArray(R"({"ok":false,"message":7})")
                                             << QStringLiteral("Resposta do servidor inválida: a falha não traz \"message\"");
    QTest::newRow("failure beside a broken packet")
        << QByteArray(R"({"packet":{"fields":1},"message":"Sem mapa \u00e9","ok":false})") << QStringLiteral("Sem mapa é");
    QTest::newRow("packet that is a list") << QByteArray(R"({"ok":true,"packet":[{"fields":[],"rows":[]}]})")
                                           << QStringLiteral("Resposta do servidor inválida: o resultado não traz \"packet\"");
}

void TestData::checkResultServ()
{
    QFETCH(QByteArray, result);
    QFETCH(QString, error);
    // The value is a list inside the text, so that a bare number stays a JSON text.
    const QByteArray listed = "[" + result + "]";
    TJsonReader list(listed);
    // Steps into the list so that the reader stands on the value, where Unwrap expects it.
    QVERIFY(list.BeginArray() && list.NextElement());
    // Stays outside the try because a bad result is not raised here: it is carried in the
    // TServerResult until CheckResultServ raises it.
    const TServerResult unwrapped = ResultWrapper::Unwrap(list);
    // Unwrap must consume exactly its value, also when the result is refused. Otherwise the reader
    // would find another element or fail to reach the end of the text.
    QVERIFY2(!list.NextElement() && list.Finish(), qPrintable(list.Error()));
    try {
        const TDataPacket packet = CheckResultServ(unwrapped, true, 0);
        QVERIFY2(error.isEmpty(), "no exception");
        QCOMPARE(packet, RequisitionPacket(2));
    } catch (const Exception &e) {
        QVERIFY2(!error.isEmpty(), qPrintable(e.Message()));
        // For messages about an invalid reply the table may give only the beginning, so a prefix
        // is enough. The server's own text must match to the letter.
        if (error.startsWith(QLatin1String("Resposta")))
            QVERIFY2(e.Message().startsWith(error), qPrintable(e.Message()));
        else
            QCOMPARE(e.Message(), error);
    }
}

// The two expected texts separate two kinds of failure: a line that is no valid reply is reported
// through the "why" argument, while a valid reply with bad news or a bad result ends in an
// exception. A row with both empty must give back the packet and the arguments.
void TestData::readReply_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("malformed"); // why the line is no reply to call 7
    QTest::addColumn<QString>("raised");    // the text raised, by the reply or by CheckResultServ
    const TDataPacket packet = RequisitionPacket(2);
    const QByteArray result = ResultWrapper::SuccessText(packet, ReplyArgs());
    const QByteArray line = "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":" + result + "}";
    QTest::newRow("as the server writes it") << line << QString() << QString();
    QTest::newRow("members in another order, with blanks")
        << QByteArray("\t{ \"result\" : " + result + " ,\r\n \"id\" : 7 , \"jsonrpc\" : \"2.0\" } ") << QString() << QString();
    QTest::newRow("other members passed over")
        << QByteArray("{\"x\":{\"a\":[1,{\"b\":null}],\"c\":-1.5e3},\"id\":7,\"jsonrpc\":\"2.0\",\"result\":" + result + "}")
        << QString() << QString();
    // The id is compared as a number, so 7.0 is call 7, whereas the text "7" further down is not.
    QTest::newRow("id written with a fraction") << QByteArray("{\"id\":7.0,\"jsonrpc\":\"2.0\",\"result\":" + result + "}")
                                                << QString() << QString();
    QTest::newRow("the last result wins")
        << QByteArray("{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{\"ok\":false,\"message\":\"x\"},\"result\":" + result + "}")
        << QString() << QString();
    QTest::newRow("error reply: the server's text verbatim")
        << QByteArray(R"({"error":{"code":-32000,"message":"ORA-00942 *?ProgrSemMapa \u00e9 \"x\""},"id":7,"jsonrpc":"2.0"})")
        << QString() << QStringLiteral("ORA-00942 *?ProgrSemMapa é \"x\"");
    // An error object without its text makes the reply malformed, while an "error" that is no
    // object, as in the next row, is ignored and the result is used.
    QTest::newRow("error without message") << QByteArray(R"({"error":{"code":1},"id":7,"jsonrpc":"2.0"})")
                                           << QStringLiteral("o erro não traz \"message\"") << QString();
    QTest::newRow("error that is no object is passed over")
        << QByteArray("{\"error\":\"x\",\"id\":7,\"jsonrpc\":\"2.0\",\"result\":" + result + "}") << QString() << QString();
    QTest::newRow("another call's id") << QByteArray("{\"id\":8,\"jsonrpc\":\"2.0\",\"result\":" + result + "}")
                                       << QStringLiteral("o \"id\" não é o da chamada") << QString();
    QTest::newRow("id as text") << QByteArray("{\"id\":\"7\",\"jsonrpc\":\"2.0\",\"result\":" + result + "}")
                                << QStringLiteral("o \"id\" não é o da chamada") << QString();
    QTest::newRow("no jsonrpc") << QByteArray("{\"id\":7,\"result\":" + result + "}") << QStringLiteral("falta \"jsonrpc\": \"2.0\"")
                                << QString();
    QTest::newRow("jsonrpc as a number") << QByteArray("{\"id\":7,\"jsonrpc\":2.0,\"result\":" + result + "}")
                                         << QStringLiteral("falta \"jsonrpc\": \"2.0\"") << QString();
    QTest::newRow("no result") << QByteArray(R"({"id":7,"jsonrpc":"2.0"})") << QStringLiteral("não há \"result\" nem \"error\"")
                               << QString();
    // A null result is still present, so the line itself is well formed. The complaint comes from
    // CheckResultServ, about the missing "ok".
    QTest::newRow("null result") << QByteArray(R"({"id":7,"jsonrpc":"2.0","result":null})") << QString()
                                 << QStringLiteral("Resposta do servidor inválida: o resultado não traz o campo \"ok\".");
    QTest::newRow("broken packet") << QByteArray(R"({"id":7,"jsonrpc":"2.0","result":{"ok":true,"packet":{"fields":[]}}})")
                                   << QString() << QStringLiteral("Resposta do servidor inválida: Pacote de dados inválido: falta a lista \"rows\".");
    QTest::newRow("text after the reply") << QByteArray(line + "x") << QStringLiteral("não é um objeto JSON") << QString();
    QTest::newRow("a list") << QByteArray("[" + line + "]") << QStringLiteral("não é um objeto JSON") << QString();
    // Syntax is judged over the whole line before content: the stray comma at the end outweighs
    // the broken packet, and in the next row it outweighs the server's error, which must not be
    // raised from a damaged line.
    QTest::newRow("syntax error after a broken packet")
        << QByteArray(R"({"id":7,"jsonrpc":"2.0","result":{"ok":true,"packet":{"fields":[]}},})") << QStringLiteral("não é um objeto JSON")
        << QString();
    QTest::newRow("syntax error after an error reply")
        << QByteArray(R"({"error":{"message":"x"},"id":7,"jsonrpc":"2.0",)") << QStringLiteral("não é um objeto JSON") << QString();
}

void TestData::readReply()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, malformed);
    QFETCH(QString, raised);
    // Reading and unwrapping both stand inside the try, so an expected text passes whichever of
    // them raises it. An unexpected exception fails in the handler, where raised is empty.
    try {
        QString why;
        const TServerResult result = ReadReply(line, 7, &why);
        QCOMPARE(why, malformed);
        // A malformed line has no result to unwrap, so the row ends here.
        if (!why.isEmpty())
            return;
        const TDataPacket packet = CheckResultServ(result, true, 0);
        QVERIFY2(raised.isEmpty(), "no exception");
        QCOMPARE(packet, RequisitionPacket(2));
        QCOMPARE(result.args, ReplyArgs()); // what the by-reference arguments take
    } catch (const Exception &e) {
        QCOMPARE(e.Message(), raised);
    }
}

void TestData::readReplyRefusesEveryCut()
{
    // A reply cut anywhere is no reply, never a shorter one, and reading it stays within
    // the bytes (the sanitizer build watches).
    TDataPacket packet = RequisitionPacket(2);
    // Quote, backslash and newline need JSON escapes, and the accents and the emoji take several
    // bytes in UTF-8, so that cuts also fall in the middle of such sequences. Column 4 is NMSETOR.
    packet.rows[1][4] = QStringLiteral("Aç\"ão\\ \U0001F600\n");
    // A null in EXTRA, the last column, has to survive the round trip as well.
    packet.rows[1][9] = QVariant();
    const QByteArray line = "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":" + ResultWrapper::SuccessText(packet, ReplyArgs()) + "}";
    QString why;
    // The whole line must be accepted first. Without that, the refusals below could come from a
    // fault in the line and not from the cut.
    QVERIFY(ReadReply(line, 7, &why).packet == packet);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    // Runs from the empty line up to one that lacks only its closing brace. The full length is
    // left out, being the valid reply.
    for (qsizetype size = 0; size < line.size(); ++size) {
        // A copy of exactly that size, so that a read past its end is one past the heap block.
        const QByteArray cut(line.constData(), size);
        const TServerResult result = ReadReply(cut, 7, &why);
        // The message carries the length of the cut, the only way to tell which turn of the loop
        // failed.
        QVERIFY2(why == QStringLiteral("não é um objeto JSON"), qPrintable(QString::number(size) + QLatin1Char(' ') + why));
        QVERIFY(!result.packet);
    }
}

void TestData::readNotification_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("withNotice"); // the caller takes notifications
    QTest::addColumn<QString>("malformed");
    QTest::addColumn<QString>("method"); // of the notification read, empty when none
    // The 7 inside params belongs to the notification's content. Only an "id" at the top level
    // makes the line a reply.
    const QByteArray progress = R"({"jsonrpc":"2.0","method":"Progresso","params":{"id":7,"estado":"AguardandoGeracao"}})";
    const QByteArray result = ResultWrapper::SuccessText(RequisitionPacket(2), ReplyArgs());
    QTest::newRow("a notification") << progress << true << QString() << QStringLiteral("Progresso");
    QTest::newRow("a caller that takes none stays strict") << progress << false << QStringLiteral("o \"id\" não é o da chamada") << QString();
    QTest::newRow("without jsonrpc") << QByteArray(R"({"method":"Progresso","params":{}})") << true
                                     << QStringLiteral("falta \"jsonrpc\": \"2.0\"") << QString();
    QTest::newRow("a result without id is no notification")
        << QByteArray("{\"jsonrpc\":\"2.0\",\"result\":" + result + "}") << true << QStringLiteral("o \"id\" não é o da chamada") << QString();
    QTest::newRow("an empty method names nothing") << QByteArray(R"({"jsonrpc":"2.0","method":""})") << true
                                                   << QStringLiteral("o \"id\" não é o da chamada") << QString();
    // The presence of "id" decides, not its value: with null the line is taken as a reply and
    // refused for not matching call 7.
    QTest::newRow("a null id is a reply's") << QByteArray(R"({"id":null,"jsonrpc":"2.0","method":"Progresso"})") << true
                                            << QStringLiteral("o \"id\" não é o da chamada") << QString();
    // With the right id the method is ignored: the result is read as usual and the notice stays
    // empty.
    QTest::newRow("a method beside the id is a reply's")
        << QByteArray("{\"id\":7,\"jsonrpc\":\"2.0\",\"method\":\"x\",\"result\":" + result + "}") << true << QString() << QString();
}

void TestData::readNotification()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, withNotice);
    QFETCH(QString, malformed);
    QFETCH(QString, method);
    QString why;
    TServerNotice notice;
    // Passing null is how a caller declines notifications, and such a line is then refused like a
    // reply with the wrong id.
    const TServerResult result = ReadReply(line, 7, &why, withNotice ? &notice : nullptr);
    QCOMPARE(why, malformed);
    QCOMPARE(notice.method, method);
    // Three outcomes are possible: a notification, which brings params but no packet, a normal
    // reply, which must still unwrap to the packet, or a malformed line, for which the comparisons
    // above are enough.
    if (!method.isEmpty()) {
        QVERIFY(!result.packet);
        QCOMPARE(notice.params.toObject().value(QLatin1String("estado")).toString(), QStringLiteral("AguardandoGeracao"));
    } else if (malformed.isEmpty()) {
        QCOMPARE(CheckResultServ(result, true, 0), RequisitionPacket(2));
    }
}

// Supplies main with the application object that the grid tests need for their widgets. The moc
// output is included after it because the Q_OBJECT class lives in this source file and not in a
// header.
QTEST_MAIN(TestData)
#include "tst_data.moc"
