/*
 * Handles modal windows from a 10 ms timer: the code that opens one is blocked until it closes,
 * but the window's own event loop still fires timers.
 */
#include "tests/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace TestSupport {

QString TextOfMessageBoxDuring(const std::function<void()> &action, int timeoutMs)
{
    QString text;
    QElapsedTimer clock;
    clock.start();
    auto *poll = new QTimer;
    // The timer keeps running after a box is closed, so a second box is closed too and its text
    // replaces the first.
    QObject::connect(poll, &QTimer::timeout, poll, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            text = box->text();
            box->done(QMessageBox::Ok);
        } else if (clock.elapsed() > timeoutMs) {
            poll->stop();
        }
    });
    poll->start(10);
    action();
    delete poll;
    return text;
}

void WhenModal(const std::function<void(QWidget *modal)> &check)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, check] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            // Stopped before the check, which may run an event loop and would otherwise be entered
            // again.
            poll->stop();
            poll->deleteLater();
            check(modal);
        }
    });
    poll->start(10);
}

} // namespace TestSupport
