#include "services/hostlib/ADOIBQuery.h"

#include "services/hostlib/Database.h"

#include "platform/Exceptions.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

QStringList SqlParameterNames(const QString &sql)
{
    QStringList names;
    const qsizetype n = sql.size();
    auto isNameChar = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            for (++i; i < n && sql[i] != c; ++i) {
            }
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            while (i < n && sql[i] != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char(':')) {
            if (i + 1 < n && sql[i + 1] == QLatin1Char(':')) {
                ++i;
                continue;
            }
            qsizetype end = i + 1;
            while (end < n && isNameChar(sql[end]))
                ++end;
            if (end > i + 1) {
                const QString name = sql.mid(i + 1, end - i - 1);
                if (!names.contains(name, Qt::CaseInsensitive))
                    names << name;
                i = end - 1;
            }
        }
    }
    return names;
}

TADOIBDataSet::TADOIBDataSet(TADOIBQuery *query)
    : TDataSet(query)
    , m_query(query)
{
}

TADOIBDataSet::~TADOIBDataSet() = default;

void TADOIBDataSet::InternalOpen()
{
    RequireFields();
    SetRows(m_query->Fetch());
}

TField *TADOIBDataSet::NewField(const TPacketField &column, QObject *owner) const
{
    if (column.type != TPacketFieldType::String && column.type != TPacketFieldType::FixedChar)
        return TDataSet::NewField(column, owner);
    auto *field = new TADOIBStringField(owner);
    field->setFixedChar(column.type == TPacketFieldType::FixedChar);
    field->setFieldName(column.name);
    field->setSize(column.size);
    return field;
}

TADOIBStringField::~TADOIBStringField() = default;

TADOIBQuery::TADOIBQuery(QObject *owner)
    : QObject(owner)
    , m_query(this)
{
}

TADOIBQuery::~TADOIBQuery() = default;

void TADOIBQuery::setSQL(const QStringList &lines)
{
    Close();
    m_sql = lines;
    QList<TParam> params;
    for (const QString &name : SqlParameterNames(SQLText())) {
        TParam param(name);
        for (const TParam &old : std::as_const(m_params))
            if (old.Name().compare(name, Qt::CaseInsensitive) == 0)
                param.setValue(old.Value());
        params << param;
    }
    m_params = params;
}

TParam &TADOIBQuery::ParamByName(const QString &name)
{
    for (TParam &param : m_params)
        if (param.Name().compare(name, Qt::CaseInsensitive) == 0)
            return param;
    throw EComponentError(QStringLiteral("%1: parâmetro \"%2\" não encontrado.").arg(objectName(), name));
}

void TADOIBQuery::Open()
{
    m_query.Open();
}

QList<QList<QVariant>> TADOIBQuery::Fetch()
{
    auto *connection = qobject_cast<TADOConnection *>(TDataModule::Resolve(m_connection));
    if (!connection)
        throw EComponentError(QStringLiteral("%1: \"%2\" não é uma conexão.").arg(objectName(), m_connection));
    if (!m_database.isEmpty()) {
        auto *database = qobject_cast<TIBDatabase *>(TDataModule::Resolve(m_database));
        if (!database || database->Connection() != connection)
            throw EComponentError(QStringLiteral("%1: \"%2\" não é o banco da conexão \"%3\".").arg(objectName(), m_database, m_connection));
    }
    if (!m_transaction.isEmpty() && !qobject_cast<TIBTransaction *>(TDataModule::Resolve(m_transaction)))
        throw EComponentError(QStringLiteral("%1: \"%2\" não é uma transação.").arg(objectName(), m_transaction));
    if (!connection->Connected())
        throw Exception(TADOIBQuery::tr("%1: o banco de dados não está aberto.").arg(objectName()));

    QSqlQuery sql(connection->Database());
    sql.setForwardOnly(true);
    if (!sql.prepare(SQLText()))
        throw Exception(QStringLiteral("%1: %2").arg(objectName(), sql.lastError().text()));
    for (const TParam &param : std::as_const(m_params))
        sql.bindValue(QLatin1Char(':') + param.Name(), param.Value().isNull() ? QVariant(QMetaType::fromType<QString>()) : param.Value());
    if (!sql.exec())
        throw Exception(QStringLiteral("%1: %2").arg(objectName(), sql.lastError().text()));

    const QList<TField *> fields = m_query.Fields();
    QList<int> columns;
    const QSqlRecord record = sql.record();
    for (TField *field : fields) {
        const int column = record.indexOf(field->FieldName());
        if (column < 0)
            throw Exception(QStringLiteral("%1: o campo \"%2\" não está no resultado.").arg(objectName(), field->FieldName()));
        columns << column;
    }
    QList<QList<QVariant>> rows;
    while (sql.next()) {
        if (m_maxRecords > 0 && rows.size() >= m_maxRecords)
            break;
        QList<QVariant> values;
        values.reserve(columns.size());
        for (qsizetype i = 0; i < columns.size(); ++i) {
            QVariant value = sql.value(columns[i]);
            // Fixed-width columns come padded with trailing blanks from some databases;
            // a variable-width string field holds the value without them.
            if (fields[i]->DataType() == ftString && value.typeId() == QMetaType::QString) {
                QString text = value.toString();
                qsizetype end = text.size();
                while (end > 0 && text[end - 1] == QLatin1Char(' '))
                    --end;
                if (end < text.size())
                    value = text.left(end);
            }
            values.append(std::move(value));
        }
        rows.append(std::move(values));
    }
    if (sql.lastError().isValid())
        throw Exception(QStringLiteral("%1: %2").arg(objectName(), sql.lastError().text()));
    return rows;
}
