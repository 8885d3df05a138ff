/*
 * Runs the event loop of a waiting call while an application-wide event filter discards the user's
 * input. Painting and timers go on, so the windows stay alive.
 */
#include "services/hostlib/ScreenCallWait.h"

#include "services/hostlib/BusyOverlay.h"
#include "services/hostlib/NetConnection.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

namespace {

// The application's input, dropped while it is installed.
class TInputBlocker : public QObject
{
public:
    TInputBlocker() { QCoreApplication::instance()->installEventFilter(this); }
    ~TInputBlocker() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::Close:
        case QEvent::ContextMenu:
            // Ignoring a close event refuses the close, and returning true keeps the event from
            // its target.
            event->ignore();
            return true;
        default:
            return false;
        }
    }
};

} // namespace

void TScreenCallWait::Run(QEventLoop &loop)
{
    // Must outlive exec: its destructor removes the filter when the loop ends, also if an
    // exception leaves it.
    TInputBlocker blocker;
    loop.exec();
}

void TScreenCallWait::AwaitsAnotherGeneration()
{
    // Without an overlay there is no caption to change.
    if (TBusyOverlay *overlay = ShowAviOverlay())
        overlay->setCaption(TNetConnection::tr("Aguardando outra geração desta filial…"));
}
