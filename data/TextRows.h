// SPDX-License-Identifier: GPL-3.0-or-later
// Rows of text cells for the windows' lists: TextCells keeps them in one buffer, so that hundreds of thousands of
// rows cost a few allocations to make, to hand from a thread to the windows and to free; TTextRows shows them in a
// list or a table view a batch at a time, the next batch when the view is scrolled to the end, so that such a list
// costs the window no more than the rows it has shown.
#ifndef PENNADEX_DATA_TEXTROWS_H
#define PENNADEX_DATA_TEXTROWS_H

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

class TextCells
{
public:
    explicit TextCells(int columns = 1);

    // Adds a row: its first COLUMNS cells, blank ones for those it lacks.
    void append(const QStringList& row);

    int columns() const { return m_columns; }
    qsizetype rows() const { return m_ends.size() / m_columns; }
    bool isEmpty() const { return m_ends.isEmpty(); }
    QString cell(qsizetype row, int column) const;
    QStringList row(qsizetype row) const;

private:
    int m_columns;
    QString m_text; // every cell, one after the other
    QList<qsizetype> m_ends; // where each cell ends in m_text, row by row
};

class TTextRows : public QAbstractTableModel
{
    Q_OBJECT

public:
    // How many rows a batch holds; the first is there from the start.
    static constexpr int batch = 200;

    // CELLS under the column titles TITLES, one a column.
    TTextRows(QStringList titles, TextCells cells, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // The cell's text, also as its tooltip (the whole of it when the column is too narrow).
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    QStringList m_titles;
    TextCells m_cells;
    int m_shown = 0; // rows handed to the views so far
};

#endif
