#pragma once

#include <QString>

class TADOIBQuery;
class TBtnPesquisa;
class TDataSource;
class TEdit;
class TMaskEdit;
class TScreenFrame;

// A screen's branch edit and its lookup, as both screens have them: the code edit, the
// name beside it and the lookup button over the screen's qryFilial (declared here) and
// dtsFilial. The screens keep their declared handlers (Vd_Filial, the lookup's before and
// after), which call this.
class TBranchLookup
{
public:
    TBranchLookup(TScreenFrame &screen, TADOIBQuery &query, TDataSource &source, TMaskEdit &code, TEdit &name,
                  TBtnPesquisa &button);

    // Vd_Filial: an empty code when `required`, or one the table does not hold, fails
    // through the screen's Falha (Fili_Deve, Fili_N_Cad); otherwise the code is made
    // four characters and its name shown.
    void Validate(bool required);
    // Before the lookup: every branch.
    void BeforePesq();
    // After it: the picked branch's code and name, when there was one to pick.
    void AfterPesq();

private:
    void Open(const QString &all, const QString &code);

    TScreenFrame &m_screen;
    TADOIBQuery &m_query;
    TMaskEdit &m_code;
    TEdit &m_name;
};
