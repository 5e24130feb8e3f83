// SPDX-License-Identifier: GPL-3.0-or-later
// TTable's inner state, shared with TField: the engine cursor, the record window and the edit buffer.
#ifndef PENNADEX_DATASET_TABLEPRIVATE_H
#define PENNADEX_DATASET_TABLEPRIVATE_H

#include "dataset/Table.h"
#include "dataset/filter/FilterPredicate.h"
#include "paradox/Table.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct TTable::Private
{
    // A record of the window: where it lives and its bytes as read (the bytes find it again after a change).
    struct Row
    {
        paradox::RowId id;
        std::vector<std::uint8_t> bytes;
        bool isNew = false; // the record being inserted; its values are in the edit buffer
    };

    explicit Private(TTable* owner)
        : q(owner)
    { }

    TTable* q;

    // Settings.
    QString databaseName;
    QString tableName;
    bool readOnly = false;
    bool exclusive = false;
    TFilterOptions filterOptions;
    QString filterText;
    bool filtered = false;
    filter::Predicate predicate;
    bool predicateCompiled = false; // predicate belongs to filterText and the open table

    // Open table.
    std::unique_ptr<paradox::Table> table;
    std::vector<std::unique_ptr<TField>> fields;
    TDataSetState state = TDataSetState::dsInactive;
    bool bof = true;
    bool eof = true;
    std::uint64_t stamp = 0; // the table's change stamp when the window was read
    int recNo = -1;

    // The record window; rows[active] is the current record.
    std::vector<Row> rows;
    int active = 0;
    int bufferCount = 1;

    // Editing and inserting.
    std::vector<paradox::Value> buffer;
    bool modified = false;
    std::optional<Row> insertBefore; // Insert: the record the new one goes before (none: at the end)

    // Errors of the component, prefixed with its name.
    [[noreturn]] void fail(const QString& message) const;
    void checkActive() const;
    void checkCanModify() const;

    bool filtering() const { return filtered && predicateCompiled && !predicate.isEmpty(); }
    filter::Predicate compileFilter(const QString& text) const;

    // Reading records in table order, filter applied.
    Row readRow(paradox::RowId id);
    std::optional<Row> seek(std::optional<paradox::RowId> start, bool backward);
    std::optional<Row> firstMatch() { return seek(table->first(), false); }
    std::optional<Row> lastMatch() { return seek(table->last(), true); }
    std::optional<Row> nextMatch(const Row& row) { return seek(table->next(row.id), false); }
    std::optional<Row> priorMatch(const Row& row) { return seek(table->prior(row.id), true); }
    std::optional<Row> relocate(const Row& row);
    std::optional<Row> nearest(paradox::RowId position);

    // The window.
    void fillWindow(Row current, int wantActive);
    void placeAt(const std::optional<Row>& candidate, int wantActive);
    void resyncWindow();
    bool followTable(); // re-reads the window when the table changed since; true when it did
    void clearWindow();
    const Row* currentRow() const;

    // The value of FIELD in the current record (the edit buffer while editing or inserting).
    paradox::Value currentValue(int field) const;
    paradox::Value rowValue(int row, int field) const;
};

#endif
