#pragma once

#include "platform/Control.h"
#include "platform/DataSet.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QTableView>

// The rows of a dataset as a table model: one column per grid column (or per visible
// field when the grid declares none), values as their fields read them.
class PLATFORM_EXPORT TDataSetModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Column
    {
        QString fieldName;
        QString title; // the field's display label when empty
        int width = 0; // pixels; from the field's display width when 0
    };

    explicit TDataSetModel(QObject *parent = nullptr);
    ~TDataSetModel() override;

    void setDataSet(TDataSet *dataSet);
    TDataSet *DataSet() const { return m_dataSet; }
    void setColumns(const QList<Column> &columns);
    // The field shown in a column; null when the dataset lacks it.
    TField *FieldOf(int column) const;
    QString TitleOf(int column) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void Rebind();

    QPointer<TDataSet> m_dataSet;
    QList<Column> m_declared;
    QList<QPointer<TField>> m_fields;
    QList<QString> m_titles;
    QMetaObject::Connection m_reset;
};

enum TDBGridOption {
    dgEditing = 0x1,
    dgAlwaysShowEditor = 0x2,
    dgTitles = 0x4,
    dgIndicator = 0x8,
    dgColumnResize = 0x10,
    dgColLines = 0x20,
    dgRowLines = 0x40,
    dgTabs = 0x80,
    dgRowSelect = 0x100,
    dgAlwaysShowSelection = 0x200,
    dgConfirmDelete = 0x400,
    dgCancelOnExit = 0x800,
    dgMultiSelect = 0x1000,
};
using TDBGridOptions = int;

class TDataSource;

// A read-only grid over a data source's dataset. The current row follows the dataset
// and the dataset follows the row the user selects.
class PLATFORM_EXPORT TDBGrid : public QTableView, public TControl
{
    Q_OBJECT
public:
    explicit TDBGrid(QWidget *parent = nullptr);
    ~TDBGrid() override;

    using TControl::setTabOrder;

    TDataSource *DataSource() const { return m_dataSource; }
    void setDataSource(TDataSource *source);
    void setColumns(const QList<TDataSetModel::Column> &columns);
    QList<TDataSetModel::Column> Columns() const { return m_columns; }
    // The columns as a form definition writes them: one "FIELD|Title|Width" line per
    // column; title and width may be left out (the field's label, its default width).
    void setColumnList(const QStringList &lines);
    // The font of the column titles.
    QFont TitleFont() const;
    void setTitleFont(const QFont &font);
    TDBGridOptions Options() const { return m_options; }
    void setOptions(TDBGridOptions options);
    TDataSetModel *Model() const { return m_model; }

    // The width a column of `view` needs to show every value of `field` whole, measured
    // with the view's own fonts: the field's display width in its widest digits (a date
    // in its widest date-time text), the cell's margins, and no less than the column's
    // title. `extra` is room for what else the cell draws (a check box).
    static int DefaultColumnWidth(const QTableView &view, int column, const TField &field, int extra = 0);

protected:
    void changeEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void ApplyWidths();
    void FollowDataSet(int row);

    TDataSetModel *m_model;
    QPointer<TDataSource> m_dataSource;
    QList<TDataSetModel::Column> m_columns;
    TDBGridOptions m_options = dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs;
    QMetaObject::Connection m_current;
};
