/*
 * Runs change and exit handlers for one-line edits and lays an edit mask over Qt's input mask. A
 * write by code raises m_writing, which silences the textChanged route, then calls NoteText
 * itself; typing reaches NoteText through that signal, under the guard. NoteText compares with
 * m_lastText, so both routes report a change once. The masked edit keeps one entry per shown
 * character, and reading, writing and the empty test walk that list beside the displayed text.
 */
#include "platform/MaskEdit.h"

#include "platform/EventGuard.h"
#include "platform/Form.h"

#include <QApplication>
#include <QFocusEvent>

namespace {

// The screen a widget belongs to: its nearest form, else its window.
QWidget *ScreenOf(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (qobject_cast<TForm *>(w))
            return w;
    }
    return widget->window();
}

bool IsMaskChar(QChar c)
{
    return QStringLiteral("09#LlAaCc").contains(c);
}

// The input-mask character of Qt that accepts what a mask character accepts.
QChar QtMaskChar(QChar c)
{
    // The two notations use the digits the other way round: here 0 is the required digit, which Qt
    // writes as 9, and 9 is the optional one, which Qt writes as 0.
    switch (c.unicode()) {
    case '0': return QLatin1Char('9');
    case '9': return QLatin1Char('0');
    case '#': return QLatin1Char('#');
    case 'L': return QLatin1Char('A');
    case 'l': return QLatin1Char('a');
    case 'A': return QLatin1Char('N');
    case 'a': return QLatin1Char('n');
    case 'C': return QLatin1Char('X');
    default: return QLatin1Char('x');
    }
}

bool IsQtSpecial(QChar c)
{
    return QStringLiteral("AaNnXx90DdHhBb#><!\\[]{};").contains(c);
}

// Splits "body;save;blank" at the separators that are not escaped.
QStringList SplitMask(const QString &mask)
{
    QStringList parts{QString()};
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const QChar c = mask.at(i);
        // The backslash stays with its character, because setEditMask reads the escape again. The
        // mask 00\;0;0;_ gives the body 00\;0, the save field 0 and the blank _.
        if (c == QLatin1Char('\\') && i + 1 < mask.size()) {
            parts.last() += c;
            parts.last() += mask.at(++i);
        } else if (c == QLatin1Char(';') && parts.size() < 3) {
            parts << QString();
        } else {
            parts.last() += c;
        }
    }
    return parts;
}

// The screens whose exit checks are held, once per hold.
QList<QWidget *> &heldScreens()
{
    static QList<QWidget *> screens;
    return screens;
}

} // namespace

TExitHold::TExitHold(QWidget *within)
    : m_screen(ScreenOf(within))
{
    heldScreens().append(m_screen);
}

TExitHold::~TExitHold()
{
    // Takes out a single entry, so an outer hold on the same screen still stands when an inner one
    // ends.
    heldScreens().removeOne(m_screen);
}

bool TExitHold::Held(QWidget *widget)
{
    return heldScreens().contains(ScreenOf(widget));
}

TEdit::TEdit(QWidget *parent)
    : QLineEdit(parent)
    , TControl(this)
{
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (!m_writing)
            Guard::Run([this] { NoteText(); });
    });
}

TEdit::~TEdit() = default;

void TEdit::setText(const QString &text)
{
    WriteText(text);
}

void TEdit::WriteText(const QString &text)
{
    m_writing = true;
    QLineEdit::setText(text);
    m_writing = false;
    NoteText();
}

void TEdit::setMaxLength(int length)
{
    m_writing = true;
    // Zero or less means no limit of its own: 32767 is QLineEdit's default. A shorter limit can
    // cut the text, so the change is noted afterwards.
    QLineEdit::setMaxLength(length > 0 ? length : 32767);
    m_writing = false;
    NoteText();
}

void TEdit::WriteMask(const QString &inputMask)
{
    m_writing = true;
    setInputMask(inputMask);
    m_writing = false;
    NoteText();
}

void TEdit::setHint(const QString &hint)
{
    // The hint names the edit unless the edit has a name of its own.
    if (accessibleName().isEmpty() || accessibleName() == Hint())
        setAccessibleName(hint);
    TControl::setHint(hint);
}

void TEdit::NoteText()
{
    const QString now = Text();
    if (now == m_lastText)
        return;
    // Stored before the handler runs, so a handler that writes the edit again is compared with the
    // new text and a repeated write ends there.
    m_lastText = now;
    if (OnChange)
        OnChange(this);
}

void TEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // Qt has already set the new focus widget here. It is null when the application loses the
    // focus, and then no exit check runs.
    QWidget *next = QApplication::focusWidget();
    if (next && next != this && ScreenOf(next) == ScreenOf(this) && OnExit && !TExitHold::Held(this))
        Guard::Run([this] {
            TExitHold hold(this);
            OnExit(this);
        });
}

TMaskEdit::TMaskEdit(QWidget *parent)
    : TEdit(parent)
{
}

TMaskEdit::~TMaskEdit() = default;

void TMaskEdit::setEditMask(const QString &mask)
{
    // Read while m_positions still describes the old mask, since Text depends on it.
    const QString before = Text();
    m_editMask = mask;
    m_positions.clear();
    m_saveLiterals = true;
    m_blank = QLatin1Char('_');
    if (mask.isEmpty()) {
        WriteMask(QString());
        WriteText(before);
        return;
    }
    const QStringList parts = SplitMask(mask);
    if (parts.size() > 1 && !parts.at(1).isEmpty())
        m_saveLiterals = parts.at(1) != QLatin1String("0");
    if (parts.size() > 2 && !parts.at(2).isEmpty())
        m_blank = parts.at(2).at(0);

    const QString &body = parts.at(0);
    QString qtMask;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        // Tested before the single < so that the pair is not read as a switch to lower case.
        if (c == QLatin1Char('<') && i + 1 < body.size() && body.at(i + 1) == QLatin1Char('>')) {
            qtMask += QLatin1Char('!');
            ++i;
        } else if (c == QLatin1Char('>') || c == QLatin1Char('<')) {
            qtMask += c;
        } else if (c == QLatin1Char('!')) {
            // Blank suppression only changes where typing starts; Qt has no such thing.
        } else if (IsMaskChar(c)) {
            qtMask += QtMaskChar(c);
            m_positions.append({false, c});
        } else {
            // A backslash that ends the body has nothing to escape and stands for itself. A
            // literal that Qt would read as a mask character gets a backslash in Qt's mask.
            const QChar literal = (c == QLatin1Char('\\') && i + 1 < body.size()) ? body.at(++i) : c;
            if (IsQtSpecial(literal))
                qtMask += QLatin1Char('\\');
            qtMask += literal;
            m_positions.append({true, literal});
        }
    }
    // The positions must be complete by now, because WriteMask ends in NoteText, which calls Text.
    // For ">aaaa;0; " Qt receives ">nnnn; " and four positions are kept.
    WriteMask(qtMask + QLatin1Char(';') + m_blank);
}

QString TMaskEdit::Text() const
{
    if (m_positions.isEmpty())
        return TEdit::Text();
    // The displayed text keeps blanks in their places, which QLineEdit's own text drops. Under
    // 00/00, a shown 12/3_ reads as 12/3_ with literals saved and as 123_ without.
    const QString shown = displayText();
    QString text;
    for (qsizetype i = 0; i < m_positions.size(); ++i) {
        if (m_positions.at(i).literal && !m_saveLiterals)
            continue;
        text += i < shown.size() ? shown.at(i) : m_blank;
    }
    return text;
}

bool TMaskEdit::IsEmptyText() const
{
    if (m_positions.isEmpty())
        return TEdit::Text().isEmpty();
    const QString shown = displayText();
    for (qsizetype i = 0; i < m_positions.size() && i < shown.size(); ++i) {
        if (!m_positions.at(i).literal && shown.at(i) != m_blank)
            return false;
    }
    return true;
}

void TMaskEdit::setText(const QString &text)
{
    if (m_positions.isEmpty()) {
        TEdit::setText(text);
        return;
    }
    // Fill position by position, so that a blank keeps its place instead of letting
    // the following characters slide forward.
    QString full;
    qsizetype next = 0;
    for (const Position &p : std::as_const(m_positions)) {
        if (p.literal) {
            full += p.ch;
            // A saved literal uses up one character of the input, whatever it is. Under 00/00,
            // "12/34" with literals saved and "1234" without both fill 12/34.
            if (m_saveLiterals && next < text.size())
                ++next;
        } else {
            full += next < text.size() ? text.at(next++) : m_blank;
        }
    }
    WriteText(full);
}
