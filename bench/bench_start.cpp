// Times programs from their start until their windows are on the screen as a person sees
// them: the X screen is read back until it shows the program's final picture. Runs under
// Xvfb on the xcb platform (bench/start sets that up). Beside the time, the processor time
// the program had used by then (all its threads), which a loaded machine moves less.
//
// Each program is first started once and left until its screen stops changing: that
// picture is its reference. Then the programs start in turns; a run ends when the screen
// matches the reference (a blinking text cursor is allowed for).

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

QImage Grab(const QRect &area)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

qsizetype Differences(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    qsizetype count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            count += p[x] != q[x];
    }
    return count;
}

// The smallest rectangle holding every pixel that differs.
QRect Changed(const QImage &a, const QImage &b)
{
    QRect box;
    for (int y = 0; y < a.height(); ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (p[x] != q[x])
                box |= QRect(x, y, 1, 1);
    }
    return box;
}

struct TProgram
{
    QString name;
    QString program;
    QStringList arguments;
    QRect area;
    QImage reference;
    QList<double> times;
    QList<double> cpu;
};

void Stop(QProcess &process, const QRect &area, const QImage &empty)
{
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
    // The next run starts from the empty screen.
    for (int i = 0; i < 500 && Differences(Grab(area), empty.copy(area)) != 0; ++i)
        QThread::msleep(10);
}

// Nanoseconds on a processor of all the process's threads, from the scheduler's account.
double CpuMs(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    double ns = 0;
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + u'/' + task + QStringLiteral("/schedstat"));
        if (file.open(QIODevice::ReadOnly))
            ns += file.readAll().split(' ').value(0).toDouble();
    }
    return ns / 1e6;
}

double Median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // The help needs no display: the screen is read only when programs are timed.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times each program (NAME=COMMAND, arguments split as a shell would) from its start until the screen "
        "shows its final picture. Each program is given as ratios to every program before it: the anchors come "
        "first."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs of each program (default 15)."), QStringLiteral("N"),
                      QStringLiteral("15")});
    parser.addPositionalArgument(QStringLiteral("programs"), QStringLiteral("NAME=COMMAND ..."));
    parser.process(app);
    const int runs = qMax(1, parser.value(QStringLiteral("runs")).toInt());
    QTextStream out(stdout);

    QList<TProgram> programs;
    for (const QString &argument : parser.positionalArguments()) {
        const qsizetype equals = argument.indexOf(u'=');
        QStringList command = QProcess::splitCommand(argument.mid(equals + 1));
        if (equals <= 0 || command.isEmpty())
            parser.showHelp(2);
        TProgram &p = programs.emplaceBack();
        p.name = argument.left(equals);
        p.program = command.takeFirst();
        p.arguments = command;
    }
    if (programs.isEmpty())
        parser.showHelp(2);

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QImage empty = Grab(screen);
    for (TProgram &p : programs) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(p.program, p.arguments);
        if (!process.waitForStarted()) {
            std::fprintf(stderr, "bench_start: cannot start %s\n", qPrintable(p.program));
            return 1;
        }
        // Settled: no change for a second (at most 20 s).
        QImage last = Grab(screen);
        QElapsedTimer still;
        still.start();
        for (QElapsedTimer total; still.elapsed() < 1000;) {
            if (!total.isValid())
                total.start();
            if (total.elapsed() > 20000)
                break;
            QThread::msleep(50);
            const QImage now = Grab(screen);
            if (Differences(now, last) > 0) {
                last = now;
                still.restart();
            }
        }
        p.area = Changed(empty, last);
        if (p.area.isEmpty()) {
            std::fprintf(stderr, "bench_start: %s showed nothing\n", qPrintable(p.name));
            return 1;
        }
        p.reference = last.copy(p.area);
        Stop(process, screen, empty);
    }

    for (int run = 0; run < runs; ++run) {
        for (TProgram &p : programs) {
            // A caret of a line edit or two, whichever way it blinks.
            const qsizetype allowed = 2 * 20;
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QElapsedTimer clock;
            clock.start();
            process.start(p.program, p.arguments);
            double ms = -1;
            while (clock.elapsed() < 20000) {
                if (Differences(Grab(p.area), p.reference) <= allowed) {
                    ms = clock.nsecsElapsed() / 1e6;
                    p.cpu << CpuMs(process.processId());
                    break;
                }
            }
            if (ms < 0) {
                std::fprintf(stderr, "bench_start: %s did not reach its picture in 20 s\n", qPrintable(p.name));
                return 1;
            }
            p.times << ms;
            Stop(process, screen, empty);
        }
    }

    for (qsizetype i = 0; i < programs.size(); ++i) {
        const TProgram &p = programs.at(i);
        out << QStringLiteral("%1: median %2 ms (min %3, max %4, %5 runs), processor %6 ms")
                   .arg(p.name, -10)
                   .arg(Median(p.times), 0, 'f', 1)
                   .arg(*std::min_element(p.times.begin(), p.times.end()), 0, 'f', 1)
                   .arg(*std::max_element(p.times.begin(), p.times.end()), 0, 'f', 1)
                   .arg(p.times.size())
                   .arg(Median(p.cpu), 0, 'f', 1);
        for (qsizetype a = 0; a < i; ++a) {
            const TProgram &anchor = programs.at(a);
            out << QStringLiteral("; / %1 = %2 (processor %3)")
                       .arg(anchor.name)
                       .arg(Median(p.times) / Median(anchor.times), 0, 'f', 2)
                       .arg(Median(p.cpu) / Median(anchor.cpu), 0, 'f', 2);
        }
        out << Qt::endl;
    }
    return 0;
}
