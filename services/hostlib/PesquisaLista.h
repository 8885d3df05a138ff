#pragma once

#include "services/hostlib/Export.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QList>
#include <QSet>

class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class TDataSet;
class TDataSource;
class TField;

// The visible fields of a dataset as columns (declaration order, display labels as
// titles), its rows as rows. In the multi-pick mode a check box marks the rows: in the
// column of the field IDMARCADO when the dataset has one visible, whose value follows
// the mark ("S" marked, "N" not) and which shows only the box; else in the first
// column, beside its text.
class HOSTLIB_EXPORT TDataSetPickModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    TDataSetPickModel(TDataSet *dataSet, bool marks, QObject *parent = nullptr);
    ~TDataSetPickModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    TField *ColumnField(int column) const { return m_columns.at(column); }
    // The column with the check box, -1 in the single-pick mode.
    int MarkColumn() const { return m_hasMarks ? m_markColumn : -1; }
    // What a cell shows (the field's text of the value).
    QString CellText(int row, int column) const;
    bool Marked(int row) const { return m_marks.at(row); }
    void SetMarked(int row, bool marked);
    // Marks or unmarks the given rows with one change notice.
    void SetMarkedRows(const QList<int> &rows, bool marked);
    QList<int> MarkedRows() const;

private:
    TDataSet *m_dataSet;
    QList<TField *> m_columns;
    QList<int> m_fieldIndex;
    QList<bool> m_marks;
    bool m_hasMarks;
    int m_markColumn = 0;
    int m_markField = -1; // the dataset's IDMARCADO, -1 without one
};

// The search dialog over a dataset: a filter line (typing on the list also writes
// there), the list, and in the multi-pick mode the buttons to mark all and none of the
// rows the filter shows. Space toggles the current row's mark, Enter accepts (also a
// double click in the single-pick mode), Esc cancels.
class HOSTLIB_EXPORT TPesquisaDialog : public QDialog
{
    Q_OBJECT
public:
    TPesquisaDialog(TDataSet *dataSet, const QString &title, bool multiPick, QWidget *parent = nullptr);
    ~TPesquisaDialog() override;

    TDataSetPickModel *Model() const { return m_model; }
    QTableView *View() const { return m_view; }
    QLineEdit *FilterEdit() const { return m_filter; }
    // Marks the rows whose key is in `keys`, and only those.
    void MarkKeys(int keyField, const QSet<QString> &keys);
    // The dataset row of the current line, -1 when none.
    int CurrentRow() const;
    void SetCurrentRow(int row);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Each column as wide as its field's widest value and its title (TDBGrid's rule).
    void SizeColumns();
    void ToggleCurrent();
    void MarkShown(bool marked);
    void ApplyFilter(const QString &text);

    TDataSet *m_dataSet;
    TDataSetPickModel *m_model;
    QSortFilterProxyModel *m_proxy;
    QTableView *m_view;
    QLineEdit *m_filter;
    bool m_multiPick;
};

// The multi-pick list over a data source's dataset. `dialogText` is
// "title|text for a list without rows", split at the first bar. The rows whose key
// (the `keyFieldName` field) is in `list` (the selection list text) come marked; OK
// leaves the marked rows' keys in `list`, in row order, and returns true. Cancel
// returns false and leaves `list` alone. With `singlePick` true it is a single pick:
// OK leaves the current row's key (the screens pass false: several rows). A dataset
// without rows shows the second text in place of the list and returns false.
HOSTLIB_EXPORT bool PesquisaLista(TDataSource *dataSource, const QString &keyFieldName,
                                  const QString &dialogText, bool singlePick, QString &list);
