#pragma once

#include "services/hostlib/Export.h"

#include "platform/Control.h"
#include "platform/Events.h"

#include <QColor>
#include <QDateTime>
#include <QStringList>
#include <QWidget>

class QToolButton;
class TMaskEdit;

// A date edit: "dd/mm/yyyy" under the mask "99/99/9999;1; ", which may stay empty, and
// a button that pops up a calendar. While the text is a real date it is drawn in
// ValidDateColor and the edit's tooltip (and accessible description) is the weekday
// from NomeSemana (seven names, Sunday first). SaveTime keeps the time of day of the
// date last assigned (or of the moment the user typed or picked it) in GetDate;
// without it GetDate is at midnight. OnChange and OnExit as in TMaskEdit, with the
// date edit as sender.
class HOSTLIB_EXPORT TDateEditPlus : public QWidget, public TControl
{
    Q_OBJECT
public:
    explicit TDateEditPlus(QWidget *parent = nullptr);
    ~TDateEditPlus() override;

    using TControl::setTabOrder;

    QString Text() const;
    void setText(const QString &text);
    void Clear();
    // No digit typed.
    bool IsEmpty() const;
    bool IsValidDate() const;
    // The date, null when the text is no real date.
    QDateTime GetDate() const;
    void setDate(const QDateTime &date);

    QColor ValidDateColor() const { return m_validColor; }
    void setValidDateColor(const QColor &color);
    QStringList NomeSemana() const { return m_dayNames; }
    void setNomeSemana(const QStringList &names);
    bool SaveTime() const { return m_saveTime; }
    void setSaveTime(bool save) { m_saveTime = save; }
    // The weekday shown for the current text, empty when it is no real date.
    QString DayName() const;

    // An empty edit passes; a text that is no real date puts the focus on the edit,
    // shows "Data inválida." as an error and aborts silently.
    void CheckValidDate();

    void setHint(const QString &hint) override;

    TMaskEdit *Edit() const { return m_edit; }
    QToolButton *CalendarButton() const { return m_button; }
    // Pops up the calendar on the current date (today when there is none).
    void DropDown();

    TNotifyEvent OnChange;
    TNotifyEvent OnExit;

private:
    void TextChanged();
    void Picked(QDate date);

    TMaskEdit *m_edit;
    QToolButton *m_button;
    QColor m_validColor = Qt::blue;
    QStringList m_dayNames;
    bool m_saveTime = false;
    QTime m_time;
};
