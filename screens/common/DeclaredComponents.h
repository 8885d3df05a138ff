#pragma once

// The non-visual components both screens declare alike: the branch query with its SQL and
// fields, read through the host's shared data module, and how a declared query is set up.

#include "platform/DataSet.h"

#include <array>
#include <span>

class TADOIBQuery;

namespace Declared {

inline constexpr std::array qryFilialSQL = {
    "SELECT CDFILIAL,NMFILIAL FROM FILIAL",
    "WHERE",
    "(:P_TCDFILIAL = 'T') OR (:P_CDFILIAL = CDFILIAL)",
    "ORDER BY CDFILIAL",
};

// The lookup queries read through the host's shared data module.
inline constexpr const char *ADOConnection = "dtmDBGeral.adcGeral";
inline constexpr const char *DataBase = "dtmDBGeral.dtbGeral";
inline constexpr const char *Transaction = "dtmDBGeral.ibtGeral";

// The columns the branch query's SQL gives; its fields are declared from them.
inline QList<TPacketField> qryFilialColumns()
{
    return {{QStringLiteral("CDFILIAL"), TPacketFieldType::String, 4}, {QStringLiteral("NMFILIAL"), TPacketFieldType::String, 30}};
}

inline constexpr TFieldDeclaration qryFilialFields[] = {
    {"CDFILIAL", "Código", 6, ">aaaa;0; "},
    {"NMFILIAL", "Nome"},
};

template<std::size_t N>
QStringList Lines(const std::array<const char *, N> &lines)
{
    QStringList out;
    for (const char *line : lines)
        out << QString::fromUtf8(line);
    return out;
}

// A lookup query as declared: its SQL, the data module's names, read-only on a client
// cursor, every record, and its fields from the SQL's columns.
void DeclareQuery(TADOIBQuery &query, const QStringList &sql, const QList<TPacketField> &columns,
                  std::span<const TFieldDeclaration> fields, QObject *owner);

} // namespace Declared
