#pragma once

#include "server/ServerSettings.h"

#include <QString>

// Loopback is 127.0.0.0/8 and ::1: traffic that never leaves the machine. Beyond it the
// settings are served only with TLS and required login, or with insecure on: why they
// may not be served on their address (empty when they may), and the warning to print on
// every start when insecure is what lets them (empty when it is not).
QString ListenRefusal(const TServerSettings &settings);
QString ListenWarning(const TServerSettings &settings);
