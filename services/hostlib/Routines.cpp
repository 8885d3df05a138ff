/*
 * Small services the screens share: they read the host's configuration, tidy and test typed text,
 * unwrap server results, translate a form in place and pass on unload notices. The functions stand
 * alone, except for the two unload ones, which share a single stored handler that has to be set
 * before a notice can reach anyone.
 */
#include "services/hostlib/Routines.h"

#include "services/hostlib/BtnPesquisa.h"
#include "services/hostlib/DateEditPlus.h"
#include "services/hostlib/HostConfig.h"
#include "services/hostlib/Messages.h"

#include "platform/DBGrid.h"
#include "platform/DataSet.h"
#include "platform/Exceptions.h"
#include "platform/Form.h"
#include "services/appserver/ResultWrapper.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>

QString FiliProc()
{
    return HostConfig().branch;
}

QString WebURL()
{
    return HostConfig().serverHost;
}

int WebPort()
{
    return HostConfig().serverPort;
}

bool EmptyString(const QString &text)
{
    // An empty date edit reads "  /  /    ": its separators alone are no date either.
    for (QChar c : text)
        if (!c.isSpace() && c != QLatin1Char('/') && c != QLatin1Char('.') && c != QLatin1Char('-') && c != QLatin1Char(':'))
            return false;
    return true;
}

// Trims before measuring, so blanks don't count toward the width. An empty code with width 4
// becomes "0000". The size test also keeps the number of zeros from going negative.
QString Ajusta(const QString &code, int width)
{
    const QString trimmed = code.trimmed().toUpper();
    return trimmed.size() >= width ? trimmed : QString(width - trimmed.size(), QLatin1Char('0')) + trimmed;
}

TDataPacket CheckResultServ(const TServerResult &result, bool, int)
{
    // A malformed wrapper is reported first, since its other members say nothing useful then. The
    // packet is dereferenced only after both tests.
    if (!result.malformed.isEmpty())
        throw Exception(result.malformed);
    if (!result.packet)
        throw Exception(result.message);
    return *result.packet;
}

// Looks each text up by what the widget shows now, so it expects the form to hold its source texts
// still. Lists such as weekday names and grid columns are read, translated and set back whole.
void Trad(TForm *form)
{
    if (!form)
        return;
    const QByteArray context = form->metaObject()->className();
    auto tr = [&](const QString &text) {
        return text.isEmpty() ? text : QCoreApplication::translate(context.constData(), text.toUtf8().constData());
    };
    form->setWindowTitle(tr(form->windowTitle()));
    const QList<QWidget *> widgets = form->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        if (auto *label = qobject_cast<QLabel *>(w))
            label->setText(tr(label->text()));
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            button->setText(tr(button->text()));
        else if (auto *box = qobject_cast<QGroupBox *>(w))
            box->setTitle(tr(box->title()));
        else if (auto *dates = qobject_cast<TDateEditPlus *>(w)) {
            QStringList names = dates->NomeSemana();
            for (QString &name : names)
                name = tr(name);
            dates->setNomeSemana(names);
        } else if (auto *grid = qobject_cast<TDBGrid *>(w)) {
            QList<TDataSetModel::Column> columns = grid->Columns();
            for (TDataSetModel::Column &column : columns)
                column.title = tr(column.title);
            grid->setColumns(columns);
        }
        // Outside the chain above, so a widget already handled there as a label or button still
        // gets its lookup texts, hint and accessible name translated.
        if (auto *lookup = qobject_cast<TBtnPesquisa *>(w)) {
            lookup->setTitle(tr(lookup->Title()));
            lookup->setEmptyError(tr(lookup->EmptyError()));
        }
        if (auto *control = dynamic_cast<TControl *>(w))
            control->setHint(tr(control->Hint()));
        w->setAccessibleName(tr(w->accessibleName()));
    }
    // The texts the screen's code shows: its messages and its fields' titles.
    for (TMessages *messages : form->findChildren<TMessages *>()) {
        QStringList lines = messages->Lines();
        for (QString &line : lines) {
            // Only what follows the first bar is translated: in "10|Erro" the part "10|" stays as
            // it is. A line without a bar is left alone.
            const qsizetype bar = line.indexOf(QLatin1Char('|'));
            if (bar >= 0)
                line = line.left(bar + 1) + tr(line.mid(bar + 1));
        }
        messages->setLines(lines);
    }
    for (TField *field : form->findChildren<TField *>())
        field->setDisplayLabel(tr(field->DisplayLabel()));
}

namespace {
TUnloadHandler &unloadHandler()
{
    // Created on first use, so it exists whenever a module sets or calls it, and returned by
    // reference so that both functions work on the same one.
    static TUnloadHandler handler;
    return handler;
}
} // namespace

void SetUnloadBPL(const QMetaObject &formClass, TForm *form)
{
    // Calling an empty std::function throws, so without a handler the notice is dropped.
    if (unloadHandler())
        unloadHandler()(formClass, form);
}

void SetUnloadHandler(TUnloadHandler handler)
{
    // Replaces the earlier handler; an empty one turns the notices off.
    unloadHandler() = std::move(handler);
}
