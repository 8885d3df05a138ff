#pragma once

#include <QString>
#include <QStringView>

#include <systemd/sd-daemon.h>

// `text` fit for one log line: a line break, another control character or a backslash
// in what a caller sent (a method name, an error's details) cannot start a line of its
// own nor pass for an escape. \n, \r, \t and \\ are written so, other C0 and C1 controls
// and DEL as \xNN, the Unicode line and paragraph separators as \uNNNN.
QString LogSafe(QStringView text);

// One line on standard error, after the local time: `line` escaped by LogSafe. Under
// systemd's journal it starts with `priority`.
void Log(const QString &line, const char *priority = SD_INFO);
