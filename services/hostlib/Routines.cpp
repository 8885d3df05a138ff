#include "services/hostlib/Routines.h"

#include "services/hostlib/HostConfig.h"

#include "platform/DBGrid.h"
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

QString Ajusta(const QString &code, int width)
{
    const QString trimmed = code.trimmed().toUpper();
    return trimmed.size() >= width ? trimmed : QString(width - trimmed.size(), QLatin1Char('0')) + trimmed;
}

TDataPacket CheckResultServ(const TServerResult &result, bool, int)
{
    if (!result.malformed.isEmpty())
        throw Exception(result.malformed);
    if (!result.packet)
        throw Exception(result.message);
    return *result.packet;
}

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
        else if (auto *grid = qobject_cast<TDBGrid *>(w)) {
            QList<TDataSetModel::Column> columns = grid->Columns();
            for (TDataSetModel::Column &column : columns)
                column.title = tr(column.title);
            grid->setColumns(columns);
        }
        if (auto *control = dynamic_cast<TControl *>(w))
            control->setHint(tr(control->Hint()));
        w->setAccessibleName(tr(w->accessibleName()));
    }
}

namespace {
TUnloadHandler &unloadHandler()
{
    static TUnloadHandler handler;
    return handler;
}
} // namespace

void SetUnloadBPL(const QMetaObject &formClass, TForm *form)
{
    if (unloadHandler())
        unloadHandler()(formClass, form);
}

void SetUnloadHandler(TUnloadHandler handler)
{
    unloadHandler() = std::move(handler);
}
