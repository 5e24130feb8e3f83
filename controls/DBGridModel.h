// SPDX-License-Identifier: GPL-3.0-or-later
// TDBGridModel: the grid's item model over the record window of a TTable (only the rows on screen).
#ifndef PENNADEX_CONTROLS_DBGRIDMODEL_H
#define PENNADEX_CONTROLS_DBGRIDMODEL_H

#include <QAbstractTableModel>
#include <QFont>
#include <QPointer>
#include <QStringList>

class TDataSource;
class TField;
class TTable;

class TDBGridModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The role of a row's vertical header section that tells the indicator glyph to draw.
    static constexpr int IndicatorRole = Qt::UserRole + 1;
    enum Indicator { NoIndicator, BrowseIndicator, EditIndicator, InsertIndicator };
    // What an indicator means, in words: the row header's accessible text ("" for no indicator).
    static QString IndicatorText(int indicator);

    explicit TDBGridModel(QObject* parent = nullptr);

    void SetDataSource(TDataSource* source);
    TTable* Table() const; // nullptr without a data source or data set
    bool TableActive() const;

    void SetColumns(const QStringList& fieldNames);
    QStringList Columns() const { return m_columns; }
    void SetTitleFont(const QFont& font);

    // Data columns; the indicator is the vertical header, not a column.
    int DataColumnCount() const;
    QString ColumnTitle(int column) const;
    TField* ColumnField(int column) const;

    // Re-reads the record window: the row count, the titles and every visible cell.
    void Refresh();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QVariant indicator(int row) const;
    int currentRowCount() const;
    int currentColumnCount() const;

    QPointer<TDataSource> m_dataSource;
    QStringList m_columns;
    QFont m_titleFont;
    int m_rows = 1;
    int m_cols = 0;
};

#endif
