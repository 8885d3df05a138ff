/*
 * Builds the column layouts of the data packets, a fresh list on each call. The order matters as
 * much as the names, because a packet's rows hold bare values that are matched to fields by
 * position. Two layouts are derived from others, so a change to Requisitions or RequisitionItems
 * also reaches RunRequisitions or RunItems.
 */
#include "services/appserver/PacketFields.h"

namespace PacketFields {

QList<TPacketField> ScheduleCandidates()
{
    // The last number is the size in characters; date-times and integers have none and carry 0.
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
    // A column added here moves QTITENS one place further in RunRequisitions.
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

QList<TPacketField> Runs()
{
    // A row needs all seventeen values in this order. One that is absent must still be written as
    // a null, or the later values would slip under the wrong names.
    return {
        {QStringLiteral("IDGERACAO"), TPacketFieldType::Integer, 0},
        {QStringLiteral("DTGERACAO"), TPacketFieldType::DateTime, 0},
        {QStringLiteral("CLIENTE"), TPacketFieldType::String, 100},
        {QStringLiteral("USUARIO"), TPacketFieldType::String, 30},
        {QStringLiteral("RESULTADO"), TPacketFieldType::String, 20},
        {QStringLiteral("QTREQUIPROD"), TPacketFieldType::Integer, 0},
        {QStringLiteral("TODASCIA"), TPacketFieldType::FixedChar, 1},
        {QStringLiteral("LISTACIA"), TPacketFieldType::String, 2000},
        {QStringLiteral("QTCIA"), TPacketFieldType::Integer, 0},
        {QStringLiteral("TODASPROG"), TPacketFieldType::FixedChar, 1},
        {QStringLiteral("LISTAPROG"), TPacketFieldType::String, 2000},
        {QStringLiteral("QTPROG"), TPacketFieldType::Integer, 0},
        {QStringLiteral("DTINICIAL"), TPacketFieldType::DateTime, 0},
        {QStringLiteral("DTFINAL"), TPacketFieldType::DateTime, 0},
        {QStringLiteral("DTESTORNO"), TPacketFieldType::DateTime, 0},
        {QStringLiteral("CLIENTEESTORNO"), TPacketFieldType::String, 100},
        {QStringLiteral("USUARIOESTORNO"), TPacketFieldType::String, 30},
    };
}

QList<TPacketField> RunRequisitions()
{
    // Appended last, so the nine columns before it keep their indexes from Requisitions and
    // QTITENS gets index 9.
    return Requisitions() << TPacketField{QStringLiteral("QTITENS"), TPacketFieldType::Integer, 0};
}

QList<TPacketField> RequisitionItems()
{
    return {
        {QStringLiteral("CDPRODUTO"), TPacketFieldType::String, 10},
        {QStringLiteral("NMPRODUTO"), TPacketFieldType::String, 50},
        {QStringLiteral("QTPRODUTO"), TPacketFieldType::Integer, 0},
    };
}

QList<TPacketField> RunItems()
{
    // Put in front, so each item column moves up by one: CDPRODUTO is at 1 and QTPRODUTO at 3. The
    // size of 10 repeats the one in Requisitions and has to follow it.
    return QList<TPacketField>{{QStringLiteral("NRREQUIPROD"), TPacketFieldType::String, 10}} + RequisitionItems();
}

QList<TPacketField> Session()
{
    // DTEXPIRA travels without a zone, like the other date-times of a packet.
    return {
        {QStringLiteral("TOKEN"), TPacketFieldType::String, 64},
        {QStringLiteral("DTEXPIRA"), TPacketFieldType::DateTime, 0},
        {QStringLiteral("NOME"), TPacketFieldType::String, 60},
    };
}

} // namespace PacketFields
