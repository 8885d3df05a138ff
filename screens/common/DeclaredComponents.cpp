/*
 * Sets up a lookup query in one call: SQL, connection names and read-only cursor settings first,
 * then the fields on its inner dataset.
 */
#include "screens/common/DeclaredComponents.h"

#include "services/hostlib/ADOIBQuery.h"

namespace Declared {

void DeclareQuery(TADOIBQuery &query, const QStringList &sql, const QList<TPacketField> &columns,
                  std::span<const TFieldDeclaration> fields, QObject *owner)
{
    query.setSQL(sql);
    query.setADOConnection(QString::fromLatin1(ADOConnection));
    query.setDataBase(QString::fromLatin1(DataBase));
    query.setTransaction(QString::fromLatin1(Transaction));
    query.setADOLockType(ltReadOnly);
    query.setADOCursorLocation(clUseClient);
    query.setADOCursorType(ctKeyset);
    // Zero is ADO's value for no limit, so a long list is not cut short.
    query.setADOMaxRecords(0);
    DeclareFields(*query.Query(), columns, fields, owner, query.objectName());
}

} // namespace Declared
