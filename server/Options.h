#pragma once

#include "server/RpcServer.h"

#include <QString>
#include <QStringList>

#include <optional>

// `appserver user VERB LOGIN ...`: a change to the users who may log in, or their list.
struct TUserCommand
{
    enum class TVerb { Add, Passwd, Disable, Enable, Branches, List };
    TVerb verb = TVerb::List;
    QString login, name;
    QStringList branches; // empty: every branch
};

// What appserver is to do, from its command line, else the environment, else the
// config file (INI, --config or APPSERVER_CONFIG), else the defaults.
struct TServerOptions
{
    enum class TAction { Serve, InitDemo, Migrate, Help, Version, User, CheckConfig };
    TAction action = TAction::Serve;
    QString configFile; // the settings file read; empty: none
    TServerSettings settings;
    // --metrics-listen: the metrics endpoint's address and port; no endpoint without it.
    std::optional<QHostAddress> metricsAddress;
    quint16 metricsPort = 0;
    bool metricsPublic = false; // an address beyond loopback for them, on purpose
    int scale = 1; // demo data size, with --init-demo
    TUserCommand user; // with TAction::User
};

// `arguments` as QCoreApplication::arguments() gives them (the program first). Nothing,
// with an English message, when any setting is bad: a usage error.
std::optional<TServerOptions> ParseServerOptions(const QStringList &arguments, QString *error);
// The --help text: every setting with its flag, environment variable and key.
QString ServerHelpText();
