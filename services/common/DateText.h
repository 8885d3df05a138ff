#pragma once

#include <QDate>
#include <QDateTime>
#include <QLatin1StringView>
#include <QStringView>

#include <optional>

// The date texts host and server read. Date-times are wall-clock values held as
// Qt::UTC, as the packets hold them: local time would look up the zone rules for each.

// "yyyy-MM-dd", or that, the separator and "HH:mm", ":ss" and a fraction optional: the
// packets write 'T', the databases a blank. Zone-less; no day or time that does not
// exist. From the bytes themselves (no escapes in them) or from a decoded text.
std::optional<QDateTime> ReadIsoDateTime(QLatin1StringView text, char16_t separator = u'T');
std::optional<QDateTime> ReadIsoDateTime(QStringView text, char16_t separator = u'T');

// A call's date argument: an ISO 8601 date or date-time as Qt reads it (offsets,
// fractions of any field, 24:00 as the next day), of which only the date counts.
std::optional<QDate> ReadIsoDate(QStringView text);

// "dd/mm/yyyy", as the date edits show it; blanks around it are ignored.
std::optional<QDate> ReadEditDate(QStringView text);
