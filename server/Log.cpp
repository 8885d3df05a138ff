#include "server/Log.h"

#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Under systemd standard error is a journal stream, named by JOURNAL_STREAM (its device
// and inode): each line then starts with its priority.
bool ToJournal()
{
    static const bool journal = [] {
        const QByteArray stream = qgetenv("JOURNAL_STREAM");
        struct stat st;
        return !stream.isEmpty() && ::fstat(STDERR_FILENO, &st) == 0
            && stream == QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
    }();
    return journal;
}

} // namespace

QString LogSafe(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case 0x2028:
        case 0x2029: out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0')); break;
        default:
            if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
                out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

void Log(const QString &line, const char *priority)
{
    // The local time as Qt::ISODateWithMs writes it, from the C library: QDateTime looks
    // the zone up again for every line.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    std::fprintf(stderr, "%s%04d-%02d-%02dT%02d:%02d:%02d.%03ld %s\n", ToJournal() ? priority : "", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                 local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000, LogSafe(line).toUtf8().constData());
    std::fflush(stderr);
}
