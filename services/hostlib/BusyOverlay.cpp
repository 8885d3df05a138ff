/*
 * Keeps one busy panel over the main window and animates it from its own timers. ActiveShowAvi
 * creates the overlay as a child of the window it covers, or just changes the caption of the one
 * already up, and DeactiveShowAvi deletes it. The animation moves the phase and the clock moves
 * the seconds; both ask for a repaint, and paintEvent draws from those two values and the caption.
 * A caption change leaves the elapsed time running.
 */
#include "services/hostlib/BusyOverlay.h"

#include "platform/Application.h"
#include "platform/Form.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>

namespace {

constexpr int Spokes = 12;

// Turns null by itself when the overlay is deleted, also when the covered window goes and takes
// its child along, so the next activation starts afresh.
QPointer<TBusyOverlay> current;

} // namespace

TBusyOverlay::TBusyOverlay(QWidget *cover, const QString &caption)
    : QWidget(cover)
    , m_animation(new QVariantAnimation(this))
    , m_clock(new QTimer(this))
{
    m_shown.start();
    // Looked at several times a second, so each second shows close to when it is reached.
    m_clock->setInterval(200);
    connect(m_clock, &QTimer::timeout, this, &TBusyOverlay::Tick);
    m_clock->start();
    setObjectName(QStringLiteral("ShowAvi"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setCaption(caption);
    setGeometry(cover->rect());
    // The overlay is no part of the cover's layout, so it watches the cover's events to follow its
    // size and stay on top.
    cover->installEventFilter(this);

    m_animation->setStartValue(0);
    m_animation->setEndValue(Spokes);
    m_animation->setDuration(1000);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // The end value 12 is the same position as 0, so the remainder closes the circle without a
        // thirteenth step.
        const int phase = value.toInt() % Spokes;
        if (phase != m_phase) {
            m_phase = phase;
            update();
        }
    });
    m_animation->start();
    raise();
    show();
}

TBusyOverlay::~TBusyOverlay() = default;

void TBusyOverlay::setCaption(const QString &caption)
{
    m_caption = caption;
    setAccessibleName(Text());
    update();
}

QString TBusyOverlay::Text() const
{
    return m_seconds < 1 ? m_caption : TBusyOverlay::tr("%1 — %2 s decorridos").arg(m_caption).arg(m_seconds);
}

void TBusyOverlay::Tick()
{
    // Computed from the start time, not by counting ticks, so late ticks lose nothing: 2400 ms
    // gives 2 even when no tick came at 1.
    const int seconds = int(m_shown.elapsed() / 1000);
    if (seconds == m_seconds)
        return;
    m_seconds = seconds;
    setAccessibleName(Text());
    update();
}

QString TBusyOverlay::CaptionOf(int kind)
{
    switch (kind) {
    case 1: return TBusyOverlay::tr("Gerando requisições…");
    case 6: return TBusyOverlay::tr("Pesquisando…");
    default: return TBusyOverlay::tr("Processando…");
    }
}

bool TBusyOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    else if (watched == parentWidget() && event->type() == QEvent::ChildAdded)
        raise();
    return QWidget::eventFilter(watched, event);
}

void TBusyOverlay::paintEvent(QPaintEvent *)
{
    ++m_frames;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A translucent black over the whole cover dims the window but leaves it visible.
    p.fillRect(rect(), QColor(0, 0, 0, 90));

    const QFontMetrics fm = fontMetrics();
    const int wheel = 48;
    const QString text = Text();
    // The panel grows with the text but is at least 260 wide: a text of 300 gives 340, one of 100
    // gives 260.
    const QRect box(0, 0, qMax(260, fm.horizontalAdvance(text) + 40), wheel + fm.height() + 44);
    const QRect panel = box.translated(rect().center() - box.center());
    p.setPen(palette().color(QPalette::Mid));
    p.setBrush(palette().color(QPalette::Window));
    p.drawRoundedRect(panel, 8, 8);

    const QPointF centre(panel.center().x(), panel.top() + 16 + wheel / 2.0);
    for (int i = 0; i < Spokes; ++i) {
        // The spoke at the phase is the darkest; the ones behind it fade out.
        const int age = (m_phase - i + Spokes) % Spokes;
        QColor c = palette().color(QPalette::Highlight);
        // With phase 2, spoke 2 has age 0 and alpha 255, spoke 1 has age 1, and spoke 3 has age 11
        // and alpha 72.
        c.setAlpha(255 - age * 200 / Spokes);
        p.save();
        p.translate(centre);
        p.rotate(i * 360.0 / Spokes);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(wheel / 4.0, -3, wheel / 4.0, 6), 3, 3);
        p.restore();
    }
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(panel.left(), panel.top() + 24 + wheel, panel.width(), fm.height() + 8), Qt::AlignCenter, text);
}

void ActiveShowAvi(TForm *mainForm, int kind)
{
    if (current) {
        current->setCaption(TBusyOverlay::CaptionOf(kind));
        return;
    }
    QWidget *cover = mainForm ? mainForm : (Application ? Application->MainForm() : nullptr);
    if (!cover)
        return;
    current = new TBusyOverlay(cover, TBusyOverlay::CaptionOf(kind));
    // Drawn now, not only when the caller next returns to the event loop.
    current->repaint();
}

void DeactiveShowAvi()
{
    // Deleting null is harmless, and deleting the overlay clears the shared pointer.
    delete current.data();
}

TBusyOverlay *ShowAviOverlay()
{
    return current;
}
