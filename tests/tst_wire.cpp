/*
 * Checks that two text formats survive being written and read back: the quoted comma list of
 * ListText and the JSON form of TDataPacket. Most tests take their rows from a data function that
 * fills typed columns, which the test body fetches by the same names. The tests for malformed
 * input also pin the Portuguese error text, so rewording a message in the parsers breaks them. No
 * state passes between tests; each builds its own input and its own error string.
 */
#include "services/appserver/DataPacket.h"
#include "services/appserver/ListText.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTest>

#include <limits>

// Qt Test runs each private slot as a test and pairs it with the slot of the same name plus
// "_data", which is not run as a test itself. Rename both together, or the body runs without rows
// and its QFETCH calls fail.
class TestWire : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listRoundTrip_data();
    void listRoundTrip();
    void listRejectsMalformed_data();
    void listRejectsMalformed();
    void packetRoundTrip();
    void packetReadsDateForms_data();
    void packetReadsDateForms();
    void packetReadsLargeIntegersExactly();
    void packetTextIsWhatQJsonDocumentWrites_data();
    void packetTextIsWhatQJsonDocumentWrites();
    void packetRejectsMalformed_data();
    void packetRejectsMalformed();
};

void TestWire::listRoundTrip_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("text");
    // An empty list gives empty text, while a list holding one empty key gives '' (the last row),
    // so the two stay distinguishable.
    QTest::newRow("empty") << QStringList() << QString();
    QTest::newRow("one") << QStringList{QStringLiteral("AB01")} << QStringLiteral("'AB01'");
    QTest::newRow("quote doubled") << QStringList{QStringLiteral("AB01"), QStringLiteral("C'D")}
                                   << QStringLiteral("'AB01','C''D'");
    QTest::newRow("comma and blanks inside") << QStringList{QStringLiteral("a, b"), QStringLiteral("  ")}
                                             << QStringLiteral("'a, b','  '");
    QTest::newRow("non-ASCII letters") << QStringList{QStringLiteral("Açaí"), QStringLiteral("São Paulo")}
                                       << QStringLiteral("'Açaí','São Paulo'");
    // Two quotes become four by doubling, and the enclosing pair makes six.
    QTest::newRow("only quotes") << QStringList{QStringLiteral("''")} << QStringLiteral("''''''");
    QTest::newRow("empty key") << QStringList{QString()} << QStringLiteral("''");
}

// The same row is used in both directions, so Format must produce exactly the text that Parse
// turns back into the keys. QVERIFY2 leaves the test on failure, which keeps the dereference below
// it from touching an empty optional.
void TestWire::listRoundTrip()
{
    QFETCH(QStringList, keys);
    QFETCH(QString, text);
    QCOMPARE(ListText::Format(keys), text);
    QString error;
    const std::optional<QStringList> parsed = ListText::Parse(text, &error);
    QVERIFY2(parsed, qPrintable(error));
    QCOMPARE(*parsed, keys);
}

void TestWire::listRejectsMalformed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::newRow("no quotes") << QStringLiteral("AB01") << 1;
    // Positions count from 1. Where the text ends too early, the expected position is the last
    // character: 5 for the five characters here, and 4 for the trailing comma below.
    QTest::newRow("unterminated") << QStringLiteral("'AB01") << 5;
    // Blanks are significant outside the quotes: the one after the comma is character 5 and is
    // refused instead of skipped.
    QTest::newRow("blank between items") << QStringLiteral("'A', 'B'") << 5;
    QTest::newRow("trailing comma") << QStringLiteral("'A',") << 4;
    QTest::newRow("text after item") << QStringLiteral("'A'x") << 4;
    QTest::newRow("SQL after a quote") << QStringLiteral("'A') OR 1=1 --") << 4;
    QTest::newRow("leading blank") << QStringLiteral(" 'A'") << 1;
}

void TestWire::listRejectsMalformed()
{
    QFETCH(QString, text);
    QFETCH(int, position);
    QString error;
    QVERIFY(!ListText::Parse(text, &error));
    // The colon after the number is part of the check; without it an expected 4 would also match a
    // reported 40.
    QVERIFY2(error.startsWith(QStringLiteral("Lista inválida na posição %1:").arg(position)), qPrintable(error));
}

void TestWire::packetRoundTrip()
{
    TDataPacket packet;
    packet.fields = {{QStringLiteral("IDMARCADO"), TPacketFieldType::FixedChar, 1},
                     {QStringLiteral("CHAVE"), TPacketFieldType::String, 15},
                     {QStringLiteral("DTDECOLINI"), TPacketFieldType::DateTime, 0},
                     {QStringLiteral("QTITEM"), TPacketFieldType::Integer, 0},
                     {QStringLiteral("PESO"), TPacketFieldType::Float, 0}};
    // The key has exactly 15 characters, the full size of CHAVE, so this also covers a value at
    // the limit. The second row mixes nulls with text whose two quotes must come back as they are,
    // since the list's doubling rule has no place in JSON.
    packet.rows = {{QStringLiteral("N"), QStringLiteral("0001AA000000123"), QDateTime(QDate(2026, 12, 18), QTime(0, 0), Qt::UTC),
                    qint64(1234567890123), 2.5},
                   {QVariant(), QStringLiteral("Ação ''x"), QDateTime(QDate(2027, 2, 28), QTime(23, 59, 58), Qt::UTC),
                    QVariant(), QVariant()}};
    const QByteArray bytes = packet.ToJsonBytes();
    // A round trip alone would still pass if writer and reader changed in the same way, so the
    // bytes are checked too. The closing quote right after the seconds means no fraction or zone
    // suffix is written.
    QVERIFY(bytes.contains("\"2026-12-18T00:00:00\""));
    QVERIFY(bytes.contains("\"type\":\"fixedchar\""));
    QString error;
    const std::optional<TDataPacket> back = TDataPacket::FromJsonBytes(bytes, &error);
    QVERIFY2(back, qPrintable(error));
    QCOMPARE(*back, packet);
    // Field lookup ignores case, and indexes start at 0.
    QCOMPARE(back->IndexOf(QStringLiteral("chave")), 1);
}

void TestWire::packetReadsDateForms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");
    QTest::newRow("packet form, leap day") << QStringLiteral("2024-02-29T23:59:59")
                                           << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), Qt::UTC);
    QTest::newRow("first day of the calendar") << QStringLiteral("0001-01-01T00:00:00")
                                               << QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("date only") << QStringLiteral("2026-12-18") << QDateTime(QDate(2026, 12, 18), QTime(0, 0), Qt::UTC);
    QTest::newRow("no seconds") << QStringLiteral("2026-12-18T10:30") << QDateTime(QDate(2026, 12, 18), QTime(10, 30), Qt::UTC);
    // The digits after the point are a decimal fraction, so .25 means 250 milliseconds, not 25.
    QTest::newRow("fraction") << QStringLiteral("2000-02-29T10:30:15.25")
                              << QDateTime(QDate(2000, 2, 29), QTime(10, 30, 15, 250), Qt::UTC);
}

void TestWire::packetReadsDateForms()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    // The text goes into the JSON unescaped, so a new row must not contain quotes or backslashes.
    const QByteArray json = R"({"fields":[{"name":"D","type":"datetime"}],"rows":[[")" + text.toLatin1() + R"("]]})";
    QString error;
    const std::optional<TDataPacket> packet = TDataPacket::FromJsonBytes(json, &error);
    QVERIFY2(packet, qPrintable(error));
    const QDateTime value = packet->rows.at(0).at(0).toDateTime();
    QCOMPARE(value, expected);
    // QDateTime equality compares instants, so midnight UTC equals 21:00 of the day before at
    // UTC-3. Comparing date and time separately catches a value read in the wrong zone.
    QCOMPARE(value.date(), expected.date());
    QCOMPARE(value.time(), expected.time());
}

// The first value is 2^53 + 1, which a double cannot hold: passing through one would give
// 9007199254740992. The second is one above the lowest qint64.
void TestWire::packetReadsLargeIntegersExactly()
{
    QString error;
    const std::optional<TDataPacket> packet = TDataPacket::FromJsonBytes(
        R"({"fields":[{"name":"N","type":"integer"}],"rows":[[9007199254740993],[-9223372036854775807],[0]]})", &error);
    QVERIFY2(packet, qPrintable(error));
    QCOMPARE(packet->rows[0][0].toLongLong(), Q_INT64_C(9007199254740993));
    QCOMPARE(packet->rows[1][0].toLongLong(), -Q_INT64_C(9223372036854775807));
    QCOMPARE(packet->rows[2][0].toLongLong(), Q_INT64_C(0));
}

void TestWire::packetTextIsWhatQJsonDocumentWrites_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    // The enum travels through the table as int and is cast back in the test body.
    const int text = int(TPacketFieldType::String), when = int(TPacketFieldType::DateTime);
    const int integer = int(TPacketFieldType::Integer), real = int(TPacketFieldType::Float);
    QTest::newRow("escapes") << text << QVariant(QStringLiteral("a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f"));
    QTest::newRow("non-ASCII") << text << QVariant(QStringLiteral("Ação – São Paulo € \U0001F600 x"));
    QTest::newRow("lone surrogate") << text << QVariant(QString(QChar(0xd800)) + QStringLiteral("x"));
    QTest::newRow("surrogates out of order")
        << text << QVariant(QString(QChar(0xdc00)) + QStringLiteral("é") + QString(QChar(0xd83d)));
    // Built in a loop to cover each code from 0 to 127, including NUL. At 128 characters it also
    // exceeds the declared size of 50, so both writers must agree on overlong text.
    QTest::newRow("all ASCII") << text << QVariant([] {
        QString all;
        for (char16_t c = 0; c < 0x80; ++c)
            all += QChar(c);
        return all;
    }());
    QTest::newRow("empty text") << text << QVariant(QString());
    QTest::newRow("fixed char") << int(TPacketFieldType::FixedChar) << QVariant(QStringLiteral("N"));
    QTest::newRow("null") << text << QVariant();
    QTest::newRow("date-time") << when << QVariant(QDateTime(QDate(2026, 12, 18), QTime(6, 5, 4), Qt::UTC));
    // Without Qt::UTC this value is in the machine's local time; both writers must treat it alike
    // whatever zone the test runs in.
    QTest::newRow("local date-time") << when << QVariant(QDateTime(QDate(2026, 3, 1), QTime(23, 59, 59)));
    QTest::newRow("three-digit year") << when << QVariant(QDateTime(QDate(999, 1, 2), QTime(0, 0), Qt::UTC));
    QTest::newRow("five-digit year") << when << QVariant(QDateTime(QDate(10000, 1, 2), QTime(0, 0), Qt::UTC));
    QTest::newRow("invalid date-time") << when << QVariant(QDateTime());
    QTest::newRow("integer") << integer << QVariant(qint64(-1234567890123));
    QTest::newRow("largest integer") << integer << QVariant(std::numeric_limits<qint64>::max());
    QTest::newRow("fraction") << real << QVariant(0.1);
    QTest::newRow("whole float") << real << QVariant(2.0);
    QTest::newRow("negative zero") << real << QVariant(-0.0);
    QTest::newRow("large float") << real << QVariant(1e300);
    QTest::newRow("small float") << real << QVariant(-1.5e-7);
    // JSON has no notation for NaN or infinity, and QJsonDocument writes null for them, so the
    // direct writer must do the same.
    QTest::newRow("not a number") << real << QVariant(std::numeric_limits<double>::quiet_NaN());
    QTest::newRow("infinity") << real << QVariant(std::numeric_limits<double>::infinity());
}

void TestWire::packetTextIsWhatQJsonDocumentWrites()
{
    // The server writes packets straight; the wire must stay what the document form gives.
    QFETCH(int, type);
    QFETCH(QVariant, value);
    TDataPacket packet;
    // The quote and the accented letter in the name put field names through the same escaping test
    // as values.
    packet.fields = {{QStringLiteral("V\"é"), TPacketFieldType(type), 50}, {QStringLiteral("N"), TPacketFieldType::Integer, 0}};
    // The second and third rows have fewer values than fields. The reader refuses an empty row
    // where a field is declared, yet the two writers must still agree on one.
    packet.rows = {{value, qint64(1)}, {value}, {}};
    // The comparison is byte for byte, so key order counts: QJsonObject keeps its keys sorted,
    // which puts "fields" before "rows" and "name" before "type".
    QCOMPARE(packet.ToJsonBytes(), QJsonDocument(packet.ToJson()).toJson(QJsonDocument::Compact));
}

void TestWire::packetRejectsMalformed_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("why");
    // Shared by the rows below; its size of 3 is what makes "ABCD" too long.
    const QByteArray field = R"({"name":"CHAVE","type":"string","size":3})";
    QTest::newRow("not JSON") << QByteArray("{fields") << QStringLiteral("não é um objeto JSON");
    QTest::newRow("no fields") << QByteArray(R"({"rows":[]})") << QStringLiteral("\"fields\"");
    QTest::newRow("no rows") << QByteArray(R"({"fields":[]})") << QStringLiteral("\"rows\"");
    QTest::newRow("unknown type") << QByteArray(R"({"fields":[{"name":"X","type":"blob"}],"rows":[]})")
                                  << QStringLiteral("tipo desconhecido \"blob\"");
    QTest::newRow("string without size") << QByteArray(R"({"fields":[{"name":"X","type":"string"}],"rows":[]})")
                                         << QStringLiteral("tamanho");
    QTest::newRow("duplicate field") << ("{\"fields\":[" + field + "," + field + "],\"rows\":[]}")
                                     << QStringLiteral("duas vezes");
    QTest::newRow("short row") << ("{\"fields\":[" + field + "],\"rows\":[[]]}") << QStringLiteral("0 valores para 1");
    QTest::newRow("too long") << ("{\"fields\":[" + field + "],\"rows\":[[\"ABCD\"]]}") << QStringLiteral("passa de 3");
    QTest::newRow("number for text") << ("{\"fields\":[" + field + "],\"rows\":[[12]]}") << QStringLiteral("não é do tipo string");
    QTest::newRow("bad date") << QByteArray(R"({"fields":[{"name":"D","type":"datetime"}],"rows":[["18/12/2026"]]})")
                              << QStringLiteral("ISO 8601");
    QTest::newRow("impossible date") << QByteArray(R"({"fields":[{"name":"D","type":"datetime"}],"rows":[["2026-02-30T00:00:00"]]})")
                                     << QStringLiteral("ISO 8601");
    QTest::newRow("not a leap year") << QByteArray(R"({"fields":[{"name":"D","type":"datetime"}],"rows":[["2026-02-29T00:00:00"]]})")
                                     << QStringLiteral("ISO 8601");
    // 1900 is divisible by 100 but not by 400, so it has no 29 February; 2000 does, and
    // packetReadsDateForms accepts it.
    QTest::newRow("century not a leap year")
        << QByteArray(R"({"fields":[{"name":"D","type":"datetime"}],"rows":[["1900-02-29T00:00:00"]]})") << QStringLiteral("ISO 8601");
    QTest::newRow("month 13") << QByteArray(R"({"fields":[{"name":"D","type":"datetime"}],"rows":[["2026-13-01T00:00:00"]]})")
                              << QStringLiteral("ISO 8601");
    // ISO 8601 has allowed 24:00 as the end of a day, but here it must be refused, not moved to
    // the next midnight.
    QTest::newRow("hour 24") << QByteArray(R"({"fields":[{"name":"D","type":"datetime"}],"rows":[["2026-12-18T24:00:00"]]})")
                             << QStringLiteral("ISO 8601");
    QTest::newRow("second 60") << QByteArray(R"({"fields":[{"name":"D","type":"datetime"}],"rows":[["2026-12-18T10:30:60"]]})")
                               << QStringLiteral("ISO 8601");
    QTest::newRow("year 0") << QByteArray(R"({"fields":[{"name":"D","type":"datetime"}],"rows":[["0000-01-01T00:00:00"]]})")
                            << QStringLiteral("ISO 8601");
    QTest::newRow("fraction for integer") << QByteArray(R"({"fields":[{"name":"N","type":"integer"}],"rows":[[1.5]]})")
                                          << QStringLiteral("não é do tipo integer");
    // 1e30 is a whole number, so a check for fractions lets it through; only a range check against
    // qint64, which ends near 9.22e18, stops it.
    QTest::newRow("integer past qint64") << QByteArray(R"({"fields":[{"name":"N","type":"integer"}],"rows":[[1e30]]})")
                                         << QStringLiteral("não é do tipo integer");
    QTest::newRow("integer below qint64") << QByteArray(R"({"fields":[{"name":"N","type":"integer"}],"rows":[[-1e30]]})")
                                          << QStringLiteral("não é do tipo integer");
}

void TestWire::packetRejectsMalformed()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, why);
    QString error;
    QVERIFY(!TDataPacket::FromJsonBytes(json, &error));
    QVERIFY2(error.startsWith(QStringLiteral("Pacote de dados inválido")), qPrintable(error));
    // Ties each row to its own cause: input refused for some other reason, such as a typing slip
    // in the JSON, fails here instead of passing unnoticed.
    QVERIFY2(error.contains(why), qPrintable(error));
}

// Runs the tests under QCoreApplication, so no display is needed. The moc include follows because
// a Q_OBJECT class declared in a .cpp file needs its generated code compiled in the same unit,
// after the class.
QTEST_GUILESS_MAIN(TestWire)
#include "tst_wire.moc"
