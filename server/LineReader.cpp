#include "server/LineReader.h"

#include <QIODevice>

#include <algorithm>
#include <atomic>

namespace {

constexpr qint64 FreeLineBytes = 64 << 10;
std::atomic<qint64> longLineBytes{0};

qint64 LongLineBudget(int maxLineBytes)
{
    return std::max<qint64>(64 << 20, 8 * qint64(maxLineBytes));
}

} // namespace

TLineReader::TLineReader(int maxLineBytes)
    : m_maxLineBytes(maxLineBytes)
{
}

TLineReader::~TLineReader()
{
    longLineBytes -= m_charged;
}

TLineReader::TNext TLineReader::Next(QIODevice &input, QByteArray *line, bool *read)
{
    *read = false;
    // The longest line, its \r and its \n.
    const qsizetype limit = qsizetype(m_maxLineBytes) + 2;
    qsizetype end = m_buffer.indexOf('\n');
    while (end < 0 && m_buffer.size() < limit && input.bytesAvailable() > 0) {
        // Read on when other long lines have made room (or the line time-out ends this one).
        if (m_buffer.size() >= FreeLineBytes && longLineBytes >= LongLineBudget(m_maxLineBytes))
            return TNext::OverBudget;
        const qsizetype from = m_buffer.size();
        // No more than is there: read(n) allocates n bytes, which the array then keeps
        // whatever it holds.
        m_buffer += input.read(std::min<qint64>(limit - from, input.bytesAvailable()));
        Charge();
        end = m_buffer.indexOf('\n', from);
        *read = true;
    }
    if (end < 0)
        return m_buffer.size() >= limit ? TNext::TooLong : TNext::More;
    *line = m_buffer.left(end);
    m_buffer.remove(0, end + 1);
    // A long line's room is let go with it, not kept by the connection for good.
    if (m_buffer.capacity() > FreeLineBytes && m_buffer.size() <= FreeLineBytes)
        m_buffer.squeeze();
    Charge();
    if (line->endsWith('\r'))
        line->chop(1);
    return line->size() > m_maxLineBytes ? TNext::TooLong : TNext::Line;
}

bool TLineReader::MayHaveLine(const QIODevice &input) const
{
    return m_buffer.contains('\n') || input.bytesAvailable() > 0;
}

void TLineReader::Clear()
{
    m_buffer.clear();
    Charge();
}

void TLineReader::Charge()
{
    const qint64 over = std::max<qint64>(0, m_buffer.size() - FreeLineBytes);
    longLineBytes += over - m_charged;
    m_charged = over;
}
