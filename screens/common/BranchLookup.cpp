/*
 * Runs a branch code edit, its name edit and a lookup button over one query, whose two parameters
 * choose between a single branch and the whole table. A typed code goes through Validate, which
 * reopens the query for that code. The lookup opens it for all rows in BeforePesq, then AfterPesq
 * copies the current row into both edits.
 */
#include "screens/common/BranchLookup.h"

#include "platform/MaskEdit.h"
#include "screens/common/DeclaredComponents.h"
#include "screens/common/ScreenFrame.h"
#include "services/hostlib/ADOIBQuery.h"
#include "services/hostlib/BtnPesquisa.h"
#include "services/hostlib/Routines.h"

TBranchLookup::TBranchLookup(TScreenFrame &screen, TADOIBQuery &query, TDataSource &source, TMaskEdit &code, TEdit &name,
                             TBtnPesquisa &button)
    : m_screen(screen)
    , m_query(query)
    , m_code(code)
    , m_name(name)
{
    Declared::DeclareQuery(query, Declared::Lines(Declared::qryFilialSQL), Declared::qryFilialColumns(),
                           Declared::qryFilialFields, &screen);
    source.setDataSet(query.Query());
    button.setAssociate(&code);
    button.setDataSource(&source);
}

void TBranchLookup::Open(const QString &all, const QString &code)
{
    // Closed first, so that the reopened query runs with the new values: 'T' makes the WHERE true
    // for every row, while an empty P_TCDFILIAL leaves the match to P_CDFILIAL.
    m_query.Close();
    m_query.ParamByName(QStringLiteral("P_TCDFILIAL")).setAsString(all);
    m_query.ParamByName(QStringLiteral("P_CDFILIAL")).setAsString(code);
    m_query.Open();
}

void TBranchLookup::Validate(bool required)
{
    if (required && EmptyString(m_code.Text()))
        m_screen.Falha(&m_code, QStringLiteral("Fili_Deve"));
    // Adjusted before the query opens, since the SQL compares the edit's text with CDFILIAL by
    // plain equality.
    m_code.setText(Ajusta(m_code.Text(), 4));
    Open(QString(), m_code.Text());
    if (m_query.IsEmpty())
        m_screen.Falha(&m_code, QStringLiteral("Fili_N_Cad"));
    m_name.setText(m_query.Query()->FieldByName(QStringLiteral("NMFILIAL"))->AsString());
}

void TBranchLookup::BeforePesq()
{
    Open(QStringLiteral("T"), QString());
}

void TBranchLookup::AfterPesq()
{
    if (m_query.IsEmpty())
        return;
    m_code.setText(m_query.Query()->FieldByName(QStringLiteral("CDFILIAL"))->AsString());
    m_name.setText(m_query.Query()->FieldByName(QStringLiteral("NMFILIAL"))->AsString());
}
