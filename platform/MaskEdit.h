#pragma once

#include "platform/Control.h"
#include "platform/Events.h"

#include <QLineEdit>

// Holds back the exit checks of the edits of one screen (the nearest form of the
// widget given) while it lives. A check that fails puts the focus on the control at
// fault; the control that loses it on the way must not check itself (a second message,
// or two checks sending the focus to each other without end). The edits hold their
// screen's checks while an exit check runs, the forms while a key handler runs, and the
// failure routes and lookups of the host library while they move the focus.
class PLATFORM_EXPORT TExitHold
{
public:
    explicit TExitHold(QWidget *within);
    ~TExitHold();
    TExitHold(const TExitHold &) = delete;
    TExitHold &operator=(const TExitHold &) = delete;
    static bool Held(QWidget *widget);

private:
    QWidget *m_screen;
};

// A one-line edit. OnChange runs when the text really changes, also when code writes
// it (writing the same text runs nothing); OnExit when the focus moves to another
// control of the same screen, unless a TExitHold holds the checks back. What the user
// does runs them under the event guard; a write by code runs OnChange directly, so its
// exceptions reach the writer.
// QLineEdit::setText is not virtual: a write through a QLineEdit (Qt's own code) is
// placed by Qt's input mask and noted like typing, from textChanged, so Text and
// OnChange still follow it. The text property, what generic code writes and reads by
// name, is Text and setText.
class PLATFORM_EXPORT TEdit : public QLineEdit, public TControl
{
    Q_OBJECT
    Q_PROPERTY(QString text READ Text WRITE setText USER true)
public:
    explicit TEdit(QWidget *parent = nullptr);
    ~TEdit() override;

    using TControl::setTabOrder;

    virtual QString Text() const { return QLineEdit::text(); }
    virtual void setText(const QString &text);
    int MaxLength() const { return maxLength(); }
    void setMaxLength(int length);
    void Clear() { setText(QString()); }

    // The hint is also what assistive technology reads for the edit.
    void setHint(const QString &hint) override;

    TNotifyEvent OnChange;
    TNotifyEvent OnExit;

protected:
    void focusOutEvent(QFocusEvent *event) override;
    // Compares with the text last seen and runs OnChange on a difference.
    void NoteText();
    // Writes the widget's text as code does: OnChange once, directly, afterwards.
    void WriteText(const QString &text);
    void WriteMask(const QString &inputMask);

private:
    QString m_lastText;
    bool m_writing = false;
};

// An edit under an edit mask: "body;save;blank". In the body, 0 is a required digit,
// 9 an optional digit, # an optional digit or sign, L/l a required/optional letter,
// A/a a required/optional letter or digit, C/c a required/optional character;
// > turns what follows to upper case, < to lower case, <> ends the conversion,
// \ takes the next character literally; anything else is a literal. The save field
// (1 by default) says whether Text holds the literals; the blank (default '_') is what
// an empty position shows and what Text holds for it. ">aaaa;0; " takes up to four
// letters or digits in upper case, Text "AB  " for "ab".
class PLATFORM_EXPORT TMaskEdit : public TEdit
{
    Q_OBJECT
public:
    explicit TMaskEdit(QWidget *parent = nullptr);
    ~TMaskEdit() override;

    QString EditMask() const { return m_editMask; }
    void setEditMask(const QString &mask);

    QString Text() const override;
    void setText(const QString &text) override;
    // What the edit shows: every position, literals included, blanks for the empty ones.
    QString EditText() const { return displayText(); }
    // True when no position holds a character.
    bool IsEmptyText() const;

private:
    struct Position
    {
        bool literal;
        QChar ch;
    };
    QString m_editMask;
    QList<Position> m_positions;
    bool m_saveLiterals = true;
    QChar m_blank = QLatin1Char('_');
};
