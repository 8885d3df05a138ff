#pragma once

#include <QString>
#include <QStringView>

#include <systemd/sd-daemon.h>

// `text` fit for one log line: a line break, another control character or a backslash
// in what a caller sent (a method name, an error's details) cannot start a line of its
// own, pass for an escape or turn what follows around. \n, \r, \t and \\ are written
// so, other C0 and C1 controls and DEL as \xNN; the Unicode line and paragraph
// separators, format characters (the bidirectional controls among them) and lone
// surrogates as \uNNNN, format characters beyond the basic plane as \UNNNNNNNN.
QString LogSafe(QStringView text);

// One line on standard error, after the local time: `line` escaped by LogSafe. Under
// systemd's journal it starts with `priority`. The line is queued for a thread of its
// own to write, so that a caller never waits for standard error: while the queue is full
// (standard error not taken) lines are dropped, counted in the metrics, and a line says
// how many once there is room again.
void Log(const QString &line, const char *priority = SD_INFO);

// Qt's own messages (its drivers' and plugins' warnings) from now on as log lines of
// their priority, each message on one line.
void LogQtMessages();

// Waits until the lines logged so far are written, at most `timeoutMs`: false when
// standard error did not take them in that time.
bool FlushLog(int timeoutMs);
