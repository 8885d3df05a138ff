/*
 * Walks one JSON text with a single cursor, m_p, checking the syntax as it moves and remembering
 * little more than the nesting depth and a few flags. Peek classifies the value under the cursor
 * from its first byte; the Read and Begin calls ask it first, then check the bytes and step past
 * them. After a Begin call the caller loops on NextMember or NextElement, and must read or skip
 * each value before asking for the next. The first failure stays in m_failed and stops the later
 * calls, and Finish, called last, confirms that the text ended with its value.
 */
#include "services/appserver/JsonReader.h"

#include <QJsonArray>
#include <QJsonObject>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Gives -1 for anything but a hex digit. ScanText rejects an escape on that sign, which is why
// ToString can shift the results together without testing them.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The length of the well-formed UTF-8 sequence at p (not ASCII), or 0: no overlong
// forms, no surrogates, nothing past U+10FFFF, nothing cut off by the end.
int Utf8Length(const char *p, const char *end)
{
    const auto byte = [p](int i) { return static_cast<unsigned char>(p[i]); };
    const qsizetype left = end - p;
    // The length is tested before the byte is read, so a sequence cut off by the end gives false.
    // The default bounds are those of a plain continuation byte.
    const auto follows = [&](int i, unsigned char low = 0x80, unsigned char high = 0xbf) {
        return i < left && byte(i) >= low && byte(i) <= high;
    };
    const unsigned char c = byte(0);
    // C0 and C1 could only begin overlong forms of ASCII, so two-byte sequences start at C2.
    if (c >= 0xc2 && c <= 0xdf)
        return follows(1) ? 2 : 0;
    // After E0 a second byte below A0 would encode a value that fits two bytes; after ED one above
    // 9F would give a surrogate, as ED A0 80 would be U+D800.
    if (c >= 0xe0 && c <= 0xef)
        return follows(1, c == 0xe0 ? 0xa0 : 0x80, c == 0xed ? 0x9f : 0xbf) && follows(2) ? 3 : 0;
    // After F0 a second byte below 90 would be overlong; after F4 the limit is 8F, since F4 8F BF
    // BF is U+10FFFF.
    if (c >= 0xf0 && c <= 0xf4)
        return follows(1, c == 0xf0 ? 0x90 : 0x80, c == 0xf4 ? 0x8f : 0xbf) && follows(2) && follows(3) ? 4 : 0;
    return 0;
}

// Qt keeps a parsed number as an integer when its double is whole and within qint64.
bool WholeInRange(double d)
{
    // The upper bound is exclusive because 2^63 is a double but no qint64, while -2^63 is both.
    // Callers cast to qint64 after this test; outside the range that cast would be undefined.
    return d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d;
}

} // namespace

QString TJsonReader::Text::ToString() const
{
    // fromUtf8 is the fast path Qt takes too, and it also drops a leading byte order
    // mark as Qt's own parse does for a text without escapes.
    if (!escaped)
        return QString::fromUtf8(raw);
    // Validated already: every escape is whole and every sequence well formed. A text
    // never needs more UTF-16 units than it has bytes.
    QString out(raw.size(), Qt::Uninitialized);
    QChar *o = out.data();
    const char *p = raw.data();
    const char *const end = p + raw.size();
    const auto byte = [&p](int i) { return char32_t(static_cast<unsigned char>(p[i])); };
    while (p < end) {
        const char32_t c = byte(0);
        if (c == '\\') {
            switch (p[1]) {
            case 'b': *o++ = QChar(u'\b'); break;
            case 'f': *o++ = QChar(u'\f'); break;
            case 'n': *o++ = QChar(u'\n'); break;
            case 'r': *o++ = QChar(u'\r'); break;
            case 't': *o++ = QChar(u'\t'); break;
            case 'u':
                *o++ = QChar(char16_t(HexDigit(p[2]) << 12 | HexDigit(p[3]) << 8 | HexDigit(p[4]) << 4 | HexDigit(p[5])));
                p += 4;
                break;
            default: *o++ = QChar(char16_t(p[1])); break; // " \ /
            }
            p += 2;
        } else if (c < 0x80) {
            *o++ = QChar(char16_t(c));
            ++p;
        } else if (c < 0xe0) {
            *o++ = QChar(char16_t((c & 0x1f) << 6 | (byte(1) & 0x3f)));
            p += 2;
        } else if (c < 0xf0) {
            *o++ = QChar(char16_t((c & 0x0f) << 12 | (byte(1) & 0x3f) << 6 | (byte(2) & 0x3f)));
            p += 3;
        } else {
            // Four bytes become two units: F0 9F 98 80 gives U+1F600, written as D83D DE00.
            const char32_t u = (c & 0x07) << 18 | (byte(1) & 0x3f) << 12 | (byte(2) & 0x3f) << 6 | (byte(3) & 0x3f);
            *o++ = QChar(QChar::highSurrogate(u));
            *o++ = QChar(QChar::lowSurrogate(u));
            p += 4;
        }
    }
    out.truncate(o - out.constData());
    return out;
}

std::optional<qint64> TJsonReader::Number::ToInteger() const
{
    if (exact)
        return integer;
    // A literal that is not exact lies beyond qint64 and is refused, although its double is whole:
    // 9223372036854775808 gives nothing, 1e3 gives 1000.
    if (literal || !WholeInRange(real))
        return std::nullopt;
    return qint64(real);
}

double TJsonReader::Number::ToDouble() const
{
    // ScanNumber leaves `real` unset for an exact number, so the integer is converted here; beyond
    // 2^53 that may round.
    if (exact)
        return double(integer);
    // Qt holds -0.0 as the integer 0.
    return real == 0 ? 0.0 : real;
}

QJsonValue TJsonReader::Number::ToJsonValue() const
{
    if (exact)
        return integer;
    // 1e2 becomes the integer 100 and -0.0 becomes 0. Unlike in ToInteger, an integer literal
    // beyond qint64 is not refused but given as its double.
    if (WholeInRange(real))
        return qint64(real);
    return real;
}

// Only pointers into the text are kept, so its bytes must outlive the reader and each Text it
// hands out.
TJsonReader::TJsonReader(QByteArrayView text)
    : m_begin(text.data())
    , m_p(m_begin)
    , m_end(m_begin + text.size())
{
}

// Returns false so that a caller can fail and return in one statement. The position reported is
// that of m_p, counted from 1, so the scanners move m_p to the offending byte first.
bool TJsonReader::Fail(const QString &what)
{
    m_failed = true;
    m_error = QStringLiteral("%1 no byte %2").arg(what).arg(m_p - m_begin + 1);
    return false;
}

void TJsonReader::SkipSpace()
{
    while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
        ++m_p;
}

TJsonReader::Kind TJsonReader::Peek()
{
    if (m_failed)
        return Kind::None;
    SkipSpace();
    if (m_done) {
        Fail(QStringLiteral("texto após o valor"));
        return Kind::None;
    }
    if (m_p == m_end) {
        Fail(QStringLiteral("fim inesperado do texto"));
        return Kind::None;
    }
    Kind kind;
    // The first byte alone decides: "tru" counts as a Bool here and fails later, in ScanWord.
    switch (*m_p) {
    case '{': kind = Kind::Object; break;
    case '[': kind = Kind::Array; break;
    case '"': kind = Kind::String; break;
    case 't':
    case 'f': kind = Kind::Bool; break;
    case 'n': kind = Kind::Null; break;
    case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        kind = Kind::Number;
        break;
    default: Fail(QStringLiteral("caractere inesperado")); return Kind::None;
    }
    if (m_depth == 0 && kind != Kind::Object && kind != Kind::Array) {
        Fail(QStringLiteral("o texto não é um objeto nem uma lista"));
        return Kind::None;
    }
    return kind;
}

bool TJsonReader::Open()
{
    // The limit also bounds the recursion of ReadValue and Skip, which open one container per
    // level. The bracket itself was seen by Peek, so stepping over it needs no test.
    if (m_depth == MaxDepth)
        return Fail(QStringLiteral("aninhamento profundo demais"));
    ++m_depth;
    ++m_p;
    m_first = true;
    return true;
}

// Returns false because its callers, NextMember and NextElement, end their loops with it. The
// container just closed was itself an item of the one around it, so m_first is cleared and a comma
// must come before the next item there.
bool TJsonReader::Close()
{
    ++m_p;
    --m_depth;
    m_first = false;
    m_done = m_depth == 0;
    return false;
}

bool TJsonReader::BeginObject()
{
    return Peek() == Kind::Object && Open();
}

bool TJsonReader::BeginArray()
{
    return Peek() == Kind::Array && Open();
}

bool TJsonReader::NextMember(QString &key)
{
    if (m_failed)
        return false;
    SkipSpace();
    if (m_p == m_end)
        return Fail(QStringLiteral("fim inesperado do texto"));
    // Tested before the comma, so {} ends here at once. After a comma a name is required, so
    // {"a":1,} fails.
    if (*m_p == '}')
        return Close();
    if (!m_first) {
        if (*m_p != ',')
            return Fail(QStringLiteral("falta ',' ou '}'"));
        ++m_p;
        SkipSpace();
    }
    if (m_p == m_end || *m_p != '"')
        return Fail(QStringLiteral("falta o nome de um membro"));
    Text name;
    if (!ScanText(name))
        return false;
    // Qt keeps such a key with its mark for lookups but lists it without: refused, so
    // that no key means two things.
    if (!name.escaped && name.raw.startsWith("\xef\xbb\xbf"))
        return Fail(QStringLiteral("nome de membro aberto por uma marca de ordem de bytes"));
    key = name.ToString();
    SkipSpace();
    if (m_p == m_end || *m_p != ':')
        return Fail(QStringLiteral("falta ':'"));
    ++m_p;
    m_first = false;
    return true;
}

bool TJsonReader::NextElement()
{
    if (m_failed)
        return false;
    SkipSpace();
    if (m_p == m_end)
        return Fail(QStringLiteral("fim inesperado do texto"));
    if (*m_p == ']')
        return Close();
    if (!m_first) {
        if (*m_p != ',')
            return Fail(QStringLiteral("falta ',' ou ']'"));
        // What follows the comma is left to the next Peek: in [1,] it meets the closing bracket
        // and fails.
        ++m_p;
    }
    m_first = false;
    return true;
}

// Expects the cursor at the opening quote. The result is a view of the bytes between the quotes,
// with escapes checked but not decoded, and the cursor ends after the closing quote.
bool TJsonReader::ScanText(Text &out)
{
    const char *p = m_p + 1;
    const char *const start = p;
    bool escaped = false;
    for (;;) {
        // A quick run over plain ASCII; a quote, a backslash, a control character or a byte from
        // 0x80 up stops it and is handled below.
        while (p != m_end && static_cast<unsigned char>(*p) >= 0x20 && static_cast<unsigned char>(*p) < 0x80 && *p != '"'
               && *p != '\\')
            ++p;
        if (p == m_end) {
            m_p = p;
            return Fail(QStringLiteral("texto sem fim"));
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"')
            break;
        if (c == '\\') {
            escaped = true;
            const qsizetype left = m_end - p;
            if (left < 2) {
                m_p = m_end;
                return Fail(QStringLiteral("texto sem fim"));
            }
            switch (p[1]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': p += 2; break;
            case 'u':
                if (left < 6 || HexDigit(p[2]) < 0 || HexDigit(p[3]) < 0 || HexDigit(p[4]) < 0 || HexDigit(p[5]) < 0) {
                    m_p = p;
                    return Fail(QStringLiteral("escape inválido"));
                }
                p += 6;
                break;
            default: m_p = p; return Fail(QStringLiteral("escape inválido"));
            }
        } else if (c < 0x20) {
            m_p = p;
            return Fail(QStringLiteral("caractere de controle num texto"));
        } else {
            const int length = Utf8Length(p, m_end);
            if (!length) {
                m_p = p;
                return Fail(QStringLiteral("UTF-8 inválido"));
            }
            p += length;
        }
    }
    out.raw = QByteArrayView(start, p - start);
    out.escaped = escaped;
    m_p = p + 1;
    return true;
}

bool TJsonReader::ScanNumber(Number &out)
{
    // A local cursor does the scanning while m_p stays at the number's start, which from_chars
    // needs below.
    const char *p = m_p;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    auto digitsFollow = [&] {
        if (p != m_end && IsDigit(*p))
            return true;
        m_p = p;
        return Fail(QStringLiteral("número inválido"));
    };
    if (!digitsFollow())
        return false;
    quint64 magnitude = 0;
    bool overflow = false;
    // A leading zero stands alone: 012 ends after the 0, and the 1 is then refused where a
    // separator should be.
    if (*p == '0') {
        ++p;
    } else {
        for (; p != m_end && IsDigit(*p); ++p) {
            const unsigned digit = unsigned(*p - '0');
            // Tested before the multiplication, as unsigned arithmetic wraps silently. With a
            // magnitude of 1844674407370955161 a further 5 still fits quint64, a 6 does not.
            overflow = overflow || magnitude > (std::numeric_limits<quint64>::max() - digit) / 10;
            magnitude = magnitude * 10 + digit;
        }
    }
    out.literal = true;
    if (p != m_end && *p == '.') {
        out.literal = false;
        ++p;
        if (!digitsFollow())
            return false;
        while (p != m_end && IsDigit(*p))
            ++p;
    }
    if (p != m_end && (*p == 'e' || *p == 'E')) {
        out.literal = false;
        ++p;
        if (p != m_end && (*p == '+' || *p == '-'))
            ++p;
        if (!digitsFollow())
            return false;
        while (p != m_end && IsDigit(*p))
            ++p;
    }
    // The negative side reaches one further: -9223372036854775808 is exact, the same digits
    // without the sign are read as a double.
    const quint64 limit = negative ? quint64(1) << 63 : (quint64(1) << 63) - 1;
    out.exact = out.literal && !overflow && magnitude <= limit;
    if (out.exact) {
        // Negated while still unsigned, because 2^63 has no positive qint64 to negate.
        out.integer = qint64(negative ? 0 - magnitude : magnitude);
    } else {
        // Correctly rounded, as Qt's parse; a number that overflows or underflows to
        // zero is refused there too.
        const std::from_chars_result read = std::from_chars(m_p, p, out.real);
        // Checking the end pointer too ensures that the conversion used exactly the bytes the scan
        // accepted.
        if (read.ec != std::errc() || read.ptr != p)
            return Fail(QStringLiteral("número fora do alcance"));
    }
    m_p = p;
    return true;
}

bool TJsonReader::ScanWord(const char *word, qsizetype size)
{
    // The length test keeps memcmp within the text. What follows the word is not looked at: in
    // [truex] the x fails as a missing separator.
    if (m_end - m_p < size || std::memcmp(m_p, word, size_t(size)) != 0)
        return Fail(QStringLiteral("valor inválido"));
    m_p += size;
    return true;
}

bool TJsonReader::ReadText(Text &out)
{
    return Peek() == Kind::String && ScanText(out);
}

bool TJsonReader::ReadString(QString &out)
{
    Text text;
    if (!ReadText(text))
        return false;
    out = text.ToString();
    return true;
}

bool TJsonReader::ReadNumber(Number &out)
{
    return Peek() == Kind::Number && ScanNumber(out);
}

bool TJsonReader::ReadBool(bool &out)
{
    if (Peek() != Kind::Bool)
        return false;
    // Set before the word is checked, so `out` counts only when the call returns true.
    out = *m_p == 't';
    return out ? ScanWord("true", 4) : ScanWord("false", 5);
}

bool TJsonReader::ReadNull()
{
    return Peek() == Kind::Null && ScanWord("null", 4);
}

bool TJsonReader::ReadValue(QJsonValue &out)
{
    switch (Peek()) {
    case Kind::Object: {
        QJsonObject object;
        QString key;
        if (!Open())
            return false;
        while (NextMember(key)) {
            QJsonValue value;
            if (!ReadValue(value))
                return false;
            object.insert(key, value); // the last of equal keys wins, as in Qt
        }
        out = object;
        // The loop ends on the closing brace and on an error alike; m_failed tells them apart.
        return !m_failed;
    }
    case Kind::Array: {
        QJsonArray array;
        if (!Open())
            return false;
        while (NextElement()) {
            QJsonValue value;
            if (!ReadValue(value))
                return false;
            array.append(value);
        }
        out = array;
        return !m_failed;
    }
    case Kind::String: {
        QString text;
        if (!ReadString(text))
            return false;
        out = text;
        return true;
    }
    case Kind::Number: {
        Number number;
        if (!ScanNumber(number))
            return false;
        out = number.ToJsonValue();
        return true;
    }
    case Kind::Bool: {
        bool value = false;
        if (!ReadBool(value))
            return false;
        out = value;
        return true;
    }
    case Kind::Null:
        if (!ReadNull())
            return false;
        out = QJsonValue(QJsonValue::Null);
        return true;
    case Kind::None: break;
    }
    return false;
}

// Recurses as ReadValue does but builds no values. Texts are checked without being decoded, though
// NextMember still decodes the member names.
bool TJsonReader::Skip()
{
    switch (Peek()) {
    case Kind::Object: {
        QString key;
        if (!Open())
            return false;
        while (NextMember(key))
            if (!Skip())
                return false;
        return !m_failed;
    }
    case Kind::Array:
        if (!Open())
            return false;
        while (NextElement())
            if (!Skip())
                return false;
        return !m_failed;
    case Kind::String: {
        Text text;
        return ScanText(text);
    }
    case Kind::Number: {
        Number number;
        return ScanNumber(number);
    }
    case Kind::Bool: {
        bool value = false;
        return ReadBool(value);
    }
    case Kind::Null: return ReadNull();
    case Kind::None: break;
    }
    return false;
}

bool TJsonReader::Finish()
{
    if (m_failed)
        return false;
    // Only closing the outermost container sets m_done, so a decoder that stopped halfway fails
    // here even without a syntax error.
    if (!m_done)
        return Fail(QStringLiteral("valor incompleto"));
    SkipSpace();
    if (m_p != m_end)
        return Fail(QStringLiteral("texto após o valor"));
    return true;
}
