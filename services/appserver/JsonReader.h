#pragma once

#include <QByteArrayView>
#include <QJsonValue>
#include <QString>

#include <optional>

// A strict reader of one JSON text over its UTF-8 bytes: a cursor that the decoders
// walk member by member and element by element, building only what they keep, so a
// large packet is read once, straight into its rows.
//
// It accepts what QJsonDocument::fromJson accepts and gives the same values, with these
// refused although Qt takes them: control characters inside a text, escapes other than
// the eight short ones and \uXXXX, numbers without a digit before or after the point
// ("1.", ".5"), a byte order mark before the text or opening a key (unescaped). Like Qt,
// it takes lone surrogates in \u escapes as they are, lets the last of two equal keys
// win, drops a byte order mark that opens a text without escapes (QString::fromUtf8
// does), refuses a number beyond the range of a double or one that underflows to zero,
// allows 1024 nested containers and wants an object or an array as the whole text.
//
// Every operation after a syntax error fails and changes nothing, so a decoder may run
// on and look at Failed() once at the end; a value of another kind than asked is not an
// error: the Read and Begin calls then return false and consume nothing, and Skip()
// passes over it.
class TJsonReader
{
public:
    enum class Kind { Object, Array, String, Number, Bool, Null, None };

    // A text as it stands between its quotes, validated.
    struct Text
    {
        QByteArrayView raw;
        bool escaped = false;
        QString ToString() const;
    };

    // A number as it stands, validated and in range.
    struct Number
    {
        bool exact = false; // an integer literal within qint64, held in `integer`
        bool literal = false; // written without fraction or exponent
        qint64 integer = 0;
        double real = 0;
        // The value as a whole qint64: an integer literal within range, or a number
        // with fraction or exponent whose double is whole and within range (as Qt
        // keeps it). An integer literal beyond qint64 gives nothing, where Qt rounds it.
        std::optional<qint64> ToInteger() const;
        double ToDouble() const;
        QJsonValue ToJsonValue() const;
    };

    static constexpr int MaxDepth = 1024;

    explicit TJsonReader(QByteArrayView text);

    // The kind of the next value; None, and an error, when no value starts there.
    Kind Peek();

    // Consumes the opening bracket when the next value is an object (an array).
    bool BeginObject();
    bool BeginArray();
    // True with the next member's key and the cursor at its value; false at the end of
    // the object (the closing brace consumed) or on an error.
    bool NextMember(QString &key);
    // True with the cursor at the next element; false at the end of the array.
    bool NextElement();

    bool ReadText(Text &out);
    bool ReadString(QString &out);
    bool ReadNumber(Number &out);
    bool ReadBool(bool &out);
    bool ReadNull();
    // The next value whole, for the small members.
    bool ReadValue(QJsonValue &out);
    // Passes over the next value, checking it all the same.
    bool Skip();

    // True when the whole value has been read, only whitespace follows and nothing
    // failed.
    bool Finish();

    bool Failed() const { return m_failed; }
    const QString &Error() const { return m_error; }

private:
    bool Fail(const QString &what);
    void SkipSpace();
    bool Open();
    bool Close();
    bool ScanText(Text &out);
    bool ScanNumber(Number &out);
    bool ScanWord(const char *word, qsizetype size);

    const char *m_begin;
    const char *m_p;
    const char *m_end;
    int m_depth = 0;
    bool m_first = false; // no element or member read yet in the innermost container
    bool m_done = false;  // the outermost value is complete
    bool m_failed = false;
    QString m_error;
};
