/*
 * Keeps rows of values in memory under a list of fields, with a current row that moves through
 * them. A value's place in its row is its field's index, so fields are attached while the dataset
 * is closed and setData arranges packet values in field order. Opening, closing, loading and
 * emptying emit rowsReset and then place the current row, which emits currentChanged if its number
 * changed. Fields turn stored values into text, for the current row and for cells that views read
 * directly.
 */
#include "platform/DataSet.h"

#include "platform/Exceptions.h"

#include <QLocale>

#include <algorithm>

TField::TField(QObject *owner)
    : QObject(owner)
{
}

TField::~TField()
{
    if (m_dataSet)
        m_dataSet->Detach(this);
}

void TField::setDataSet(TDataSet *dataSet)
{
    if (m_dataSet == dataSet)
        return;
    if (m_dataSet)
        m_dataSet->Detach(this);
    m_dataSet = dataSet;
    if (dataSet)
        dataSet->Attach(this);
}

int TField::Index() const
{
    return m_dataSet ? int(m_dataSet->Fields().indexOf(const_cast<TField *>(this))) : -1;
}

QVariant TField::Value() const
{
    return m_dataSet ? m_dataSet->CurrentValue(Index()) : QVariant();
}

QString TField::AsString() const
{
    return Text(Value());
}

QString TField::Text(const QVariant &value) const
{
    return value.toString();
}

TStringField::~TStringField() = default;

TDateTimeField::~TDateTimeField() = default;

QString TDateTimeField::Text(const QVariant &value) const
{
    if (value.isNull())
        return {};
    const QDateTime when = value.toDateTime();
    const QTime time = when.time();
    // Midnight counts as no time: 5 March 2024 at 00:00 reads 05/03/2024, and at 14:07:09 it reads
    // 05/03/2024 14:07:09.
    const bool dateOnly = time == QTime(0, 0);
    int year = 0, month = 0, day = 0;
    when.date().getDate(&year, &month, &day);
    // Written by hand: a list of a hundred thousand rows formats each of them, and
    // QDateTime::toString parses its format and goes through QLocale every time.
    // Years before Christ or of five digits keep Qt's rules for their sign and width.
    if (!when.isValid() || year < 0 || year > 9999)
        return when.toString(dateOnly ? QStringLiteral("dd/MM/yyyy") : QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    // The buffer starts uninitialized, so the calls below must fill it exactly: 3 + 3 + 2 + 2 = 10
    // characters for a date; a space and 3 + 3 + 2 more for the time make 19.
    QString text(dateOnly ? 10 : 19, Qt::Uninitialized);
    QChar *out = text.data();
    // Takes n from 0 to 99 and pads it, 7 becoming 07; an `after` of 0 adds no separator.
    const auto two = [&out](int n, char after) {
        *out++ = QLatin1Char(char('0' + n / 10));
        *out++ = QLatin1Char(char('0' + n % 10));
        if (after)
            *out++ = QLatin1Char(after);
    };
    two(day, '/');
    two(month, '/');
    two(year / 100, 0);
    two(year % 100, dateOnly ? 0 : ' ');
    if (!dateOnly) {
        two(time.hour(), ':');
        two(time.minute(), ':');
        two(time.second(), 0);
    }
    return text;
}

TIntegerField::~TIntegerField() = default;

TFloatField::~TFloatField() = default;

QString TFloatField::Text(const QVariant &value) const
{
    // A null would convert to 0, so it is caught first. The locale is fixed, so 2.5 reads 2,5
    // whatever the machine's settings.
    return value.isNull() ? QString() : QLocale(QLocale::Portuguese, QLocale::Brazil).toString(value.toDouble());
}

TDataSet::TDataSet(QObject *owner)
    : QObject(owner)
{
}

TDataSet::~TDataSet() = default;

QList<TField *> TDataSet::Fields() const
{
    QList<TField *> fields;
    for (const auto &field : m_fields)
        if (field)
            fields.append(field);
    return fields;
}

TField *TDataSet::FindField(const QString &name) const
{
    for (const auto &field : m_fields)
        if (field && field->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return field;
    return nullptr;
}

TField *TDataSet::FieldByName(const QString &name) const
{
    if (TField *field = FindField(name))
        return field;
    throw EComponentError(QStringLiteral("%1: campo \"%2\" não encontrado.").arg(objectName(), name));
}

void TDataSet::Attach(TField *field)
{
    // Rows already stored would have no value at the new field's index.
    if (Active())
        throw EInvalidOperation(QStringLiteral("%1: não se declara campo com o conjunto de dados aberto.").arg(objectName()));
    m_fields.append(field);
}

void TDataSet::Detach(TField *field)
{
    m_fields.removeAll(field);
}

void TDataSet::Open()
{
    if (Active())
        return;
    // Runs while the dataset still counts as closed, so an implementation may attach fields, and a
    // raise here skips the change of state.
    InternalOpen();
    m_state = dsBrowse;
    // Views rebuild on rowsReset and lose their current row, so the position has to be announced
    // after it.
    Q_EMIT rowsReset();
    First();
}

void TDataSet::Close()
{
    if (!Active())
        return;
    m_state = dsInactive;
    ClearRows();
}

void TDataSet::SetRows(QList<QList<QVariant>> rows)
{
    m_rows = std::move(rows);
    // m_current still holds the old number during this signal and may exceed the new row count, so
    // listeners must check it.
    Q_EMIT rowsReset();
    First();
}

void TDataSet::ClearRows()
{
    m_rows.clear();
    Q_EMIT rowsReset();
    SetCurrent(-1, true, true);
}

void TDataSet::RequireFields() const
{
    if (Fields().isEmpty())
        throw EInvalidOperation(QStringLiteral("%1: não há campos declarados.").arg(objectName()));
}

// The flags record how the row was reached, not where it is: setRecNo(1) leaves Bof false on the
// first row. Everything is stored before the signal, so a listener reads the new state; a change
// of flags alone emits nothing.
void TDataSet::SetCurrent(int row, bool bof, bool eof)
{
    const bool changed = row != m_current;
    m_current = row;
    m_bof = bof;
    m_eof = eof;
    if (changed)
        Q_EMIT currentChanged(row);
}

void TDataSet::setRecNo(int recNo)
{
    if (recNo < 1 || recNo > RecordCount())
        throw EInvalidOperation(QStringLiteral("%1: registro %2 fora do intervalo (1 a %3).")
                                    .arg(objectName())
                                    .arg(recNo)
                                    .arg(RecordCount()));
    SetCurrent(recNo - 1, false, false);
}

void TDataSet::First()
{
    SetCurrent(m_rows.isEmpty() ? -1 : 0, true, m_rows.isEmpty());
}

void TDataSet::Last()
{
    SetCurrent(int(m_rows.size()) - 1, m_rows.isEmpty(), true);
}

// Eof turns true on the step past the last row, not on reaching it. With three rows, two calls
// after First go to rows 1 and 2, and the third stays on 2 and sets Eof, so a loop until Eof
// visits each row.
void TDataSet::Next()
{
    if (m_current + 1 < m_rows.size())
        SetCurrent(m_current + 1, false, false);
    else
        SetCurrent(m_current, m_bof && m_rows.isEmpty(), true);
}

void TDataSet::Prior()
{
    if (m_current > 0)
        SetCurrent(m_current - 1, false, false);
    else
        SetCurrent(m_current, true, m_eof && m_rows.isEmpty());
}

void TDataSet::SetCell(int row, int field, const QVariant &value)
{
    // No signal follows a write, so a caller that changes a shown value must refresh the view.
    if (row >= 0 && row < m_rows.size() && field >= 0 && field < m_rows[row].size())
        m_rows[row][field] = value;
}

// Null for anything out of range, which covers the -1 of a dataset without a current row and of an
// unattached field.
QVariant TDataSet::Cell(int row, int field) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    const QList<QVariant> &values = m_rows[row];
    return field >= 0 && field < values.size() ? values[field] : QVariant();
}

QVariant TDataSet::CurrentValue(int field) const
{
    return Cell(m_current, field);
}

TField *TDataSet::NewField(const TPacketField &column, QObject *owner) const
{
    TField *field = nullptr;
    // Each packet type needs its case here and in Matches: without one, field stays null and is
    // used right after the switch.
    switch (column.type) {
    case TPacketFieldType::String:
    case TPacketFieldType::FixedChar: {
        auto *text = new TStringField(owner);
        text->setFixedChar(column.type == TPacketFieldType::FixedChar);
        field = text;
        break;
    }
    case TPacketFieldType::DateTime: field = new TDateTimeField(owner); break;
    case TPacketFieldType::Integer: field = new TIntegerField(owner); break;
    case TPacketFieldType::Float: field = new TFloatField(owner); break;
    }
    field->setFieldName(column.name);
    field->setSize(column.size);
    return field;
}

TClientDataSet::~TClientDataSet() = default;

void TClientDataSet::InternalOpen()
{
    RequireFields();
}

void TClientDataSet::CreateDataSet()
{
    Close();
    Open();
}

void TClientDataSet::EmptyDataSet()
{
    if (!Active())
        throw EInvalidOperation(QStringLiteral("%1: o conjunto de dados não está aberto.").arg(objectName()));
    ClearRows();
}

namespace {
bool Matches(TFieldType declared, TPacketFieldType packet)
{
    switch (declared) {
    case ftString:
    case ftFixedChar: return packet == TPacketFieldType::String || packet == TPacketFieldType::FixedChar;
    case ftDateTime: return packet == TPacketFieldType::DateTime;
    case ftInteger: return packet == TPacketFieldType::Integer;
    // A whole number can be read as a float, but the reverse could lose decimals, so an integer
    // field refuses a float column.
    case ftFloat: return packet == TPacketFieldType::Float || packet == TPacketFieldType::Integer;
    case ftUnknown: break;
    }
    return false;
}
} // namespace

void TClientDataSet::setData(const TDataPacket &packet)
{
    // Fields can be attached just while the dataset is closed. If a check below raises, it stays
    // closed and without rows.
    Close();
    // Fields made from a first packet stay, so later packets are checked against them like
    // declared ones.
    if (Fields().isEmpty())
        for (const TPacketField &f : packet.fields)
            NewField(f, this)->setDataSet(this);
    const QList<TField *> fields = Fields();
    // columns[i] is the packet position of field i: fields B, A against a packet A, B, C give {1,
    // 0}, and the row (10, 20, 30) is stored as (20, 10).
    QList<int> columns;
    columns.reserve(fields.size());
    for (TField *field : fields) {
        const int column = packet.IndexOf(field->FieldName());
        if (column < 0)
            throw Exception(QStringLiteral("%1: o campo \"%2\" não está no pacote de dados.").arg(objectName(), field->FieldName()));
        if (!Matches(field->DataType(), packet.fields[column].type))
            throw Exception(QStringLiteral("%1: o campo \"%2\" é de outro tipo no pacote de dados (%3).")
                                .arg(objectName(), field->FieldName(), PacketFieldTypeName(packet.fields[column].type)));
        columns.append(column);
    }
    QList<QList<QVariant>> rows;
    rows.reserve(packet.rows.size());
    for (const TPacketRow &row : packet.rows) {
        QList<QVariant> values;
        values.reserve(columns.size());
        for (int column : columns)
            values.append(row.value(column));
        rows.append(std::move(values));
    }
    // The rows are complete by now. Listeners get a reset from Open with no rows, then another
    // from SetRows with them.
    Open();
    SetRows(std::move(rows));
}

void DeclareFields(TDataSet &dataSet, const QList<TPacketField> &columns, std::span<const TFieldDeclaration> shown,
                   QObject *owner, const QString &prefix)
{
    // Checked before any field is made, so a wrong name leaves the dataset as it was. The
    // comparison is exact, while FindField ignores case.
    for (const TFieldDeclaration &declaration : shown) {
        const QString name = QString::fromLatin1(declaration.fieldName);
        if (std::none_of(columns.begin(), columns.end(), [&](const TPacketField &c) { return c.name == name; }))
            throw EComponentError(QStringLiteral("%1: o campo \"%2\" não está entre as colunas declaradas.").arg(prefix, name));
    }
    for (const TPacketField &column : columns) {
        TField *field = dataSet.NewField(column, owner);
        field->setObjectName(prefix + column.name);
        const auto declaration = std::find_if(shown.begin(), shown.end(), [&](const TFieldDeclaration &d) {
            return column.name == QLatin1String(d.fieldName);
        });
        if (declaration == shown.end()) {
            field->setVisible(false);
        } else {
            field->setDisplayLabel(QString::fromUtf8(declaration->displayLabel));
            field->setDisplayWidth(declaration->displayWidth);
            field->setEditMask(QString::fromUtf8(declaration->editMask));
            field->setVisible(declaration->visible);
        }
        // Attached last, with its settings in place; this raises if the dataset is open.
        field->setDataSet(&dataSet);
    }
}

TDataSource::TDataSource(QObject *owner)
    : QObject(owner)
{
}

TDataSource::~TDataSource() = default;
