#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The selection list text: what the multi-pick list leaves for the picked rows' keys and
// what the server takes. Each key in single quotes with embedded quotes doubled, keys
// separated by commas, nothing else: 'AB01','C''D'. The empty text is the empty list.
namespace ListText {

QString Format(const QStringList &keys);

// Strict: anything but the form above gives no list and says where it went wrong.
std::optional<QStringList> Parse(const QString &text, QString *error);

} // namespace ListText
