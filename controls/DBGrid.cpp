// SPDX-License-Identifier: GPL-3.0-or-later
// The data-aware grid: layout from font metrics, the cursor-driven scroll bar, the cell editor and the keyboard.
#include "controls/DBGrid.h"

#include "controls/Accessibility.h"
#include "controls/Application.h"
#include "controls/DBGridModel.h"
#include "controls/Dialogs.h"
#include "dataset/DataSource.h"
#include "dataset/Table.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QValidator>

#include <vector>

namespace {

// The indicator: the vertical header's sections, one per row, with a glyph on the current record's: a triangle
// while browsing, an I-beam while it is being edited, an asterisk while it is being inserted. Being a header, it stays
// in place when the columns scroll sideways.
class IndicatorHeader : public QHeaderView
{
public:
    explicit IndicatorHeader(QWidget* parent)
        : QHeaderView(Qt::Vertical, parent)
    {
        setSectionsClickable(false);
        setHighlightSections(false);
        setSectionResizeMode(QHeaderView::Fixed);
        setFixedWidth(TDBGrid::IndicatorWidth);
        setAccessibleName(QStringLiteral("Indicatore"));
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QHeaderView::paintEvent(event);
        if (!model())
            return;
        QPainter painter(viewport());
        for (int row = 0; row < count(); ++row) {
            const int indicator = model()->headerData(row, Qt::Vertical, TDBGridModel::IndicatorRole).toInt();
            if (indicator != TDBGridModel::NoIndicator)
                paintGlyph(&painter, QRect(0, sectionViewportPosition(row), width(), sectionSize(row)), indicator);
        }
    }

private:
    void paintGlyph(QPainter* painter, const QRect& rect, int indicator) const
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QColor colour = palette().color(QPalette::ButtonText);
        const QPointF centre = QRectF(rect).center();
        switch (indicator) {
        case TDBGridModel::BrowseIndicator: {
            QPainterPath path;
            path.moveTo(centre + QPointF(-2.5, -4));
            path.lineTo(centre + QPointF(2.5, 0));
            path.lineTo(centre + QPointF(-2.5, 4));
            path.closeSubpath();
            painter->fillPath(path, colour);
            break;
        }
        case TDBGridModel::EditIndicator:
            painter->setPen(QPen(colour, 1));
            painter->drawLine(centre + QPointF(0, -4), centre + QPointF(0, 4));
            painter->drawLine(centre + QPointF(-2, -4), centre + QPointF(2, -4));
            painter->drawLine(centre + QPointF(-2, 4), centre + QPointF(2, 4));
            break;
        case TDBGridModel::InsertIndicator:
            painter->setPen(QPen(colour, 1.2));
            painter->drawLine(centre + QPointF(0, -3.5), centre + QPointF(0, 3.5));
            painter->drawLine(centre + QPointF(-3, -2), centre + QPointF(3, 2));
            painter->drawLine(centre + QPointF(-3, 2), centre + QPointF(3, -2));
            break;
        default:
            break;
        }
        painter->restore();
    }
};

int textHeight(const QFont& font)
{
    return QFontMetrics(font).height();
}

bool isPrintable(const QString& text)
{
    return !text.isEmpty() && text.at(0).isPrint();
}

// The cell editor takes only what the current cell's field can hold: a character the field does not accept, or one
// past an Alpha field's width, is refused as it is typed or pasted (the editor beeps, see inputRejected).
class FieldValidator : public QValidator
{
public:
    FieldValidator(TDBGrid* grid, QObject* parent)
        : QValidator(parent)
        , m_grid(grid)
    { }

    State validate(QString& input, int&) const override
    {
        TField* field = m_grid->SelectedField();
        return !field || field->CanHold(input) ? Acceptable : Invalid;
    }

private:
    TDBGrid* m_grid;
};

} // namespace

struct TDBGrid::Private
{
    explicit Private(TDBGrid* grid)
        : q(grid)
    { }

    TDBGrid* q;
    TDBGridModel* model = nullptr;
    QPointer<TDataSource> source;
    std::vector<QMetaObject::Connection> connections;
    QFont titleFont;
    QLineEdit* editor = nullptr;
    // Text typed into the cell editor and not yet stored in the field.
    bool editorModified = false;
    // Set while the grid itself writes the editor's text or starts editing, so that the table's notifications do
    // not reload the editor under the user's typing.
    bool inUpdate = false;
    int selected = 0;
    // Set while a mouse press is being handled: only then does a change of the view's current cell come from the
    // user. The view also moves it by itself (after a reset of the model, when it takes the focus); the table's
    // cursor decides the current row, so such a change is undone.
    bool clicking = false;
    int lastRecNo = -1; // the table's last known record number, for the scroll bar
    bool syncing = false;
    bool applyingWidths = false;
    std::vector<int> widths; // data column widths in force, the user's resizing included
    // What screen readers were last told: the texts of the visible cells, row by row, and the current cell.
    std::vector<QString> reportedTexts;
    int reportedColumns = 0;
    QPoint reportedCell{-1, -1}; // column, row

    TTable* table() const { return model->Table(); }
    bool active() const { return model->TableActive(); }

    void connectSource();
    // What a change did to the record under the cursor, for reportChanges.
    enum class Change {
        Record, // the current record changed or moved within the window (the view reports a move to another cell)
        Window, // the record window was read anew: another record may be under the current cell
        Scroll, // the window scrolled: another record is under the current cell
    };

    void activeChanged();
    void dataChanged(Change change);
    void recordChanged(TField* field);
    void stateChanged();
    void focusControl(TField* field);

    void computeWidths();
    void applyLayout();
    void updateBufferCount();
    void syncCurrent();
    void updateScrollBar();
    void placeEditor();
    void loadEditor();

    bool handleKey(int key, Qt::KeyboardModifiers modifiers);
    bool handleEditorKey(QKeyEvent* event);
    void moveBy(int distance);
    void priorRow();
    void nextRow();
    void tab(bool forward);
    void moveCol(int column);
    void reset();
    void showEditor();
    void hideEditor();
    void focusLeft(Qt::FocusReason reason);
    bool canEditModify();
    void updateData();
    void reportChanges(Change change);
};

void TDBGrid::Private::connectSource()
{
    for (auto& connection : connections)
        QObject::disconnect(connection);
    connections.clear();
    if (!source)
        return;
    connections.push_back(QObject::connect(source, &TDataSource::ActiveChanged, q, [this] { activeChanged(); }));
    connections.push_back(
        QObject::connect(source, &TDataSource::DataSetChanged, q, [this] { dataChanged(Change::Window); }));
    connections.push_back(QObject::connect(source, &TDataSource::DataSetScrolled, q, [this](int distance) {
        dataChanged(distance != 0 ? Change::Scroll : Change::Record);
    }));
    connections.push_back(
        QObject::connect(source, &TDataSource::RecordChanged, q, [this](TField* field) { recordChanged(field); }));
    connections.push_back(QObject::connect(source, &TDataSource::StateChanged, q, [this] { stateChanged(); }));
    connections.push_back(QObject::connect(source, &TDataSource::UpdateData, q, [this] { updateData(); }));
    connections.push_back(
        QObject::connect(source, &TDataSource::FocusControl, q, [this](TField* field) { focusControl(field); }));
}

void TDBGrid::Private::activeChanged()
{
    editorModified = false;
    lastRecNo = -1;
    if (!active())
        hideEditor();
    updateBufferCount();
    model->Refresh();
    computeWidths();
    applyLayout();
    syncCurrent();
    updateScrollBar();
    loadEditor();
    reportChanges(Change::Window);
}

void TDBGrid::Private::dataChanged(Change change)
{
    model->Refresh();
    syncCurrent();
    updateScrollBar();
    if (!inUpdate) {
        editorModified = false;
        loadEditor();
    }
    reportChanges(change);
}

void TDBGrid::Private::recordChanged(TField* field)
{
    model->Refresh();
    if (!inUpdate && (field == nullptr || field == q->SelectedField())) {
        editorModified = false;
        loadEditor();
    }
    reportChanges(Change::Record);
}

void TDBGrid::Private::stateChanged()
{
    model->Refresh();
    syncCurrent();
    updateScrollBar();
    if (!inUpdate && active() && table()->State() == TDataSetState::dsBrowse) {
        editorModified = false;
        loadEditor();
    }
    reportChanges(Change::Record);
}

void TDBGrid::Private::focusControl(TField* field)
{
    for (int column = 0; column < q->ColumnCount(); ++column) {
        if (q->ColumnField(column) == field) {
            moveCol(column);
            break;
        }
    }
    q->setFocus(Qt::OtherFocusReason);
}

// Width of a data column: while the table is open, the field's display width in digit widths of the cell font plus
// 4 pixels, at least the title's width in the title font plus 4 pixels; the default width otherwise. Qt's fonts have
// no overhang, so that term of the classic formula is zero.
void TDBGrid::Private::computeWidths()
{
    widths.assign(q->ColumnCount(), DefaultColWidth);
    for (int column = 0; column < int(widths.size()); ++column)
        widths[column] = q->DataColumnWidth(column);
}

void TDBGrid::Private::applyLayout()
{
    applyingWidths = true;
    QHeaderView* rows = q->verticalHeader();
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(q->DataRowHeight());
    QHeaderView* titles = q->horizontalHeader();
    titles->setFont(titleFont);
    titles->setFixedHeight(q->TitleRowHeight());
    titles->setMinimumSectionSize(1);
    if (int(widths.size()) != q->ColumnCount())
        computeWidths();
    for (int column = 0; column < int(widths.size()) && column < model->columnCount(); ++column)
        titles->resizeSection(column, widths[column]);
    applyingWidths = false;
    updateBufferCount();
    placeEditor();
}

void TDBGrid::Private::updateBufferCount()
{
    if (!active())
        return;
    const int rows = q->VisibleRowCount();
    if (table()->BufferCount() != rows)
        TApplication::Guard([&] { table()->SetBufferCount(rows); });
}

void TDBGrid::Private::syncCurrent()
{
    if (selected >= q->ColumnCount())
        selected = std::max(0, q->ColumnCount() - 1);
    const int row = active() ? std::max(0, table()->ActiveRecord()) : 0;
    const QModelIndex index = model->index(std::min(row, model->rowCount() - 1), selected);
    syncing = true;
    if (index.isValid() && q->currentIndex() != index)
        q->setCurrentIndex(index);
    syncing = false;
    placeEditor();
    q->viewport()->update();
}

// The vertical scroll bar shows where the cursor is in the table, not which rows are on screen: with a record count
// its range is the records, otherwise three positions (beginning, middle, end).
void TDBGrid::Private::updateScrollBar()
{
    QScrollBar* bar = q->verticalScrollBar();
    const QSignalBlocker blocker(bar);
    if (!active()) {
        bar->setRange(0, 0);
        return;
    }
    TTable* t = table();
    const int count = t->RecordCount();
    // While a record is edited or inserted the table gives no number: the bar stays where it was.
    if (t->RecNo() >= 0)
        lastRecNo = t->RecNo();
    const int recNo = t->State() == TDataSetState::dsBrowse ? t->RecNo() : lastRecNo;
    if (count >= 0 && recNo >= 0) {
        bar->setRange(1, std::max(1, count));
        bar->setPageStep(q->VisibleRowCount());
        bar->setValue(recNo);
    } else {
        bar->setRange(0, 4);
        bar->setPageStep(1);
        bar->setValue(t->Bof() ? 0 : t->Eof() ? 4 : 2);
    }
}

void TDBGrid::Private::placeEditor()
{
    if (!editor || !editor->isVisible())
        return;
    const QModelIndex index = q->currentIndex();
    if (!index.isValid()) {
        hideEditor();
        return;
    }
    QRect rect = q->visualRect(index);
    // Keep the cell's grid lines visible around the editor.
    rect.adjust(0, 0, -1, -1);
    editor->setGeometry(rect);
}

void TDBGrid::Private::loadEditor()
{
    TField* field = q->SelectedField();
    QString text;
    if (field && !(active() && table()->IsEmpty() && table()->State() == TDataSetState::dsBrowse)) {
        try {
            text = field->AsString();
        } catch (const std::exception&) {
            text.clear();
        }
    }
    editor->setText(text);
    editor->selectAll();
    editor->setAccessibleName(field ? field->DisplayName() : QString());
}

bool TDBGrid::Private::handleKey(int key, Qt::KeyboardModifiers modifiers)
{
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    if (!active())
        return key == Qt::Key_Tab || key == Qt::Key_Backtab;
    TTable* t = table();
    if (ctrl) {
        switch (key) {
        case Qt::Key_Up:
        case Qt::Key_PageUp:
            moveBy(-t->ActiveRecord());
            return true;
        case Qt::Key_Down:
        case Qt::Key_PageDown:
            moveBy(t->BufferCount() - t->ActiveRecord() - 1);
            return true;
        case Qt::Key_Left:
            moveCol(0);
            return true;
        case Qt::Key_Right:
            moveCol(q->ColumnCount() - 1);
            return true;
        case Qt::Key_Home:
            updateData();
            t->First();
            return true;
        case Qt::Key_End:
            updateData();
            t->Last();
            return true;
        case Qt::Key_Delete:
            if (!editor->isVisible() && !t->IsEmpty() && t->CanModify()) {
                const QByteArray shown = t->Bookmark(); // the window may be read again while the user is asked
                if (ConfirmDelete())
                    t->Delete(shown);
            }
            return true;
        default:
            return false;
        }
    }
    switch (key) {
    case Qt::Key_Up:
        priorRow();
        return true;
    case Qt::Key_Down:
        nextRow();
        return true;
    case Qt::Key_Left:
        moveCol(selected - 1);
        return true;
    case Qt::Key_Right:
        moveCol(selected + 1);
        return true;
    case Qt::Key_Home:
        if (q->ColumnCount() == 1) {
            updateData();
            t->First();
        } else {
            moveCol(0);
        }
        return true;
    case Qt::Key_End:
        if (q->ColumnCount() == 1) {
            updateData();
            t->Last();
        } else {
            moveCol(q->ColumnCount() - 1);
        }
        return true;
    case Qt::Key_PageDown:
        moveBy(q->VisibleRowCount());
        return true;
    case Qt::Key_PageUp:
        moveBy(-q->VisibleRowCount());
        return true;
    case Qt::Key_Insert:
        if (t->CanModify())
            t->Insert();
        return true;
    case Qt::Key_Tab:
        tab(!shift);
        return true;
    case Qt::Key_Backtab:
        tab(false);
        return true;
    case Qt::Key_Escape:
        reset();
        hideEditor();
        return true;
    case Qt::Key_F2:
        showEditor();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter stores the cell's text in the field without posting, and opens or closes the editor.
        updateData();
        if (editor->isVisible())
            hideEditor();
        else
            showEditor();
        return true;
    default:
        return false;
    }
}

// Keys while the cell editor is open: Left, Right, Home and End (and whatever changes the text) stay in the editor,
// the keys that move between cells and records go to the grid.
bool TDBGrid::Private::handleEditorKey(QKeyEvent* event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool ctrl = modifiers & Qt::ControlModifier;
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        TApplication::Guard([&] { handleKey(key, modifiers); });
        return true;
    case Qt::Key_Insert:
        if (modifiers == Qt::NoModifier) {
            TApplication::Guard([&] { handleKey(key, modifiers); });
            return true;
        }
        if (modifiers == Qt::ShiftModifier) // paste
            return !canEditModify();
        return false;
    case Qt::Key_F2:
        editor->deselect();
        editor->end(false);
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
        return false;
    case Qt::Key_Delete:
        // Ctrl+Delete deletes records only while no editor is open.
        return ctrl || !canEditModify();
    case Qt::Key_Backspace:
        return !canEditModify();
    default:
        break;
    }
    if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Undo)
        || event->matches(QKeySequence::Redo))
        return !canEditModify();
    const QString text = event->text();
    if (isPrintable(text) && !(modifiers & (Qt::ControlModifier | Qt::AltModifier))) {
        TField* field = q->SelectedField();
        for (const QChar ch : text) {
            if (!field || !field->IsValidChar(ch)) {
                QApplication::beep();
                return true;
            }
        }
        return !canEditModify();
    }
    return false;
}

void TDBGrid::Private::moveBy(int distance)
{
    updateData();
    if (distance != 0)
        table()->MoveBy(distance);
}

// Up: an empty new record at the end is cancelled, otherwise the previous record.
void TDBGrid::Private::priorRow()
{
    TTable* t = table();
    if (t->State() == TDataSetState::dsInsert && !t->Modified() && !editorModified && t->Eof())
        t->Cancel();
    else
        moveBy(-1);
}

// Down: an empty new record stays at the end and disappears in the middle; leaving the last record appends one.
void TDBGrid::Private::nextRow()
{
    TTable* t = table();
    if (t->State() == TDataSetState::dsInsert && !t->Modified() && !editorModified) {
        if (t->Eof())
            return;
        t->Cancel();
    } else {
        moveBy(1);
    }
    if (t->Eof() && t->CanModify())
        t->Append();
}

void TDBGrid::Private::tab(bool forward)
{
    const int count = q->ColumnCount();
    if (count == 0)
        return;
    const int original = selected;
    int column = selected + (forward ? 1 : -1);
    if (column >= count) {
        nextRow();
        column = 0;
    } else if (column < 0) {
        priorRow();
        column = count - 1;
    }
    if (column != original)
        moveCol(column);
}

void TDBGrid::Private::moveCol(int column)
{
    column = std::clamp(column, 0, std::max(0, q->ColumnCount() - 1));
    if (column == selected)
        return;
    updateData();
    selected = column;
    editorModified = false;
    syncCurrent();
    loadEditor();
    reportChanges(Change::Record);
}

// Esc: first the text typed into the cell is discarded; with nothing pending there, the record's change.
void TDBGrid::Private::reset()
{
    if (editorModified) {
        editorModified = false;
        loadEditor();
    } else {
        table()->Cancel();
    }
}

void TDBGrid::Private::showEditor()
{
    TField* field = q->SelectedField();
    if (!active() || !field || field->IsBlob())
        return;
    if (!editor->isVisible()) {
        if (!editorModified)
            loadEditor();
        editor->show();
        placeEditor();
    }
    editor->setFocus(Qt::OtherFocusReason);
}

void TDBGrid::Private::hideEditor()
{
    if (!editor->isVisible())
        return;
    // Focus the grid first: hiding the focused editor would pass the focus on as Tab does.
    if (editor->hasFocus())
        q->setFocus(Qt::OtherFocusReason);
    editor->hide();
}

// The focus went to another control of the window: an untouched new record is cancelled, typed text is stored.
void TDBGrid::Private::focusLeft(Qt::FocusReason reason)
{
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason || !active())
        return;
    QWidget* next = QApplication::focusWidget();
    if (!next || next == q || q->isAncestorOf(next))
        return;
    TApplication::Guard([this] {
        TTable* t = table();
        if (t->State() == TDataSetState::dsInsert && !t->Modified() && !editorModified)
            t->Cancel();
        else
            updateData();
    });
}

// Whether the current cell may be changed; puts the table into editing first, as typing into a cell does.
bool TDBGrid::Private::canEditModify()
{
    TField* field = q->SelectedField();
    if (!active() || !field || field->IsBlob() || !table()->CanModify())
        return false;
    TTable* t = table();
    if (t->State() == TDataSetState::dsBrowse) {
        inUpdate = true;
        const bool ok = TApplication::Guard([this, t] {
            try {
                t->Edit();
            } catch (...) {
                // The record may be gone or changed: while the error shows, the editor shows the field of the
                // record now current.
                inUpdate = false;
                editorModified = false;
                loadEditor();
                throw;
            }
        });
        inUpdate = false;
        if (!ok)
            return false;
    }
    return t->State() == TDataSetState::dsEdit || t->State() == TDataSetState::dsInsert;
}

// Writes the text typed into the cell into the field (the table posts it later).
void TDBGrid::Private::updateData()
{
    if (!editorModified)
        return;
    TField* field = q->SelectedField();
    if (!field)
        return;
    inUpdate = true;
    try {
        field->SetAsString(editor->text());
    } catch (...) {
        inUpdate = false;
        throw;
    }
    inUpdate = false;
    editorModified = false;
}

// Keeps screen readers in step with the grid. The description says whether the current record is being edited or
// inserted. Each visible cell whose text changed gets its name reported anew; when another record came under a current
// cell that stayed where it was (a scroll of the record window, a jump to the first record from the top row), that
// cell is reported as the focus again, as the view reports a move to another cell.
void TDBGrid::Private::reportChanges(Change change)
{
    const int row = active() ? table()->ActiveRecord() : -1;
    const int indicator = model->headerData(row, Qt::Vertical, TDBGridModel::IndicatorRole).toInt();
    const QString description = indicator == TDBGridModel::EditIndicator || indicator == TDBGridModel::InsertIndicator
        ? TDBGridModel::IndicatorText(indicator)
        : QString();
    if (q->accessibleDescription() != description)
        q->setAccessibleDescription(description);

    if (!AccessibleReporting()) {
        reportedTexts.clear();
        return;
    }
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(q);
    QAccessibleTableInterface* cells = grid ? grid->tableInterface() : nullptr;
    if (!cells)
        return;
    const int rows = model->rowCount();
    const int columns = model->columnCount();
    std::vector<QString> texts;
    texts.reserve(std::size_t(rows) * std::size_t(columns));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c)
            texts.push_back(model->index(r, c).data(Qt::AccessibleTextRole).toString());
    }
    const QModelIndex current = q->currentIndex();
    bool currentRowChanged = false;
    if (columns == reportedColumns && texts.size() == reportedTexts.size()) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (texts[i] == reportedTexts[i])
                continue;
            const int r = int(i) / columns;
            if (QAccessibleInterface* cell = cells->cellAt(r, int(i) % columns)) {
                QAccessibleEvent event(cell, QAccessible::NameChanged);
                ReportAccessibleEvent(&event);
            }
            currentRowChanged = currentRowChanged || r == current.row();
        }
    }
    const bool sameCell = current.isValid() && QPoint(current.column(), current.row()) == reportedCell;
    const bool anotherRecord = change == Change::Scroll || (change == Change::Window && currentRowChanged);
    if (sameCell && anotherRecord && q->hasFocus()) {
        if (QAccessibleInterface* cell = cells->cellAt(current.row(), current.column())) {
            QAccessibleEvent event(cell, QAccessible::Focus);
            ReportAccessibleEvent(&event);
        }
    }
    reportedTexts = std::move(texts);
    reportedColumns = columns;
    reportedCell = current.isValid() ? QPoint(current.column(), current.row()) : QPoint(-1, -1);
}

TDBGrid::TDBGrid(QWidget* parent)
    : QTableView(parent)
    , d(new Private(this))
{
    d->model = new TDBGridModel(this);
    d->titleFont = font();
    d->model->SetTitleFont(d->titleFont);
    setModel(d->model);
    setVerticalHeader(new IndicatorHeader(this));
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectItems);
    // Tab and Shift+Tab are handled in event(), never as focus changes.
    setTabKeyNavigation(false);
    setShowGrid(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollMode(ScrollPerPixel);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Griglia dati"));
    QHeaderView* titles = horizontalHeader();
    titles->setSectionsMovable(true);
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setHighlightSections(false);
    titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titles->setStretchLastSection(false);
    connect(titles, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
        if (!d->applyingWidths && logical < int(d->widths.size()))
            d->widths[logical] = size;
        d->placeEditor();
    });
    connect(titles, &QHeaderView::sectionMoved, this, [this] { d->placeEditor(); });
    connect(d->model, &QAbstractItemModel::modelReset, this, [this] {
        // The reset left the view without a current cell: it is set again before the layout places the editor, which
        // stays open on it.
        d->syncCurrent();
        d->applyLayout();
        d->syncCurrent();
    });

    d->editor = new QLineEdit(viewport());
    d->editor->setFrame(false);
    d->editor->hide();
    d->editor->installEventFilter(this);
    connect(d->editor, &QLineEdit::textEdited, this, [this] { d->editorModified = true; });
    d->editor->setValidator(new FieldValidator(this, d->editor));
    connect(d->editor, &QLineEdit::inputRejected, this, [] { QApplication::beep(); });

    d->applyLayout();
    d->syncCurrent();
}

TDBGrid::~TDBGrid()
{
    for (auto& connection : d->connections)
        disconnect(connection);
    // The editor outlives this object's state while the widget tree goes: it must not ask the grid any more.
    d->editor->setValidator(nullptr);
    d->editor->removeEventFilter(this);
    delete d;
}

TDataSource* TDBGrid::DataSource() const
{
    return d->source;
}

void TDBGrid::SetDataSource(TDataSource* source)
{
    d->source = source;
    d->connectSource();
    d->model->SetDataSource(source);
    d->activeChanged();
}

QStringList TDBGrid::Columns() const
{
    return d->model->Columns();
}

void TDBGrid::SetColumns(const QStringList& fieldNames)
{
    d->model->SetColumns(fieldNames);
    d->computeWidths();
    d->applyLayout();
    d->syncCurrent();
}

QFont TDBGrid::TitleFont() const
{
    return d->titleFont;
}

void TDBGrid::SetTitleFont(const QFont& font)
{
    d->titleFont = font;
    d->model->SetTitleFont(font);
    d->computeWidths();
    d->applyLayout();
}

int TDBGrid::ColumnCount() const
{
    return d->model->DataColumnCount();
}

QString TDBGrid::ColumnTitle(int column) const
{
    return d->model->ColumnTitle(column);
}

TField* TDBGrid::ColumnField(int column) const
{
    return d->model->ColumnField(column);
}

int TDBGrid::DataColumnWidth(int column) const
{
    TField* field = ColumnField(column);
    if (!field)
        return DefaultColWidth;
    const QFontMetrics cell(font());
    const int width = cell.horizontalAdvance(u'0') * field->DisplayWidth() + 4;
    const int title = QFontMetrics(d->titleFont).horizontalAdvance(ColumnTitle(column)) + 4;
    return std::max(width, title);
}

int TDBGrid::DataRowHeight() const
{
    return textHeight(font()) + 3 + 1;
}

int TDBGrid::TitleRowHeight() const
{
    return textHeight(d->titleFont) + 4;
}

int TDBGrid::SelectedIndex() const
{
    return d->selected;
}

void TDBGrid::SetSelectedIndex(int column)
{
    TApplication::Guard([&] { d->moveCol(column); });
}

TField* TDBGrid::SelectedField() const
{
    return ColumnField(d->selected);
}

bool TDBGrid::EditorMode() const
{
    return d->editor->isVisible();
}

void TDBGrid::SetEditorMode(bool open)
{
    if (open)
        d->showEditor();
    else
        d->hideEditor();
}

QString TDBGrid::EditorText() const
{
    return d->editor->text();
}

int TDBGrid::VisibleRowCount() const
{
    return std::max(1, viewport()->height() / DataRowHeight());
}

bool TDBGrid::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        // Tab and Shift+Tab move between cells and never leave the grid.
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyPressEvent(key);
            return true;
        }
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // The grid keeps Enter, Esc and its moving keys for itself.
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Delete:
        case Qt::Key_Insert:
        case Qt::Key_F2:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            event->accept();
            return true;
        default:
            break;
        }
    }
    return QTableView::event(event);
}

void TDBGrid::keyPressEvent(QKeyEvent* event)
{
    // The Menu key and Shift+F10 open the context menu at the current cell, as a right click there would.
    if ((event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier)
        || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        event->accept();
        QRect cell = visualRect(currentIndex());
        if (!cell.isValid())
            cell = viewport()->rect();
        const QPoint local = viewport()->mapTo(this, cell.center());
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, local, mapToGlobal(local));
        QCoreApplication::sendEvent(this, &menu);
        return;
    }
    const QString text = event->text();
    const bool typing = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        && (isPrintable(text) || event->key() == Qt::Key_Backspace);
    if (typing) {
        // Typing opens the cell editor with the key.
        if (d->active()) {
            d->showEditor();
            if (d->editor->isVisible()) {
                QKeyEvent copy(event->type(), event->key(), event->modifiers(), text);
                QCoreApplication::sendEvent(d->editor, &copy);
            }
        }
        event->accept();
        return;
    }
    bool handled = false;
    TApplication::Guard([&] { handled = d->handleKey(event->key(), event->modifiers()); });
    if (handled)
        event->accept();
    else
        QTableView::keyPressEvent(event);
}

bool TDBGrid::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == d->editor) {
        if (event->type() == QEvent::FocusOut)
            d->focusLeft(static_cast<QFocusEvent*>(event)->reason());
        if (event->type() == QEvent::KeyPress)
            return d->handleEditorKey(static_cast<QKeyEvent*>(event));
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
    }
    return QTableView::eventFilter(watched, event);
}

void TDBGrid::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    d->updateBufferCount();
    d->placeEditor();
}

void TDBGrid::focusOutEvent(QFocusEvent* event)
{
    QTableView::focusOutEvent(event);
    d->focusLeft(event->reason());
}

void TDBGrid::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        d->editor->setFont(font());
        d->computeWidths();
        d->applyLayout();
    }
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    if (d->syncing || !current.isValid())
        return;
    if (d->clicking) {
        // A click on another cell: the cursor goes to the record shown in that row, the selection to the column.
        TApplication::Guard([&] {
            d->moveCol(current.column());
            if (d->active() && current.row() != d->table()->ActiveRecord()
                && current.row() < d->table()->RecordCountInBuffer()) {
                d->updateData();
                d->table()->MoveToBufferRow(current.row());
            }
        });
    }
    QMetaObject::invokeMethod(
        this, [this] { d->syncCurrent(); }, Qt::QueuedConnection);
}

void TDBGrid::scrollContentsBy(int dx, int dy)
{
    // Rows never scroll: the table's record window is what the grid shows.
    Q_UNUSED(dy);
    QTableView::scrollContentsBy(dx, 0);
    d->placeEditor();
}

void TDBGrid::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex before = currentIndex();
    const QModelIndex index = indexAt(event->position().toPoint());
    d->clicking = true;
    QTableView::mousePressEvent(event);
    d->clicking = false;
    // A click on the current cell opens the editor.
    if (event->button() == Qt::LeftButton && index.isValid() && index == before)
        d->showEditor();
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTableView::mouseDoubleClickEvent(event);
    if (indexAt(event->position().toPoint()).isValid())
        d->showEditor();
}

void TDBGrid::wheelEvent(QWheelEvent* event)
{
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0 && d->active())
        TApplication::Guard([&] { d->moveBy(-steps); });
    event->accept();
}

void TDBGrid::updateGeometries()
{
    QTableView::updateGeometries();
    d->updateScrollBar();
    d->placeEditor();
}

void TDBGrid::verticalScrollbarAction(int action)
{
    if (!d->active())
        return;
    TTable* t = d->table();
    TApplication::Guard([&] {
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            d->moveBy(1);
            break;
        case QAbstractSlider::SliderSingleStepSub:
            d->moveBy(-1);
            break;
        case QAbstractSlider::SliderPageStepAdd:
            d->moveBy(VisibleRowCount());
            break;
        case QAbstractSlider::SliderPageStepSub:
            d->moveBy(-VisibleRowCount());
            break;
        case QAbstractSlider::SliderToMinimum:
            d->updateData();
            t->First();
            break;
        case QAbstractSlider::SliderToMaximum:
            d->updateData();
            t->Last();
            break;
        case QAbstractSlider::SliderMove: {
            // Dragging the thumb: by records when the bar counts them, else to either end.
            QScrollBar* bar = verticalScrollBar();
            const int position = bar->sliderPosition();
            if (bar->minimum() == 1) {
                d->moveBy(position - bar->value());
            } else if (position <= bar->minimum()) {
                d->updateData();
                t->First();
            } else if (position >= bar->maximum()) {
                d->updateData();
                t->Last();
            }
            break;
        }
        default:
            break;
        }
    });
    // The slider shows the cursor's position, not where it was dragged.
    QScrollBar* bar = verticalScrollBar();
    QMetaObject::invokeMethod(
        this, [this] { d->updateScrollBar(); }, Qt::QueuedConnection);
    bar->setSliderPosition(bar->value());
}

QRect TDBGrid::visualRect(const QModelIndex& index) const
{
    // A window hidden after it was shown (closed), rather than one not shown yet.
    const QWidget* form = window();
    if (form->isHidden() && form->testAttribute(Qt::WA_WState_ExplicitShowHide))
        return {};
    return QTableView::visualRect(index);
}
