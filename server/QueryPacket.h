#pragma once

#include "services/appserver/DataPacket.h"

#include <QSqlQuery>

#include <libpq-fe.h>

// A date-time as the databases give it back (ISO text, "yyyy-MM-dd" or "yyyy-MM-dd
// HH:mm:ss"); a text that is none raises an internal error.
QDateTime DateTimeFromDatabase(const QVariant &value);

// The packet of the query's remaining rows, each field from the column of its name; a
// NULL stays null.
TDataPacket PacketOf(QSqlQuery &q, const QList<TPacketField> &fields);

// The same packet of a PostgreSQL result, in its JSON form (TDataPacket::ToJsonBytes),
// written straight from the result's text.
QByteArray PacketJsonOf(const PGresult *result, const QList<TPacketField> &fields);
