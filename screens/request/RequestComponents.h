#pragma once

// The request screen's own non-visual components as declared: the message table, the
// airline query with its SQL and fields, and the schedule candidates' fields; the branch
// query is both screens' (screens/common/DeclaredComponents.h).

#include "platform/DataSet.h"

#include <array>

namespace Cli_qrv31500::Declared {

inline constexpr std::array msgPadrao = {
    "Fili_Deve|Filial deve ser informada.",
    "Fili_N_Cad|Filial não cadastrada.",
    "CIA|Companhia",
    "CIA_Empty|Não há companhia cadastrada para a filial informada.",
    "DataIni_Deve|Data inicial deve ser informada.",
    "DataFin_Deve|Data final deve ser informada.",
    "DataIn>DataFin|Data final deve ser maior ou igual à data inicial.",
    "Cia_Deve|Companhia deve ser informada.",
    "ProgServ_Deve|Programação deve ser informada.",
    "ProgServ|Programação de Serviços",
    "ProgServ_Empty|Não há programação de serviços com mapa de produção gerado para a(s) companhia(s) informada(s) no período.",
    "Prog_Serv_Deve|Programação de serviços deve ser informada.",
    "ProgrSemMapa|Não há programação de serviços com mapa de produção gerado para a(s) companhia(s) informada(s) no período.",
};

inline constexpr std::array qryCIASQL = {
    "SELECT CP.CDCIA, CP.SGCIA, CP.NMCIA ",
    "FROM CIAFILI CF,COMPANHIA CP",
    "WHERE",
    "  (CF.CDCIA = CP.CDCIA) AND",
    "  (CF.CDFILIAL = :P_CDFILIAL)",
    "ORDER BY SGCIA",
};

// The columns the airline query's SQL gives; its fields are declared from them.
inline QList<TPacketField> qryCIAColumns()
{
    return {{QStringLiteral("CDCIA"), TPacketFieldType::String, 4},
            {QStringLiteral("SGCIA"), TPacketFieldType::String, 5},
            {QStringLiteral("NMCIA"), TPacketFieldType::String, 50}};
}

inline constexpr TFieldDeclaration qryCIAFields[] = {
    {"CDCIA", "Código", 0, "", false},
    {"SGCIA", "Sigla"},
    {"NMCIA", "Nome"},
};

// What the schedule pick shows of the schedule candidates packet; CHAVE, the key of
// the pick, is loaded but not shown.
inline constexpr TFieldDeclaration cdsPesqProgServFields[] = {
    {"IDMARCADO"},
    {"SGCIA", "Cia"},
    {"NRPROGSERV", "Número"},
    {"DTDECOLINI", "Data Inicial"},
    {"DTDECOLFIN", "Data Final"},
};

} // namespace Cli_qrv31500::Declared
