#pragma once

#include "services/common/DatabaseUrl.h"

#include <QSqlDatabase>

// Creates or upgrades the schema to the newest version, in one transaction per step,
// safe when several servers start at once. upToVersion stops at an older version (the
// upgrade tests start from one). Throws TDatabaseError.
void Migrate(QSqlDatabase &db, TDialect dialect, int upToVersion = 0);
