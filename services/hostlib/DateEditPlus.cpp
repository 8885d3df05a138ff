#include "services/hostlib/DateEditPlus.h"

#include "platform/MaskEdit.h"
#include "services/hostlib/Messages.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString DateFormat = QStringLiteral("dd/MM/yyyy");

QDate ParseDate(const QString &text)
{
    return QDate::fromString(text, DateFormat);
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
    m_edit->setEditMask(QStringLiteral("99/99/9999;1; "));
    setAccessibleName(tr("Data"));
    m_edit->setAccessibleName(tr("Data"));
    m_button->setObjectName(QStringLiteral("Calendario"));
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setText(QStringLiteral("…"));
    m_button->setToolTip(tr("Calendário"));
    m_button->setAccessibleName(tr("Calendário"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_button);
    setFocusProxy(m_edit);

    m_edit->OnChange = [this](QObject *) { TextChanged(); };
    m_edit->OnExit = [this](QObject *) {
        if (OnExit)
            OnExit(this);
    };
    connect(m_button, &QToolButton::clicked, this, &TDateEditPlus::DropDown);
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
    return QDateTime(date, m_saveTime && m_time.isValid() ? m_time : QTime(0, 0));
}

void TDateEditPlus::setDate(const QDateTime &date)
{
    if (!date.isValid()) {
        Clear();
        return;
    }
    setText(date.date().toString(DateFormat));
    m_time = date.time();
}

void TDateEditPlus::setValidDateColor(const QColor &color)
{
    m_validColor = color;
    TextChanged();
}

void TDateEditPlus::setNomeSemana(const QStringList &names)
{
    if (names.size() == 7)
        m_dayNames = names;
    TextChanged();
}

QString TDateEditPlus::DayName() const
{
    const QDate date = ParseDate(Text());
    return date.isValid() ? m_dayNames.at(date.dayOfWeek() % 7) : QString();
}

void TDateEditPlus::setHint(const QString &hint)
{
    TControl::setHint(hint);
    const QString name = hint.isEmpty() ? tr("Data") : hint;
    setAccessibleName(name);
    m_edit->setAccessibleName(name);
}

void TDateEditPlus::CheckValidDate()
{
    if (IsEmpty() || IsValidDate())
        return;
    {
        TExitHold hold(this);
        m_edit->setFocus();
    }
    MensErro(tr("Data inválida."), true);
}

void TDateEditPlus::TextChanged()
{
    QPalette palette = m_edit->palette();
    palette.setColor(QPalette::Text, IsValidDate() ? m_validColor : QWidget::palette().color(QPalette::Text));
    m_edit->setPalette(palette);
    m_edit->setToolTip(DayName());
    m_edit->setAccessibleDescription(DayName());
    m_time = QTime::currentTime();
    if (OnChange)
        OnChange(this);
}

void TDateEditPlus::DropDown()
{
    auto *popup = new QFrame(this, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setObjectName(QStringLiteral("CalendarioPopup"));
    popup->setAccessibleName(tr("Calendário"));
    // Month and weekday names in the host's language (its default locale, not the
    // process's).
    auto *calendar = new QCalendarWidget(popup);
    calendar->setAccessibleName(tr("Calendário"));
    const QDate date = ParseDate(Text());
    calendar->setSelectedDate(date.isValid() ? date : QDate::currentDate());
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(calendar);
    connect(calendar, &QCalendarWidget::activated, popup, [this, popup](QDate picked) {
        popup->close();
        Picked(picked);
    });
    connect(calendar, &QCalendarWidget::clicked, popup, [this, popup](QDate picked) {
        popup->close();
        Picked(picked);
    });
    popup->adjustSize();
    popup->move(mapToGlobal(QPoint(0, height())));
    popup->show();
    calendar->setFocus();
}

void TDateEditPlus::Picked(QDate date)
{
    setText(date.toString(DateFormat));
    m_edit->setFocus();
}
