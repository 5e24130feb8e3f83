// SPDX-License-Identifier: GPL-3.0-or-later
// The grid's item model: reads the rows of the table's record window and nothing else.
#include "controls/DBGridModel.h"

#include "dataset/DataSource.h"
#include "dataset/Table.h"

// Answers cell, title and indicator requests straight from the table; of the table itself it keeps
// only the shape last announced to the views, m_rows by m_cols. Refresh alone changes that shape,
// so a change in the table reaches the views after a Refresh. Until then the stored shape and the
// live table can disagree, so data and indicator check the row against the table again. Columns
// resolve through ColumnField, by name from the fixed list or, when that list is empty, by field
// position.
TDBGridModel::TDBGridModel(QObject* parent)
    : QAbstractTableModel(parent)
{ }

void TDBGridModel::SetDataSource(TDataSource* source)
{
    m_dataSource = source;
    Refresh();
}

TTable* TDBGridModel::Table() const
{
    // The QPointer turns null when the data source is destroyed, so the model then behaves as if
    // the table were closed.
    return m_dataSource ? m_dataSource->DataSet() : nullptr;
}

bool TDBGridModel::TableActive() const
{
    TTable* table = Table();
    return table && table->Active();
}

void TDBGridModel::SetColumns(const QStringList& fieldNames)
{
    m_columns = fieldNames;
    Refresh();
}

void TDBGridModel::SetTitleFont(const QFont& font)
{
    m_titleFont = font;
    if (m_cols > 0)
        emit headerDataChanged(Qt::Horizontal, 0, m_cols - 1);
}

int TDBGridModel::DataColumnCount() const
{
    // A fixed list counts even while the table is closed: three names give 3 columns either way.
    // Without a list, a closed table gives 0 and an open one its field count.
    if (!m_columns.isEmpty() || !TableActive())
        return int(m_columns.size());
    return Table()->FieldCount();
}

QString TDBGridModel::ColumnTitle(int column) const
{
    if (TField* field = ColumnField(column))
        return field->DisplayName();
    // The name as listed stands in while the table is closed or has no such field.
    return column < m_columns.size() ? m_columns[column] : QString();
}

TField* TDBGridModel::ColumnField(int column) const
{
    if (column < 0 || !TableActive())
        return nullptr;
    TTable* table = Table();
    if (m_columns.isEmpty())
        return column < table->FieldCount() ? table->Fields(column) : nullptr;
    return column < m_columns.size() ? table->FindField(m_columns[column]) : nullptr;
}

int TDBGridModel::currentRowCount() const
{
    // A closed or empty table shows one blank row.
    return TableActive() ? std::max(1, Table()->RecordCountInBuffer()) : 1;
}

int TDBGridModel::currentColumnCount() const
{
    return DataColumnCount();
}

void TDBGridModel::Refresh()
{
    const int rows = currentRowCount();
    const int cols = currentColumnCount();
    // A reset makes attached views drop their current cell and selection, so it is kept for a
    // changed shape; moving within a window of equal size only signals new contents.
    if (rows != m_rows || cols != m_cols) {
        beginResetModel();
        m_rows = rows;
        m_cols = cols;
        endResetModel();
        return;
    }
    // With no columns the last index would be column -1, which is invalid. Rows need no such
    // check, as currentRowCount gives at least 1.
    if (m_cols > 0) {
        emit dataChanged(index(0, 0), index(m_rows - 1, m_cols - 1));
        emit headerDataChanged(Qt::Horizontal, 0, m_cols - 1);
    }
    emit headerDataChanged(Qt::Vertical, 0, m_rows - 1);
}

int TDBGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int TDBGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_cols;
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || !TableActive())
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::AccessibleTextRole)
        return {};
    TTable* table = Table();
    // Catches the blank row of an empty table: m_rows is 1 but the buffer holds 0 records.
    if (index.row() >= table->RecordCountInBuffer())
        return {};
    TField* field = ColumnField(index.column());
    if (!field)
        return {};
    // The field's own index is needed, since with a fixed list grid column 0 may show field 3.
    return table->DisplayText(index.row(), field->Index());
}

QString TDBGridModel::IndicatorText(int indicator)
{
    switch (indicator) {
    case BrowseIndicator:
        return QStringLiteral("Record corrente");
    case EditIndicator:
        return QStringLiteral("Record in modifica");
    case InsertIndicator:
        return QStringLiteral("Record in inserimento");
    default:
        return {};
    }
}

QVariant TDBGridModel::indicator(int row) const
{
    if (row < 0 || row >= m_rows || !TableActive())
        return {};
    TTable* table = Table();
    if (row != table->ActiveRecord() || row >= table->RecordCountInBuffer())
        return NoIndicator;
    switch (table->State()) {
    case TDataSetState::dsEdit:
        return EditIndicator;
    case TDataSetState::dsInsert:
        return InsertIndicator;
    default:
        return BrowseIndicator;
    }
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical) {
        // The indicator is drawn, not written: its meaning is the accessible text only.
        if (role == IndicatorRole)
            return indicator(section);
        // An empty variant converts to 0, which is NoIndicator, so rows out of range and a closed
        // table give empty text.
        if (role == Qt::AccessibleTextRole)
            return IndicatorText(indicator(section).toInt());
        return {};
    }
    if (section < 0 || section >= m_cols)
        return {};
    if (role == Qt::FontRole)
        return m_titleFont;
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return ColumnTitle(section);
    return {};
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return Qt::NoItemFlags;
    // Without ItemIsEditable, the view's standard edit triggers open no editor on a cell.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
