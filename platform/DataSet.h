#pragma once

#include "platform/Export.h"
#include "services/appserver/DataPacket.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <span>

class TDataSet;

enum TFieldType { ftUnknown, ftString, ftFixedChar, ftDateTime, ftInteger, ftFloat };
enum TDataSetState { dsInactive, dsBrowse };

// A declared field of a dataset: name, label, display settings and the current row's
// value. Fields are components: named, owned by the screen, attached to a dataset in
// declaration order.
class PLATFORM_EXPORT TField : public QObject
{
    Q_OBJECT
public:
    explicit TField(QObject *owner = nullptr);
    ~TField() override;

    TDataSet *DataSet() const { return m_dataSet; }
    void setDataSet(TDataSet *dataSet);

    QString FieldName() const { return m_fieldName; }
    void setFieldName(const QString &name) { m_fieldName = name; }
    // The field name when no label was given.
    QString DisplayLabel() const { return m_displayLabel.isEmpty() ? m_fieldName : m_displayLabel; }
    void setDisplayLabel(const QString &label) { m_displayLabel = label; }
    int DisplayWidth() const { return m_displayWidth > 0 ? m_displayWidth : DefaultDisplayWidth(); }
    void setDisplayWidth(int width) { m_displayWidth = width; }
    bool Visible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }
    QString EditMask() const { return m_editMask; }
    void setEditMask(const QString &mask) { m_editMask = mask; }
    int Size() const { return m_size; }
    void setSize(int size) { m_size = size; }
    virtual TFieldType DataType() const = 0;

    // Index among the dataset's fields, -1 when not attached.
    int Index() const;

    // The current row's value; null without a current row.
    QVariant Value() const;
    bool IsNull() const { return Value().isNull(); }
    // The value as a user reads it.
    virtual QString AsString() const;
    QDateTime AsDateTime() const { return Value().toDateTime(); }

    // How a stored value reads as text.
    virtual QString Text(const QVariant &value) const;

protected:
    virtual int DefaultDisplayWidth() const { return m_size > 0 ? m_size : 10; }

private:
    QPointer<TDataSet> m_dataSet;
    QString m_fieldName;
    QString m_displayLabel;
    QString m_editMask;
    int m_displayWidth = 0;
    int m_size = 0;
    bool m_visible = true;
};

class PLATFORM_EXPORT TStringField : public TField
{
    Q_OBJECT
public:
    using TField::TField;
    ~TStringField() override;
    TFieldType DataType() const override { return m_fixedChar ? ftFixedChar : ftString; }
    bool FixedChar() const { return m_fixedChar; }
    void setFixedChar(bool fixed) { m_fixedChar = fixed; }

private:
    bool m_fixedChar = false;
};

class PLATFORM_EXPORT TDateTimeField : public TField
{
    Q_OBJECT
public:
    using TField::TField;
    ~TDateTimeField() override;
    TFieldType DataType() const override { return ftDateTime; }
    // dd/mm/yyyy, with the time only when there is one.
    QString Text(const QVariant &value) const override;

protected:
    int DefaultDisplayWidth() const override { return 18; }
};

class PLATFORM_EXPORT TIntegerField : public TField
{
    Q_OBJECT
public:
    using TField::TField;
    ~TIntegerField() override;
    TFieldType DataType() const override { return ftInteger; }
};

class PLATFORM_EXPORT TFloatField : public TField
{
    Q_OBJECT
public:
    using TField::TField;
    ~TFloatField() override;
    TFieldType DataType() const override { return ftFloat; }
    QString Text(const QVariant &value) const override;
};

// Rows of values under declared fields, with a current row. Subclasses fill the rows
// when the dataset opens.
class PLATFORM_EXPORT TDataSet : public QObject
{
    Q_OBJECT
public:
    explicit TDataSet(QObject *owner = nullptr);
    ~TDataSet() override;

    QList<TField *> Fields() const;
    int FieldCount() const { return int(m_fields.size()); }
    TField *FindField(const QString &name) const;
    // Raises EComponentError naming the field when there is none.
    TField *FieldByName(const QString &name) const;

    void Open();
    void Close();
    bool Active() const { return m_state != dsInactive; }
    void setActive(bool active) { active ? Open() : Close(); }
    TDataSetState State() const { return m_state; }

    bool IsEmpty() const { return m_rows.isEmpty(); }
    int RecordCount() const { return int(m_rows.size()); }
    // 1-based number of the current row; 0 when there is none.
    int RecNo() const { return m_current + 1; }
    void setRecNo(int recNo);
    void First();
    void Last();
    void Next();
    void Prior();
    bool Bof() const { return m_bof; }
    bool Eof() const { return m_eof; }

    // Direct access for views and lists: row, field index.
    QVariant Cell(int row, int field) const;
    // Writes one stored value (a list's marks); nothing outside the rows.
    void SetCell(int row, int field, const QVariant &value);
    QVariant CurrentValue(int field) const;

    // A new field of this dataset's field class for a column's type, with the column's
    // name and size, owned by owner and not yet attached.
    virtual TField *NewField(const TPacketField &column, QObject *owner) const;

Q_SIGNALS:
    // The rows were replaced (opened, closed, reloaded, emptied).
    void rowsReset();
    void currentChanged(int row);

protected:
    // Fills the rows on open; raises on failure (the dataset stays closed).
    virtual void InternalOpen() = 0;
    void SetRows(QList<QList<QVariant>> rows);
    void ClearRows();
    void RequireFields() const;

private:
    friend class TField;
    void Attach(TField *field);
    void Detach(TField *field);
    void SetCurrent(int row, bool bof, bool eof);

    QList<QPointer<TField>> m_fields;
    QList<QList<QVariant>> m_rows;
    TDataSetState m_state = dsInactive;
    int m_current = -1;
    bool m_bof = true;
    bool m_eof = true;
};

// An in-memory dataset loaded whole from a data packet.
class PLATFORM_EXPORT TClientDataSet : public TDataSet
{
    Q_OBJECT
public:
    using TDataSet::TDataSet;
    ~TClientDataSet() override;

    // An empty, open table of the declared fields.
    void CreateDataSet();
    // Loads a packet: the declared fields bind to packet fields by name; a declared
    // field missing from the packet or of another type raises an Exception naming it;
    // packet fields nobody declared are ignored. Without declared fields, fields are
    // made from the packet.
    void setData(const TDataPacket &packet);
    void EmptyDataSet();

protected:
    void InternalOpen() override;
};

class PLATFORM_EXPORT TDataSource : public QObject
{
    Q_OBJECT
public:
    explicit TDataSource(QObject *owner = nullptr);
    ~TDataSource() override;
    TDataSet *DataSet() const { return m_dataSet; }
    void setDataSet(TDataSet *dataSet) { m_dataSet = dataSet; }

private:
    QPointer<TDataSet> m_dataSet;
};

// How a screen shows one of a dataset's fields. The field's name, type and size are not
// here: they come from the columns it is declared from (a packet's contract, a query's
// result), so each is written once.
struct TFieldDeclaration
{
    const char *fieldName;
    const char *displayLabel = ""; // "": the field name is shown
    int displayWidth = 0;          // 0: the type's default
    const char *editMask = "";
    bool visible = true;
};

// Declares a field on the dataset for each column, in the columns' order: of the
// dataset's own field class for the column's type, with its name and size, named
// prefix + field name and owned by owner; shown as its declaration says, or hidden when
// `shown` has none for it (loaded all the same). A declaration that names no column
// raises EComponentError.
PLATFORM_EXPORT void DeclareFields(TDataSet &dataSet, const QList<TPacketField> &columns,
                                   std::span<const TFieldDeclaration> shown, QObject *owner, const QString &prefix);

// A query parameter.
class PLATFORM_EXPORT TParam
{
public:
    explicit TParam(const QString &name = {}, TFieldType type = ftString) : m_name(name), m_type(type) {}
    QString Name() const { return m_name; }
    TFieldType DataType() const { return m_type; }
    QVariant Value() const { return m_value; }
    void setValue(const QVariant &value) { m_value = value; }
    QString AsString() const { return m_value.toString(); }
    void setAsString(const QString &value) { m_value = value; }

private:
    QString m_name;
    TFieldType m_type;
    QVariant m_value;
};
