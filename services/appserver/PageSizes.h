#pragma once

// The most rows a page of each list method holds: the server's limit and the client's
// "a shorter page is the last", from one place.
namespace PageSize {

inline constexpr int Runs = 100;            // GetGeracoes
inline constexpr int RunRequisitions = 500; // GetRequisicoesGeracao
inline constexpr int RequisitionItems = 500; // GetItensRequisicao
inline constexpr int RunItems = 5000;       // GetItensGeracao

} // namespace PageSize
