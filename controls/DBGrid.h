// SPDX-License-Identifier: GPL-3.0-or-later
// TDBGrid: the data-aware grid, a table view over the record window of a TTable with in-place editing.
// To screen readers it is a table of the visible rows: the column titles as column headers, the indicator's meaning
// as the row headers' text, and as its accessible description whether the current record is being edited or inserted.
#ifndef PENNADEX_CONTROLS_DBGRID_H
#define PENNADEX_CONTROLS_DBGRID_H

#include "dataset/DataSource.h"

#include <QFont>
#include <QPointer>
#include <QStringList>
#include <QTableView>

class QLineEdit;
class TDBGridModel;
class TField;
class TTable;

class TDBGrid : public QTableView
{
    Q_OBJECT
    Q_PROPERTY(TDataSource* DataSource READ DataSource WRITE SetDataSource)
    Q_PROPERTY(QStringList Columns READ Columns WRITE SetColumns)
    Q_PROPERTY(QFont TitleFont READ TitleFont WRITE SetTitleFont)

public:
    // Column widths while the table is closed, and of an unbound column.
    static constexpr int DefaultColWidth = 64;
    // Width of the indicator, the narrow header left of the rows.
    static constexpr int IndicatorWidth = 11;

    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* source);

    // Field names of the fixed column list, in order. Empty: every field of the table.
    QStringList Columns() const;
    void SetColumns(const QStringList& fieldNames);

    // Font of the title row; the cells use the grid's own font().
    QFont TitleFont() const;
    void SetTitleFont(const QFont& font);

    // Data columns are counted from 0, without the indicator column.
    int ColumnCount() const;
    QString ColumnTitle(int column) const;
    TField* ColumnField(int column) const; // nullptr while the table is closed or the field is absent
    int DataColumnWidth(int column) const; // the computed width in pixels
    int DataRowHeight() const;
    int TitleRowHeight() const;

    // No place at all while the grid's window has been closed (a closed viewer is only hidden): its cells then tell
    // screen readers they are not showing, as the window and the grid do.
    QRect visualRect(const QModelIndex& index) const override;

    // The current cell's column; the current row is always the table's current record.
    int SelectedIndex() const;
    void SetSelectedIndex(int column);
    TField* SelectedField() const;

    // Whether the cell editor is open, and its text.
    bool EditorMode() const;
    void SetEditorMode(bool open);
    QString EditorText() const;

    // Data rows that fit in the view (at least 1): the table's record window.
    int VisibleRowCount() const;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void updateGeometries() override;
    void verticalScrollbarAction(int action) override;

private:
    struct Private;
    Private* d;
};

#endif
