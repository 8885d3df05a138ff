#pragma once

#include "services/hostlib/Export.h"

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

class TForm;
class QTimer;
class QVariantAnimation;

// The busy overlay: covers the main window with a caption and a turning wheel while a
// long call runs. The wheel turns from an animation and is drawn in paintEvent, so it
// keeps moving while the GUI thread waits in a loop that processes only timers and
// paint events. Once shown for a second, the seconds it has been up follow the caption.
class HOSTLIB_EXPORT TBusyOverlay : public QWidget
{
    Q_OBJECT
public:
    TBusyOverlay(QWidget *cover, const QString &caption);
    ~TBusyOverlay() override;

    QString Caption() const { return m_caption; }
    void setCaption(const QString &caption);
    // What is shown: the caption, with the seconds elapsed from the first on.
    QString Text() const;
    // The wheel's position and how many frames were drawn: what shows it moves.
    int Phase() const { return m_phase; }
    int FramesPainted() const { return m_frames; }

    // The caption of a kind: 1 generating, 6 searching, anything else a generic text.
    static QString CaptionOf(int kind);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Tick();

    QVariantAnimation *m_animation;
    QTimer *m_clock;
    QElapsedTimer m_shown;
    QString m_caption;
    int m_seconds = 0;
    int m_phase = 0;
    int m_frames = 0;
};

// Shows the busy overlay of `kind` over `mainForm` (the application's main form when
// null). There is at most one: activating while one is shown only changes its
// caption, and one DeactiveShowAvi removes it however often it was activated.
// Deactivating with none shown does nothing.
HOSTLIB_EXPORT void ActiveShowAvi(TForm *mainForm, int kind);
HOSTLIB_EXPORT void DeactiveShowAvi();
// The busy overlay for a scope: shown from construction until the guard ends or is
// deactivated, so every way out, an exception too, switches it off.
class TShowAviGuard
{
public:
    TShowAviGuard(TForm *mainForm, int kind) { ActiveShowAvi(mainForm, kind); }
    ~TShowAviGuard() { Deactivate(); }
    TShowAviGuard(const TShowAviGuard &) = delete;
    TShowAviGuard &operator=(const TShowAviGuard &) = delete;

    // Off before the scope ends, for what the user is to see next without it; later
    // overlays are no longer this guard's to remove.
    void Deactivate()
    {
        if (m_active)
            DeactiveShowAvi();
        m_active = false;
    }

private:
    bool m_active = true;
};

// The overlay shown, null when none.
HOSTLIB_EXPORT TBusyOverlay *ShowAviOverlay();
