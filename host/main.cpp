#include "host/Host.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {
bool AsksForHelp(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "-help"))
            return true;
    return false;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName(QStringLiteral("Comissaria"));
    QCoreApplication::setApplicationName(QStringLiteral("hostapp"));

    // --help needs no display.
    std::unique_ptr<QCoreApplication> app;
    if (AsksForHelp(argc, argv))
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);

    THostOptions options;
    QString error;
    bool help = false;
    if (!ParseHostOptions(QCoreApplication::arguments(), options, error, help)) {
        std::fprintf(stderr, "hostapp: %s\n\n%s", qPrintable(error), qPrintable(HostHelpText()));
        return 2;
    }
    if (help) {
        std::fputs(qPrintable(HostHelpText()), stdout);
        return 0;
    }

    THost host(options);
    host.Start();
    return app->exec();
}
