#include "services/common/DateText.h"

#include <algorithm>
#include <chrono>

namespace {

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

// Read by hand: this is the hot path of a large packet.
template <typename View>
std::optional<QDateTime> ReadIso(View text, char16_t separator)
{
    const auto at = [&text](qsizetype i) { return char16_t(text[i].unicode()); };
    // The form the packets themselves write, "yyyy-MM-ddTHH:mm:ss", read straight.
    if (text.size() == 19 && at(4) == u'-' && at(7) == u'-' && at(10) == separator && at(13) == u':' && at(16) == u':') {
        auto d = [&at](int i) { return unsigned(at(i)) - u'0'; };
        bool digits = true;
        for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
            digits = digits && d(i) <= 9;
        if (digits)
            return UtcDateTime(int(d(0) * 1000 + d(1) * 100 + d(2) * 10 + d(3)), int(d(5) * 10 + d(6)), int(d(8) * 10 + d(9)),
                               int(d(11) * 10 + d(12)), int(d(14) * 10 + d(15)), int(d(17) * 10 + d(18)), 0);
    }
    auto digits = [&](qsizetype from, qsizetype count, int &out) {
        if (from + count > text.size())
            return false;
        out = 0;
        for (qsizetype i = from; i < from + count; ++i) {
            const char16_t c = at(i);
            if (c < u'0' || c > u'9')
                return false;
            out = out * 10 + (c - u'0');
        }
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    if (!digits(0, 4, y) || text.size() < 10 || at(4) != u'-' || !digits(5, 2, mo) || at(7) != u'-' || !digits(8, 2, d))
        return std::nullopt;
    if (text.size() > 10) {
        if (text.size() < 16 || at(10) != separator || !digits(11, 2, h) || at(13) != u':' || !digits(14, 2, mi))
            return std::nullopt;
        qsizetype pos = 16;
        if (text.size() > pos) {
            if (at(pos) != u':' || !digits(pos + 1, 2, s))
                return std::nullopt;
            pos += 3;
            if (text.size() > pos) {
                if (at(pos) != u'.' || text.size() == pos + 1)
                    return std::nullopt;
                int fraction = 0;
                const qsizetype count = std::min<qsizetype>(3, text.size() - pos - 1);
                if (!digits(pos + 1, count, fraction))
                    return std::nullopt;
                for (qsizetype i = pos + 1 + count; i < text.size(); ++i)
                    if (at(i) < u'0' || at(i) > u'9')
                        return std::nullopt;
                ms = fraction * (count == 1 ? 100 : count == 2 ? 10 : 1);
            }
        }
    }
    return UtcDateTime(y, mo, d, h, mi, s, ms);
}

} // namespace

std::optional<QDateTime> ReadIsoDateTime(QLatin1StringView text, char16_t separator)
{
    return ReadIso(text, separator);
}

std::optional<QDateTime> ReadIsoDateTime(QStringView text, char16_t separator)
{
    return ReadIso(text, separator);
}

std::optional<QDate> ReadIsoDate(QStringView text)
{
    // Qt's own reader on purpose: the arguments have always meant what it makes of them,
    // and its grammar is wider than any form written here.
    const QString whole = text.toString();
    QDate date = QDateTime::fromString(whole, Qt::ISODate).date();
    if (!date.isValid() && text.size() == 10)
        date = QDate::fromString(whole, Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<QDate> ReadEditDate(QStringView text)
{
    const QStringView t = text.trimmed();
    if (t.size() != 10 || t[2] != u'/' || t[5] != u'/')
        return std::nullopt;
    // 0, which is no year, month or day, for a field that is not all digits.
    auto number = [&t](qsizetype at, qsizetype count) {
        int n = 0;
        for (qsizetype i = at; i < at + count; ++i) {
            const unsigned digit = unsigned(t[i].unicode()) - u'0';
            if (digit > 9)
                return 0;
            n = n * 10 + int(digit);
        }
        return n;
    };
    const QDate date(number(6, 4), number(3, 2), number(0, 2));
    if (!date.isValid())
        return std::nullopt;
    return date;
}
