// SPDX-License-Identifier: GPL-3.0-or-later
// Rows of text cells in one buffer, and their model for the views.
#include "data/TextRows.h"

#include <algorithm>

// Packs rows of cells into one string plus a list of end offsets, and shows them to views in
// batches. A cell is cut out of the string only when it is asked for. The column count is at least
// 1 because rows() divides by it.
TextCells::TextCells(int columns)
    : m_columns(std::max(columns, 1))
{ }

void TextCells::append(const QStringList& row)
{
    for (int column = 0; column < m_columns; ++column) {
        if (column < row.size())
            m_text += row[column];
        // Written for a missing cell too: each row must add exactly m_columns ends, or the later
        // rows would shift.
        m_ends << m_text.size();
    }
}

QString TextCells::cell(qsizetype row, int column) const
{
    // With two columns, rows (ab, c) and (d) give the text "abcd" and the ends 2, 3, 4, 4. Cell
    // (1, 0) is number 2, from 3 to 4: "d"; cell (1, 1) runs from 4 to 4 and is empty.
    const qsizetype at = row * m_columns + column;
    const qsizetype start = at == 0 ? 0 : m_ends[at - 1];
    return m_text.mid(start, m_ends[at] - start);
}

QStringList TextCells::row(qsizetype row) const
{
    QStringList cells;
    for (int column = 0; column < m_columns; ++column)
        cells << cell(row, column);
    return cells;
}

TTextRows::TTextRows(QStringList titles, TextCells cells, QObject* parent)
    : QAbstractTableModel(parent)
    , m_titles(std::move(titles))
    , m_cells(std::move(cells))
    , m_shown(int(std::min<qsizetype>(batch, m_cells.rows())))
{ }

int TTextRows::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_shown;
}

int TTextRows::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_cells.columns();
}

QVariant TTextRows::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_shown || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    return m_cells.cell(index.row(), index.column());
}

QVariant TTextRows::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_titles.size())
        return m_titles[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool TTextRows::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && m_shown < m_cells.rows();
}

void TTextRows::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    // Of 450 rows, 200 are shown at first, then 400, then 450. The last row passed to
    // beginInsertRows is inclusive, hence the - 1.
    const int more = int(std::min<qsizetype>(batch, m_cells.rows() - m_shown));
    beginInsertRows({}, m_shown, m_shown + more - 1);
    m_shown += more;
    endInsertRows();
}
