/*
 * Shows a dataset's rows in a Qt table view and keeps the view's current row and the dataset's
 * current record in step. The model stores no values, just a field and a title per column; cell
 * texts are read from the dataset when the view asks for them. A change of dataset, columns or
 * rows resets the model and rebinds its columns, after which the grid sets its widths and returns
 * to the dataset's record. Row changes travel both ways, and each side compares positions first,
 * which ends the loop.
 */
#include "platform/DBGrid.h"

#include "platform/EventGuard.h"
#include "platform/Exceptions.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QtMath>
#include <QHeaderView>
#include <QStyle>
#include <QToolTip>

TDataSetModel::TDataSetModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

TDataSetModel::~TDataSetModel() = default;

void TDataSetModel::setDataSet(TDataSet *dataSet)
{
    beginResetModel();
    // Without this the previous dataset would go on resetting a model that no longer shows it.
    disconnect(m_reset);
    m_dataSet = dataSet;
    if (dataSet)
        m_reset = connect(dataSet, &TDataSet::rowsReset, this, [this] {
            beginResetModel();
            // Fields can appear between two resets, as when a client dataset makes them from its
            // first packet, so the columns are bound again each time.
            Rebind();
            endResetModel();
        });
    Rebind();
    endResetModel();
}

void TDataSetModel::setColumns(const QList<Column> &columns)
{
    beginResetModel();
    m_declared = columns;
    Rebind();
    endResetModel();
}

// Resolves the columns into m_fields and m_titles, which stay the same length. Callers wrap it in
// a model reset because the column count may change. Without a dataset there are no columns, not
// even declared ones.
void TDataSetModel::Rebind()
{
    m_fields.clear();
    m_titles.clear();
    if (!m_dataSet)
        return;
    if (m_declared.isEmpty()) {
        for (TField *field : m_dataSet->Fields())
            if (field->Visible()) {
                m_fields << field;
                m_titles << field->DisplayLabel();
            }
        return;
    }
    for (const Column &column : std::as_const(m_declared)) {
        TField *field = m_dataSet->FindField(column.fieldName);
        // A null field is kept so that column numbers still match the grid's declared widths; its
        // cells stay empty.
        m_fields << field;
        m_titles << (!column.title.isEmpty() ? column.title : field ? field->DisplayLabel() : column.fieldName);
    }
}

TField *TDataSetModel::FieldOf(int column) const
{
    return column >= 0 && column < m_fields.size() ? m_fields[column].data() : nullptr;
}

QString TDataSetModel::TitleOf(int column) const
{
    return column >= 0 && column < m_titles.size() ? m_titles[column] : QString();
}

int TDataSetModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_dataSet ? 0 : m_dataSet->RecordCount();
}

int TDataSetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_fields.size());
}

QVariant TDataSetModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || role != Qt::DisplayRole)
        return {};
    TField *field = FieldOf(index.column());
    if (!field || !m_dataSet)
        return {};
    // Grid columns and field indexes differ once a field is hidden: with fields A, B (hidden) and
    // C and no declared columns, grid column 1 shows C, whose value is at index 2 of the row.
    return field->Text(m_dataSet->Cell(index.row(), field->Index()));
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return TitleOf(section);
    return {};
}

TDBGrid::TDBGrid(QWidget *parent)
    : QTableView(parent)
    , TControl(this)
    , m_model(new TDataSetModel(this))
{
    setModel(m_model);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    setOptions(m_options);
    Guard::Connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                   [this](const QModelIndex &current, const QModelIndex &) {
                       TDataSet *dataSet = m_model->DataSet();
                       // View rows count from 0 and records from 1: row 4 is record 5. Skipping an
                       // equal position also preserves Bof: First() sets it and announces row 0,
                       // and a setRecNo(1) sent back from here would clear it.
                       if (dataSet && current.isValid() && dataSet->RecNo() != current.row() + 1)
                           dataSet->setRecNo(current.row() + 1);
                   });
    // Connected after setModel, so that the view has handled the reset itself before the widths
    // and the current row are put back.
    connect(m_model, &QAbstractItemModel::modelReset, this, &TDBGrid::ApplyWidths);
}

TDBGrid::~TDBGrid() = default;

void TDBGrid::setDataSource(TDataSource *source)
{
    m_dataSource = source;
    disconnect(m_current);
    // The source's dataset is read here once; giving the source another dataset later does not
    // reach the grid until this is called again.
    TDataSet *dataSet = source ? source->DataSet() : nullptr;
    m_model->setDataSet(dataSet);
    if (dataSet)
        m_current = connect(dataSet, &TDataSet::currentChanged, this, &TDBGrid::FollowDataSet);
}

void TDBGrid::setColumns(const QList<TDataSetModel::Column> &columns)
{
    // Stored first: the model's reset runs ApplyWidths before it returns, and that reads
    // m_columns.
    m_columns = columns;
    m_model->setColumns(columns);
}

// "NAME||80" gives field NAME, its own label and 80 pixels; "NAME" alone leaves the width at 0,
// for the default. A fourth part is refused, so a title cannot contain the separator. One bad line
// raises before any column is replaced.
void TDBGrid::setColumnList(const QStringList &lines)
{
    QList<TDataSetModel::Column> columns;
    for (const QString &line : lines) {
        const QStringList parts = line.split(QLatin1Char('|'));
        TDataSetModel::Column column;
        column.fieldName = parts.value(0).trimmed();
        column.title = parts.value(1);
        bool ok = true;
        if (parts.size() > 2 && !parts[2].trimmed().isEmpty())
            column.width = parts[2].toInt(&ok);
        if (column.fieldName.isEmpty() || parts.size() > 3 || !ok || column.width < 0)
            throw EInvalidOperation(QStringLiteral("%1: coluna mal definida: \"%2\".").arg(objectName(), line));
        columns << column;
    }
    setColumns(columns);
}

QFont TDBGrid::TitleFont() const
{
    return horizontalHeader()->font();
}

void TDBGrid::setTitleFont(const QFont &font)
{
    horizontalHeader()->setFont(font);
    ApplyWidths();
}

void TDBGrid::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
        ApplyWidths();
    }
}

// A value its column cuts short shows whole as the cell's tip; over a value that fits
// the grid's own hint, if any, shows as before.
bool TDBGrid::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid()) {
            QStyleOptionViewItem option;
            initViewItemOption(&option);
            option.rect = visualRect(index);
            // The delegate's hint is the width the whole text wants; more than the column has
            // means the text is cut.
            if (itemDelegateForIndex(index)->sizeHint(option, index).width() > option.rect.width()) {
                QToolTip::showText(help->globalPos(), index.data().toString(), viewport(), option.rect);
                return true;
            }
        }
    }
    return QTableView::viewportEvent(event);
}

void TDBGrid::setOptions(TDBGridOptions options)
{
    m_options = options;
    horizontalHeader()->setVisible(options & dgTitles);
    verticalHeader()->setVisible(options & dgIndicator);
    horizontalHeader()->setSectionResizeMode((options & dgColumnResize) ? QHeaderView::Interactive : QHeaderView::Fixed);
    // Qt has one switch for both directions, so either option draws all the lines.
    setShowGrid(options & (dgColLines | dgRowLines));
    setSelectionBehavior((options & dgRowSelect) ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    QPalette p = palette();
    if (options & dgAlwaysShowSelection) {
        p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    }
    setPalette(p);
    setTabKeyNavigation(options & dgTabs);
    setSelectionMode((options & dgMultiSelect) ? QAbstractItemView::MultiSelection : QAbstractItemView::SingleSelection);
}

int TDBGrid::DefaultColumnWidth(const QTableView &view, int column, const TField &field, int extra)
{
    // Fractional advances: a text is drawn whole only in its whole width, rounded up.
    const QFontMetricsF metrics(view.font());
    qreal digit = 0;
    QChar widest = QLatin1Char('0');
    for (char c = '0'; c <= '9'; ++c) {
        if (const qreal w = metrics.horizontalAdvance(QLatin1Char(c)); w > digit) {
            digit = w;
            widest = QLatin1Char(c);
        }
    }
    QString sample(field.DisplayWidth(), widest);
    if (field.DataType() == ftDateTime) {
        // A date with a time of day is the longest text; every digit at its widest.
        sample = field.Text(QDateTime(QDate(2000, 12, 31), QTime(23, 59, 59)));
        // The sample reads 31/12/2000 23:59:59; if 8 is the widest digit, it is measured as
        // 88/88/8888 88:88:88. Its time must not be midnight, or Text would leave it out.
        for (QChar &c : sample)
            if (c.isDigit())
                c = widest;
    }
    const int text = qCeil(metrics.horizontalAdvance(sample));
    // Item views keep the focus frame's margin and one pixel on each side of a text,
    // and the grid line takes one more.
    const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
    // With a text of 70 pixels and a style margin of 2, margin is 3 and the cell takes 70 + 6 + 1
    // = 77, plus extra.
    const int cell = text + 2 * margin + 1 + extra;
    const int title = view.horizontalHeader()->isHidden() ? 0 : view.horizontalHeader()->sectionSizeHint(column);
    return qMax(cell, title);
}

void TDBGrid::ApplyWidths()
{
    for (int c = 0; c < m_model->columnCount(); ++c) {
        int width = c < m_columns.size() ? m_columns[c].width : 0;
        if (width <= 0) {
            TField *field = m_model->FieldOf(c);
            width = field ? DefaultColumnWidth(*this, c, *field) : 10 * fontMetrics().horizontalAdvance(QLatin1Char('0')) + 8;
        }
        setColumnWidth(c, width);
    }
    // A reset drops the view's current row, and a dataset reloaded while on its first record
    // announces no change, so the position is fetched here.
    if (TDataSet *dataSet = m_model->DataSet(); dataSet && dataSet->RecNo() > 0)
        FollowDataSet(dataSet->RecNo() - 1);
}

void TDBGrid::FollowDataSet(int row)
{
    // rowsReset arrives before the dataset moves its position, so after a reload with fewer rows
    // the old record may lie past the end.
    if (row < 0 || row >= m_model->rowCount())
        return;
    const QModelIndex index = m_model->index(row, qMax(0, currentIndex().column()));
    if (currentIndex().row() != row)
        setCurrentIndex(index);
}
