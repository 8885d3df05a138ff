#pragma once

#include "services/appserver/DataPacket.h"

// The fields of the two methods' packets: what the server sends and the screens bind.
namespace PacketFields {

// GetPesqProgServ: the schedule candidates.
QList<TPacketField> ScheduleCandidates();
// GeraRequiProd: a row per requisition generated.
QList<TPacketField> Requisitions();

} // namespace PacketFields
