#include "services/appserver/DataPacket.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>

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

// "yyyy-MM-ddTHH:mm:ss", written by hand for the years of four digits: QDateTime's
// formatting goes through the locale and the calendar for every value.
QString IsoText(const QDateTime &value)
{
    const QDate date = value.date();
    const QTime time = value.time();
    if (!value.isValid() || date.year() < 1 || date.year() > 9999)
        return value.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    QString text(19, Qt::Uninitialized);
    QChar *c = text.data();
    auto put = [&c](int number, int digits, char16_t after) {
        for (int i = digits - 1; i >= 0; --i, number /= 10)
            c[i] = QChar(u'0' + number % 10);
        c += digits;
        if (after)
            *c++ = QChar(after);
    };
    put(date.year(), 4, u'-');
    put(date.month(), 2, u'-');
    put(date.day(), 2, u'T');
    put(time.hour(), 2, u':');
    put(time.minute(), 2, u':');
    put(time.second(), 2, 0);
    return text;
}

// A wall-clock value as a Qt::UTC date-time, or nothing when no such day or time
// exists. Counted straight from the days since the epoch, which costs a third less
// than building a QDate and a QTime first.
std::optional<QDateTime> UtcDateTime(int y, int mo, int d, int h, int mi, int s, int ms)
{
    using namespace std::chrono;
    const year_month_day day{year(y), month(unsigned(mo)), std::chrono::day(unsigned(d))};
    // Qt's calendar has no year 0.
    if (y < 1 || !day.ok() || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    const qint64 days = sys_days(day).time_since_epoch().count();
    return QDateTime::fromMSecsSinceEpoch(((days * 24 + h) * 60 + mi) * 60000 + s * 1000 + ms, Qt::UTC);
}

// "yyyy-MM-ddTHH:mm:ss" (seconds optional, a fraction allowed), read by hand: this is
// the hot path of a large packet.
std::optional<QDateTime> ParseIso(QStringView text)
{
    // The form the packets themselves write, "yyyy-MM-ddTHH:mm:ss", read straight.
    if (text.size() == 19 && text[4] == u'-' && text[7] == u'-' && text[10] == u'T' && text[13] == u':'
        && text[16] == u':') {
        const QChar *c = text.data();
        auto d = [c](int i) { return unsigned(c[i].unicode()) - u'0'; };
        bool digits = true;
        for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
            digits = digits && d(i) <= 9;
        if (digits)
            return UtcDateTime(int(d(0) * 1000 + d(1) * 100 + d(2) * 10 + d(3)), int(d(5) * 10 + d(6)), int(d(8) * 10 + d(9)),
                               int(d(11) * 10 + d(12)), int(d(14) * 10 + d(15)), int(d(17) * 10 + d(18)), 0);
    }
    auto digits = [&](qsizetype at, qsizetype count, int &out) {
        if (at + count > text.size())
            return false;
        out = 0;
        for (qsizetype i = at; i < at + count; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9')
                return false;
            out = out * 10 + (c - u'0');
        }
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    if (!digits(0, 4, y) || text.size() < 10 || text[4] != u'-' || !digits(5, 2, mo) || text[7] != u'-'
        || !digits(8, 2, d))
        return std::nullopt;
    if (text.size() > 10) {
        if (text.size() < 16 || text[10] != u'T' || !digits(11, 2, h) || text[13] != u':' || !digits(14, 2, mi))
            return std::nullopt;
        qsizetype at = 16;
        if (text.size() > at) {
            if (text[at] != u':' || !digits(at + 1, 2, s))
                return std::nullopt;
            at += 3;
            if (text.size() > at) {
                if (text[at] != u'.' || text.size() == at + 1)
                    return std::nullopt;
                int fraction = 0;
                const qsizetype count = std::min<qsizetype>(3, text.size() - at - 1);
                if (!digits(at + 1, count, fraction))
                    return std::nullopt;
                for (qsizetype i = at + 1 + count; i < text.size(); ++i)
                    if (text[i] < u'0' || text[i] > u'9')
                        return std::nullopt;
                ms = fraction * (count == 1 ? 100 : count == 2 ? 10 : 1);
            }
        }
    }
    return UtcDateTime(y, mo, d, h, mi, s, ms);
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

// Converts one JSON value of a row, of the given JSON type; says what is wrong with
// it, empty when all is well. It reads the value in place (a const reference into the
// parsed document): making a QJsonValue of each one first would copy every string twice.
QString AppendValue(TPacketRow &row, QJsonValueConstRef v, QJsonValue::Type type, const TPacketField &field)
{
    switch (field.type) {
    case TPacketFieldType::String:
    case TPacketFieldType::FixedChar: {
        if (type != QJsonValue::String)
            break;
        // The text goes straight into the row's QVariant: making the QVariant from a
        // QString would copy it, a reference count up and down on every value.
        QString &text = *static_cast<QString *>(row.emplaceBack(QMetaType::fromType<QString>()).data());
        text = v.toString();
        if (text.size() > field.size)
            return QStringLiteral("passa de %1 caracteres.").arg(field.size);
        return {};
    }
    case TPacketFieldType::DateTime: {
        if (type != QJsonValue::String)
            break;
        const std::optional<QDateTime> when = ParseIso(v.toString());
        if (!when)
            return QStringLiteral("não é uma data no formato ISO 8601.");
        row.emplaceBack(*when);
        return {};
    }
    case TPacketFieldType::Integer: {
        // Whole numbers only, read exactly (also past 2^53) and only within qint64: a
        // double out of range must not be cast.
        const qint64 n = v.toInteger(0);
        if (type != QJsonValue::Double || (n == 0 && v.toDouble() != 0.0))
            break;
        row.emplaceBack(n);
        return {};
    }
    case TPacketFieldType::Float:
        if (type != QJsonValue::Double)
            break;
        row.emplaceBack(v.toDouble());
        return {};
    }
    return QStringLiteral("não é do tipo %1.").arg(PacketFieldTypeName(field.type));
}

// A JSON string as QJsonDocument writes it: quote, backslash, control characters and
// unpaired surrogates escaped, everything else as UTF-8. Written into room made first
// (at most six bytes a character), as appending byte by byte costs more than the rest.
void AppendJsonString(QByteArray &out, QStringView text)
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
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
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
    case TPacketFieldType::FixedChar: AppendJsonString(out, value.toString()); return;
    case TPacketFieldType::DateTime: AppendJsonString(out, IsoText(value.toDateTime())); return;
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
    // Written straight, byte for byte what QJsonDocument makes of ToJson() (its keys in
    // order): building the document first costs several times the writing.
    QByteArray out;
    out.reserve(64 + fields.size() * 48 + rows.size() * fields.size() * 16);
    out += "{\"fields\":[";
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const TPacketField &f = fields[i];
        out += i ? ",{\"name\":" : "{\"name\":";
        AppendJsonString(out, f.name);
        if (f.type == TPacketFieldType::String || f.type == TPacketFieldType::FixedChar) {
            out += ",\"size\":";
            out += QByteArray::number(f.size);
        }
        out += ",\"type\":";
        AppendJsonString(out, PacketFieldTypeName(f.type));
        out += '}';
    }
    out += "],\"rows\":[";
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const TPacketRow &row = rows[r];
        out += r ? ",[" : "[";
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (i)
                out += ',';
            AppendJsonValue(out, i < row.size() ? row[i] : QVariant(), fields[i].type);
        }
        out += ']';
    }
    out += "]}";
    return out;
}

std::optional<TDataPacket> TDataPacket::FromJson(const QJsonObject &json, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("Pacote de dados inválido: ") + why;
        return std::nullopt;
    };
    const QJsonValue fieldsValue = json.value(QLatin1String("fields"));
    const QJsonValue rowsValue = json.value(QLatin1String("rows"));
    if (!fieldsValue.isArray())
        return fail(QStringLiteral("falta a lista \"fields\"."));
    if (!rowsValue.isArray())
        return fail(QStringLiteral("falta a lista \"rows\"."));

    TDataPacket packet;
    const QJsonArray jsonFields = fieldsValue.toArray();
    for (qsizetype i = 0; i < jsonFields.size(); ++i) {
        const QJsonObject f = jsonFields[i].toObject();
        TPacketField field;
        field.name = f.value(QLatin1String("name")).toString();
        if (field.name.isEmpty())
            return fail(QStringLiteral("o campo %1 não tem nome.").arg(i + 1));
        if (packet.IndexOf(field.name) >= 0)
            return fail(QStringLiteral("o campo \"%1\" aparece duas vezes.").arg(field.name));
        const QString typeName = f.value(QLatin1String("type")).toString();
        bool known = false;
        for (const TypeName &t : typeNames)
            if (typeName == t.name) {
                field.type = t.type;
                known = true;
            }
        if (!known)
            return fail(QStringLiteral("o campo \"%1\" tem o tipo desconhecido \"%2\".").arg(field.name, typeName));
        if (field.type == TPacketFieldType::String || field.type == TPacketFieldType::FixedChar) {
            const QJsonValue size = f.value(QLatin1String("size"));
            if (!size.isDouble() || size.toInt() <= 0)
                return fail(QStringLiteral("o campo \"%1\" não tem tamanho válido.").arg(field.name));
            field.size = size.toInt();
        }
        packet.fields.append(field);
    }

    const QJsonArray jsonRows = rowsValue.toArray();
    packet.rows.reserve(jsonRows.size());
    const qsizetype width = packet.fields.size();
    qsizetype r = 0;
    for (const QJsonValueConstRef rowValue : jsonRows) {
        ++r;
        if (!rowValue.isArray())
            return fail(QStringLiteral("a linha %1 não é uma lista.").arg(r));
        const QJsonArray values = rowValue.toArray();
        if (values.size() != width)
            return fail(QStringLiteral("a linha %1 tem %2 valores para %3 campos.").arg(r).arg(values.size()).arg(width));
        TPacketRow &row = packet.rows.emplaceBack();
        row.reserve(width);
        const TPacketField *field = packet.fields.constData();
        for (const QJsonValueConstRef v : values) {
            const QJsonValue::Type type = v.type();
            if (type == QJsonValue::Null) {
                row.emplaceBack();
            } else {
                const QString why = AppendValue(row, v, type, *field);
                if (!why.isEmpty())
                    return fail(QStringLiteral("o valor da linha %1 no campo \"%2\" %3").arg(r).arg(field->name, why));
            }
            ++field;
        }
    }
    return packet;
}

std::optional<TDataPacket> TDataPacket::FromJsonBytes(const QByteArray &bytes, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error)
            *error = QStringLiteral("Pacote de dados inválido: não é um objeto JSON (%1).").arg(parseError.errorString());
        return std::nullopt;
    }
    return FromJson(document.object(), error);
}
