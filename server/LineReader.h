#pragma once

#include <QByteArray>

class QIODevice;

// A connection's input cut into request lines. A line being read may always grow to 64
// KiB (every real call is shorter); beyond, the lines of all connections share a budget
// of a few of the longest lines, so that many clients sending long lines at once cannot
// take the server's memory.
class TLineReader
{
public:
    explicit TLineReader(int maxLineBytes);
    ~TLineReader();
    TLineReader(const TLineReader &) = delete;
    TLineReader &operator=(const TLineReader &) = delete;

    enum class TNext {
        Line,       // *line holds the next line, without its \r\n
        More,       // the line is not complete yet
        OverBudget, // as More, and reading waits for other long lines to make room
        TooLong,    // the line is over the longest allowed
    };
    // Reads no more than one line's worth ahead: with the socket's bounded buffer, what
    // a connection holds of its input stays below two lines whatever the client sends.
    // *read tells whether anything was read.
    TNext Next(QIODevice &input, QByteArray *line, bool *read);

    // Whether a line may be ready without waiting for more input.
    bool MayHaveLine(const QIODevice &input) const;
    // Whether a line is begun.
    bool Begun() const { return !m_buffer.isEmpty(); }
    void Clear();

private:
    // What of the line being read counts against the budget of long lines.
    void Charge();

    const int m_maxLineBytes;
    QByteArray m_buffer;
    qint64 m_charged = 0;
};
