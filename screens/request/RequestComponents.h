#pragma once

// The request screen's non-visual components as declared: the message table, the two
// lookup queries with their SQL and fields, and the schedule candidates' fields.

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

inline constexpr std::array qryFilialSQL = {
    "SELECT CDFILIAL,NMFILIAL FROM FILIAL",
    "WHERE",
    "(:P_TCDFILIAL = 'T') OR (:P_CDFILIAL = CDFILIAL)",
    "ORDER BY CDFILIAL",
};

inline constexpr std::array qryCIASQL = {
    "SELECT CP.CDCIA, CP.SGCIA, CP.NMCIA ",
    "FROM CIAFILI CF,COMPANHIA CP",
    "WHERE",
    "  (CF.CDCIA = CP.CDCIA) AND",
    "  (CF.CDFILIAL = :P_CDFILIAL)",
    "ORDER BY SGCIA",
};

// Both queries read through the host's shared data module.
inline constexpr const char *ADOConnection = "dtmDBGeral.adcGeral";
inline constexpr const char *DataBase = "dtmDBGeral.dtbGeral";
inline constexpr const char *Transaction = "dtmDBGeral.ibtGeral";

enum class Kind { String, FixedChar, DateTime };

struct Field
{
    const char *component;
    const char *fieldName;
    Kind kind;
    int size;
    const char *displayLabel; // "" for none
    int displayWidth;         // 0 for the default
    const char *editMask;     // "" for none
    bool visible;
};

inline constexpr std::array qryFilialFields = {
    Field{"qryFilialCDFILIAL", "CDFILIAL", Kind::String, 4, "Código", 6, ">aaaa;0; ", true},
    Field{"qryFilialNMFILIAL", "NMFILIAL", Kind::String, 30, "Nome", 0, "", true},
};

inline constexpr std::array qryCIAFields = {
    Field{"qryCIACDCIA", "CDCIA", Kind::String, 4, "Código", 0, "", false},
    Field{"qryCIASGCIA", "SGCIA", Kind::String, 5, "Sigla", 0, "", true},
    Field{"qryCIANMCIA", "NMCIA", Kind::String, 50, "Nome", 0, "", true},
};

inline constexpr std::array cdsPesqProgServFields = {
    Field{"cdsPesqProgServIDMARCADO", "IDMARCADO", Kind::FixedChar, 1, "", 0, "", true},
    Field{"cdsPesqProgServCHAVE", "CHAVE", Kind::String, 15, "", 0, "", false},
    Field{"cdsPesqProgServSGCIA", "SGCIA", Kind::String, 5, "Cia", 0, "", true},
    Field{"cdsPesqProgServNRPROGSERV", "NRPROGSERV", Kind::String, 10, "Número", 0, "", true},
    Field{"cdsPesqProgServDTDECOLINI", "DTDECOLINI", Kind::DateTime, 0, "Data Inicial", 0, "", true},
    Field{"cdsPesqProgServDTDECOLFIN", "DTDECOLFIN", Kind::DateTime, 0, "Data Final", 0, "", true},
};

inline constexpr const char *ServerName = "QRV31500.rdmGerReqProd";

} // namespace Cli_qrv31500::Declared
