#pragma once

#include "platform/DBGrid.h"
#include "platform/DataSet.h"
#include "platform/Form.h"
#include "services/hostlib/BtnPesquisa.h"
#include "services/hostlib/DateEditPlus.h"
#include "services/hostlib/Messages.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QStringList>

// The texts a screen shows a user, for the tests that check each one's translation.
namespace ScreenTexts {

// A grid's column titles, as its header shows them.
inline QStringList Titles(const TDBGrid *grid)
{
    QStringList titles;
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        titles << grid->model()->headerData(c, Qt::Horizontal).toString();
    return titles;
}

// Every text the screen shows, by where it is shown: caption, labels, button and group
// captions, hints, accessible names, lookup titles and empty texts, weekday names, grid
// titles, its messages and its shown fields' titles.
inline QMap<QString, QString> ShownTexts(TForm *form)
{
    QMap<QString, QString> texts;
    texts.insert(QStringLiteral("caption"), form->windowTitle());
    for (QWidget *w : form->findChildren<QWidget *>()) {
        const QString name = w->objectName();
        if (auto *label = qobject_cast<QLabel *>(w))
            texts.insert(name + QStringLiteral(".text"), label->text());
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            texts.insert(name + QStringLiteral(".text"), button->text());
        else if (auto *box = qobject_cast<QGroupBox *>(w))
            texts.insert(name + QStringLiteral(".title"), box->title());
        if (auto *control = dynamic_cast<TControl *>(w))
            texts.insert(name + QStringLiteral(".hint"), control->Hint());
        if (auto *lookup = qobject_cast<TBtnPesquisa *>(w)) {
            texts.insert(name + QStringLiteral(".title"), lookup->Title());
            texts.insert(name + QStringLiteral(".empty"), lookup->EmptyError());
        }
        if (auto *dates = qobject_cast<TDateEditPlus *>(w))
            texts.insert(name + QStringLiteral(".weekdays"), dates->NomeSemana().join(QLatin1Char(',')));
        if (auto *grid = qobject_cast<TDBGrid *>(w))
            texts.insert(name + QStringLiteral(".titles"), Titles(grid).join(QLatin1Char(',')));
        texts.insert(name + QStringLiteral(".accessibleName"), w->accessibleName());
    }
    for (TMessages *messages : form->findChildren<TMessages *>())
        for (const QString &line : messages->Lines())
            texts.insert(line.section(QLatin1Char('|'), 0, 0), line.section(QLatin1Char('|'), 1));
    for (TField *field : form->findChildren<TField *>())
        if (field->Visible())
            texts.insert(field->objectName(), field->DisplayLabel());
    return texts;
}

} // namespace ScreenTexts
