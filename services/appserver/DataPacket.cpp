#include "services/appserver/DataPacket.h"

#include "services/appserver/JsonReader.h"
#include "services/common/DateText.h"

#include <QDateTime>
#include <QJsonArray>

#include <algorithm>
#include <limits>

namespace {

struct TypeName
{
    TPacketFieldType type;
    QLatin1String name;
};

const TypeName typeNames[] = {
    {TPacketFieldType::String, QLatin1String("string")},
    {TPacketFieldType::FixedChar, QLatin1String("fixedchar")},
    {TPacketFieldType::DateTime, QLatin1String("datetime")},
    {TPacketFieldType::Integer, QLatin1String("integer")},
    {TPacketFieldType::Float, QLatin1String("float")},
};

// "yyyy-MM-ddTHH:mm:ss" into `out`, written by hand for the years of four digits:
// QDateTime's formatting goes through the locale and the calendar for every value. False
// for any other value, which QDateTime then writes.
bool IsoChars(const QDateTime &value, char (&out)[19])
{
    const QDate date = value.date();
    const QTime time = value.time();
    if (!value.isValid() || date.year() < 1 || date.year() > 9999)
        return false;
    char *c = out;
    auto put = [&c](int number, int digits, char after) {
        for (int i = digits - 1; i >= 0; --i, number /= 10)
            c[i] = char('0' + number % 10);
        c += digits;
        if (after)
            *c++ = after;
    };
    put(date.year(), 4, '-');
    put(date.month(), 2, '-');
    put(date.day(), 2, 'T');
    put(time.hour(), 2, ':');
    put(time.minute(), 2, ':');
    put(time.second(), 2, 0);
    return true;
}

QString IsoText(const QDateTime &value)
{
    char text[19];
    if (!IsoChars(value, text))
        return value.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    return QString::fromLatin1(text, sizeof text);
}

std::optional<QDateTime> ParseIso(const TJsonReader::Text &text)
{
    std::optional<QDateTime> when = ReadIsoDateTime(QLatin1StringView(text.raw.data(), text.raw.size()));
    // An escape, or a leading byte order mark (which the decoded text drops), can still
    // leave a date: on a failure the decoded text decides.
    if (!when)
        when = ReadIsoDateTime(QStringView(text.ToString()));
    return when;
}

QJsonValue ToJsonValue(const QVariant &value, TPacketFieldType type)
{
    if (value.isNull())
        return QJsonValue::Null;
    switch (type) {
    case TPacketFieldType::String:
    case TPacketFieldType::FixedChar: return value.toString();
    case TPacketFieldType::DateTime: return IsoText(value.toDateTime());
    case TPacketFieldType::Integer: return value.toLongLong();
    case TPacketFieldType::Float: return value.toDouble();
    }
    return QJsonValue::Null;
}

QString TypeError(const TPacketField &field)
{
    return QStringLiteral("não é do tipo %1.").arg(PacketFieldTypeName(field.type));
}

// Reads one value of a row, appending it; says what is wrong with it, empty when all is
// well. The value is consumed either way.
QString AppendValue(TJsonReader &in, TPacketRow &row, const TPacketField &field)
{
    const TJsonReader::Kind kind = in.Peek();
    if (kind == TJsonReader::Kind::Null) {
        in.ReadNull();
        row.emplaceBack();
        return {};
    }
    switch (field.type) {
    case TPacketFieldType::String:
    case TPacketFieldType::FixedChar: {
        if (kind != TJsonReader::Kind::String)
            break;
        // The text goes straight into the row's QVariant: making the QVariant from a
        // QString would copy it, a reference count up and down on every value.
        QString &text = *static_cast<QString *>(row.emplaceBack(QMetaType::fromType<QString>()).data());
        in.ReadString(text);
        if (text.size() > field.size)
            return QStringLiteral("passa de %1 caracteres.").arg(field.size);
        return {};
    }
    case TPacketFieldType::DateTime: {
        TJsonReader::Text text;
        if (!in.ReadText(text))
            break;
        const std::optional<QDateTime> when = ParseIso(text);
        if (!when)
            return QStringLiteral("não é uma data no formato ISO 8601.");
        row.emplaceBack(*when);
        return {};
    }
    case TPacketFieldType::Integer: {
        TJsonReader::Number number;
        if (!in.ReadNumber(number))
            break;
        // Whole numbers only, read exactly (also past 2^53) and only within qint64.
        const std::optional<qint64> n = number.ToInteger();
        if (!n)
            return TypeError(field);
        row.emplaceBack(*n);
        return {};
    }
    case TPacketFieldType::Float: {
        TJsonReader::Number number;
        if (!in.ReadNumber(number))
            break;
        row.emplaceBack(number.ToDouble());
        return {};
    }
    }
    in.Skip();
    return TypeError(field);
}

// A JSON string as QJsonDocument writes it: quote, backslash, control characters and
// unpaired surrogates escaped, everything else as UTF-8. Written into room made first
// (at most six bytes a character), as appending byte by byte costs more than the rest.
// `View`: a QStringView, or a QLatin1StringView of bytes all below 0x80 (their own
// characters).
template <typename View>
void AppendJsonString(QByteArray &out, View text)
{
    static const char hex[] = "0123456789abcdef";
    const qsizetype start = out.size();
    out.resize(start + 2 + 6 * text.size());
    char *p = out.data() + start;
    auto escaped = [&p](char16_t c) {
        *p++ = '\\';
        *p++ = 'u';
        for (int shift = 12; shift >= 0; shift -= 4)
            *p++ = hex[(c >> shift) & 0xf];
    };
    *p++ = '"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\') {
            *p++ = char(c);
        } else if (c < 0x80) {
            char letter = 0;
            switch (c) {
            case u'"': letter = '"'; break;
            case u'\\': letter = '\\'; break;
            case u'\b': letter = 'b'; break;
            case u'\f': letter = 'f'; break;
            case u'\n': letter = 'n'; break;
            case u'\r': letter = 'r'; break;
            case u'\t': letter = 't'; break;
            }
            if (letter) {
                *p++ = '\\';
                *p++ = letter;
            } else {
                escaped(c);
            }
        } else if (c < 0x800) {
            *p++ = char(0xc0 | (c >> 6));
            *p++ = char(0x80 | (c & 0x3f));
        } else if (!QChar::isSurrogate(c)) {
            *p++ = char(0xe0 | (c >> 12));
            *p++ = char(0x80 | ((c >> 6) & 0x3f));
            *p++ = char(0x80 | (c & 0x3f));
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar(text[i + 1]).isLowSurrogate()) {
            const char32_t u = QChar::surrogateToUcs4(c, text[++i].unicode());
            *p++ = char(0xf0 | (u >> 18));
            *p++ = char(0x80 | ((u >> 12) & 0x3f));
            *p++ = char(0x80 | ((u >> 6) & 0x3f));
            *p++ = char(0x80 | (u & 0x3f));
        } else {
            escaped(c);
        }
    }
    *p++ = '"';
    out.truncate(p - out.constData());
}

// One value in the JSON form, as ToJsonValue and QJsonDocument together would write it.
void AppendJsonValue(QByteArray &out, const QVariant &value, TPacketFieldType type)
{
    if (value.isNull()) {
        out += "null";
        return;
    }
    switch (type) {
    case TPacketFieldType::String:
    case TPacketFieldType::FixedChar: AppendJsonString(out, QStringView(value.toString())); return;
    case TPacketFieldType::DateTime: {
        const QDateTime when = value.toDateTime();
        char text[19];
        if (IsoChars(when, text))
            out.append('"').append(text, sizeof text).append('"');
        else
            AppendJsonString(out, QStringView(IsoText(when)));
        return;
    }
    case TPacketFieldType::Integer: out += QByteArray::number(value.toLongLong()); return;
    case TPacketFieldType::Float: {
        const double d = value.toDouble();
        out += qIsFinite(d) ? QByteArray::number(d, 'g', QLocale::FloatingPointShortest) : QByteArray("null");
        return;
    }
    }
}

} // namespace

QString PacketFieldTypeName(TPacketFieldType type)
{
    for (const TypeName &t : typeNames)
        if (t.type == type)
            return t.name;
    return {};
}

int TDataPacket::IndexOf(const QString &fieldName) const
{
    for (qsizetype i = 0; i < fields.size(); ++i)
        if (fields[i].name.compare(fieldName, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QJsonObject TDataPacket::ToJson() const
{
    QJsonArray jsonFields;
    for (const TPacketField &f : fields) {
        QJsonObject field{{QStringLiteral("name"), f.name}, {QStringLiteral("type"), PacketFieldTypeName(f.type)}};
        if (f.type == TPacketFieldType::String || f.type == TPacketFieldType::FixedChar)
            field.insert(QStringLiteral("size"), f.size);
        jsonFields.append(field);
    }
    QJsonArray jsonRows;
    for (const TPacketRow &row : rows) {
        QJsonArray values;
        for (qsizetype i = 0; i < fields.size(); ++i)
            values.append(ToJsonValue(i < row.size() ? row[i] : QVariant(), fields[i].type));
        jsonRows.append(values);
    }
    return {{QStringLiteral("fields"), jsonFields}, {QStringLiteral("rows"), jsonRows}};
}

QByteArray TDataPacket::ToJsonBytes() const
{
    TPacketJsonWriter out(fields, rows.size());
    for (const TPacketRow &row : rows) {
        out.NextRow();
        for (qsizetype i = 0; i < fields.size(); ++i)
            out.Value(i < row.size() ? row[i] : QVariant());
    }
    return out.Take();
}

TPacketJsonWriter::TPacketJsonWriter(const QList<TPacketField> &fields, qsizetype expectedRows)
    : m_fields(fields)
{
    // Written straight, byte for byte what QJsonDocument makes of ToJson() (its keys in
    // order): building the document first costs several times the writing.
    m_out.reserve(64 + fields.size() * 48 + expectedRows * fields.size() * 16);
    m_out += "{\"fields\":[";
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const TPacketField &f = fields[i];
        m_out += i ? ",{\"name\":" : "{\"name\":";
        AppendJsonString(m_out, QStringView(f.name));
        if (f.type == TPacketFieldType::String || f.type == TPacketFieldType::FixedChar) {
            m_out += ",\"size\":";
            m_out += QByteArray::number(f.size);
        }
        m_out += ",\"type\":";
        AppendJsonString(m_out, QStringView(PacketFieldTypeName(f.type)));
        m_out += '}';
    }
    m_out += "],\"rows\":[";
}

void TPacketJsonWriter::NextRow()
{
    m_out += m_rows++ ? "],[" : "[";
    m_column = 0;
}

TPacketFieldType TPacketJsonWriter::NextField()
{
    if (m_column)
        m_out += ',';
    return m_fields[m_column++].type;
}

void TPacketJsonWriter::Value(const QVariant &value)
{
    const TPacketFieldType type = NextField();
    AppendJsonValue(m_out, value, type);
}

void TPacketJsonWriter::Utf8Text(QByteArrayView text)
{
    NextField();
    // Other bytes go through the QString they stand for, which is what ToJsonBytes writes.
    if (std::all_of(text.begin(), text.end(), [](char c) { return uchar(c) < 0x80; }))
        AppendJsonString(m_out, QLatin1StringView(text));
    else
        AppendJsonString(m_out, QStringView(QString::fromUtf8(text)));
}

bool TPacketJsonWriter::DateTimeText(QByteArrayView text, char16_t separator)
{
    const std::optional<QDateTime> when = ReadIsoDateTime(QLatin1StringView(text), separator);
    if (!when)
        return false;
    // A valid "yyyy-MM-dd HH:mm:ss" is its own packet text but for the 'T': going through
    // the QDateTime's calendar again is most of a date-time's cost.
    if (text.size() == 19) {
        NextField();
        m_out.append('"').append(text.first(10)).append('T').append(text.sliced(11)).append('"');
        return true;
    }
    Value(*when);
    return true;
}

QByteArray TPacketJsonWriter::Take()
{
    m_out += m_rows ? "]]}" : "]}";
    return std::move(m_out);
}

namespace {

// The "fields" list, its cursor at the list; the first field that breaks the form says
// why (empty when none does), the rest of the list is checked as JSON only.
QString ReadFields(TJsonReader &in, TDataPacket &packet)
{
    packet.fields.clear();
    QString why;
    QString key;
    in.BeginArray();
    for (int i = 1; in.NextElement(); ++i) {
        if (!why.isEmpty()) {
            in.Skip();
            continue;
        }
        // As read from the document: a member missing or of another kind is empty, the
        // last of equal keys wins.
        QString name, typeName;
        qint64 size = 0; // not a valid size unless a whole number in range
        if (in.BeginObject()) {
            while (in.NextMember(key)) {
                const TJsonReader::Kind kind = in.Peek();
                if (key == QLatin1StringView("name") && kind == TJsonReader::Kind::String) {
                    in.ReadString(name);
                } else if (key == QLatin1StringView("type") && kind == TJsonReader::Kind::String) {
                    in.ReadString(typeName);
                } else if (key == QLatin1StringView("size") && kind == TJsonReader::Kind::Number) {
                    TJsonReader::Number number;
                    in.ReadNumber(number);
                    size = number.ToInteger().value_or(0);
                } else {
                    if (key == QLatin1StringView("name"))
                        name.clear();
                    else if (key == QLatin1StringView("type"))
                        typeName.clear();
                    else if (key == QLatin1StringView("size"))
                        size = 0;
                    in.Skip();
                }
            }
        } else {
            in.Skip();
        }
        TPacketField field;
        field.name = name;
        if (field.name.isEmpty()) {
            why = QStringLiteral("o campo %1 não tem nome.").arg(i);
            continue;
        }
        if (packet.IndexOf(field.name) >= 0) {
            why = QStringLiteral("o campo \"%1\" aparece duas vezes.").arg(field.name);
            continue;
        }
        const TypeName *type = std::find_if(std::begin(typeNames), std::end(typeNames),
                                            [&](const TypeName &t) { return typeName == t.name; });
        if (type == std::end(typeNames)) {
            why = QStringLiteral("o campo \"%1\" tem o tipo desconhecido \"%2\".").arg(field.name, typeName);
            continue;
        }
        field.type = type->type;
        if (field.type == TPacketFieldType::String || field.type == TPacketFieldType::FixedChar) {
            if (size <= 0 || size > std::numeric_limits<int>::max()) {
                why = QStringLiteral("o campo \"%1\" não tem tamanho válido.").arg(field.name);
                continue;
            }
            field.size = int(size);
        }
        packet.fields.append(field);
    }
    return why;
}

// The "rows" list, its cursor at the list, read against the fields; the first row that
// breaks the form says why, the rest of the list is checked as JSON only.
QString ReadRows(TJsonReader &in, TDataPacket &packet)
{
    packet.rows.clear();
    QString why;
    const qsizetype width = packet.fields.size();
    in.BeginArray();
    for (qsizetype r = 1; in.NextElement(); ++r) {
        if (!why.isEmpty()) {
            in.Skip();
            continue;
        }
        if (!in.BeginArray()) {
            in.Skip();
            why = QStringLiteral("a linha %1 não é uma lista.").arg(r);
            continue;
        }
        TPacketRow &row = packet.rows.emplaceBack();
        row.reserve(width);
        qsizetype count = 0;
        QString bad;
        const TPacketField *badField = nullptr;
        for (; in.NextElement(); ++count) {
            if (count >= width || !bad.isEmpty()) {
                in.Skip();
            } else {
                bad = AppendValue(in, row, packet.fields[count]);
                badField = &packet.fields[count];
            }
        }
        // The row's length is told before any of its values.
        if (count != width)
            why = QStringLiteral("a linha %1 tem %2 valores para %3 campos.").arg(r).arg(count).arg(width);
        else if (!bad.isEmpty())
            why = QStringLiteral("o valor da linha %1 no campo \"%2\" %3").arg(r).arg(badField->name, bad);
    }
    return why;
}

} // namespace

std::optional<TDataPacket> TDataPacket::Read(TJsonReader &in, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("Pacote de dados inválido: ") + why;
        return std::nullopt;
    };
    // As the document form reads it: the last of equal members wins, and the rows are
    // read against the fields wherever these stand. They are read where they stand when
    // the fields came first (as written), else once the object is done, from there.
    TDataPacket packet;
    bool fieldsRead = false, rowsRead = false;
    QString fieldsWhy, rowsWhy;
    std::optional<TJsonReader> rows;
    QString key;
    in.BeginObject();
    while (in.NextMember(key)) {
        if (key == QLatin1StringView("fields")) {
            fieldsRead = in.Peek() == TJsonReader::Kind::Array;
            fieldsWhy = fieldsRead ? ReadFields(in, packet) : QString();
            if (!fieldsRead)
                in.Skip();
            rowsRead = false;
        } else if (key == QLatin1StringView("rows")) {
            rows.reset();
            rowsRead = false;
            if (in.Peek() == TJsonReader::Kind::Array)
                rows = in;
            if (rows && fieldsRead && fieldsWhy.isEmpty()) {
                rowsWhy = ReadRows(in, packet);
                rowsRead = true;
            } else {
                in.Skip();
            }
        } else {
            in.Skip();
        }
    }
    if (in.Failed())
        return std::nullopt;
    if (!fieldsRead)
        return fail(QStringLiteral("falta a lista \"fields\"."));
    if (!rows)
        return fail(QStringLiteral("falta a lista \"rows\"."));
    if (!fieldsWhy.isEmpty())
        return fail(fieldsWhy);
    if (!rowsRead)
        rowsWhy = ReadRows(*rows, packet);
    if (!rowsWhy.isEmpty())
        return fail(rowsWhy);
    return packet;
}

std::optional<TDataPacket> TDataPacket::FromJsonBytes(const QByteArray &bytes, QString *error)
{
    TJsonReader in(bytes);
    const bool object = in.Peek() == TJsonReader::Kind::Object;
    QString why;
    std::optional<TDataPacket> packet;
    if (object)
        packet = Read(in, &why);
    if (!object || !in.Finish()) {
        if (error)
            *error = QStringLiteral("Pacote de dados inválido: não é um objeto JSON (%1).")
                         .arg(in.Failed() ? in.Error() : QStringLiteral("o texto é uma lista"));
        return std::nullopt;
    }
    if (!packet && error)
        *error = why;
    return packet;
}
