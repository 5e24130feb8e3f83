// SPDX-License-Identifier: GPL-3.0-or-later
// TTable's inner state, shared with TField: the engine cursor, the record window and the edit buffer.
#ifndef PENNADEX_DATASET_TABLEPRIVATE_H
#define PENNADEX_DATASET_TABLEPRIVATE_H

#include "dataset/Table.h"
#include "dataset/filter/FilterPredicate.h"
#include "paradox/HeaderWatch.h"
#include "paradox/Table.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct TTable::Private
{
    // A record of the window: where it stood and its bytes as read, which find it again after a change (see
    // paradox::RecordPlace: identical records are told apart by their places alone).
    struct Row
    {
        paradox::RecordPlace place;
        std::vector<std::uint8_t> bytes;
        bool isNew = false; // the record being inserted; its values are in the edit buffer

        friend void swap(Row& a, Row& b) noexcept
        {
            std::swap(a.place, b.place);
            a.bytes.swap(b.bytes);
            std::swap(a.isNew, b.isNew);
        }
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
    // True while stamp is the stamp the engine's own view was last read at, so that a refresh() reporting no
    // change means the window is current: one check per reposition. False after our own writes (the engine may
    // have re-read the table inside them) until the next full comparison.
    bool stampInStep = false;
    // The cheap check made on every move: the header as a shared mapping shows it (writes from anywhere) and the
    // count of writes made by components of this process, both as they were at the last full check.
    std::unique_ptr<paradox::HeaderWatch> watch;
    std::uint64_t processWritesSeen = 0;
    static std::uint64_t& processWrites()
    {
        static std::uint64_t count = 0;
        return count;
    }
    int recNo = -1;

    // The record window; rows[active] is the current record.
    std::vector<Row> rows;
    int active = 0;
    int bufferCount = 1;

    // Matches found ahead of the window by the last forward filtered scan, so that stepping through them with
    // Next does not start a scan per match. Valid while the table and the filter are as they were when it was
    // filled (same stamp, not forgotten) and the window still ends at `after`.
    struct Lookahead
    {
        std::uint64_t stamp = 0;
        paradox::RowId after; // the match the queue continues from
        // The next matches after `after` are matches[taken .. found - 1], in table order. Rows are handed out by
        // swapping, so that their storage comes back and is filled again by the next scan.
        std::vector<Row> matches;
        std::vector<std::uint32_t> hits; // the scan's positions of the passing records of one block
        std::size_t found = 0;
        std::size_t taken = 0;
        std::optional<paradox::RowId> resumeFrom; // where scanning goes on when they run out; none: the end
        bool valid = false;
    };
    Lookahead lookahead;
    void forgetLookahead()
    {
        lookahead.valid = false;
        lookahead.found = 0;
        lookahead.taken = 0;
        lookahead.resumeFrom.reset();
    }
    // Puts the match after ROW into OUT (reusing OUT's storage); false when there is none. OUT is not ROW.
    bool nextMatchAhead(const Row& row, Row& out)
    {
        // Stepping through the queue is the whole cost of Next in a filtered scroll, so it is kept short here.
        Lookahead& la = lookahead;
        if (la.taken < la.found && la.valid && la.after == row.place.row && la.stamp == stamp && !row.isNew) {
            swap(out, la.matches[la.taken++]);
            la.after = out.place.row;
            return true;
        }
        return scanAhead(row, out);
    }
    bool scanAhead(const Row& row, Row& out);
    Row spare; // the row that last left the window, whose storage the next one entering reuses
    // Whether DataSetScrolled has receivers, asked again after every change of connections: without any,
    // scrolling emits nothing.
    bool scrollListened = false;
    bool scrollListenedKnown = false;

    // Editing and inserting.
    std::vector<paradox::Value> buffer;
    // The record this cursor has locked for its edit, as it was when locked; released by Post, Cancel and Close.
    std::optional<std::vector<std::uint8_t>> locked;
    void releaseLock();
    bool modified = false;
    // The last Post wrote a record that the filter no longer passes: the cursor already stands on the next match,
    // which a move forward that ended the edit counts as its first step.
    bool postLeftFilter = false;
    // What the last end of an edit or insert (Post, Cancel) did to the window, for a click made while it lasted: read
    // again the same, with nobody else's writes since it was read (Kept); so, but without the record that was being
    // edited (Dropped: it no longer passes the filter, or it was a new record cancelled); or read again in a table
    // that others changed (Reread).
    enum class Ended { Kept, Dropped, Reread };
    Ended ended = Ended::Reread;
    std::optional<Row> insertBefore; // Insert: the record the new one goes before (none: at the end)

    // Errors of the component, prefixed with its name.
    [[noreturn]] void fail(const QString& message) const;
    // The connection settings can change only while the table is closed.
    void checkClosed() const
    {
        if (table)
            fail(QStringLiteral("Cannot perform this operation on an open dataset"));
    }
    void checkActive() const
    {
        if (!table)
            failClosed();
    }
    [[noreturn]] void failClosed() const;
    void checkCanModify() const;

    bool filtering() const { return filtered && predicateCompiled && !predicate.isEmpty(); }
    filter::Predicate compileFilter(const QString& text) const;

    // Reading records in table order, filter applied.
    Row readRow(paradox::RowId id);
    std::optional<Row> seek(std::optional<paradox::RowId> start, bool backward);
    std::optional<Row> firstMatch() { return seek(table->first(), false); }
    std::optional<Row> lastMatch() { return seek(table->last(), true); }
    std::optional<Row> nextMatch(const Row& row) { return seek(table->next(row.place.row), false); }
    std::optional<Row> priorMatch(const Row& row) { return seek(table->prior(row.place.row), true); }
    // ROW's record in the table as now read, found by its place and bytes; nullopt when it is gone or can no longer be
    // told from records identical to it.
    std::optional<Row> relocate(const Row& row);
    // The first record the filter passes at or after POSITION, else the last one before it; AFTER tells which.
    std::optional<Row> nearest(paradox::RowId position, bool* after = nullptr);

    // The window.
    void fillWindow(Row current, int wantActive);
    void placeAt(const std::optional<Row>& candidate, int wantActive);
    // Reading while another process writes can meet a view that went stale under the engine (RecordChanged /
    // RecordDeleted from a read): nothing is lost, and the read is made again after a refresh, up to
    // kReadAttempts times in all. refreshAfterStaleRead() is the step between two attempts: false when E is no
    // such error or ATTEMPT was the last (the caller rethrows); otherwise the engine has read the table again and
    // the window waits to be found again in it. reposition() places the cursor with PLACE that way.
    static constexpr int kReadAttempts = 10;
    bool refreshAfterStaleRead(const paradox::Error& e, int attempt);
    void reposition(const std::function<void()>& place);
    // How the last resyncWindow() found the current record again: the record itself, the one that took its place
    // (the next in table order), the one before it when nothing came after, or another record altogether.
    enum class Refound { Same, Next, Prior, Other };
    Refound refound = Refound::Same;
    void resyncWindow();
    // SHOWN, the record the user saw, is gone from the table as now read, or can no longer be told from records
    // identical to it: raises the engine's RecordChanged or RecordDeleted for it. A record of the window with SHOWN's
    // first field is taken for its changed version: the cursor goes to it, and the engine is asked about it there.
    [[noreturn]] void failGone(const Row& shown);
    // The window row nearest to FROM, FROM itself first, whose record (never a new one) passes TEST; -1 when none.
    int nearestRow(int from, const std::function<bool(const Row&)>& test) const
    {
        for (int distance = 0; distance < int(rows.size()); ++distance) {
            for (const int i : {from - distance, from + distance}) {
                if (i >= 0 && i < int(rows.size()) && !rows[std::size_t(i)].isNew && test(rows[std::size_t(i)]))
                    return i;
            }
        }
        return -1;
    }
    // Re-reads the window when the table changed since; true when it did. Made on every move, so the usual
    // answer (nothing changed) costs a compare of the header's bytes.
    bool followTable()
    {
        if (stampInStep && processWritesSeen == processWrites() && !watch->changed())
            return false;
        return followChangedTable();
    }
    bool followChangedTable();
    void clearWindow();
    const Row* currentRow() const;

    // The value of FIELD in the current record (the edit buffer while editing or inserting).
    paradox::Value currentValue(int field) const;
    // The text of an Alpha field of the current record, straight from its bytes when the table's code page has
    // one character per byte (each byte's character is looked up once per open table). The text is made in
    // REUSE, whose storage is written over when nobody else holds it any more: reading a field row after row
    // then allocates nothing.
    QString alphaText(const std::uint8_t* stored, int size, QString& reuse);
    std::vector<char16_t> alphaChars; // per byte; empty: not looked up yet, or a multi-byte code page
    bool alphaCharsRead = false;
    paradox::Value rowValue(int row, int field) const;
};

#endif
