#pragma once

#include "db/Database.h"

#include <QDate>

struct TDemoSummary
{
    int branches = 0;
    int airlines = 0;
    int schedules = 0;
    qint64 mapLines = 0;
    bool alreadyFilled = false;
};

// Fills an empty schema with a realistic data set: branches, airlines and who serves
// where, sectors, shifts, products, weekly schedules over several weeks from `firstWeek`
// and their production maps. `scale` multiplies the schedules (and so the map lines);
// about 8,000 lines per unit. A database that already has branches is left alone.
TDemoSummary FillDemo(QSqlDatabase &db, TDialect dialect, int scale, const QDate &firstWeek);
