#pragma once

#include "services/hostlib/HostConfig.h"

#include <QString>
#include <QStringList>

// The host's settings: QSettings, overridden by environment variables, overridden by
// the command line.
struct THostOptions
{
    THostConfig config;
    QString openModule; // --open: a module whose screen opens at start
    bool versionRequested = false; // --version
};

// Parses the command line (argv[0] first); it needs no application object. Returns
// false with a message for bad input; `--help` (helpRequested) and `--version` are the
// caller's to answer. Qt's own options (-platform, -style...) are accepted and left to
// QApplication.
bool ParseHostOptions(const QStringList &arguments, THostOptions &options, QString &error, bool &helpRequested);
QString HostHelpText();

// Default locations, relative to the host program (build tree and installation alike).
QString DefaultModulesDir();
QString DefaultHelpDir();
QString DefaultTranslationsDir();
QString DefaultDatabaseUrl();
