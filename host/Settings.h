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
};

// Parses the command line (argv[0] first). Returns false with a message for bad
// input; `--help` and `--version` are handled by the caller through `helpText`.
bool ParseHostOptions(const QStringList &arguments, THostOptions &options, QString &error, bool &helpRequested);
QString HostHelpText();

// Default locations, relative to the host program (build tree and installation alike).
QString DefaultModulesDir();
QString DefaultHelpDir();
QString DefaultTranslationsDir();
QString DefaultDatabaseUrl();
