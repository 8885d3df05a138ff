#pragma once

#include "db/Database.h"
#include "services/appserver/DataPacket.h"

#include <optional>

// The Health method: one row saying whether the database answers and its schema
// version, the workers busy and idle, the generations waiting, the connections open and
// the seconds since the server started.
int SchemaVersion(QSqlDatabase db, TStatementCache &statements);
// `schemaVersion` empty: the database did not answer.
TDataPacket HealthPacket(std::optional<int> schemaVersion);
