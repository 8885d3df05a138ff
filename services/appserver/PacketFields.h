#pragma once

#include "services/appserver/DataPacket.h"

// The fields of the two methods' packets, declared once: the server sends them, and the
// screens declare their datasets' fields from them (adding only how they show them).
namespace PacketFields {

// GetPesqProgServ: the schedule candidates.
QList<TPacketField> ScheduleCandidates();
// GeraRequiProd: a row per requisition generated.
QList<TPacketField> Requisitions();

// GetGeracoes: a row per generation run of a branch, with what it was asked (the
// airline and schedule flags and lists as they were kept, their numbers of keys, the
// period) and, when it was undone, when and by whom.
QList<TPacketField> Runs();
// GetRequisicoesGeracao: a run's requisitions, as GeraRequiProd answered them, with
// their number of items.
QList<TPacketField> RunRequisitions();
// GetItensRequisicao: a requisition's items.
QList<TPacketField> RequisitionItems();
// GetItensGeracao: a run's items, each with its requisition, for printing and export.
QList<TPacketField> RunItems();
// Login and RenovaLogin: the login token, when it expires, the user's name.
QList<TPacketField> Session();

} // namespace PacketFields
