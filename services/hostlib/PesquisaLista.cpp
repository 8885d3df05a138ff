/*
 * Shows a dataset's rows in a modal dialog where the user narrows them by typing and picks one or
 * several. Rows are known by their dataset row number: the table model turns dataset cells into
 * text and keeps the marks, a proxy over it hides the rows that don't match, and the dialog maps
 * view rows back to dataset rows before it acts on them. Marks live in the model, so a marked row
 * stays marked while the filter hides it. The entry function at the end turns the caller's key
 * list into marks, runs the dialog and turns the result back into key text.
 */
#include "services/hostlib/PesquisaLista.h"

#include "platform/DBGrid.h"
#include "platform/DataSet.h"
#include "platform/Exceptions.h"
#include "services/appserver/ListText.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <array>

namespace {

// The field a list's packet carries for the marks, and its two values.
const QString MarkFieldName = QStringLiteral("IDMARCADO");
const QString MarkedValue = QStringLiteral("S");
const QString NotMarkedValue = QStringLiteral("N");

// What Qt folds each Latin-1 character to (µ to Greek μ, ß stays), asked of Qt once.
const std::array<char16_t, 256> &Latin1Folds()
{
    // Built on the first call and shared afterwards. Every Latin-1 character folds to a single
    // UTF-16 unit, so one char16_t an entry is enough.
    static const std::array<char16_t, 256> folds = [] {
        std::array<char16_t, 256> table{};
        for (char16_t c = 0; c < table.size(); ++c)
            table[c] = char16_t(QChar::toCaseFolded(char32_t(c)));
        return table;
    }();
    return folds;
}

// Appends `text` case-folded as QString::toCaseFolded folds it, one character at a
// time. Latin-1, what nearly every cell holds, folds through the table: Qt looks each
// character up in its Unicode tables, which took more time than the rest of the
// gathering together. A cell with any other character is folded whole by Qt.
void AppendFolded(QString &to, const QString &text)
{
    const std::array<char16_t, 256> &folds = Latin1Folds();
    const qsizetype at = to.size();
    to.resize(at + text.size());
    // Taken after the resize, which may move the buffer. A Latin-1 text keeps its length when
    // folded, so the room made above is filled exactly.
    char16_t *out = reinterpret_cast<char16_t *>(to.data()) + at;
    for (const QChar c : text) {
        if (c.unicode() >= folds.size()) {
            // Drops the room made for this text along with what was already folded into it, then
            // appends the whole text again; earlier texts before `at` stay.
            to.truncate(at);
            to += text.toCaseFolded();
            return;
        }
        *out++ = folds[c.unicode()];
    }
}

// Filters on every column at once, case-insensitively. Each row's texts are gathered
// and folded once, so a keystroke only searches prepared text; all rows go into one
// buffer, which spares an allocation a row. The dialog gathers in slices while it is
// idle; a keystroke before the end finishes it.
class TPickFilter : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // Everything must be gathered before the filter is invalidated, because filterAcceptsRow reads
    // m_ends for whichever row the proxy asks about. An empty needle accepts rows without looking
    // at their texts, so it needs no gathering.
    void SetNeedle(const QString &text)
    {
        m_needle = text.toCaseFolded();
        if (!m_needle.isEmpty())
            Gather(sourceModel()->rowCount());
        invalidateRowsFilter();
    }

    // Gathers up to `count` more rows; false once every row is gathered.
    bool Gather(int count)
    {
        // The cast relies on the source model being a TDataSetPickModel, which the dialog's
        // constructor sets. The texts are not gathered again when a mark changes; that holds
        // because CellText gives an empty text for the mark field's column.
        const auto *model = static_cast<const TDataSetPickModel *>(sourceModel());
        const int rows = model->rowCount();
        const int columns = model->columnCount();
        // Continues where the last call stopped. With 5000 rows and slices of 2000 the ends are
        // 2000, 4000 and 5000, and the third call returns false. The sum is made in 64 bits, as a
        // count near the int limit added to the rows already gathered could overflow.
        const int end = int(qMin<qint64>(rows, qint64(m_ends.size()) + count));
        m_ends.reserve(rows);
        for (int row = int(m_ends.size()); row < end; ++row) {
            for (int c = 0; c < columns; ++c) {
                AppendFolded(m_texts, model->CellText(row, c));
                // A separator no one types keeps a match from spanning two columns.
                m_texts += QChar(0x1f);
            }
            m_ends << m_texts.size();
        }
        return m_ends.size() < rows;
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &) const override
    {
        if (m_needle.isEmpty())
            return true;
        // A row's text runs from the previous row's end to its own. With one column holding "ab"
        // and then "c", the buffer is "ab", separator, "c", separator and the ends are 3 and 5, so
        // row 1 is the 2 characters from position 3.
        const qsizetype begin = row == 0 ? 0 : m_ends.at(row - 1);
        return QStringView(m_texts).sliced(begin, m_ends.at(row) - begin).contains(m_needle);
    }

private:
    QString m_needle;
    QString m_texts;         // every gathered row's folded texts, end to end
    QList<qsizetype> m_ends; // where each gathered row's texts end in m_texts
};

} // namespace

// Column numbers and field numbers part ways as soon as a field is hidden: with fields A, B
// (hidden) and C, column 1 is C, whose field index is 2. m_columns and m_fieldIndex therefore grow
// together. Without marks the IDMARCADO field is treated as an ordinary text column.
TDataSetPickModel::TDataSetPickModel(TDataSet *dataSet, bool marks, QObject *parent)
    : QAbstractTableModel(parent)
    , m_dataSet(dataSet)
    , m_hasMarks(marks)
{
    const QList<TField *> fields = dataSet->Fields();
    for (int i = 0; i < fields.size(); ++i) {
        if (fields.at(i)->Visible()) {
            if (marks && fields.at(i)->FieldName() == MarkFieldName) {
                m_markColumn = int(m_columns.size());
                m_markField = i;
            }
            m_columns << fields.at(i);
            m_fieldIndex << i;
        }
    }
    // Sets the number of rows for the model's whole life, since rowCount reads this list and not
    // the dataset. The marks start from the dataset's own values where it has the mark field, and
    // otherwise all off.
    m_marks = QList<bool>(dataSet->RecordCount(), false);
    if (m_markField >= 0)
        for (int row = 0; row < m_marks.size(); ++row)
            m_marks[row] = dataSet->Cell(row, m_markField).toString() == MarkedValue;
}

TDataSetPickModel::~TDataSetPickModel() = default;

int TDataSetPickModel::rowCount(const QModelIndex &parent) const
{
    // A table has no rows below its cells, so a valid parent has to answer 0; the column count
    // follows the same rule.
    return parent.isValid() ? 0 : int(m_marks.size());
}

int TDataSetPickModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QString TDataSetPickModel::CellText(int row, int column) const
{
    // The mark field's letter would say again what the box says.
    if (column == m_markColumn && m_markField >= 0)
        return {};
    return m_columns.at(column)->Text(m_dataSet->Cell(row, m_fieldIndex.at(column)));
}

QVariant TDataSetPickModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole)
        return CellText(index.row(), index.column());
    if (role == Qt::CheckStateRole && m_hasMarks && index.column() == m_markColumn)
        return m_marks.at(index.row()) ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool TDataSetPickModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // A click on a check box arrives here from the view's delegate, even though the dialog turns
    // the edit triggers off. Text is not editable through the model: other roles and other columns
    // are refused.
    if (!index.isValid() || role != Qt::CheckStateRole || !m_hasMarks || index.column() != m_markColumn)
        return false;
    SetMarked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

QVariant TDataSetPickModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size())
        return m_columns.at(section)->DisplayLabel();
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TDataSetPickModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (m_hasMarks && index.column() == m_markColumn)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

void TDataSetPickModel::SetMarked(int row, bool marked)
{
    // An unchanged mark writes nothing to the dataset and sends no notice.
    if (m_marks.at(row) == marked)
        return;
    m_marks[row] = marked;
    // Keeps the dataset's field in step with m_marks, which is the copy that MarkedRows and the
    // check boxes read.
    if (m_markField >= 0)
        m_dataSet->SetCell(row, m_markField, marked ? MarkedValue : NotMarkedValue);
    const QModelIndex cell = index(row, m_markColumn);
    Q_EMIT dataChanged(cell, cell, {Qt::CheckStateRole});
}

void TDataSetPickModel::SetMarkedRows(const QList<int> &rows, bool marked)
{
    if (rows.isEmpty())
        return;
    // The rows may come in any order, so the notice spans the lowest to the highest. Rows 7, 2 and
    // 5 give one notice for 2 to 7; the rows between are merely painted again.
    int first = rows.first(), last = rows.first();
    for (int row : rows) {
        m_marks[row] = marked;
        if (m_markField >= 0)
            m_dataSet->SetCell(row, m_markField, marked ? MarkedValue : NotMarkedValue);
        first = qMin(first, row);
        last = qMax(last, row);
    }
    Q_EMIT dataChanged(index(first, m_markColumn), index(last, m_markColumn), {Qt::CheckStateRole});
}

// Gives dataset rows in ascending order, whatever the filter shows at the moment, so marks on
// hidden rows count too.
QList<int> TDataSetPickModel::MarkedRows() const
{
    QList<int> rows;
    for (int row = 0; row < m_marks.size(); ++row) {
        if (m_marks.at(row))
            rows << row;
    }
    return rows;
}

TPesquisaDialog::TPesquisaDialog(TDataSet *dataSet, const QString &title, bool multiPick, QWidget *parent)
    : QDialog(parent)
    , m_dataSet(dataSet)
    , m_model(new TDataSetPickModel(dataSet, multiPick, this))
    , m_proxy(new TPickFilter(this))
    , m_view(new QTableView(this))
    , m_filter(new QLineEdit(this))
    , m_multiPick(multiPick)
{
    setObjectName(QStringLiteral("PesquisaDialog"));
    setWindowTitle(title);
    setAccessibleName(title);

    auto *filterLabel = new QLabel(tr("&Filtrar:"), this);
    filterLabel->setBuddy(m_filter);
    m_filter->setObjectName(QStringLiteral("Filtro"));
    m_filter->setAccessibleName(tr("Filtrar"));
    m_filter->installEventFilter(this);
    connect(m_filter, &QLineEdit::textChanged, this, &TPesquisaDialog::ApplyFilter);

    // No text has been typed yet, so the proxy lets every row through without gathering, and the
    // dialog can open before the texts are prepared.
    m_proxy->setSourceModel(m_model);

    m_view->setObjectName(QStringLiteral("Lista"));
    m_view->setAccessibleName(title);
    m_view->setModel(m_proxy);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab then leaves the list for the next control instead of walking through its cells.
    m_view->setTabKeyNavigation(false);
    m_view->verticalHeader()->hide();
    // Fixed row heights and widths from the fields keep the opening independent of the
    // number of rows: nothing measures every row.
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_view->horizontalHeader()->setStretchLastSection(true);
    SizeColumns();
    m_view->installEventFilter(this);
    if (!multiPick)
        connect(m_view, &QAbstractItemView::doubleClicked, this, &QDialog::accept);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancelar"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    if (multiPick) {
        auto *all = buttons->addButton(tr("&Marcar todos"), QDialogButtonBox::ActionRole);
        auto *none = buttons->addButton(tr("&Desmarcar todos"), QDialogButtonBox::ActionRole);
        all->setObjectName(QStringLiteral("MarcarTodos"));
        none->setObjectName(QStringLiteral("DesmarcarTodos"));
        connect(all, &QPushButton::clicked, this, [this] { MarkShown(true); });
        connect(none, &QPushButton::clicked, this, [this] { MarkShown(false); });
    }
    for (QAbstractButton *b : buttons->buttons()) {
        b->setAccessibleName(b->text().remove(QLatin1Char('&')));
        if (auto *push = qobject_cast<QPushButton *>(b))
            push->setAutoDefault(false);
        b->setFocusPolicy(Qt::TabFocus);
    }

    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(m_filter);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filterRow);
    layout->addWidget(m_view);
    layout->addWidget(buttons);
    resize(600, 420);

    // Gives Enter and Space a row to act on from the start.
    if (m_proxy->rowCount() > 0)
        m_view->setCurrentIndex(m_proxy->index(0, 0));
    m_view->setFocus();

    // A zero interval fires whenever the event loop has nothing else waiting, so each slice of
    // 2000 rows runs between the user's events. The timer stops at the first slice that leaves
    // nothing to gather, also when a keystroke has already gathered the rest.
    auto *idle = new QTimer(this);
    connect(idle, &QTimer::timeout, this, [this, idle] {
        if (!static_cast<TPickFilter *>(m_proxy)->Gather(2000))
            idle->stop();
    });
    idle->start(0);
}

TPesquisaDialog::~TPesquisaDialog() = default;

void TPesquisaDialog::SizeColumns()
{
    // The room a check box takes beside the text: with a 13 pixel indicator and a spacing of 6 it
    // is 13 + 2 * 6 = 25. In the single-pick mode MarkColumn is -1, which matches no column, so
    // none gets it.
    const int box = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, m_view)
        + 2 * style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, m_view);
    for (int c = 0; c < m_model->columnCount(); ++c)
        m_view->setColumnWidth(c, TDBGrid::DefaultColumnWidth(*m_view, c, *m_model->ColumnField(c),
                                                             c == m_model->MarkColumn() ? box : 0));
}

void TPesquisaDialog::showEvent(QShowEvent *event)
{
    // The list and its titles take the desktop's fonts for item views and headers only
    // when they are polished, just before they show: measured again in those.
    SizeColumns();
    QDialog::showEvent(event);
}

// Compares keys by the field's text, the same text PesquisaLista writes to the list. Rows that
// share a key are marked together, and a key without a row has no effect. Rows already in the
// wanted state are left out, so the two calls at the end touch only what changes.
void TPesquisaDialog::MarkKeys(int keyField, const QSet<QString> &keys)
{
    TField *field = m_dataSet->Fields().at(keyField);
    QList<int> marked, unmarked;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const bool wanted = keys.contains(field->Text(m_dataSet->Cell(row, keyField)));
        if (wanted != m_model->Marked(row))
            (wanted ? marked : unmarked) << row;
    }
    m_model->SetMarkedRows(marked, true);
    m_model->SetMarkedRows(unmarked, false);
}

// Maps through the proxy, since a view row is not a dataset row once the filter hides something.
// When the filter matches nothing there is no current index and the answer is -1.
int TPesquisaDialog::CurrentRow() const
{
    const QModelIndex current = m_view->currentIndex();
    return current.isValid() ? m_proxy->mapToSource(current).row() : -1;
}

void TPesquisaDialog::SetCurrentRow(int row)
{
    // A row the filter hides maps to an invalid index; the current row then stays where it is.
    const QModelIndex shown = m_proxy->mapFromSource(m_model->index(row, 0));
    if (shown.isValid()) {
        m_view->setCurrentIndex(shown);
        m_view->scrollTo(shown, QAbstractItemView::PositionAtCenter);
    }
}

void TPesquisaDialog::ToggleCurrent()
{
    const int row = CurrentRow();
    if (m_multiPick && row >= 0)
        m_model->SetMarked(row, !m_model->Marked(row));
}

void TPesquisaDialog::MarkShown(bool marked)
{
    // The dataset rows are collected before the first mark changes, so the proxy's mapping can't
    // shift during the walk. Rows hidden by the filter keep their marks.
    QList<int> rows;
    rows.reserve(m_proxy->rowCount());
    for (int r = 0; r < m_proxy->rowCount(); ++r)
        rows << m_proxy->mapToSource(m_proxy->index(r, 0)).row();
    m_model->SetMarkedRows(rows, marked);
}

void TPesquisaDialog::ApplyFilter(const QString &text)
{
    static_cast<TPickFilter *>(m_proxy)->SetNeedle(text);
    // A filter that matched nothing leaves no current row. When a later text shows rows again, the
    // first one becomes current so that Enter and Space work.
    if (!m_view->currentIndex().isValid() && m_proxy->rowCount() > 0)
        m_view->setCurrentIndex(m_proxy->index(0, 0));
}

// Watches both the filter line and the list, so that the two act as one control. Returning true
// ends the key's handling here; false lets the widget treat it as usual, which is how Esc still
// reaches the dialog.
bool TPesquisaDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        accept();
        return true;
    }
    if (watched == m_filter) {
        if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up || key->key() == Qt::Key_PageDown
            || key->key() == Qt::Key_PageUp) {
            // Moves the focus and hands over the same key, so a single press already moves in the
            // list. The resent key passes through this filter again as the list's, and falls
            // through because an arrow or page key carries no text.
            m_view->setFocus();
            QCoreApplication::sendEvent(m_view, event);
            return true;
        }
        return false;
    }
    if (watched == m_view) {
        // Space is taken before the typed text below, so on the list it never goes into the
        // filter; it can be typed in the filter line itself.
        if (key->key() == Qt::Key_Space) {
            ToggleCurrent();
            return true;
        }
        if (key->key() == Qt::Key_Backspace) {
            QString text = m_filter->text();
            text.chop(1);
            m_filter->setText(text);
            return true;
        }
        const QString text = key->text();
        // Keys such as Tab and Esc carry control characters, which isPrint turns away, and Ctrl or
        // Alt combinations stay shortcuts. Setting the text fires textChanged, which filters the
        // list while the focus stays on it.
        if (!text.isEmpty() && text.at(0).isPrint() && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            m_filter->setText(m_filter->text() + text);
            return true;
        }
    }
    return false;
}

bool PesquisaLista(TDataSource *dataSource, const QString &keyFieldName, const QString &dialogText,
                   bool singlePick, QString &list)
{
    const bool multiPick = !singlePick;
    TDataSet *dataSet = dataSource ? dataSource->DataSet() : nullptr;
    if (!dataSet)
        throw EComponentError(TPesquisaDialog::tr("PesquisaLista: a fonte de dados não tem conjunto de dados."));
    TField *key = dataSet->FieldByName(keyFieldName);
    // "Clientes|Nenhum cliente" gives the title "Clientes" and the empty text "Nenhum cliente".
    // Without a bar the whole text is the title and the empty text is blank; further bars stay in
    // the empty text.
    const qsizetype bar = dialogText.indexOf(QLatin1Char('|'));
    const QString title = bar < 0 ? dialogText : dialogText.left(bar);
    const QString emptyText = bar < 0 ? QString() : dialogText.mid(bar + 1);

    if (dataSet->IsEmpty()) {
        QMessageBox box(QMessageBox::Information, title, emptyText, QMessageBox::Ok, QApplication::activeWindow());
        box.setObjectName(QStringLiteral("PesquisaVazia"));
        box.exec();
        return false;
    }

    TPesquisaDialog dialog(dataSet, title, multiPick, QApplication::activeWindow());
    QSet<QString> keys;
    if (multiPick) {
        // A text that is no list marks nothing; OK writes a well-formed one back.
        if (const std::optional<QStringList> listed = ListText::Parse(list, nullptr))
            keys = QSet<QString>(listed->begin(), listed->end());
        // Replaces the marks the model read from the dataset, so the caller's list decides what
        // comes marked.
        dialog.MarkKeys(key->Index(), keys);
    }
    if (dialog.exec() != QDialog::Accepted) {
        // The list stays as it was, and so do the marks the dataset holds.
        if (multiPick)
            dialog.MarkKeys(key->Index(), keys);
        return false;
    }

    QStringList picked;
    if (multiPick) {
        for (int row : dialog.Model()->MarkedRows())
            picked << key->Text(dataSet->Cell(row, key->Index()));
    } else {
        // Enter is accepted even when the filter shows no rows. Nothing is picked then, and the
        // result is the same as for a cancel, with the list untouched.
        const int row = dialog.CurrentRow();
        if (row < 0)
            return false;
        picked << key->Text(dataSet->Cell(row, key->Index()));
    }
    // Both modes write the same list format. With several picks allowed, OK without any mark
    // formats an empty selection and still returns true.
    list = ListText::Format(picked);
    return true;
}
