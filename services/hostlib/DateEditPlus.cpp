/*
 * Joins a masked text edit and a calendar button into one date field. The edit's text is the
 * single source of the date: the checks, GetDate and the day name parse it anew on each call, and
 * the calendar writes its pick back as text. Changes reported by the edit pass through
 * TextChanged, which refreshes colour, tooltip and time before calling the owner's OnChange. The
 * time of day is no part of the text and is kept beside it. An accessibility class presents the
 * inner edit, with its labels, to screen readers.
 */
#include "services/hostlib/DateEditPlus.h"

#include "platform/MaskEdit.h"
#include "services/hostlib/Messages.h"

#include <QAccessibleWidget>
#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString DateFormat = QStringLiteral("dd/MM/yyyy");

// The text must match the format in full and be a real day: "31/02/2024" and a half-typed date
// both give an invalid QDate.
QDate ParseDate(const QString &text)
{
    return QDate::fromString(text, DateFormat);
}

// What assistive technology sees of the edit inside a date edit: Qt finds an edit's
// label only among the edit's own siblings, and "De"/"Até" are siblings of the date edit,
// so the edit names them itself; the rest is what any line edit offers.
class TDateTextAccessible : public QAccessibleWidget,
                            public QAccessibleTextInterface,
                            public QAccessibleEditableTextInterface
{
public:
    explicit TDateTextAccessible(QLineEdit *edit)
        : QAccessibleWidget(edit, QAccessible::EditableText)
    {
    }

    QLineEdit *edit() const { return static_cast<QLineEdit *>(widget()); }

    // The caller gets an untyped pointer, so each cast must pick the exact base; with several
    // bases their addresses differ.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Value ? edit()->text() : QAccessibleWidget::text(t);
    }
    void setText(QAccessible::Text t, const QString &text) override
    {
        if (t == QAccessible::Value)
            edit()->setText(text);
        else
            QAccessibleWidget::setText(t, text);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = !edit()->isReadOnly();
        state.readOnly = edit()->isReadOnly();
        state.selectableText = true;
        return state;
    }

    // Looks one level above the date edit, among the direct child labels there, for those whose
    // buddy is the date edit or its inner edit. A date edit without a parent has no such labels,
    // and a query for other relations skips the search.
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        auto relations = QAccessibleWidget::relations(match);
        QWidget *dateEdit = edit()->parentWidget();
        if (!(match & QAccessible::Label) || !dateEdit->parentWidget())
            return relations;
        for (QLabel *label : dateEdit->parentWidget()->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
            if (label->buddy() == edit() || label->buddy() == dateEdit)
                relations.append({QAccessible::queryAccessibleInterface(label), QAccessible::Label});
        return relations;
    }

    // A line edit has at most one selection, index 0; other indexes report an empty range.
    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        if (index == 0 && edit()->hasSelectedText()) {
            *start = edit()->selectionStart();
            *end = edit()->selectionEnd();
        }
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    // There is no second selection to add, so the new one replaces the present one.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index == 0)
            edit()->deselect();
    }
    void setSelection(int index, int start, int end) override
    {
        // Qt's edit takes a length where this interface gives an end: 3 to 5 in "25/12/2024"
        // becomes start 3, length 2, and selects "12".
        if (index == 0)
            edit()->setSelection(start, end - start);
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int start, int end) const override { return edit()->text().mid(start, end - start); }
    int characterCount() const override { return int(edit()->text().size()); }
    // Adds up the width of the text before the offset to place the character, then maps to screen
    // coordinates, which accessibility clients expect. An offset outside the text gives an empty
    // rectangle.
    QRect characterRect(int offset) const override
    {
        const QString text = edit()->text();
        if (offset < 0 || offset >= text.size())
            return QRect();
        const QFontMetrics metrics = edit()->fontMetrics();
        const QRect contents = edit()->contentsRect();
        const int x = contents.x() + edit()->textMargins().left() + metrics.horizontalAdvance(text.left(offset));
        const QRect local(x, contents.y(), metrics.horizontalAdvance(text.at(offset)), contents.height());
        return QRect(edit()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }
    // Moving the cursor makes the edit scroll to it.
    void scrollToSubstring(int start, int) override { edit()->setCursorPosition(start); }
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = *end = offset;
        return QString();
    }

    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    // Deleting and inserting both come through here, as an empty replacement and an empty range.
    // Replacing 0 to 2 of "25/12/2024" with "01" sets "01/12/2024".
    void replaceText(int start, int end, const QString &text) override
    {
        edit()->setText(edit()->text().replace(start, end - start, text));
    }
};

// Claims just the mask edits that sit directly in a date edit. Null for all others lets Qt go on
// to its other factories.
QAccessibleInterface *DateTextAccessible(const QString &, QObject *object)
{
    auto *edit = qobject_cast<TMaskEdit *>(object);
    return edit && qobject_cast<TDateEditPlus *>(edit->parentWidget()) ? new TDateTextAccessible(edit) : nullptr;
}

} // namespace

TDateEditPlus::TDateEditPlus(QWidget *parent)
    : QWidget(parent)
    , TControl(this)
    , m_edit(new TMaskEdit(this))
    , m_button(new QToolButton(this))
    , m_dayNames{tr("Domingo"), tr("Segunda-feira"), tr("Terça-feira"), tr("Quarta-feira"), tr("Quinta-feira"),
                 tr("Sexta-feira"), tr("Sábado")}
{
    // A static initializer runs once per process; otherwise each date edit created would install
    // the factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(DateTextAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    m_edit->setEditMask(QStringLiteral("99/99/9999;1; "));
    setAccessibleName(tr("Data"));
    m_edit->setAccessibleName(tr("Data"));
    m_button->setObjectName(QStringLiteral("Calendario"));
    // Clicking the button leaves the focus in the edit, so opening the calendar does not start by
    // leaving the field.
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setText(QStringLiteral("…"));
    m_button->setToolTip(tr("Calendário"));
    m_button->setAccessibleName(tr("Calendário"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_button);
    // Focus given to the whole control lands in the edit.
    setFocusProxy(m_edit);

    // The inner edit's events are passed on with this control as the sender, so owners never deal
    // with the edit itself.
    m_edit->OnChange = [this](QObject *) { TextChanged(); };
    m_edit->OnExit = [this](QObject *) {
        if (OnExit)
            OnExit(this);
    };
    connect(m_button, &QToolButton::clicked, this, &TDateEditPlus::DropDown);
    // Sets the initial colour and description; no OnChange handler can be attached yet.
    TextChanged();
}

TDateEditPlus::~TDateEditPlus() = default;

QString TDateEditPlus::Text() const
{
    return m_edit->Text();
}

void TDateEditPlus::setText(const QString &text)
{
    m_edit->setText(text);
}

void TDateEditPlus::Clear()
{
    m_edit->Clear();
}

bool TDateEditPlus::IsEmpty() const
{
    return m_edit->IsEmptyText();
}

bool TDateEditPlus::IsValidDate() const
{
    return ParseDate(Text()).isValid();
}

QDateTime TDateEditPlus::GetDate() const
{
    const QDate date = ParseDate(Text());
    if (!date.isValid())
        return {};
    // The kept time counts only with m_saveTime on; otherwise the result is midnight of the day.
    return QDateTime(date, m_saveTime && m_time.isValid() ? m_time : QTime(0, 0));
}

void TDateEditPlus::setDate(const QDateTime &date)
{
    if (!date.isValid()) {
        Clear();
        return;
    }
    setText(date.date().toString(DateFormat));
    // Must follow setText: the change it causes runs TextChanged, which sets m_time to the current
    // time and would overwrite this one. An OnChange handler called during setText therefore does
    // not yet see the given time.
    m_time = date.time();
}

void TDateEditPlus::setValidDateColor(const QColor &color)
{
    m_validColor = color;
    TextChanged();
}

void TDateEditPlus::setNomeSemana(const QStringList &names)
{
    // DayName indexes 0 to 6, so a list of another length is ignored and the present names stay.
    if (names.size() == 7)
        m_dayNames = names;
    TextChanged();
}

QString TDateEditPlus::DayName() const
{
    const QDate date = ParseDate(Text());
    // Qt numbers Monday 1 to Sunday 7, while the list starts with Sunday; the remainder turns 7
    // into 0. 25/12/2024 is a Wednesday, 3, and gives the fourth name.
    return date.isValid() ? m_dayNames.at(date.dayOfWeek() % 7) : QString();
}

void TDateEditPlus::setHint(const QString &hint)
{
    TControl::setHint(hint);
    // The hint doubles as the spoken name, so that several date fields on a screen can be told
    // apart; an empty hint restores the general one.
    const QString name = hint.isEmpty() ? tr("Data") : hint;
    setAccessibleName(name);
    m_edit->setAccessibleName(name);
    m_button->setAccessibleName(hint.isEmpty() ? tr("Calendário") : tr("Calendário: %1").arg(name));
}

void TDateEditPlus::CheckValidDate()
{
    // An empty field passes; whether a date is required is for the caller to check.
    if (IsEmpty() || IsValidDate())
        return;
    {
        // The hold keeps this focus move from running exit checks, and its block ends before the
        // message is shown.
        TExitHold hold(this);
        m_edit->setFocus();
    }
    MensErro(tr("Data inválida."), true);
}

void TDateEditPlus::TextChanged()
{
    QPalette palette = m_edit->palette();
    // The fallback colour comes from this widget's palette, since the edit's own may still hold
    // the valid-date colour from an earlier call.
    palette.setColor(QPalette::Text, IsValidDate() ? m_validColor : QWidget::palette().color(QPalette::Text));
    m_edit->setPalette(palette);
    m_edit->setToolTip(DayName());
    m_edit->setAccessibleDescription(DayName());
    // A date that is typed or picked carries the moment of the change as its time; setDate puts
    // its own in afterwards.
    m_time = QTime::currentTime();
    // Called last, so the handler finds colour, day name and time already up to date.
    if (OnChange)
        OnChange(this);
}

void TDateEditPlus::DropDown()
{
    auto *popup = new QFrame(this, Qt::Popup);
    // Each opening builds a new popup, which deletes itself when closed.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setObjectName(QStringLiteral("CalendarioPopup"));
    popup->setAccessibleName(tr("Calendário"));
    // Month and weekday names in the host's language (its default locale, not the
    // process's).
    auto *calendar = new QCalendarWidget(popup);
    calendar->setAccessibleName(tr("Calendário"));
    const QDate date = ParseDate(Text());
    // Opens on the field's date, or on today when the text is no valid date.
    calendar->setSelectedDate(date.isValid() ? date : QDate::currentDate());
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(calendar);
    // Enter on a day arrives as activated and a mouse click as clicked, so both are connected. The
    // popup closes first, so that Picked can give the focus back to the edit.
    connect(calendar, &QCalendarWidget::activated, popup, [this, popup](QDate picked) {
        popup->close();
        Picked(picked);
    });
    connect(calendar, &QCalendarWidget::clicked, popup, [this, popup](QDate picked) {
        popup->close();
        Picked(picked);
    });
    popup->adjustSize();
    // The popup is a window of its own, so the point below the field's lower left corner is given
    // in screen coordinates.
    popup->move(mapToGlobal(QPoint(0, height())));
    popup->show();
    // Lets the arrow keys move through the days at once.
    calendar->setFocus();
}

void TDateEditPlus::Picked(QDate date)
{
    // Goes in as text, the same way as a typed date, so the change handling above applies to a
    // pick too.
    setText(date.toString(DateFormat));
    m_edit->setFocus();
}
