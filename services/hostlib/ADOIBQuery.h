#pragma once

#include "services/hostlib/Export.h"

#include "platform/DataSet.h"

#include <QStringList>

class TADOIBQuery;

// The query's inner dataset: what data sources bind to. Opening it runs the query.
class HOSTLIB_EXPORT TADOIBDataSet : public TDataSet
{
    Q_OBJECT
public:
    explicit TADOIBDataSet(TADOIBQuery *query);
    ~TADOIBDataSet() override;

    // Text columns get the host library's string field.
    TField *NewField(const TPacketField &column, QObject *owner) const override;

protected:
    void InternalOpen() override;

private:
    TADOIBQuery *m_query;
};

class HOSTLIB_EXPORT TADOIBStringField : public TStringField
{
    Q_OBJECT
public:
    using TStringField::TStringField;
    ~TADOIBStringField() override;
};

enum TADOLockType { ltUnspecified, ltReadOnly, ltPessimistic, ltOptimistic, ltBatchOptimistic };
enum TADOCursorLocation { clUseServer, clUseClient };
enum TADOCursorType { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };

// A query over the host's shared connection. The SQL is held as lines; its named
// parameters (:NAME) are found in the text and bound as values when it runs, never
// spliced into it. The whole result is held client-side in the inner dataset Query().
class HOSTLIB_EXPORT TADOIBQuery : public QObject
{
    Q_OBJECT
public:
    explicit TADOIBQuery(QObject *owner = nullptr);
    ~TADOIBQuery() override;

    QStringList SQL() const { return m_sql; }
    void setSQL(const QStringList &lines);
    QString SQLText() const { return m_sql.join(QLatin1Char('\n')); }

    QList<TParam> &Params() { return m_params; }
    // Raises EComponentError naming the parameter when the SQL has none by that name.
    TParam &ParamByName(const QString &name);

    // "module.component" paths into the host's data module.
    QString ADOConnection() const { return m_connection; }
    void setADOConnection(const QString &path) { m_connection = path; }
    QString DataBase() const { return m_database; }
    void setDataBase(const QString &path) { m_database = path; }
    QString Transaction() const { return m_transaction; }
    void setTransaction(const QString &path) { m_transaction = path; }

    TADOLockType ADOLockType() const { return m_lockType; }
    void setADOLockType(TADOLockType type) { m_lockType = type; }
    TADOCursorLocation ADOCursorLocation() const { return m_cursorLocation; }
    void setADOCursorLocation(TADOCursorLocation location) { m_cursorLocation = location; }
    TADOCursorType ADOCursorType() const { return m_cursorType; }
    void setADOCursorType(TADOCursorType type) { m_cursorType = type; }
    int ADOMaxRecords() const { return m_maxRecords; }
    void setADOMaxRecords(int max) { m_maxRecords = max; }

    TADOIBDataSet *Query() { return &m_query; }

    // Runs the SQL with the current parameter values; raises an Exception with the
    // driver's message on a database error.
    void Open();
    void Close() { m_query.Close(); }
    bool Active() const { return m_query.Active(); }
    bool IsEmpty() const { return m_query.IsEmpty(); }

private:
    friend class TADOIBDataSet;
    QList<QList<QVariant>> Fetch();

    QStringList m_sql;
    QList<TParam> m_params;
    QString m_connection;
    QString m_database;
    QString m_transaction;
    TADOLockType m_lockType = ltReadOnly;
    TADOCursorLocation m_cursorLocation = clUseClient;
    TADOCursorType m_cursorType = ctKeyset;
    int m_maxRecords = 0;
    TADOIBDataSet m_query;
};

// The named parameters of an SQL text, in order of first appearance; quoted text and
// comments are skipped, "::" (a cast) is no parameter.
HOSTLIB_EXPORT QStringList SqlParameterNames(const QString &sql);
