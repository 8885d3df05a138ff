#include "server/Log.h"

#include "server/Metrics.h"

#include <QByteArray>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Lines waiting for standard error: a burst of calls while the journal is slow, not a
// memory that grows as long as nobody reads the stream.
constexpr qsizetype QueueBytes = 1 << 20;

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

// The line as written: the priority, the local time as Qt::ISODateWithMs writes it (from
// the C library: QDateTime looks the zone up again for every line), the text escaped.
QByteArray Formatted(const QString &text, const char *priority)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char head[64];
    std::snprintf(head, sizeof head, "%s%04d-%02d-%02dT%02d:%02d:%02d.%03ld ", ToJournal() ? priority : "", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000);
    return head + LogSafe(text).toUtf8() + '\n';
}

// Writes the queued lines to standard error on a thread of its own, where a stream that
// is not taken holds only that thread.
class TLogWriter
{
public:
    // Made with the first line; never destroyed: its thread may be held in a write while
    // the process exits.
    static TLogWriter &Instance()
    {
        static TLogWriter *const writer = [] {
            auto *made = new TLogWriter;
            existing = made;
            return made;
        }();
        return *writer;
    }
    static inline std::atomic<TLogWriter *> existing{nullptr};

    void Queue(QByteArray line)
    {
        {
            const std::lock_guard lock(m_mutex);
            // A line always goes in when none waits, however long.
            if (m_bytes > 0 && m_bytes + line.size() > QueueBytes) {
                ++m_dropped;
                TMetrics::Instance().CountLogLineDropped();
                return;
            }
            if (m_dropped > 0)
                QueueNotice();
            Push(std::move(line));
        }
        m_queuedSignal.notify_one();
    }

    bool Flush(int timeoutMs)
    {
        std::unique_lock lock(m_mutex);
        if (m_dropped > 0) {
            QueueNotice();
            m_queuedSignal.notify_one();
        }
        const quint64 target = m_queued;
        return m_writtenSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_written >= target; });
    }

private:
    TLogWriter() { std::thread([this] { Run(); }).detach(); }

    void Push(QByteArray line)
    {
        m_bytes += line.size();
        m_lines.push_back(std::move(line));
        ++m_queued;
    }

    // Where lines were lost, a line says how many.
    void QueueNotice()
    {
        Push(Formatted(QStringLiteral("%1 log line(s) dropped: standard error did not take them").arg(m_dropped), SD_WARNING));
        m_dropped = 0;
    }

    void Run()
    {
        for (;;) {
            QByteArray line;
            {
                std::unique_lock lock(m_mutex);
                m_queuedSignal.wait(lock, [&] { return !m_lines.empty(); });
                line = std::move(m_lines.front());
                m_lines.pop_front();
            }
            // A stream that failed (closed, full disk) loses the line, as fprintf would.
            for (qsizetype done = 0; done < line.size();) {
                const ssize_t n = ::write(STDERR_FILENO, line.constData() + done, size_t(line.size() - done));
                if (n < 0 && errno != EINTR)
                    break;
                done += std::max<ssize_t>(n, 0);
            }
            {
                const std::lock_guard lock(m_mutex);
                m_bytes -= line.size();
                ++m_written;
            }
            m_writtenSignal.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_queuedSignal, m_writtenSignal;
    std::deque<QByteArray> m_lines;
    qsizetype m_bytes = 0;  // queued and not yet written, the line in writing included
    quint64 m_dropped = 0;  // since the last line queued
    quint64 m_queued = 0, m_written = 0;
};

void OnQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const char *priority = SD_INFO;
    switch (type) {
    case QtDebugMsg: priority = SD_DEBUG; break;
    case QtInfoMsg: priority = SD_INFO; break;
    case QtWarningMsg: priority = SD_WARNING; break;
    case QtCriticalMsg: priority = SD_ERR; break;
    case QtFatalMsg: priority = SD_CRIT; break;
    }
    // Some end in line breaks of their own.
    QStringView text(message);
    while (text.endsWith(u'\n'))
        text.chop(1);
    const QLatin1StringView category(context.category ? context.category : "default");
    Log(category == QLatin1StringView("default") ? text.toString() : category + QLatin1StringView(": ") + text.toString(), priority);
    // Qt aborts the process next.
    if (type == QtFatalMsg)
        FlushLog(1000);
}

} // namespace

QString LogSafe(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        switch (u) {
        case u'\n': out += QLatin1String("\\n"); continue;
        case u'\r': out += QLatin1String("\\r"); continue;
        case u'\t': out += QLatin1String("\\t"); continue;
        case u'\\': out += QLatin1String("\\\\"); continue;
        default: break;
        }
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) {
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t point = QChar::surrogateToUcs4(c, text[i + 1]);
            if (QChar::category(point) == QChar::Other_Format)
                out += QStringLiteral("\\U%1").arg(uint(point), 8, 16, QLatin1Char('0'));
            else
                out += text.mid(i, 2);
            ++i;
        } else if (c.isSurrogate() || c.category() == QChar::Other_Format || c.category() == QChar::Separator_Line
                   || c.category() == QChar::Separator_Paragraph) {
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

void Log(const QString &line, const char *priority)
{
    TLogWriter::Instance().Queue(Formatted(line, priority));
}

void LogQtMessages()
{
    qInstallMessageHandler(OnQtMessage);
}

bool FlushLog(int timeoutMs)
{
    TLogWriter *const writer = TLogWriter::existing;
    return !writer || writer->Flush(timeoutMs);
}
