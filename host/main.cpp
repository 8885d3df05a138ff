/*
 * Parses the command line, then runs the host. A mistake ends with code 2, help and version with 0
 * and a host that does not start with 1; otherwise the event loop's code is returned.
 */
#include "host/Host.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    // A QSettings made without arguments takes its location from these two names.
    QCoreApplication::setOrganizationName(QStringLiteral("Comissaria"));
    QCoreApplication::setApplicationName(QStringLiteral("hostapp"));

    // Read before the GUI starts: a mistake, --help and --version need no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    THostOptions options;
    QString error;
    bool help = false;
    if (!ParseHostOptions(arguments, options, error, help)) {
        std::fprintf(stderr, "hostapp: %s\n\n%s", qPrintable(error), qPrintable(HostHelpText()));
        return 2;
    }
    if (help) {
        std::fputs(qPrintable(HostHelpText()), stdout);
        return 0;
    }
    if (options.versionRequested) {
        std::printf("hostapp %s\n", PROJECT_VERSION);
        return 0;
    }

    QApplication app(argc, argv);
    // Declared after app, so it is destroyed first, while the QApplication still exists.
    THost host(options);
    if (!host.Start())
        return 1;
    return app.exec();
}
