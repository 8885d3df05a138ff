/*
 * Checks the text forms that cross the wire: quoted key lists, data packets and the JSON reader
 * beneath them. Most tests come in pairs, a _data method that fills a table and a test method that
 * runs once for each of its rows. Qt is the reference where it can be: packet text is compared
 * with what QJsonDocument writes, and the reader with what QJsonDocument::fromJson accepts and
 * returns. The tests of refused input look for pieces of the Portuguese error texts, so a change
 * of wording there has to be made here too. TestWire has no fields, and each test builds its own
 * packets and texts, so their order does not matter.
 */
#include "services/appserver/DataPacket.h"
#include "services/appserver/JsonReader.h"
#include "services/appserver/ListText.h"
#include "services/common/DateText.h"

#include <QCborValue>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cstring>
#include <limits>

namespace {

// Equal as parsed JSON, down to what == lets pass: the number kept as integer or double,
// the sign of a zero, every UTF-16 unit of a text.
bool SameJson(const QJsonValue &a, const QJsonValue &b, QString *where, const QString &path = QStringLiteral("$"))
{
    // Gives back false so that a mismatch can be noted and returned in one expression, also behind
    // an ||. The path grows with each level: a difference in the second element of member b is
    // reported as "$.b[1]: ...".
    auto differ = [&](const QString &what) {
        *where = path + QLatin1String(": ") + what;
        return false;
    };
    // With the types equal, the switch on a's type holds for b as well, and b can be converted the
    // same way.
    if (a.type() != b.type())
        return differ(QStringLiteral("type %1 against %2").arg(a.type()).arg(b.type()));
    switch (a.type()) {
    case QJsonValue::Double: {
        // QJsonValue reports the type Double for both kinds of number. The CBOR form keeps them
        // apart, which is how an integer that became a double on the way is noticed.
        const QCborValue ca = QCborValue::fromJsonValue(a), cb = QCborValue::fromJsonValue(b);
        if (ca.isInteger() != cb.isInteger())
            return differ(QStringLiteral("integer %1 against %2").arg(ca.isInteger()).arg(cb.isInteger()));
        const double da = a.toDouble(), db = b.toDouble();
        // Integers are compared as integers, because as doubles 9007199254740993 and
        // 9007199254740992 are the same number. Doubles are compared byte by byte, because ==
        // takes 0.0 and -0.0 as equal.
        if (ca.isInteger() ? ca.toInteger() != cb.toInteger() : std::memcmp(&da, &db, sizeof da) != 0)
            return differ(QStringLiteral("%1 against %2").arg(da, 0, 'g', 17).arg(db, 0, 'g', 17));
        return true;
    }
    case QJsonValue::String:
        return a.toString() == b.toString() || differ(QStringLiteral("text \"%1\" against \"%2\"").arg(a.toString(), b.toString()));
    case QJsonValue::Array: {
        const QJsonArray x = a.toArray(), y = b.toArray();
        if (x.size() != y.size())
            return differ(QStringLiteral("%1 elements against %2").arg(x.size()).arg(y.size()));
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!SameJson(x[i], y[i], where, path + QStringLiteral("[%1]").arg(i)))
                return false;
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject x = a.toObject(), y = b.toObject();
        // QJsonObject gives its keys sorted, so the order of the members in the text plays no
        // part. Once the key lists match, each key looked up in y below is known to be there.
        if (x.keys() != y.keys())
            return differ(QStringLiteral("keys %1 against %2").arg(x.keys().join(u','), y.keys().join(u',')));
        for (auto i = x.begin(); i != x.end(); ++i)
            if (!SameJson(i.value(), y.value(i.key()), where, path + QLatin1Char('.') + i.key()))
                return false;
        return true;
    }
    // Booleans and nulls end here, where == is exact enough.
    default: return a == b || differ(QStringLiteral("values differ"));
    }
}

} // namespace

// Qt Test runs the private slots and pairs them by name: X_data fills the table that X reads with
// QFETCH. Renaming one of a pair without the other leaves the test without its columns. Because
// the Q_OBJECT class is declared in a .cpp file, the generated tst_wire.moc has to be included at
// the end.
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
    void packetWrittenFromTextIsThePacketOfItsValues_data();
    void packetWrittenFromTextIsThePacketOfItsValues();
    void packetRejectsMalformed_data();
    void packetRejectsMalformed();
    void packetReadsCells_data();
    void packetReadsCells();
    void packetReadsAnyMemberOrder_data();
    void packetReadsAnyMemberOrder();
    void packetRefusesEveryCut();
    void readerAgreesWithQt_data();
    void readerAgreesWithQt();
};

// Each row is used in both directions, so the text must be exactly what Format writes and not just
// something Parse accepts. A quote inside a key is doubled: C'D becomes 'C''D'.
void TestWire::listRoundTrip_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QStringList() << QString();
    QTest::newRow("one") << QStringList{QStringLiteral("AB01")} << QStringLiteral("'AB01'");
    QTest::newRow("quote doubled") << QStringList{QStringLiteral("AB01"), QStringLiteral("C'D")}
                                   << QStringLiteral("'AB01','C''D'");
    QTest::newRow("comma and blanks inside") << QStringList{QStringLiteral("a, b"), QStringLiteral("  ")}
                                             << QStringLiteral("'a, b','  '");
    QTest::newRow("non-ASCII letters") << QStringList{QStringLiteral("Açaí"), QStringLiteral("São Paulo")}
                                       << QStringLiteral("'Açaí','São Paulo'");
    // The key's two quotes are doubled to four, and the enclosing pair makes six.
    QTest::newRow("only quotes") << QStringList{QStringLiteral("''")} << QStringLiteral("''''''");
    // A list of one empty key is written as two quotes, while a list without keys is the empty
    // text. The two must not be mixed up, since they hold a different number of keys.
    QTest::newRow("empty key") << QStringList{QString()} << QStringLiteral("''");
}

// Formatting and parsing are each held against the written text, so an error made the same way in
// both cannot cancel itself out.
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

// Positions count from 1 and name the character where the parse stops. In 'A', 'B' the blank after
// the comma is the fifth character, so a list takes no blanks between its items.
void TestWire::listRejectsMalformed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::newRow("no quotes") << QStringLiteral("AB01") << 1;
    // When the text runs out, the position is that of its last character: 'AB01 without its
    // closing quote has five characters and reports 5. The trailing comma below is reported at the
    // comma itself, position 4.
    QTest::newRow("unterminated") << QStringLiteral("'AB01") << 5;
    QTest::newRow("blank between items") << QStringLiteral("'A', 'B'") << 5;
    QTest::newRow("trailing comma") << QStringLiteral("'A',") << 4;
    QTest::newRow("text after item") << QStringLiteral("'A'x") << 4;
    // After a closing quote only a comma or the end of the text may follow, so the parenthesis at
    // position 4 ends the parse.
    QTest::newRow("SQL after a quote") << QStringLiteral("'A') OR 1=1 --") << 4;
    QTest::newRow("leading blank") << QStringLiteral(" 'A'") << 1;
}

void TestWire::listRejectsMalformed()
{
    QFETCH(QString, text);
    QFETCH(int, position);
    QString error;
    QVERIFY(!ListText::Parse(text, &error));
    // The colon after the number is part of the comparison; without it an expected position 4
    // would also accept 40.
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
    // The first integer needs more than 32 bits. The second row puts nulls in the fixed-char,
    // integer and float fields, and its text has non-ASCII letters and quotes.
    packet.rows = {{QStringLiteral("N"), QStringLiteral("0001AA000000123"), QDateTime(QDate(2026, 12, 18), QTime(0, 0), Qt::UTC),
                    qint64(1234567890123), 2.5},
                   {QVariant(), QStringLiteral("Ação ''x"), QDateTime(QDate(2027, 2, 28), QTime(23, 59, 58), Qt::UTC),
                    QVariant(), QVariant()}};
    const QByteArray bytes = packet.ToJsonBytes();
    // A round trip alone would pass with any form the writer and the reader agree on, so the date
    // form and the type name are looked up in the bytes themselves.
    QVERIFY(bytes.contains("\"2026-12-18T00:00:00\""));
    QVERIFY(bytes.contains("\"type\":\"fixedchar\""));
    QString error;
    const std::optional<TDataPacket> back = TDataPacket::FromJsonBytes(bytes, &error);
    QVERIFY2(back, qPrintable(error));
    QCOMPARE(*back, packet);
    // The field is declared as CHAVE: the lookup ignores case and counts from 0.
    QCOMPARE(back->IndexOf(QStringLiteral("chave")), 1);
}

// Forms the reader accepts besides the full one that packets are written in. What a text leaves
// out counts as zero: a date alone is midnight, and a time without seconds is at second 0.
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
    // The digits after the point are a fraction of a second, so .25 is 250 milliseconds and not
    // 25. The day is chosen too: 2000 is divisible by 400 and so has a 29 February, unlike 1900,
    // which packetRejectsMalformed_data refuses.
    QTest::newRow("fraction") << QStringLiteral("2000-02-29T10:30:15.25")
                              << QDateTime(QDate(2000, 2, 29), QTime(10, 30, 15, 250), Qt::UTC);
}

void TestWire::packetReadsDateForms()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    // The text is pasted between the quotes without escaping, so a row of the table may hold no
    // quote or backslash.
    const QByteArray json = R"({"fields":[{"name":"D","type":"datetime"}],"rows":[[")" + text.toLatin1() + R"("]]})";
    QString error;
    const std::optional<TDataPacket> packet = TDataPacket::FromJsonBytes(json, &error);
    QVERIFY2(packet, qPrintable(error));
    const QDateTime value = packet->rows.at(0).at(0).toDateTime();
    QCOMPARE(value, expected);
    // QDateTime's == compares moments, and two values in different time zones can be the same
    // moment. Comparing the date and the time as well pins what the clock shows.
    QCOMPARE(value.date(), expected.date());
    QCOMPARE(value.time(), expected.time());
}

// 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. Read by way of a
// double it would come back as 9007199254740992, so the digits have to go straight to qint64.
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

// One value for each row, with the field type it is written as. The table holds only input: what
// is expected comes from the document form, worked out in the test.
void TestWire::packetTextIsWhatQJsonDocumentWrites_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    const int text = int(TPacketFieldType::String), when = int(TPacketFieldType::DateTime);
    const int integer = int(TPacketFieldType::Integer), real = int(TPacketFieldType::Float);
    QTest::newRow("escapes") << text << QVariant(QStringLiteral("a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f"));
    QTest::newRow("non-ASCII") << text << QVariant(QStringLiteral("Ação – São Paulo € \U0001F600 x"));
    // Half a surrogate pair is no character and has no valid UTF-8 form. The writer has to put out
    // the same bytes as Qt does for it, here and with the halves in the wrong order below.
    QTest::newRow("lone surrogate") << text << QVariant(QString(QChar(0xd800)) + QStringLiteral("x"));
    QTest::newRow("surrogates out of order")
        << text << QVariant(QString(QChar(0xdc00)) + QStringLiteral("é") + QString(QChar(0xd83d)));
    // Covers the characters from 0 to 0x7f one by one, NUL, controls, quote and backslash among
    // them. They are appended as QChar because a NUL in a literal would be taken for its end.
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
    // Built without Qt::UTC, this value is in local time, where the other valid dates of the table
    // are in UTC.
    QTest::newRow("local date-time") << when << QVariant(QDateTime(QDate(2026, 3, 1), QTime(23, 59, 59)));
    // Years of three and of five digits leave the usual four-digit width, where a writer that
    // places digits by position can part from Qt's formatting.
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
    // JSON has no number for these two, and Qt's JSON writer puts null in their place.
    QTest::newRow("not a number") << real << QVariant(std::numeric_limits<double>::quiet_NaN());
    QTest::newRow("infinity") << real << QVariant(std::numeric_limits<double>::infinity());
}

void TestWire::packetTextIsWhatQJsonDocumentWrites()
{
    // The server writes packets straight; the wire must stay what the document form gives.
    QFETCH(int, type);
    QFETCH(QVariant, value);
    TDataPacket packet;
    // The field's name has a quote and a non-ASCII letter, so names go through the same escaping
    // as values.
    packet.fields = {{QStringLiteral("V\"é"), TPacketFieldType(type), 50}, {QStringLiteral("N"), TPacketFieldType::Integer, 0}};
    // The rows have two values, one and none for two fields. Writing follows the values a row
    // really has, and so must the commas and brackets; a count taken from the fields would fail
    // here.
    packet.rows = {{value, qint64(1)}, {value}, {}};
    QCOMPARE(packet.ToJsonBytes(), QJsonDocument(packet.ToJson()).toJson(QJsonDocument::Compact));
}

// The input is bytes as a database would hand them over, not QString values. Date-time rows carry
// no verdict: the test asks ReadIsoDateTime whether the text is a date-time, and the writer has to
// agree with it.
void TestWire::packetWrittenFromTextIsThePacketOfItsValues_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("text");
    const int text = int(TPacketFieldType::String), when = int(TPacketFieldType::DateTime);
    QTest::newRow("escapes") << text << QByteArray("a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f");
    QTest::newRow("UTF-8") << text << QByteArray("Ação – São Paulo € \xf0\x9f\x98\x80 x");
    // The byte 0xff never occurs in UTF-8, and 0xc3 needs a continuation byte where a blank
    // follows. The writer must replace them just as QString::fromUtf8 does.
    QTest::newRow("not UTF-8") << text << QByteArray("a\xff\xc3 b");
    QTest::newRow("empty") << text << QByteArray();
    QTest::newRow("fixed char") << int(TPacketFieldType::FixedChar) << QByteArray("N");
    QTest::newRow("date-time") << when << QByteArray("2026-12-18 06:05:04");
    QTest::newRow("first and last day") << when << QByteArray("0001-01-01 00:00:00");
    QTest::newRow("last second") << when << QByteArray("9999-12-31 23:59:59");
    QTest::newRow("date alone") << when << QByteArray("2026-12-18");
    QTest::newRow("no seconds") << when << QByteArray("2026-12-18 06:05");
    QTest::newRow("fraction") << when << QByteArray("2026-12-18 06:05:04.5");
    QTest::newRow("no such day") << when << QByteArray("2026-02-29 00:00:00");
    QTest::newRow("year 0") << when << QByteArray("0000-01-01 00:00:00");
    QTest::newRow("hour 24") << when << QByteArray("2026-12-18 24:00:00");
    QTest::newRow("the packets' separator") << when << QByteArray("2026-12-18T06:05:04");
    QTest::newRow("not digits") << when << QByteArray("2026-12-1x 06:05:04");
}

// What the server writes straight from a database's text is the packet of the values that
// text stands for, and a date-time the database could not have meant is refused.
void TestWire::packetWrittenFromTextIsThePacketOfItsValues()
{
    QFETCH(int, type);
    QFETCH(QByteArray, text);
    TDataPacket packet;
    packet.fields = {{QStringLiteral("V"), TPacketFieldType(type), 50}, {QStringLiteral("N"), TPacketFieldType::Integer, 0}};
    // The writer is used in a fixed order: NextRow opens a row, then comes one call for each cell
    // in the order of the fields, and Take ends the packet and gives its text.
    TPacketJsonWriter writer(packet.fields);
    writer.NextRow();
    if (TPacketFieldType(type) == TPacketFieldType::DateTime) {
        const std::optional<QDateTime> when = ReadIsoDateTime(QLatin1StringView(text), u' ');
        QCOMPARE(writer.DateTimeText(text, u' '), when.has_value());
        // A refused date-time leaves the row without its first cell, so there is no packet to
        // compare.
        if (!when)
            return;
        packet.rows = {{*when, qint64(7)}};
    } else {
        writer.Utf8Text(text);
        packet.rows = {{QString::fromUtf8(text), qint64(7)}};
    }
    // A cell after the one under test shows that the writer went on correctly from it, with the
    // comma in its place.
    writer.Value(qint64(7));
    QCOMPARE(writer.Take(), packet.ToJsonBytes());
}

// Each row gives a text that is no packet and a piece of the message that must tell why. Many of
// the later rows hold two faults at once, and there the piece settles which of them is reported.
void TestWire::packetRejectsMalformed_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("why");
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
    // 2026 is not divisible by 4. The next row's 1900 is, but it is a century not divisible by
    // 400, so neither has a 29 February.
    QTest::newRow("not a leap year") << QByteArray(R"({"fields":[{"name":"D","type":"datetime"}],"rows":[["2026-02-29T00:00:00"]]})")
                                     << QStringLiteral("ISO 8601");
    QTest::newRow("century not a leap year")
        << QByteArray(R"({"fields":[{"name":"D","type":"datetime"}],"rows":[["1900-02-29T00:00:00"]]})") << QStringLiteral("ISO 8601");
    QTest::newRow("month 13") << QByteArray(R"({"fields":[{"name":"D","type":"datetime"}],"rows":[["2026-13-01T00:00:00"]]})")
                              << QStringLiteral("ISO 8601");
    QTest::newRow("hour 24") << QByteArray(R"({"fields":[{"name":"D","type":"datetime"}],"rows":[["2026-12-18T24:00:00"]]})")
                             << QStringLiteral("ISO 8601");
    QTest::newRow("second 60") << QByteArray(R"({"fields":[{"name":"D","type":"datetime"}],"rows":[["2026-12-18T10:30:60"]]})")
                               << QStringLiteral("ISO 8601");
    QTest::newRow("year 0") << QByteArray(R"({"fields":[{"name":"D","type":"datetime"}],"rows":[["0000-01-01T00:00:00"]]})")
                            << QStringLiteral("ISO 8601");
    QTest::newRow("fraction for integer") << QByteArray(R"({"fields":[{"name":"N","type":"integer"}],"rows":[[1.5]]})")
                                          << QStringLiteral("não é do tipo integer");
    // 1e30 is a whole number, so only the range check can refuse it; the row above has a fraction
    // instead.
    QTest::newRow("integer past qint64") << QByteArray(R"({"fields":[{"name":"N","type":"integer"}],"rows":[[1e30]]})")
                                         << QStringLiteral("não é do tipo integer");
    QTest::newRow("integer below qint64") << QByteArray(R"({"fields":[{"name":"N","type":"integer"}],"rows":[[-1e30]]})")
                                          << QStringLiteral("não é do tipo integer");
    // What the straight decoding itself has to get right.
    const QByteArray integer = R"({"name":"N","type":"integer"})";
    // Joins the pieces as they are, escaping nothing. An empty rows text gives an empty list,
    // which leaves the field declaration as the only thing that can be wrong.
    auto packet = [](const QByteArray &fields, const QByteArray &rows) { return "{\"fields\":[" + fields + "],\"rows\":[" + rows + "]}"; };
    QTest::newRow("long row") << packet(field, R"(["A","B"])") << QStringLiteral("a linha 1 tem 2 valores para 1 campos.");
    // The value 12 is already wrong for a text field, but the message must be about the two values
    // for one field. The fault of a value therefore has to wait until the row's length is known.
    QTest::newRow("row length told before a bad value") << packet(field, "[12,13]") << QStringLiteral("2 valores para 1");
    QTest::newRow("row not a list") << packet(field, R"(["A"],"B")") << QStringLiteral("a linha 2 não é uma lista.");
    // Rows are counted from 1 in the messages, and the field is called by its name.
    QTest::newRow("bad value in the second row") << packet(field + "," + integer, R"(["A",1],["B",true])")
                                                 << QStringLiteral("o valor da linha 2 no campo \"N\" não é do tipo integer.");
    QTest::newRow("text for integer") << packet(integer, R"(["1"])") << QStringLiteral("não é do tipo integer");
    QTest::newRow("true for float") << packet(R"({"name":"F","type":"float"})", "[true]") << QStringLiteral("não é do tipo float");
    QTest::newRow("list for date") << packet(R"({"name":"D","type":"datetime"})", "[[]]") << QStringLiteral("não é do tipo datetime");
    QTest::newRow("number for date") << packet(R"({"name":"D","type":"datetime"})", "[20261218]") << QStringLiteral("não é do tipo datetime");
    QTest::newRow("object for text") << packet(field, R"([{"a":"b"}])") << QStringLiteral("não é do tipo string");
    // This is 2^63, one more than the largest qint64. A reader going through a double would also
    // have to notice that the rounded value no longer fits.
    QTest::newRow("integer literal past qint64") << packet(integer, "[9223372036854775808]") << QStringLiteral("não é do tipo integer");
    // Qt rounds this one to -2^63; the reader takes integer literals only exactly.
    QTest::newRow("integer literal below qint64") << packet(integer, "[-9223372036854775809]") << QStringLiteral("não é do tipo integer");
    // The size is compared after the escapes are undone: these 24 characters of JSON are four
    // letters, one more than the field's three.
    QTest::newRow("escaped text too long") << packet(field, R"(["\u00e9\u00e9\u00e9\u00e9"])") << QStringLiteral("passa de 3");
    // Sizes count UTF-16 units, not characters or bytes. This one character takes four bytes in
    // UTF-8 and two units, so it does not fit size 1; packetReadsCells_data has the same character
    // in a field of size 2, where it fits.
    QTest::newRow("a character of two units") << packet(R"({"name":"C","type":"string","size":1})", "[\"\xf0\x9f\x98\x80\"]")
                                              << QStringLiteral("passa de 1");
    QTest::newRow("escaped impossible date") << packet(R"({"name":"D","type":"datetime"})", R"(["2026\u002d02-30T00:00:00"])")
                                             << QStringLiteral("ISO 8601");
    // A size has to be a JSON number, whole, at least 1 and within int. 2147483648 in the third of
    // these rows is one past the largest int.
    QTest::newRow("size with a fraction") << packet(R"({"name":"X","type":"string","size":3.5})", "") << QStringLiteral("tamanho");
    QTest::newRow("size zero") << packet(R"({"name":"X","type":"string","size":0})", "") << QStringLiteral("tamanho");
    QTest::newRow("size past int") << packet(R"({"name":"X","type":"string","size":2147483648})", "") << QStringLiteral("tamanho");
    QTest::newRow("size as text") << packet(R"({"name":"X","type":"string","size":"3"})", "") << QStringLiteral("tamanho");
    QTest::newRow("field not an object") << packet("1", "") << QStringLiteral("o campo 1 não tem nome.");
    QTest::newRow("name not a text") << packet(field + R"(,{"name":5,"type":"integer"})", "") << QStringLiteral("o campo 2 não tem nome.");
    // Of equal keys the last counts even when its value is of the wrong kind, so the null takes
    // the name away again.
    QTest::newRow("the last name wins") << packet(R"({"name":"X","name":null,"type":"integer"})", "") << QStringLiteral("o campo 1 não tem nome.");
    // A type that is not a text is reported like an unknown one, with nothing between the quotes.
    QTest::newRow("type not a text") << packet(R"({"name":"X","type":["string"]})", "") << QStringLiteral("tipo desconhecido \"\"");
    QTest::newRow("fields not a list") << QByteArray(R"({"fields":{},"rows":[]})") << QStringLiteral("\"fields\"");
    // Here "rows" is missing because the key is "row", and the field has an empty name. The
    // missing list is reported first, so a field's fault has to be held back until the whole
    // object has been read.
    QTest::newRow("no rows told before a bad field") << QByteArray(R"({"fields":[{"name":""}],"row":[]})") << QStringLiteral("\"rows\"");
    // The rows stand first in the text, but they can be judged only against the fields. The fault
    // in the field is therefore the one reported.
    QTest::newRow("bad field told before a bad row, rows first")
        << QByteArray(R"({"rows":[[1,2]],"fields":[{"name":"X","type":"blob"}]})") << QStringLiteral("tipo desconhecido \"blob\"");
    QTest::newRow("rows first, read against the fields after them")
        << QByteArray("{\"rows\":[[\"ABCD\"]],\"fields\":[" + field + "]}") << QStringLiteral("passa de 3");
    // The row fits the first field list, then a second list replaces it. The rows have to be
    // checked again against the new fields, where "AB" is no integer.
    QTest::newRow("the last fields win, the rows read against them")
        << QByteArray("{\"fields\":[" + field + "],\"rows\":[[\"AB\"]],\"fields\":[" + integer + "]}")
        << QStringLiteral("o valor da linha 1 no campo \"N\" não é do tipo integer.");
    // The good list of rows does not survive the object after it, which counts as no rows at all.
    QTest::newRow("the last rows win") << QByteArray("{\"fields\":[" + field + "],\"rows\":[[\"AB\"]],\"rows\":{}}")
                                       << QStringLiteral("\"rows\"");
    // The row has one value for no fields, and a trailing comma follows later. The syntax error
    // wins, so a fault in the content must not end the reading before the rest has been seen.
    QTest::newRow("syntax error after a bad row") << QByteArray("{\"fields\":[],\"rows\":[[1]],}") << QStringLiteral("não é um objeto JSON");
    // 12 is wrong for a text field, and 1e999 is too large for a double, which the reader treats
    // as a syntax error. The rest of a row is thus still parsed after a bad value in it.
    QTest::newRow("syntax error inside a bad row") << packet(field, "[12,1e999]") << QStringLiteral("não é um objeto JSON");
    QTest::newRow("text after the packet") << QByteArray(R"({"fields":[],"rows":[]}x)") << QStringLiteral("não é um objeto JSON");
    QTest::newRow("a list") << QByteArray(R"([{"fields":[],"rows":[]}])") << QStringLiteral("não é um objeto JSON");
    QTest::newRow("empty input") << QByteArray() << QStringLiteral("não é um objeto JSON");
}

// Cells the reader has to accept, each with the value and the type it must give. The field column
// is pasted into the declaration after the name, so it holds the type and, where needed, the size.
void TestWire::packetReadsCells_data()
{
    QTest::addColumn<QByteArray>("field"); // the field's type and size
    QTest::addColumn<QByteArray>("cell");
    QTest::addColumn<QVariant>("expected");
    const QByteArray text = R"("type":"string","size":40)";
    const QByteArray integer = R"("type":"integer")", real = R"("type":"float")", when = R"("type":"datetime")";
    QTest::newRow("escapes") << text << QByteArray(R"("a\"b\\c\/d\b\f\n\r\t\u0001")")
                             << QVariant(QStringLiteral("a\"b\\c/d\b\f\n\r\t\x01"));
    QTest::newRow("non-ASCII") << text << QByteArray("\"A\xc3\xa7\xc3\xa3o \xe2\x82\xac \xf0\x9f\x98\x80\"")
                               << QVariant(QStringLiteral("Ação € \U0001F600"));
    QTest::newRow("non-ASCII and escapes") << text << QByteArray("\"\\u00c7\xc3\xa3o\\n\\ud83d\\ude00 \xe2\x82\xac\"")
                                           << QVariant(QStringLiteral("Ção\n\U0001F600 €"));
    QTest::newRow("lone surrogate kept, as Qt does") << text << QByteArray(R"("\ud800x")")
                                                     << QVariant(QString(QChar(0xd800)) + QStringLiteral("x"));
    QTest::newRow("leading byte order mark dropped, as Qt does") << text << QByteArray("\"\xef\xbb\xbfN\"")
                                                                 << QVariant(QStringLiteral("N"));
    QTest::newRow("a character of two units at the size") << QByteArray(R"("type":"fixedchar","size":2)")
                                                          << QByteArray("\"\xf0\x9f\x98\x80\"") << QVariant(QStringLiteral("\U0001F600"));
    // An empty text is a QString of length 0 and not the null QVariant of the next row.
    QTest::newRow("empty text") << text << QByteArray(R"("")") << QVariant(QString(QLatin1String("")));
    QTest::newRow("null") << integer << QByteArray("null") << QVariant();
    QTest::newRow("2^53 + 1") << integer << QByteArray("9007199254740993") << QVariant(Q_INT64_C(9007199254740993));
    QTest::newRow("-(2^63 - 1)") << integer << QByteArray("-9223372036854775807") << QVariant(-Q_INT64_C(9223372036854775807));
    QTest::newRow("-2^63") << integer << QByteArray("-9223372036854775808") << QVariant(std::numeric_limits<qint64>::min());
    // An integer field takes a number written with a point or an exponent as long as its value is
    // whole: 12.0 is 12 and 15e2 is 1500, while packetRejectsMalformed_data refuses 1.5.
    QTest::newRow("whole with a fraction") << integer << QByteArray("12.0") << QVariant(qint64(12));
    QTest::newRow("whole with an exponent") << integer << QByteArray("15e2") << QVariant(qint64(1500));
    QTest::newRow("negative zero integer") << integer << QByteArray("-0") << QVariant(qint64(0));
    // A float field rounds the same literal that an integer field keeps exactly: 2^53 + 1 lies
    // halfway between two doubles and goes to the even one, 2^53.
    QTest::newRow("float from a long integer") << real << QByteArray("9007199254740993") << QVariant(9007199254740992.0);
    // The expected value is a positive zero. The byte comparison in the test makes the difference
    // count, so keeping the minus sign would fail.
    QTest::newRow("float negative zero, as Qt keeps it") << real << QByteArray("-0.0") << QVariant(0.0);
    QTest::newRow("float fraction") << real << QByteArray("0.1") << QVariant(0.1);
    QTest::newRow("float exponent") << real << QByteArray("-1.5E-7") << QVariant(-1.5e-7);
    // The literal is not exact; it rounds to the smallest double above zero.
    QTest::newRow("float smallest") << real << QByteArray("4.9e-324") << QVariant(std::numeric_limits<double>::denorm_min());
    QTest::newRow("date with an escape") << when << QByteArray(R"("2026\u002d12-18T06:05:04")")
                                         << QVariant(QDateTime(QDate(2026, 12, 18), QTime(6, 5, 4), Qt::UTC));
    // The literal is split after \xbf because a hex escape takes every hex digit that follows, and
    // the 2026 would become part of it.
    QTest::newRow("date after a byte order mark, as Qt reads it") << when << QByteArray("\"\xef\xbb\xbf" "2026-12-18\"")
                                                                  << QVariant(QDateTime(QDate(2026, 12, 18), QTime(0, 0), Qt::UTC));
}

void TestWire::packetReadsCells()
{
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, cell);
    QFETCH(QVariant, expected);
    const QByteArray json = "{\"fields\":[{\"name\":\"V\"," + field + "}],\"rows\":[[" + cell + "]]}";
    QString error;
    const std::optional<TDataPacket> packet = TDataPacket::FromJsonBytes(json, &error);
    QVERIFY2(packet, qPrintable(error));
    const QVariant value = packet->rows.at(0).at(0);
    // QVariant's == converts between number types, so a double 12.0 would pass for the qint64 12.
    // The types are compared first to rule that out.
    QCOMPARE(value.metaType(), expected.metaType());
    QCOMPARE(value, expected);
    if (expected.typeId() == QMetaType::Double) {
        const double a = value.toDouble(), b = expected.toDouble();
        QVERIFY2(std::memcmp(&a, &b, sizeof a) == 0, "the same double, down to the sign of a zero");
    }
}

// Different ways to write one packet; the test expects the same result from each. Members may come
// in either order, inside a field declaration too, where the name stands last.
void TestWire::packetReadsAnyMemberOrder_data()
{
    QTest::addColumn<QByteArray>("json");
    const QByteArray fields = R"("fields":[{"type":"string","size":3,"name":"C"},{"name":"N","type":"integer"}])";
    const QByteArray rows = R"("rows":[["AB",1],[null,-2]])";
    QTest::newRow("as written") << QByteArray("{" + fields + "," + rows + "}");
    QTest::newRow("rows first") << QByteArray("{" + rows + "," + fields + "}");
    // The unknown members hold a "rows" and a "fields" of their own. They must be skipped with
    // everything inside them and not be taken for the packet's lists.
    QTest::newRow("other members passed over")
        << QByteArray("{\"x\":[{\"rows\":1}]," + fields + ",\"y\":{\"fields\":null}," + rows + ",\"z\":\"\\u00e9\"}");
    QTest::newRow("blanks everywhere") << QByteArray(" {\n\t" + fields + " ,\r\n " + rows + " } \n");
    // The first lists do not fit each other, three values for one field, yet the packet is good. A
    // list that a later one replaces must leave no error behind.
    QTest::newRow("an earlier list replaced")
        << QByteArray(R"({"rows":[[1,2,3]],"fields":[{"name":"Z","type":"float"}],)" + rows + "," + fields + "}");
}

void TestWire::packetReadsAnyMemberOrder()
{
    QFETCH(QByteArray, json);
    TDataPacket expected;
    expected.fields = {{QStringLiteral("C"), TPacketFieldType::String, 3}, {QStringLiteral("N"), TPacketFieldType::Integer, 0}};
    expected.rows = {{QStringLiteral("AB"), qint64(1)}, {QVariant(), qint64(-2)}};
    QString error;
    const std::optional<TDataPacket> packet = TDataPacket::FromJsonBytes(json, &error);
    QVERIFY2(packet, qPrintable(error));
    QCOMPARE(*packet, expected);
}

void TestWire::packetRefusesEveryCut()
{
    // A packet cut anywhere is no packet, never a shorter one, and reading it stays
    // within the bytes (the sanitizer build watches).
    TDataPacket packet;
    packet.fields = {{QStringLiteral("C"), TPacketFieldType::String, 20}, {QStringLiteral("D"), TPacketFieldType::DateTime, 0},
                     {QStringLiteral("N"), TPacketFieldType::Integer, 0}, {QStringLiteral("F"), TPacketFieldType::Float, 0}};
    // The cells hold escapes, UTF-8 of several lengths, a date, a negative integer, exponents and
    // nulls, so that the cuts below fall inside each of these forms.
    packet.rows = {{QStringLiteral("Aç\"ão\\ \U0001F600\n\x01"), QDateTime(QDate(2026, 12, 18), QTime(6, 5, 4), Qt::UTC),
                    Q_INT64_C(-9007199254740993), -1.5e-7},
                   {QVariant(), QVariant(), qint64(0), 1e300}};
    const QByteArray bytes = packet.ToJsonBytes();
    QString error;
    // The comparison is with the optional itself, which is unequal to the packet when it is empty,
    // so a refused text fails here as well.
    QVERIFY2(TDataPacket::FromJsonBytes(bytes, &error) == packet, qPrintable(error));
    // The sizes run from nothing up to one byte short of the whole. The last byte is the brace
    // that closes the packet, so none of these pieces is complete JSON.
    for (qsizetype size = 0; size < bytes.size(); ++size) {
        // A copy of exactly that size, so that a read past its end is one past the heap block.
        const QByteArray cut(bytes.constData(), size);
        QVERIFY(!TDataPacket::FromJsonBytes(cut, &error));
        // A cut has to be reported as a syntax error, with the reader's own reason in the
        // parenthesis. A message about missing rows or a short row would mean that the cut text
        // had been taken for complete.
        QVERIFY2(error.startsWith(QStringLiteral("Pacote de dados inválido: não é um objeto JSON (")),
                 qPrintable(QString::number(size) + QLatin1Char(' ') + error));
    }
}

// The common start and the reason are checked apart, so the table needs only the words that tell
// one fault from another.
void TestWire::packetRejectsMalformed()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, why);
    QString error;
    QVERIFY(!TDataPacket::FromJsonBytes(json, &error));
    QVERIFY2(error.startsWith(QStringLiteral("Pacote de dados inválido")), qPrintable(error));
    QVERIFY2(error.contains(why), qPrintable(error));
}

void TestWire::readerAgreesWithQt_data()
{
    // Each text goes to QJsonDocument::fromJson as well: it says whether the text is
    // JSON and what it holds. "stricter" marks the texts Qt takes and the reader refuses.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("stricter");
    auto row = [](const char *name, const QByteArray &text, bool stricter = false) {
        QTest::newRow(name) << text << stricter;
    };
    // Shared by rows about range. A 1 with 400 zeros is far above the largest double, about
    // 1.8e308, but followed by e-300 it is 1e100 and must be accepted: the range is judged on the
    // whole number, not on its digits alone.
    const QByteArray zeros400(400, '0');

    // Structure and whitespace.
    row("empty object", "{}");
    row("empty list", "[]");
    row("nested", R"({"a":[1,{"b":[[],{}]},"c"],"d":{"e":null}})");
    row("blanks everywhere", " \t\r\n{ \"a\" :\t[ 1 ,\n2 ] , \"b\" : { } }\r\n ");
    row("empty key", R"({"":1})");
    row("duplicate key: the last wins", R"({"a":1,"b":2,"a":[3]})");
    row("duplicate key written with an escape", R"({"a":1,"\u0061":2})");
    row("empty input", "");
    row("only blanks", " \t\r\n");
    row("a number alone", "1");
    row("a text alone", "\"a\"");
    row("true alone", "true");
    row("null alone", "null");
    row("form feed as a blank", "\f[1]");
    row("vertical tab as a blank", "\v[1]");
    row("no-break space as a blank", "[1,\xc2\xa0 2]");
    row("line separator as a blank", "[\xe2\x80\xa8 1]");
    row("trailing comma in a list", "[1,]");
    row("trailing comma in an object", R"({"a":1,})");
    row("leading comma", "[,1]");
    row("two commas", "[1,,2]");
    row("missing comma", "[1 2]");
    row("missing comma between members", R"({"a":1 "b":2})");
    row("colon for a comma", R"({"a":1:"b":2})");
    row("member without value", R"({"a":})");
    row("member without colon", R"({"a" 1})");
    row("key alone", R"({"a"})");
    row("key without quotes", "{a:1}");
    row("key as a number", "{1:1}");
    row("brackets crossed", "[1}");
    row("braces crossed", R"({"a":1])");
    row("list not closed", "[[]");
    row("object not closed", R"({"a":{})");
    row("text after the value", "[1]x");
    row("second value", "[1][2]");
    row("closing bracket too many", "[1]]");
    // The length is given because the text holds a NUL, at which QByteArray would otherwise end
    // the literal. The same goes for the other rows with a raw NUL.
    row("NUL after the value", QByteArray("[1] \0", 5));
    row("NUL inside a list", QByteArray("[1\0]", 4));
    row("byte order mark before the text", "\xef\xbb\xbf[1]", true);
    // Qt's parser accepts 1024 nested levels and no more, and the reader needs the same bound.
    // Lists and objects count together: 1023 lists around one object make 1024.
    row("1024 lists deep", QByteArray(1024, '[') + QByteArray(1024, ']'));
    row("1025 lists deep", QByteArray(1025, '[') + QByteArray(1025, ']'));
    row("1024 objects deep", QByteArray("{\"a\":").repeated(1024) + "1" + QByteArray(1024, '}'));
    row("1025 objects deep", QByteArray("{\"a\":").repeated(1025) + "1" + QByteArray(1025, '}'));
    row("1023 lists and an object", QByteArray(1023, '[') + "{}" + QByteArray(1023, ']'));

    // Literals.
    row("literals", "[true,false,null]");
    row("capital True", "[True]");
    row("null cut short", "[nul]");
    row("null with more", "[nulll]");
    row("true with more", "[truex]");
    row("false cut by the end", "[fals");

    // Texts.
    row("short escapes", R"(["\"\\\/\b\f\n\r\t"])");
    row("escaped NUL", R"(["a\u0000b"])");
    row("hex in both cases", R"(["\u00e9\u00E9\u20AC"])");
    row("surrogate pair", R"(["\ud83d\ude00"])");
    row("lone high surrogate", R"(["\ud800"])");
    row("lone low surrogate", R"(["\udc00x"])");
    row("surrogates reversed", R"(["\ude00\ud83d"])");
    row("two high surrogates", R"(["\ud800\ud800"])");
    row("high surrogate before a letter", R"(["\ud800\u0041"])");
    row("UTF-8 of two, three and four bytes", "[\"\xc3\xa7 \xe2\x82\xac \xf0\x9f\x98\x80\"]");
    // The lowest and highest characters of the two-, three- and four-byte forms, U+0080 to
    // U+10FFFF, and the neighbours of the surrogate range, U+D7FF and U+E000.
    row("UTF-8 edges", "[\"\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf \xed\x9f\xbf \xee\x80\x80\"]");
    row("DEL unescaped", "[\"\x7f\"]");
    row("byte order mark opening a text", "[\"\xef\xbb\xbfx\"]");
    // The flag is set for a key only: Qt takes this text and the reader refuses it, while the same
    // mark at the start of a value, one row up, has to be read as Qt reads it.
    row("byte order mark opening a key", "{\"\xef\xbb\xbfk\":1}", true);
    row("escaped byte order mark opening a key", R"({"\ufeffk":1})");
    row("byte order mark opening a text with an escape", "[\"\xef\xbb\xbf\\n\"]");
    row("byte order mark inside a text", "[\"a\xef\xbb\xbf\"]");
    row("escaped byte order mark", R"(["\uFEFFx"])");
    row("text not closed", R"(["abc)");
    row("text ending in a backslash", R"(["abc\)");
    row("bad hex digit", R"(["\u00g9"])");
    row("escape cut short", R"(["\u00"])");
    row("escape cut by the end", R"(["\u12)");
    row("unknown escape", R"(["\x"])", true);
    row("escaped letter a", R"(["\a"])", true);
    row("escaped apostrophe", R"(["\'"])", true);
    // JSON wants the characters below 0x20 escaped inside a text. Qt accepts them raw, so these
    // rows carry the flag too; DEL, 0x7f, is outside that range and its row does not.
    row("control character", "[\"a\x01z\"]", true);
    row("tab unescaped", "[\"a\tz\"]", true);
    row("newline unescaped", "[\"a\nz\"]", true);
    row("unit separator unescaped", "[\"\x1f\"]", true);
    row("NUL unescaped", QByteArray("[\"\0\"]", 5), true);
    row("control character in a key", "{\"a\x02\":1}", true);
    row("lone lead byte", "[\"\xc3\"]");
    row("lead byte before ASCII", "[\"\xc3x\"]");
    row("overlong NUL", "[\"\xc0\x80\"]");
    row("overlong slash", "[\"\xc1\xbf\"]");
    // These bytes would spell U+07FF, which fits in two bytes. The next row does the same with
    // U+FFFF in four, each just below the first character that needs the longer form.
    row("overlong of three bytes", "[\"\xe0\x9f\xbf\"]");
    row("overlong of four bytes", "[\"\xf0\x8f\xbf\xbf\"]");
    // Would decode to U+D800, which is half a surrogate pair and not allowed in UTF-8. The next
    // row would be U+110000, one past the last character.
    row("encoded surrogate", "[\"\xed\xa0\x80\"]");
    row("past U+10FFFF", "[\"\xf4\x90\x80\x80\"]");
    row("lead byte F5", "[\"\xf5\x80\x80\x80\"]");
    row("byte FF", "[\"\xff\"]");
    row("stray continuation byte", "[\"\x80\"]");
    row("three bytes cut short", "[\"\xe2\x82\"]");
    row("four bytes cut short", "[\"\xf0\x9f\x98\"]");
    row("four bytes cut by the end", "[\"\xf0\x9f\x98");
    row("bad UTF-8 in a key", "{\"\xc3(\":1}");
    row("bad UTF-8 outside a text", "[\xc3\xa7]");

    // Numbers.
    row("zero", "[0]");
    row("negative zero", "[-0]");
    row("negative zero with a fraction", "[-0.0]");
    row("negative zero with an exponent", "[-0e5]");
    row("whole with a fraction", "[1.0,3.000]");
    row("exponents", "[1e3,1E+2,1e-2,2.5E-3,1e+0,0e400,0e-400]");
    row("fractions", "[0.1,-1.5,123.456e-2,3.14159265358979323846]");
    row("2^53 + 1", "[9007199254740993,-9007199254740993]");
    row("qint64 edges", "[9223372036854775807,-9223372036854775808]");
    // Integers that do not fit qint64: 2^63, -(2^63 + 1) and 2^64. SameJson also checks that both
    // sides keep each as the same kind of number.
    row("past qint64", "[9223372036854775808,-9223372036854775809,18446744073709551616]");
    // Doubles just beyond 2^63 lie 2048 apart. The first number is 1024 past -2^63, exactly
    // halfway, and rounds to the even neighbour, -2^63. One further, in the next row, rounds away
    // to the next double, which no longer fits qint64.
    row("rounds to -2^63", "[-9223372036854776832,-9223372036854775808.0]");
    row("rounds past -2^63", "[-9223372036854776833]");
    row("many digits", "[123456789012345678901234567890,-0.000000000000000000000000000001]");
    row("many digits with an exponent", "[1" + zeros400 + "e-300]");
    // The second number is a little above the largest double but nearer to it than to the next
    // step, so it rounds down to it. The one ending in 159e308, two rows below, is past the
    // halfway point and overflows.
    row("largest double", "[1.7976931348623157e308,1.7976931348623158e308,-1.7976931348623157e308]");
    // Goes from the smallest normal double down to the smallest of all. 2.4703282292062328e-324 is
    // just over half of that last one and rounds up to it; the row ending in 327e-324 is just
    // under half.
    row("smallest doubles", "[2.2250738585072014e-308,2.2250738585072011e-308,4.9e-324,2.4703282292062328e-324,1e-310]");
    row("double overflow", "[1.7976931348623159e308]");
    row("exponent overflow", "[1e400]");
    row("negative overflow", "[-1e400]");
    row("integer overflow of a double", "[1" + zeros400 + "]");
    row("underflow to zero", "[1e-400]");
    row("underflow just below the smallest", "[2.4703282292062327e-324]");
    row("underflow of many digits", "[0." + zeros400 + "1]");
    row("overflow in a skipped place", R"({"a":{"b":[1,2,1e999]}})");
    row("leading zero", "[01]");
    row("negative leading zero", "[-01]");
    row("two zeros", "[00]");
    row("leading zero with a fraction", "[01.5]");
    row("plus sign", "[+1]");
    row("minus alone", "[-]");
    row("two minus signs", "[--1]");
    row("minus before a letter", "[-a]");
    row("exponent without digits", "[1e]");
    row("exponent sign without digits", "[1e+]");
    row("fraction then empty exponent", "[1.5e]");
    row("two exponents", "[1ee5]");
    row("fraction in the exponent", "[1e5.5]");
    row("hexadecimal", "[0x10]");
    row("digit separator", "[1_0]");
    row("infinity", "[Infinity]");
    row("not a number", "[NaN]");
    // JSON requires a digit on both sides of the point. Qt accepts these five forms without one,
    // so they carry the flag.
    row("point without digits after", "[1.]", true);
    row("negative point without digits after", "[-1.]", true);
    row("point before the exponent", "[1.e5]", true);
    row("point without digits before", "[.5]", true);
    row("negative point without digits before", "[-.5]", true);
}

void TestWire::readerAgreesWithQt()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, stricter);
    QJsonParseError qtError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &qtError);
    const bool qtTakes = qtError.error == QJsonParseError::NoError;

    TJsonReader in(text);
    QJsonValue value;
    // ReadValue takes one value and Finish then looks at what is left, so the text after a good
    // value, as in [1]x, is refused only by the second call.
    const bool ours = in.ReadValue(value) && in.Finish();
    // Whatever the outcome, the error text must be empty exactly when the text was accepted, since
    // callers may go by either.
    QVERIFY2(ours == in.Error().isEmpty(), qPrintable(in.Error()));
    if (stricter) {
        // A flagged row must still be accepted by Qt. Should a Qt version begin to refuse the
        // text, the test fails here and the flag has to be dropped.
        QVERIFY2(qtTakes, "Qt refuses it too");
        QVERIFY2(!ours, "the reader takes it");
        return;
    }
    // The message comes from the side that refused, so a failed row tells at once which of the two
    // parsers objected and why.
    QVERIFY2(ours == qtTakes, qPrintable(qtTakes ? QStringLiteral("refused: ") + in.Error() : qtError.errorString()));
    if (!qtTakes)
        return;
    // A QJsonDocument holds an object or an array at its root; it is turned into a QJsonValue so
    // that it can be compared with what ReadValue gave.
    const QJsonValue expected = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    QString where;
    QVERIFY2(SameJson(value, expected, &where), qPrintable(where));
}

// Runs the tests under a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestWire)
#include "tst_wire.moc"
