#pragma once

#include "services/appserver/DataPacket.h"

// The fields of the two methods' packets, declared once: the server sends them, and the
// screens declare their datasets' fields from them (adding only how they show them).
namespace PacketFields {

// GetPesqProgServ: the schedule candidates.
QList<TPacketField> ScheduleCandidates();
// GeraRequiProd: a row per requisition generated.
QList<TPacketField> Requisitions();

} // namespace PacketFields
