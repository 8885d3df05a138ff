#include "services/appserver/PacketFields.h"

namespace PacketFields {

QList<TPacketField> ScheduleCandidates()
{
    return {
        {QStringLiteral("IDMARCADO"), TPacketFieldType::FixedChar, 1},
        {QStringLiteral("CHAVE"), TPacketFieldType::String, 15},
        {QStringLiteral("SGCIA"), TPacketFieldType::String, 5},
        {QStringLiteral("NRPROGSERV"), TPacketFieldType::String, 10},
        {QStringLiteral("DTDECOLINI"), TPacketFieldType::DateTime, 0},
        {QStringLiteral("DTDECOLFIN"), TPacketFieldType::DateTime, 0},
    };
}

QList<TPacketField> Requisitions()
{
    return {
        {QStringLiteral("CDCIA"), TPacketFieldType::String, 4},
        {QStringLiteral("SGCIA"), TPacketFieldType::String, 5},
        {QStringLiteral("NRREQUIPROD"), TPacketFieldType::String, 10},
        {QStringLiteral("CDSETOR"), TPacketFieldType::String, 4},
        {QStringLiteral("NMSETOR"), TPacketFieldType::String, 30},
        {QStringLiteral("DTPRODUCAO"), TPacketFieldType::DateTime, 0},
        {QStringLiteral("DTREQUIPRD"), TPacketFieldType::DateTime, 0},
        {QStringLiteral("NRTURNO"), TPacketFieldType::String, 2},
        {QStringLiteral("DSTURNO"), TPacketFieldType::String, 20},
    };
}

} // namespace PacketFields
