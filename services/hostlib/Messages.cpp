/*
 * Shows modal error boxes and, independently of them, finds message texts by scanning "key|text"
 * lines in order.
 */
#include "services/hostlib/Messages.h"

#include "platform/Application.h"
#include "platform/Exceptions.h"

#include <QApplication>
#include <QMessageBox>

void MensErro(const QString &text, bool abort)
{
    const QString title = Application ? Application->Title() : QCoreApplication::applicationName();
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("MensErro"));
    box.exec();
    if (abort)
        Abort();
}

TMessages::TMessages(QObject *owner)
    : QObject(owner)
{
}

TMessages::~TMessages() = default;

QString TMessages::Msg(const QString &key) const
{
    for (const QString &line : m_lines) {
        // Only the first bar splits the line: "E1|a|b" gives "a|b" for the key "E1".
        const qsizetype bar = line.indexOf(QLatin1Char('|'));
        if (bar >= 0 && line.left(bar) == key)
            return line.mid(bar + 1);
    }
    return tr("Mensagem não cadastrada: %1").arg(key);
}
