// SPDX-License-Identifier: GPL-3.0-or-later
// TTable: opening the table, the cursor with its classic flags, the record window, editing and the filter.
#include "dataset/Table.h"

#include "dataset/DatabaseError.h"
#include "dataset/TablePrivate.h"
#include "dataset/filter/FilterError.h"
#include "paradox/StoredField.h"

#include <QFileInfo>
#include <QHash>
#include <QMetaMethod>

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// The process's databases: the directory each DatabaseName (letter case ignored) was first opened as.
QHash<QString, QString>& databases()
{
    static QHash<QString, QString> map;
    return map;
}

std::vector<std::string>& passwords()
{
    static std::vector<std::string> list;
    return list;
}

bool isEditing(TDataSetState state)
{
    return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
}

} // namespace

// ---- Private helpers ----------------------------------------------------------------------------------------

void TTable::Private::fail(const QString& message) const
{
    const QString name = q->objectName();
    throw EDatabaseError(name.isEmpty() ? message : name + QStringLiteral(": ") + message);
}

void TTable::Private::failClosed() const
{
    fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void TTable::Private::checkCanModify() const
{
    if (!q->CanModify())
        fail(QStringLiteral("Cannot modify a read-only dataset"));
}

filter::Predicate TTable::Private::compileFilter(const QString& text) const
{
    try {
        const auto expr = filter::parse(text);
        if (!table || !expr)
            return filter::Predicate();
        filter::Schema schema;
        schema.fields = table->fields();
        schema.collation = table->collation();
        paradox::Table* t = table.get();
        schema.encode = [t](std::string_view utf8, std::string& out) { return t->tryEncode(utf8, out); };
        schema.parseValue
            = [](std::string_view value, const paradox::Field& field) { return paradox::parseValue(value, field); };
        filter::Options options;
        options.caseInsensitive = filterOptions.testFlag(foCaseInsensitive);
        options.noPartialCompare = filterOptions.testFlag(foNoPartialCompare);
        return filter::compile(expr.get(), schema, options);
    } catch (const filter::FilterError& e) {
        if (e.kind() == filter::FilterError::Kind::TypeMismatch)
            throw EDatabaseError(e.message()); // reported as the engine reports it, without the component's name
        fail(e.message());
    }
}

TTable::Private::Row TTable::Private::readRow(paradox::RowId id)
{
    const auto bytes = table->record(id);
    Row row{{}, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), false};
    row.place = table->place(id);
    return row;
}

std::optional<TTable::Private::Row> TTable::Private::seek(std::optional<paradox::RowId> start, bool backward)
{
    if (!start)
        return std::nullopt;
    if (!filtering())
        return readRow(*start);
    std::optional<Row> found;
    const std::size_t size = std::size_t(table->recordSize());
    table->scanRuns(start, backward, [&](const paradox::Table::RecordRun& run) -> std::optional<std::uint32_t> {
        std::uint32_t i = run.count;
        if (!backward) {
            i = std::uint32_t(predicate.find(run.records, run.count, size));
        } else {
            while (i > 0 && !predicate(run.records + (i - 1) * size))
                --i;
            i = i > 0 ? i - 1 : run.count;
        }
        if (i == run.count)
            return std::nullopt;
        const std::uint8_t* record = run.records + i * size;
        found = Row{run.place(run.firstSlot + i), std::vector<std::uint8_t>(record, record + size), false};
        return run.firstSlot + i;
    });
    return found;
}

// The match after ROW when the lookahead cannot give it: a scan from ROW that also collects the matches after the
// first one, stopping after a bounded stretch of records so that one Next stays short.
bool TTable::Private::scanAhead(const Row& row, Row& out)
{
    if (!filtering() || row.isNew) {
        auto next = nextMatch(row);
        if (next)
            out = std::move(*next);
        return next.has_value();
    }
    if (!lookahead.valid || lookahead.stamp != stamp || lookahead.after != row.place.row) {
        forgetLookahead();
        // The slot after ROW's, which the scan takes as the start of the next block when ROW was a block's last.
        lookahead.resumeFrom = paradox::RowId{row.place.row.block, row.place.row.slot + 1};
        lookahead.stamp = stamp;
        lookahead.valid = true;
    }
    auto& la = lookahead;
    if (la.taken == la.found && la.resumeFrom) {
        constexpr std::size_t maxMatches = 512;
        constexpr std::size_t maxRecordsAfterMatch = 16384;
        const std::size_t size = std::size_t(table->recordSize());
        if (la.matches.size() < maxMatches)
            la.matches.resize(maxMatches);
        std::size_t visited = 0;
        la.found = 0;
        la.taken = 0;
        const auto stop = table->scanRuns(
            la.resumeFrom, false, [&](const paradox::Table::RecordRun& run) -> std::optional<std::uint32_t> {
                if (la.hits.size() < run.count)
                    la.hits.resize(run.count);
                const std::size_t hits = predicate.findAll(run.records, run.count, size, la.hits.data());
                // Once a match is held, the stretch ends at the record that makes the visited ones
                // maxRecordsAfterMatch: within this run, the record at `limit` (none when the run ends first).
                const std::size_t room = visited < maxRecordsAfterMatch ? maxRecordsAfterMatch - visited : 1;
                // Counted from the run's first record. The scan goes on after the stop, so the stop is never before
                // a match already collected from this run: that match would come out twice.
                std::size_t limit = room - 1;
                for (std::size_t h = 0; h < hits; ++h) {
                    const std::uint32_t hit = la.hits[h];
                    if (la.found > 0 && hit > limit)
                        return run.firstSlot + std::uint32_t(limit);
                    limit = std::max<std::size_t>(limit, hit);
                    Row& match = la.matches[la.found];
                    const std::uint8_t* record = run.records + std::size_t(hit) * size;
                    match.place = run.placeAmong(hit, la.hits.data(), hits);
                    match.bytes.resize(size);
                    std::memcpy(match.bytes.data(), record, size);
                    match.isNew = false;
                    if (++la.found == maxMatches)
                        return run.firstSlot + hit;
                }
                if (la.found > 0 && run.count > limit)
                    return run.firstSlot + std::uint32_t(limit);
                visited += run.count;
                return std::nullopt;
            });
        la.resumeFrom = stop ? std::optional<paradox::RowId>({stop->block, stop->slot + 1}) : std::nullopt;
    }
    if (la.taken == la.found)
        return false;
    la.after = row.place.row;
    return nextMatchAhead(row, out);
}

std::optional<TTable::Private::Row> TTable::Private::relocate(const Row& row)
{
    if (row.isNew)
        return std::nullopt;
    const auto place = table->find(row.bytes, row.place);
    if (!place)
        return std::nullopt;
    return Row{*place, row.bytes, false};
}

void TTable::Private::clearWindow()
{
    rows.clear();
    active = 0;
    bof = true;
    eof = true;
}

// Builds the window around CURRENT, trying to keep it on row WANTACTIVE. rows[active] is CURRENT all along, also
// when a read fails half way.
void TTable::Private::fillWindow(Row current, int wantActive)
{
    rows.clear();
    rows.push_back(std::move(current));
    active = 0;
    while (active < wantActive && int(rows.size()) < bufferCount) {
        auto prior = priorMatch(rows.front());
        if (!prior)
            break;
        rows.insert(rows.begin(), std::move(*prior));
        ++active;
    }
    while (int(rows.size()) < bufferCount) {
        Row next;
        if (!nextMatchAhead(rows.back(), next))
            break;
        rows.push_back(std::move(next));
    }
    while (int(rows.size()) < bufferCount) {
        auto prior = priorMatch(rows.front());
        if (!prior)
            break;
        rows.insert(rows.begin(), std::move(*prior));
        ++active;
    }
    bof = false;
    eof = false;
}

// Makes CANDIDATE current; when the filter rejects it, the next passing record, else the one before.
void TTable::Private::placeAt(const std::optional<Row>& candidate, int wantActive)
{
    std::optional<Row> row = candidate;
    if (row && filtering() && !predicate(row->bytes.data())) {
        auto next = nextMatch(*row);
        row = next ? next : priorMatch(*row);
    }
    if (row)
        fillWindow(std::move(*row), wantActive);
    else
        clearWindow();
}

// The first record the filter passes at or after where ROW stood (else the last one before it). After a change
// elsewhere that is the record that took the place of one deleted, or the changed record itself.
std::optional<TTable::Private::Row> TTable::Private::nearest(paradox::RowId position, bool* after)
{
    std::optional<Row> found;
    if (!table->holds(position))
        return found; // the position is gone with the block that held it
    const std::size_t size = std::size_t(table->recordSize());
    for (const bool backward : {false, true}) {
        table->scan(position, backward, [&](paradox::RowId id, const std::uint8_t* record) {
            if (filtering() && !predicate(record))
                return true;
            found = Row{{id}, std::vector<std::uint8_t>(record, record + size), false};
            return false;
        });
        if (found) {
            found->place = table->place(found->place.row);
            if (after)
                *after = !backward;
            break;
        }
    }
    return found;
}

bool TTable::Private::refreshAfterStaleRead(const paradox::Error& e, int attempt)
{
    const bool stale = e.code() == paradox::ErrorCode::RecordChanged || e.code() == paradox::ErrorCode::RecordDeleted;
    if (!stale || attempt >= kReadAttempts)
        return false;
    forgetLookahead(); // a scan cut short may have left it half filled
    ended = Ended::Reread; // others wrote
    table->refresh();
    stamp = table->changeStamp();
    return true;
}

// Places the cursor with PLACE, reading again when a read meets a stale view: a move does not fail for it, nor is it
// reported as the failure of a write that has landed.
void TTable::Private::reposition(const std::function<void()>& place)
{
    for (int attempt = 1;; ++attempt) {
        try {
            place();
            return;
        } catch (const paradox::Error& e) {
            if (!refreshAfterStaleRead(e, attempt))
                throw;
        }
    }
}

// Re-finds the current record after a change; when it is gone, the record now in its place, else a record of the
// old window, else the first.
void TTable::Private::resyncWindow()
{
    recNo = -1;
    refound = Refound::Other;
    if (rows.empty()) {
        placeAt(firstMatch(), 0);
        return;
    }
    const int wanted = active;
    if (auto found = relocate(rows[std::size_t(active)])) {
        fillWindow(std::move(*found), wanted);
        refound = Refound::Same;
        return;
    }
    if (!rows[std::size_t(active)].isNew) {
        bool after = false;
        if (auto found = nearest(rows[std::size_t(active)].place.row, &after)) {
            fillWindow(std::move(*found), wanted);
            refound = after ? Refound::Next : Refound::Prior;
            return;
        }
    }
    std::vector<int> order;
    for (int i = active + 1; i < int(rows.size()); ++i)
        order.push_back(i);
    for (int i = active - 1; i >= 0; --i)
        order.push_back(i);
    for (int i : order) {
        if (auto found = relocate(rows[std::size_t(i)])) {
            fillWindow(std::move(*found), wanted);
            return;
        }
    }
    placeAt(firstMatch(), 0);
}

void TTable::Private::failGone(const Row& shown)
{
    const paradox::Field& first = table->fields()[0];
    const auto firstOf = [&](const Row& row) {
        return std::span<const std::uint8_t>(row.bytes.data() + first.offset, std::size_t(first.size));
    };
    const auto sameFirst = [&](const Row& row) { return std::ranges::equal(firstOf(row), firstOf(shown)); };
    const int at = nearestRow(active, sameFirst);
    if (at < 0) {
        // The window may end just before the changed record: the records beside its ends count as near too.
        if (!rows.empty() && !rows.front().isNew && !rows.back().isNew) {
            for (auto beside : {nextMatch(rows.back()), priorMatch(rows.front())}) {
                if (beside && sameFirst(*beside)) {
                    fillWindow(std::move(*beside), active);
                    recNo = -1;
                    emit q->DataSetChanged();
                    table->failGone(shown.bytes, shown.place, rows[std::size_t(active)].place.row);
                }
            }
        }
        table->failGone(shown.bytes, shown.place);
    }
    if (at != active) {
        active = at;
        recNo = -1;
        emit q->DataSetChanged();
    }
    table->failGone(shown.bytes, shown.place, rows[std::size_t(at)].place.row);
}

bool TTable::Private::followChangedTable()
{
    // Remembered before the engine looks, so that a write landing in between is seen by the next check.
    watch->remember();
    processWritesSeen = processWrites();
    const bool engineChanged = table->refresh();
    if (!engineChanged && stampInStep)
        return false;
    const std::uint64_t now = table->changeStamp();
    stampInStep = true;
    if (now == stamp)
        return false;
    stamp = now;
    forgetLookahead();
    resyncWindow();
    return true;
}

QString TTable::Private::alphaText(const std::uint8_t* stored, int size, QString& reuse)
{
    if (!alphaCharsRead) {
        alphaCharsRead = true;
        std::vector<char16_t> chars(256, 0);
        bool single = !table->collation().multiByte;
        for (int b = 1; b < 256 && single; ++b) {
            const QString c = QString::fromStdString(table->decode(std::string(1, char(b))));
            single = c.size() == 1;
            if (single)
                chars[std::size_t(b)] = c.at(0).unicode();
        }
        if (single)
            alphaChars = std::move(chars);
    }
    const auto length = qsizetype(paradox::alphaLength(stored, std::size_t(size)));
    if (alphaChars.empty()) {
        return QString::fromStdString(
            table->decode(std::string_view(reinterpret_cast<const char*>(stored), std::size_t(length))));
    }
    if (length == 0)
        return {};
    if (reuse.capacity() < size)
        reuse.reserve(size); // the widest text the field holds, so that the storage never grows
    reuse.resize(length); // allocates only when someone still holds the previous text
    char16_t* out = reinterpret_cast<char16_t*>(reuse.data());
    const char16_t* chars = alphaChars.data();
    for (qsizetype i = 0; i < length; ++i)
        out[i] = chars[stored[i]];
    return reuse;
}

void TTable::Private::releaseLock()
{
    if (locked && table)
        table->unlockRecord(*locked);
    locked.reset();
}

const TTable::Private::Row* TTable::Private::currentRow() const
{
    if (rows.empty())
        return nullptr;
    return &rows[std::size_t(active)];
}

paradox::Value TTable::Private::currentValue(int field) const
{
    if (isEditing(state))
        return buffer[std::size_t(field)];
    const Row* row = currentRow();
    if (!row)
        return {};
    return table->value(row->bytes, field);
}

paradox::Value TTable::Private::rowValue(int row, int field) const
{
    if (!table || row < 0 || row >= int(rows.size()) || field < 0 || field >= int(fields.size()))
        return {};
    if (isEditing(state) && row == active)
        return buffer[std::size_t(field)];
    return table->value(rows[std::size_t(row)].bytes, field);
}

// ---- TTable ----------------------------------------------------------------------------------------------------

TTable::TTable(QObject* owner)
    : QObject(owner)
    , d(std::make_unique<Private>(this))
{ }

TTable::~TTable()
{
    // Nothing can report a failure from here: a change that cannot be posted is lost, as on any close.
    blockSignals(true);
    try {
        Close();
    } catch (...) {
        d->state = TDataSetState::dsBrowse;
        d->modified = false;
        try {
            Close();
        } catch (...) { }
    }
}

QString TTable::DatabaseName() const
{
    return d->databaseName;
}

void TTable::SetDatabaseName(const QString& name)
{
    d->checkClosed();
    d->databaseName = name;
}

QString TTable::TableName() const
{
    return d->tableName;
}

void TTable::SetTableName(const QString& name)
{
    d->checkClosed();
    d->tableName = name;
}

bool TTable::ReadOnly() const
{
    return d->readOnly;
}

void TTable::SetReadOnly(bool readOnly)
{
    d->checkClosed();
    d->readOnly = readOnly;
}

bool TTable::Exclusive() const
{
    return d->exclusive;
}

void TTable::SetExclusive(bool exclusive)
{
    d->checkClosed();
    d->exclusive = exclusive;
}

TTable::TFilterOptions TTable::FilterOptions() const
{
    return d->filterOptions;
}

void TTable::SetFilterOptions(TFilterOptions options)
{
    if (options == d->filterOptions)
        return;
    if (!d->table) {
        d->filterOptions = options;
        d->predicateCompiled = false;
        return;
    }
    CheckBrowseMode();
    const TFilterOptions previous = d->filterOptions;
    d->filterOptions = options;
    try {
        d->predicate = d->compileFilter(d->filterText);
        d->forgetLookahead();
    } catch (...) {
        d->filterOptions = previous;
        throw;
    }
    if (d->filtered)
        First();
}

QString TTable::Filter() const
{
    return d->filterText;
}

void TTable::SetFilter(const QString& text)
{
    if (!d->table) {
        d->compileFilter(text); // a text that does not parse is refused now; the fields are checked at Open
        d->filterText = text;
        d->predicateCompiled = false;
        return;
    }
    CheckBrowseMode();
    filter::Predicate compiled = d->compileFilter(text); // throws, leaving the previous filter in place
    d->filterText = text;
    d->predicate = std::move(compiled);
    d->predicateCompiled = true;
    d->forgetLookahead();
    if (d->filtered)
        First();
}

bool TTable::Filtered() const
{
    return d->filtered;
}

void TTable::SetFiltered(bool filtered)
{
    if (!d->table) {
        d->filtered = filtered;
        return;
    }
    CheckBrowseMode();
    if (filtered && !d->predicateCompiled) {
        d->predicate = d->compileFilter(d->filterText); // throws: filtering stays off, the cursor stays
        d->predicateCompiled = true;
    }
    d->forgetLookahead();
    d->filtered = filtered;
    First();
}

void TTable::Open()
{
    if (d->table)
        return;

    // The database: a name with a backslash or a colon is a directory, used as written (relative stays relative).
    const QString name = d->databaseName;
    QString directory;
    if (name.isEmpty()) {
        directory = QStringLiteral(".");
    } else if (name.contains(u'\\') || name.contains(u':')) {
        const QString key = name.toCaseFolded();
        directory = databases().value(key, QString(name).replace(u'\\', u'/'));
    } else {
        d->fail(QStringLiteral("Unknown database '%1': there is no alias of that name").arg(name));
    }

    // The table: ".DB" (any letter case) or no extension is a Paradox table.
    QString file = d->tableName;
    if (file.isEmpty())
        d->fail(QStringLiteral("Missing table name"));
    if (file.size() > 260)
        d->fail(QStringLiteral("Table name is too long: at most 260 characters"));
    const QString suffix = QFileInfo(file).suffix();
    if (suffix.isEmpty())
        file += QStringLiteral(".DB");
    else if (suffix.compare(QLatin1String("db"), Qt::CaseInsensitive) != 0)
        d->fail(QStringLiteral("Table '%1' is of an unsupported type: only Paradox tables (.DB) can be opened")
                    .arg(d->tableName));

    paradox::OpenOptions options;
    options.readOnly = d->readOnly;
    options.exclusive = d->exclusive;
    options.passwords = passwords();
    const std::filesystem::path path = std::filesystem::path(directory.toStdString()) / file.toStdString();
    std::unique_ptr<paradox::Table> table = paradox::Table::open(path, options);

    if (!name.isEmpty() && directory != QLatin1String("."))
        databases().insert(name.toCaseFolded(), directory);

    d->table = std::move(table);
    d->stamp = d->table->changeStamp();
    d->stampInStep = false;
    d->watch = d->table->watchHeader();
    d->forgetLookahead();
    d->alphaChars.clear();
    d->alphaCharsRead = false;
    const auto& definitions = d->table->fields();
    for (int i = 0; i < int(definitions.size()); ++i)
        d->fields.push_back(std::make_unique<TField>(this, i, definitions[std::size_t(i)]));
    d->predicateCompiled = false;
    if (d->filtered) {
        try {
            d->predicate = d->compileFilter(d->filterText);
            d->predicateCompiled = true;
        } catch (...) {
            d->fields.clear();
            d->table.reset();
            throw;
        }
    }
    d->state = TDataSetState::dsBrowse;
    d->placeAt(d->firstMatch(), 0);
    d->bof = true;
    d->recNo = d->rows.empty() || d->filtering() ? -1 : 1;
    emit StateChanged();
    emit ActiveChanged();
    emit DataSetChanged();
}

void TTable::Close()
{
    if (!d->table)
        return;
    CheckBrowseMode(); // throws when a changed record cannot be posted; the table then stays open
    d->releaseLock();
    d->state = TDataSetState::dsInactive;
    d->clearWindow();
    d->buffer.clear();
    d->insertBefore.reset();
    d->fields.clear();
    d->table.reset();
    d->predicateCompiled = false;
    d->stampInStep = false;
    d->watch.reset();
    d->forgetLookahead();
    d->recNo = -1;
    emit StateChanged();
    emit ActiveChanged();
    emit DataSetChanged();
}

bool TTable::Active() const
{
    return d->table != nullptr;
}

QString TTable::OtherProgramLock() const
{
    return d->table ? QString::fromStdString(d->table->otherProgramLock().string()) : QString();
}

void TTable::SetActive(bool active)
{
    if (active)
        Open();
    else
        Close();
}

void TTable::First()
{
    d->checkActive();
    CheckBrowseMode();
    d->table->refresh();
    d->stamp = d->table->changeStamp();
    d->reposition([&] { d->placeAt(d->firstMatch(), 0); });
    d->bof = true;
    d->recNo = d->rows.empty() || d->filtering() ? -1 : 1;
    emit DataSetChanged();
}

void TTable::Last()
{
    d->checkActive();
    CheckBrowseMode();
    d->table->refresh();
    d->stamp = d->table->changeStamp();
    d->reposition([&] { d->placeAt(d->lastMatch(), d->bufferCount - 1); });
    d->eof = true;
    d->recNo = d->rows.empty() || d->filtering() ? -1 : int(d->table->recordCount());
    emit DataSetChanged();
}

void TTable::Next()
{
    MoveBy(1);
}

void TTable::Prior()
{
    MoveBy(-1);
}

int TTable::MoveBy(int distance)
{
    d->checkActive();
    // Steps already made before the window moves: ending the edit of a record that the filter then dropped leaves
    // the cursor on the next match, and re-reading a table in which the current record is gone leaves it on the
    // record that took its place. A move forward counts that as its first step.
    int taken = 0;
    d->postLeftFilter = false;
    if (isEditing(d->state)) {
        CheckBrowseMode();
        if (d->postLeftFilter && distance > 0) {
            --distance;
            ++taken;
        }
        d->postLeftFilter = false;
    }
    const auto countRefound = [&] {
        if (d->refound == Private::Refound::Next && distance > 0) {
            --distance;
            ++taken;
        } else if (d->refound == Private::Refound::Prior && distance < 0) {
            ++distance;
            --taken;
        }
        d->refound = Private::Refound::Same;
    };
    auto& rows = d->rows;
    bool reread = false;
    std::size_t count = 0;
    int moved = 0;
    int scrolled = 0;
    // A read that meets a view another process was rewriting is made again in the table as it is now: the window
    // is found again around the record reached, and the steps still to make are made from there.
    for (int attempt = 1;; ++attempt) {
        try {
            if (attempt == 1) {
                reread = d->followTable();
                count = rows.size();
            } else {
                d->resyncWindow();
            }
            if (reread)
                countRefound();
            // The step of a scroll through the matches: one record on, past the end of a full window.
            if (distance == 1 && !reread && !d->eof && !rows.empty() && d->active + 1 == int(rows.size())
                && int(rows.size()) == d->bufferCount) {
                d->bof = false;
                if (!d->nextMatchAhead(rows.back(), d->spare)) {
                    d->eof = true;
                    return taken;
                }
                if (rows.size() > 1)
                    std::rotate(rows.begin(), rows.begin() + 1, rows.end());
                swap(rows.back(), d->spare);
                if (d->recNo > 0)
                    ++d->recNo;
                emitScrolled(1);
                return taken + 1;
            }
            if ((distance > 0 && !d->eof) || (distance < 0 && !d->bof)) {
                d->bof = false;
                d->eof = false;
                while (distance > 0) {
                    if (d->active < int(rows.size()) - 1) {
                        ++d->active;
                    } else {
                        auto& next = d->spare;
                        if (rows.empty() || !d->nextMatchAhead(rows.back(), next)) {
                            d->eof = true;
                            break;
                        }
                        if (int(rows.size()) < d->bufferCount) {
                            rows.push_back(std::move(next));
                            ++d->active;
                        } else {
                            std::rotate(rows.begin(), rows.begin() + 1, rows.end());
                            swap(rows.back(), next);
                        }
                        ++scrolled;
                    }
                    --distance;
                    ++moved;
                }
                while (distance < 0) {
                    if (d->active > 0) {
                        --d->active;
                    } else {
                        auto prior = rows.empty() ? std::nullopt : d->priorMatch(rows.front());
                        if (!prior) {
                            d->bof = true;
                            break;
                        }
                        if (int(rows.size()) >= d->bufferCount)
                            rows.pop_back();
                        rows.insert(rows.begin(), std::move(*prior));
                        --scrolled;
                    }
                    ++distance;
                    --moved;
                }
                if (d->recNo > 0)
                    d->recNo += moved;
            }
            break;
        } catch (const paradox::Error& e) {
            if (!d->refreshAfterStaleRead(e, attempt))
                throw;
            reread = true; // the window is read again: its rows may all have changed
        }
    }
    if (reread || d->rows.size() != count)
        emit DataSetChanged();
    else if (moved != 0 || scrolled != 0)
        emitScrolled(scrolled);
    return taken + moved;
}

void TTable::MoveToBufferRow(int row)
{
    d->checkActive();
    if (row < 0 || row >= int(d->rows.size()) || row == d->active)
        return;
    const Private::Row target = d->rows[std::size_t(row)];
    if (target.isNew) {
        MoveBy(row - d->active);
        return;
    }
    // Ending an edit reads the window again around the same records, only without the edited one when it no longer
    // passes the filter or was a new record left empty: then the rows after it come one up.
    const int from = d->active;
    const bool ending = isEditing(d->state);
    CheckBrowseMode();
    const bool kept = !ending || d->ended != Private::Ended::Reread;
    const int shifted = ending && d->ended == Private::Ended::Dropped && row > from ? row - 1 : row;
    const bool reread = d->followTable();
    if (kept && !reread && shifted < int(d->rows.size()) && !d->rows[std::size_t(shifted)].isNew
        && d->rows[std::size_t(shifted)].bytes == target.bytes) {
        if (shifted != d->active)
            MoveBy(shifted - d->active);
        return;
    }
    // Others wrote since the window was read: the clicked record is found again by its place, in the window when it
    // is there, else in the table around it.
    bool found = false;
    d->reposition([&] {
        found = false;
        auto again = d->relocate(target);
        if (!again)
            return;
        found = true;
        for (int i = 0; i < int(d->rows.size()); ++i) {
            if (!d->rows[std::size_t(i)].isNew && d->rows[std::size_t(i)].place.row == again->place.row) {
                d->active = i;
                d->bof = false;
                d->eof = false;
                return;
            }
        }
        d->fillWindow(std::move(*again), row);
    });
    d->recNo = -1;
    emit DataSetChanged();
    if (!found)
        d->failGone(target);
}

void TTable::emitScrolled(int distance)
{
    if (!d->scrollListenedKnown) {
        d->scrollListened = isSignalConnected(QMetaMethod::fromSignal(&TTable::DataSetScrolled));
        d->scrollListenedKnown = true;
    }
    if (d->scrollListened)
        emit DataSetScrolled(distance);
}

void TTable::connectNotify(const QMetaMethod&)
{
    d->scrollListenedKnown = false;
}

void TTable::disconnectNotify(const QMetaMethod&)
{
    d->scrollListenedKnown = false;
}

bool TTable::Bof() const
{
    return d->bof;
}

bool TTable::Eof() const
{
    return d->eof;
}

bool TTable::IsEmpty() const
{
    return d->rows.empty();
}

void TTable::Insert()
{
    d->checkActive();
    CheckBrowseMode();
    d->checkCanModify();
    if (d->followTable())
        emit DataSetChanged();
    Private::Row row;
    row.isNew = true;
    auto& rows = d->rows;
    if (rows.empty()) {
        d->insertBefore.reset();
        rows.push_back(std::move(row));
        d->active = 0;
    } else {
        d->insertBefore = rows[std::size_t(d->active)];
        rows.insert(rows.begin() + d->active, std::move(row));
        if (int(rows.size()) > d->bufferCount)
            rows.pop_back();
    }
    d->buffer.assign(d->fields.size(), paradox::Value());
    d->modified = false;
    d->state = TDataSetState::dsInsert;
    d->recNo = -1;
    emit StateChanged();
    emit DataSetChanged();
}

void TTable::Append()
{
    d->checkActive();
    CheckBrowseMode();
    d->checkCanModify();
    d->table->refresh();
    d->stamp = d->table->changeStamp();
    auto& rows = d->rows;
    rows.clear();
    if (auto last = d->lastMatch()) {
        rows.push_back(std::move(*last));
        while (int(rows.size()) < d->bufferCount - 1) {
            auto prior = d->priorMatch(rows.front());
            if (!prior)
                break;
            rows.insert(rows.begin(), std::move(*prior));
        }
    }
    Private::Row row;
    row.isNew = true;
    rows.push_back(std::move(row));
    d->active = int(rows.size()) - 1;
    d->insertBefore.reset();
    d->bof = false;
    d->eof = true;
    d->buffer.assign(d->fields.size(), paradox::Value());
    d->modified = false;
    d->state = TDataSetState::dsInsert;
    d->recNo = -1;
    emit StateChanged();
    emit DataSetChanged();
}

void TTable::Edit()
{
    d->checkActive();
    if (isEditing(d->state))
        return;
    if (d->rows.empty()) {
        Insert();
        return;
    }
    d->checkCanModify();
    // The edit is for the record the user sees as current: when the table changed and that record is gone, changed,
    // or no longer told from an identical one, the window shows the table as it is now and the edit does not start,
    // on this record or another.
    const Private::Row shown = d->rows[std::size_t(d->active)];
    const auto stillShown = [this] { return !d->rows.empty() && d->refound == Private::Refound::Same; };
    if (d->followTable()) {
        emit DataSetChanged();
        if (!stillShown())
            d->failGone(shown);
    }
    d->table->lockRecord(shown.bytes); // RecordLocked while another cursor edits it
    d->locked = shown.bytes;
    // Another process may have deleted or changed the record between the look above and the lock.
    if (d->followTable()) {
        emit DataSetChanged();
        if (!stillShown()) {
            d->releaseLock();
            d->failGone(shown);
        }
    }
    const Private::Row& row = d->rows[std::size_t(d->active)];
    try {
        d->buffer = d->table->values(row.bytes);
    } catch (...) {
        d->releaseLock();
        throw;
    }
    d->modified = false;
    d->state = TDataSetState::dsEdit;
    emit StateChanged();
    emit RecordChanged(nullptr);
}

void TTable::Post()
{
    d->checkActive();
    emit UpdateData();
    if (!isEditing(d->state))
        d->fail(QStringLiteral("Dataset not in edit or insert mode"));
    for (const auto& field : d->fields) {
        if (field->Required() && field->DataType() != paradox::FieldType::AutoInc
            && paradox::isBlank(d->buffer[std::size_t(field->Index())])) {
            field->FocusControl();
            d->fail(QStringLiteral("Field '%1' must have a value").arg(field->FieldName()));
        }
    }

    d->stampInStep = false;
    d->forgetLookahead();
    d->table->refresh();
    const bool changed = d->table->changeStamp() != d->stamp;
    paradox::RowId written;
    if (d->state == TDataSetState::dsEdit) {
        const Private::Row& row = d->rows[std::size_t(d->active)];
        paradox::RecordPlace place = row.place;
        if (changed) {
            if (auto found = d->table->find(row.bytes, row.place))
                place = *found;
        }
        // RecordChanged / RecordDeleted from the engine leave the record in editing: also when others wrote and the
        // record can no longer be told from an identical one.
        written = d->table->update(place, row.bytes, d->buffer);
    } else {
        std::optional<paradox::RowId> before;
        if (d->insertBefore) {
            before = d->insertBefore->place.row;
            if (changed) {
                const auto found = d->table->find(d->insertBefore->bytes, d->insertBefore->place);
                before = found ? std::optional<paradox::RowId>(found->row) : std::nullopt;
            }
        }
        written = d->table->insert(d->buffer, before);
    }
    ++Private::processWrites();
    emit Written();
    d->releaseLock(); // the lock was on the record as read; the record as written is not kept locked

    // Another process may have written since ours, moving records: the posted record is found by its place.
    const std::span<const std::uint8_t> stored = d->table->lastWritten();
    const Private::Row posted{
        d->table->lastWrittenPlace(), std::vector<std::uint8_t>(stored.begin(), stored.end()), false};
    Q_ASSERT(posted.place.row == written);
    const bool othersSince = d->table->refresh();
    d->stamp = d->table->changeStamp();
    d->state = TDataSetState::dsBrowse;
    d->buffer.clear();
    d->modified = false;
    d->insertBefore.reset();
    d->recNo = -1;
    d->ended = changed || othersSince ? Private::Ended::Reread : Private::Ended::Kept;
    d->reposition([&] {
        d->postLeftFilter = false;
        if (auto found = d->relocate(posted)) {
            if (d->filtering() && !d->predicate(found->bytes.data())) {
                if (auto next = d->nextMatch(*found)) {
                    d->fillWindow(std::move(*next), d->active);
                    d->postLeftFilter = true;
                    if (d->ended == Private::Ended::Kept)
                        d->ended = Private::Ended::Dropped;
                    return;
                }
                d->ended = Private::Ended::Reread;
            }
            d->placeAt(std::move(found), d->active);
            return;
        }
        // Already changed or deleted elsewhere: whatever is there now.
        d->ended = Private::Ended::Reread;
        if (std::size_t(d->active) < d->rows.size())
            d->rows[std::size_t(d->active)] = posted;
        else
            d->rows.assign(1, posted), d->active = 0;
        d->resyncWindow();
    });
    emit StateChanged();
    emit DataSetChanged();
}

void TTable::Cancel()
{
    d->checkActive();
    if (!isEditing(d->state))
        return;
    // The record to come back to: the one being edited, the one a new record was inserted before, or after an
    // append the last one.
    auto& rows = d->rows;
    std::optional<Private::Row> target;
    int wanted = d->active;
    const bool inserting = d->state == TDataSetState::dsInsert;
    if (inserting) {
        rows.erase(std::remove_if(rows.begin(), rows.end(), [](const Private::Row& r) { return r.isNew; }), rows.end());
        if (d->insertBefore) {
            target = d->insertBefore;
        } else if (!rows.empty()) {
            target = rows.back();
            wanted = int(rows.size()) - 1;
        }
    } else {
        target = rows[std::size_t(d->active)];
    }
    d->releaseLock();
    d->state = TDataSetState::dsBrowse;
    d->buffer.clear();
    d->modified = false;
    d->insertBefore.reset();
    d->recNo = -1;
    d->table->refresh();
    const bool othersSince = d->table->changeStamp() != d->stamp;
    d->stamp = d->table->changeStamp();
    std::optional<Private::Row> found = target ? d->relocate(*target) : std::nullopt;
    if (found) {
        d->fillWindow(std::move(*found), wanted);
        d->ended = othersSince ? Private::Ended::Reread : inserting ? Private::Ended::Dropped : Private::Ended::Kept;
    } else {
        d->active = std::min(d->active, std::max(0, int(rows.size()) - 1));
        d->resyncWindow();
        d->ended = Private::Ended::Reread;
    }
    emit StateChanged();
    emit DataSetChanged();
}

void TTable::Delete()
{
    d->checkActive();
    if (d->state == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (d->rows.empty())
        d->fail(QStringLiteral("Cannot perform this operation on an empty dataset"));
    d->checkCanModify();

    d->stampInStep = false;
    d->forgetLookahead();
    d->table->refresh();
    Private::Row row = d->rows[std::size_t(d->active)];
    if (d->table->changeStamp() != d->stamp) {
        // When the record is gone, or can no longer be told from an identical one, the engine refuses the removal
        // at its old place.
        if (auto found = d->table->find(row.bytes, row.place))
            row.place = *found;
    }
    // Where the cursor goes afterwards: the next record, else the one before.
    const auto next = d->nextMatch(row);
    const auto prior = next ? std::nullopt : d->priorMatch(row);
    try {
        d->table->remove(row.place, row.bytes);
    } catch (const paradox::Error& e) {
        if (e.code() != paradox::ErrorCode::RecordDeleted && e.code() != paradox::ErrorCode::RecordChanged)
            throw;
        // Deleted or changed meanwhile: the window shows the table as it is now, and the message says which, as
        // Edit's does. The engine alone may take a changed record for a deleted one: it looks where the record was,
        // and another program's insert before it in its block has moved it on.
        d->reposition([&] { d->followChangedTable(); });
        emit DataSetChanged();
        d->failGone(row);
    }
    ++Private::processWrites();
    emit Written();
    d->releaseLock();

    const bool wasEditing = d->state == TDataSetState::dsEdit;
    d->state = TDataSetState::dsBrowse;
    d->buffer.clear();
    d->modified = false;
    d->stamp = d->table->changeStamp();
    d->recNo = -1;
    const int wanted = next ? d->active : std::max(0, d->active - 1);
    d->reposition([&] {
        std::optional<Private::Row> target;
        if (next)
            target = d->relocate(*next);
        else if (prior)
            target = d->relocate(*prior);
        if (target)
            d->fillWindow(std::move(*target), wanted);
        else if (next || prior)
            d->placeAt(d->firstMatch(), 0);
        else
            d->clearWindow();
    });
    if (wasEditing)
        emit StateChanged();
    emit DataSetChanged();
}

QByteArray TTable::Bookmark() const
{
    if (!d->table || d->rows.empty() || d->state == TDataSetState::dsInsert)
        return {};
    const Private::Row& row = d->rows[std::size_t(d->active)];
    if (row.isNew)
        return {};
    QByteArray bookmark(reinterpret_cast<const char*>(&row.place), sizeof row.place);
    bookmark.append(reinterpret_cast<const char*>(row.bytes.data()), qsizetype(row.bytes.size()));
    return bookmark;
}

TTable::TBookmarkRecord TTable::ReadBookmark(const QByteArray& bookmark)
{
    TBookmarkRecord record;
    paradox::RecordPlace place;
    if (std::size_t(bookmark.size()) < sizeof place)
        return record;
    std::memcpy(&place, bookmark.constData(), sizeof place);
    record.block = place.row.block;
    record.slot = place.row.slot;
    record.bytes.assign(bookmark.constData() + sizeof place, bookmark.constData() + bookmark.size());
    return record;
}

void TTable::Delete(const QByteArray& confirmed)
{
    if (confirmed.isEmpty() || confirmed == Bookmark()) {
        Delete();
        return;
    }
    d->checkActive();
    Private::Row shown;
    if (std::size_t(confirmed.size()) > sizeof shown.place) {
        std::memcpy(&shown.place, confirmed.constData(), sizeof shown.place);
        shown.bytes.assign(confirmed.constData() + sizeof shown.place, confirmed.constData() + confirmed.size());
    }
    if (d->state == TDataSetState::dsInsert || shown.bytes.size() != std::size_t(d->table->recordSize()))
        d->fail(QStringLiteral("Cannot perform this operation on an empty dataset"));
    d->table->refresh();
    if (auto found = d->relocate(shown)) {
        d->fillWindow(std::move(*found), d->active);
        d->recNo = -1;
        emit DataSetChanged();
        Delete();
        return;
    }
    d->reposition([&] { d->followChangedTable(); });
    emit DataSetChanged();
    d->failGone(shown);
}

void TTable::Refresh()
{
    d->checkActive();
    CheckBrowseMode();
    d->table->refresh();
    d->stamp = d->table->changeStamp();
    d->reposition([&] { d->resyncWindow(); });
    emit DataSetChanged();
}

void TTable::CheckBrowseMode()
{
    d->checkActive();
    if (!isEditing(d->state))
        return;
    emit UpdateData();
    if (d->modified)
        Post();
    else
        Cancel();
}

bool TTable::CanModify() const
{
    return d->table && !d->readOnly && !d->table->isReadOnly();
}

TDataSetState TTable::State() const
{
    return d->state;
}

bool TTable::Modified() const
{
    return d->modified;
}

int TTable::FieldCount() const
{
    return int(d->fields.size());
}

TField* TTable::Fields(int index) const
{
    if (index < 0 || index >= int(d->fields.size()))
        return nullptr;
    return d->fields[std::size_t(index)].get();
}

TField* TTable::FindField(const QString& name) const
{
    for (const auto& field : d->fields) {
        if (field->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return field.get();
    }
    return nullptr;
}

TField* TTable::FieldByName(const QString& name) const
{
    TField* field = FindField(name);
    if (!field)
        d->fail(QStringLiteral("Field '%1' not found").arg(name));
    return field;
}

void TTable::SetBufferCount(int rows)
{
    rows = std::max(1, rows);
    if (rows == d->bufferCount)
        return;
    d->bufferCount = rows;
    if (!d->table || d->rows.empty())
        return;
    if (d->state == TDataSetState::dsBrowse)
        d->followTable();
    auto& window = d->rows;
    if (d->active >= rows) {
        window.erase(window.begin(), window.begin() + (d->active - rows + 1));
        d->active = rows - 1;
    }
    if (int(window.size()) > rows)
        window.resize(std::size_t(rows));
    while (int(window.size()) < rows && !window.back().isNew) {
        auto next = d->nextMatch(window.back());
        if (!next)
            break;
        window.push_back(std::move(*next));
    }
    while (int(window.size()) < rows && !window.front().isNew) {
        auto prior = d->priorMatch(window.front());
        if (!prior)
            break;
        window.insert(window.begin(), std::move(*prior));
        ++d->active;
    }
    emit DataSetChanged();
}

int TTable::BufferCount() const
{
    return d->bufferCount;
}

int TTable::RecordCountInBuffer() const
{
    return int(d->rows.size());
}

int TTable::ActiveRecord() const
{
    return d->active;
}

QString TTable::DisplayText(int row, int field) const
{
    if (!d->table || field < 0 || field >= int(d->fields.size()))
        return {};
    return QString::fromStdString(
        paradox::formatValue(d->rowValue(row, field), d->table->fields()[std::size_t(field)]));
}

bool TTable::IsNull(int row, int field) const
{
    return paradox::isBlank(d->rowValue(row, field));
}

int TTable::RecordCount() const
{
    if (!d->table || d->filtering())
        return -1;
    return int(d->table->recordCount());
}

int TTable::RecNo() const
{
    if (isEditing(d->state))
        return -1;
    return d->recNo;
}

void TTable::AddPassword(const QString& password)
{
    passwords().push_back(password.toStdString());
}

std::vector<std::string> TTable::Passwords()
{
    return passwords();
}
