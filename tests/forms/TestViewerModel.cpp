// SPDX-License-Identifier: GPL-3.0-or-later
// The data viewer driven by random sequences of the grid's keys and clicks and the navigator's buttons, while another
// program inserts, deletes and changes contacts, checked after every step against a model of the table: no write lands
// on a record other than the one being edited, nothing typed and posted is lost, and every refusal says why.
//
// Every contact carries its own id in TelefonoAltro ("id17"), a field the sequences never change on an existing
// record. One contact in four starts with an identical duplicate, as a file imported twice leaves them: the two share
// the id and every byte, and only their places tell them apart. What the user types names the id of the record the
// grid shows as current when typing starts: Cognome "e17x3". The seed is printed; PENNADEX_MODEL_SEED replays a run,
// PENNADEX_MODEL_STEPS sets its length.
#include "controls/Application.h"
#include "controls/DBGrid.h"
#include "controls/DBNavigator.h"
#include "controls/Dialogs.h"
#include "controls/ErrorBox.h"
#include "dataset/Field.h"
#include "dataset/Table.h"
#include "forms/Pennadex.h"
#include "forms/PennadexPrincipale.h"
#include "paradox/Error.h"
#include "paradox/Table.h"
#include "tests/support/ContactTables.h"
#include "tests/support/KeyPress.h"
#include "tests/support/ViewerSession.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Positions in the engine's seven-field record, in the dataset's Fields() and in the grid's
// columns alike, so one number serves for reading the file, the edited field and the cell on
// screen. The id sits in the last column, which is why goToColumn() reaches it with End.
constexpr int nomeField = 0;
constexpr int cognomeField = 1;
constexpr int idField = 6;

struct Contact
{
    QString nome;
    QString cognome;
    bool operator==(const Contact&) const = default;
    bool operator<(const Contact& other) const
    {
        return nome != other.nome ? nome < other.nome : cognome < other.cognome;
    }
};

// By id: the contact, or the identical duplicates that share it (in order, so that two lists compare).
using Contacts = std::map<QString, std::vector<Contact>>;

// A record as the table holds it, in table order.
struct Stored
{
    paradox::RowId row;
    std::vector<std::uint8_t> bytes;
    QString id;
    Contact contact;
};

// Removes one contact equal to WHAT from the duplicates of an id; false when none is.
bool takeOne(std::vector<Contact>& contacts, const Contact& what)
{
    const auto at = std::find(contacts.begin(), contacts.end(), what);
    if (at == contacts.end())
        return false;
    contacts.erase(at);
    return true;
}

void putOne(std::vector<Contact>& contacts, const Contact& what)
{
    contacts.insert(std::upper_bound(contacts.begin(), contacts.end(), what), what);
}

// A blank field reads as an empty string, so callers cannot tell the two apart. A field that is
// not blank must hold a std::string, which makes this usable on text fields only.
QString text(const paradox::Value& value)
{
    return paradox::isBlank(value) ? QString() : QString::fromStdString(std::get<std::string>(value));
}

// Fields 2 to 5 keep their default value. An update built from this replaces the whole record,
// those four fields included, and not just the Cognome that changed.
std::vector<paradox::Value> contactValues(const QString& id, const Contact& contact)
{
    std::vector<paradox::Value> values(7);
    values[nomeField] = contact.nome.toStdString();
    values[cognomeField] = contact.cognome.toStdString();
    values[idField] = id.toStdString();
    return values;
}

// The operations, in the order of the table printed at the end.
enum Op {
    KeyUp,
    KeyDown,
    KeyPgUp,
    KeyPgDn,
    KeyCtrlHome,
    KeyCtrlEnd,
    KeyTab,
    KeyShiftTab,
    KeyHome,
    KeyEnd,
    KeyIns,
    KeyF2,
    KeyEnter,
    KeyEsc,
    Typing,
    KeyCtrlDelOk,
    KeyCtrlDelCancel,
    ClickCell,
    // From here to NavRefresh the order is that of the navigator's buttons, with delete taking two
    // entries, one for each answer to the confirmation. session() computes the button from the
    // position, so an operation added or moved here must keep that arithmetic right.
    NavFirst,
    NavPrior,
    NavNext,
    NavLast,
    NavInsert,
    NavDeleteOk,
    NavDeleteCancel,
    NavEdit,
    NavPost,
    NavCancel,
    NavRefresh,
    // Must stay last: it bounds the random draw and sizes opNames and m_reached.
    OpCount
};

// Indexed by Op, so names and enumerators must keep the same order. The compiler rejects a name
// too many, but one too few would leave a null pointer at the end.
const std::array<const char*, OpCount> opNames = {
    "Up",          "Down",   "PgUp",    "PgDn",     "C-Home",    "C-End",  "Tab",      "S-Tab",
    "Home",        "End",    "Ins",     "F2",       "Enter",     "Esc",    "typing",   "C-Del ok",
    "C-Del no",    "click",  "nbFirst", "nbPrior",  "nbNext",    "nbLast", "nbInsert", "nbDelete ok",
    "nbDelete no", "nbEdit", "nbPost",  "nbCancel", "nbRefresh",
};

// State before an operation: browse, edit, insert x editor closed, open x unfiltered, filtered.
constexpr int StateCount = 12;

// Takes apart the number that state() puts together. State 10 gives 10 % 3 = 1, edit; 10 / 3 % 2 =
// 1, open; 10 / 6 = 1, search: "edit/open/search".
QString stateName(int state)
{
    static const char* kinds[] = {"browse", "edit", "insert"};
    return QStringLiteral("%1/%2/%3")
        .arg(QLatin1String(kinds[state % 3]),
             QLatin1String(state / 3 % 2 ? "open" : "closed"),
             QLatin1String(state / 6 ? "search" : "list"));
}

// The first line of an error box. The checks compare it with a line feed appended, so a message
// that merely begins with the same words does not pass.
const QString deletedMessage = QStringLiteral("Record was deleted by another user.");
const QString changedMessage = QStringLiteral("Record was changed by another user.");
const QString lockedMessage = QStringLiteral("Record locked by another user.");

} // namespace

class TestViewerModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void randomSequences();
    void changeOfARecordThatMoved_data();
    void changeOfARecordThatMoved();
    void deleteOfARecordGoneMeanwhile_data();
    void deleteOfARecordGoneMeanwhile();
    void deleteConfirmedWhileTheWindowIsReadAgain_data();
    void deleteConfirmedWhileTheWindowIsReadAgain();

private:
    QString tablePath() const { return m_root->filePath(QStringLiteral("Pennadex/PennadexParadox.DB")); }
    TDBGrid* grid() const { return FormLista->DBGrid1; }
    TTable* table() const { return FormLista->TableLista; }

    // One run on a table of RECORDS contacts, list or search viewer; false once a fault was reported.
    bool session(bool filtered, int records, int steps);
    // RECORDS contacts; with DUPLICATES, one in four also has an identical duplicate after it, right after or a few
    // records on.
    void createTable(int records, bool filtered, bool duplicates = false);
    void openViewer(bool filtered);
    Contacts read() const;
    std::vector<Stored> sequence() const;
    // The index in STORED of the record each grid row shows, when the grid shows the table as it is now around the
    // record the viewer holds as current; empty otherwise (the viewer has not read the table again since it changed).
    std::vector<int> windowIndexes(const std::vector<Stored>& stored) const;
    int state() const;
    // The id the grid shows on the current row; empty when none.
    QString shownId() const;
    // What the record being edited would be posted with: the field, or the editor's text on the selected cell.
    QString effective(int field) const;
    QString newId(bool filtered, Contact* contact);
    // The other program's change; a note for the log.
    QString otherChange(bool filtered, int records);
    // The other program changes one of two identical contacts while the grid shows it, so that only its place tells
    // the viewer which of the two it shows: the grid row, or -1 when the grid shows no such contact now.
    int changeShownDuplicate(QString* note);
    bool inAnotherProcess(const std::function<void(paradox::Table&)>& change, bool* locked);
    void type(const QString& keys);
    void goToColumn(int column);
    bool fail(const QString& what);

    std::unique_ptr<QTemporaryDir> m_root;
    QStringList m_errors;
    bool m_confirm = true;
    std::mt19937 m_random;
    quint32 m_seed = 0;
    Contacts m_model;
    std::set<QString> m_touched; // ids the other program changed or deleted
    std::set<QString> m_shrunk; // ids one of whose identical duplicates the other program deleted
    std::map<QString, std::set<QString>> m_typed; // Cognome texts typed for an id since its last post
    int m_nextId = 0;
    int m_edits = 0;
    int m_otherChanges = 0; // the other program's changes made
    int m_lockedOut = 0; // and refused because the viewer held the record's lock
    int m_duplicateChanges = 0; // changes of a duplicate shown, followed at once by an edit or a click there
    QStringList m_log;
    // How often an operation was taken in a state, added up over the four sessions. It steers the
    // choice of the next operation and decides at the end whether the run covered enough.
    std::array<std::array<int, StateCount>, OpCount> m_reached{};
};

void TestViewerModel::init()
{
    // Thousands of durable writes: in memory where the system offers a file system there.
    const QString shm = QStringLiteral("/dev/shm");
    m_root = QFileInfo(shm).isDir() && QFileInfo(shm).isWritable()
        ? std::make_unique<QTemporaryDir>(shm + QStringLiteral("/TestViewerModel-XXXXXX"))
        : std::make_unique<QTemporaryDir>();
    QVERIFY(enterViewerFolder(*m_root));
    m_errors.clear();
    ErrorBoxHook() = [this](const QString& message) { m_errors << message; };
    m_confirm = true; // the random sessions leave their last answer behind
    ConfirmDeleteHook() = [this] { return m_confirm; };
}

// The hooks go first because they refer to this object, and the one installed by
// deleteConfirmedWhileTheWindowIsReadAgain() refers to local variables that no longer exist when
// this runs. The folder goes last, after the windows that work on its table.
void TestViewerModel::cleanup()
{
    ErrorBoxHook() = nullptr;
    ConfirmDeleteHook() = nullptr;
    closeViewerWindows();
    m_root.reset();
}

void TestViewerModel::openViewer(bool filtered)
{
    // The main form is made once and serves the later sessions of the same test, which only need
    // another search text and another click.
    if (!FormPennadex) {
        Application->CreateForm(FormPennadex);
        FormPennadex->show();
    }
    FormPennadex->EditCerca->setText(filtered ? QStringLiteral("b") : QString());
    if (filtered)
        FormPennadex->ButtonCerca->click();
    else
        FormPennadex->ButtonLista->click();
    QVERIFY(FormLista);
    FormLista->activateWindow();
    // type() asks the application for its focus widget, and there is one only while a window of
    // the application is active. Without this wait the first keys could go nowhere.
    QVERIFY(QTest::qWaitForWindowActive(FormLista));
    grid()->setFocus();
}

std::vector<Stored> TestViewerModel::sequence() const
{
    paradox::OpenOptions options;
    options.readOnly = true;
    auto engine = paradox::Table::open(tablePath().toStdString(), options);
    std::vector<Stored> stored;
    for (auto row = engine->first(); row; row = engine->next(*row)) {
        const auto bytes = engine->record(*row);
        const auto values = engine->values(bytes);
        stored.push_back({*row,
                          std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                          text(values[idField]),
                          {text(values[nomeField]), text(values[cognomeField])}});
    }
    return stored;
}

Contacts TestViewerModel::read() const
{
    Contacts contacts;
    int unnamed = 0;
    for (const Stored& record : sequence()) {
        // Reported by the check: no record is without an id. (Records that share one were identical duplicates,
        // whose number the check follows.)
        const QString id = record.id.isEmpty() ? QStringLiteral("?%1").arg(++unnamed) : record.id;
        putOne(contacts[id], record.contact);
    }
    return contacts;
}

std::vector<int> TestViewerModel::windowIndexes(const std::vector<Stored>& stored) const
{
    if (table()->State() != TDataSetState::dsBrowse || table()->IsEmpty())
        return {};
    const TTable::TBookmarkRecord mark = TTable::ReadBookmark(table()->Bookmark());
    // The records the viewer can show: a search for "b" finds the first names that begin with it.
    std::vector<int> visible;
    int current = -1;
    for (int i = 0; i < int(stored.size()); ++i) {
        if (table()->Filtered() && !stored[std::size_t(i)].contact.nome.startsWith(u'b', Qt::CaseInsensitive))
            continue;
        if (stored[std::size_t(i)].row == paradox::RowId{mark.block, mark.slot}
            && stored[std::size_t(i)].bytes == mark.bytes)
            current = int(visible.size());
        visible.push_back(i);
    }
    const int first = current - table()->ActiveRecord();
    const int rows = table()->RecordCountInBuffer();
    if (current < 0 || first < 0 || first + rows > int(visible.size()))
        return {};
    std::vector<int> indexes;
    for (int row = 0; row < rows; ++row) {
        const Stored& record = stored[std::size_t(visible[std::size_t(first + row)])];
        const auto shown = [&](int field) { return grid()->model()->index(row, field).data().toString(); };
        if (shown(idField) != record.id || shown(nomeField) != record.contact.nome
            || shown(cognomeField) != record.contact.cognome)
            return {};
        indexes.push_back(visible[std::size_t(first + row)]);
    }
    return indexes;
}

int TestViewerModel::state() const
{
    int kind = 0;
    if (table()->State() == TDataSetState::dsEdit)
        kind = 1;
    else if (table()->State() == TDataSetState::dsInsert)
        kind = 2;
    // Kind, editor and filter each take their own place in the sum, which keeps the twelve states
    // apart. An edit with the editor open in the list is 1 + 3 + 0 = 4. Dataset states other than
    // edit and insert count as browse.
    return kind + (grid()->EditorMode() ? 3 : 0) + (table()->Filtered() ? 6 : 0);
}

// Taken from the grid's model and not from the dataset, because the tests judge the viewer by the
// record the user sees as current. A current row outside the buffer, as with an empty table, gives
// an empty id.
QString TestViewerModel::shownId() const
{
    const int row = table()->ActiveRecord();
    if (row < 0 || row >= table()->RecordCountInBuffer())
        return {};
    return grid()->model()->index(row, idField).data().toString();
}

QString TestViewerModel::effective(int field) const
{
    // The editor's text counts only for the selected column. With the editor open on Cognome and
    // "e17x3" typed, field 1 gives "e17x3" from the editor while field 6 still gives "id17" from
    // the dataset.
    if (grid()->EditorMode() && grid()->SelectedIndex() == field)
        return grid()->EditorText();
    return table()->Fields(field)->AsString();
}

// The third call after createTable() makes "id3" with Nome "B3" and Cognome "c3", or Nome "N3"
// when the search is to leave the contact out. A random number is drawn only for a search, so list
// sessions use none here.
QString TestViewerModel::newId(bool filtered, Contact* contact)
{
    const QString id = QStringLiteral("id%1").arg(++m_nextId);
    // A search for "b" shows two contacts in three.
    const bool shown = !filtered || m_random() % 3 != 0;
    *contact = {(shown ? QStringLiteral("B") : QStringLiteral("N")) + id.mid(2), QStringLiteral("c") + id.mid(2)};
    return id;
}

// Returns true when the change was made and also when a record lock refused it, so a caller has to
// look at LOCKED before counting on the change. CHANGE runs in the child's copy of memory:
// whatever it assigns to captured variables is lost to the caller.
bool TestViewerModel::inAnotherProcess(const std::function<void(paradox::Table&)>& change, bool* locked)
{
    *locked = false;
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            auto engine = paradox::Table::open(tablePath().toStdString());
            change(*engine);
            // Ends the child at once, without the exit handlers and the output buffers it copied
            // from the parent, which would otherwise run or be written a second time. The code is
            // the only answer sent back: 0 made, 2 locked, 1 failed.
            _exit(0);
        } catch (const paradox::Error& error) {
            _exit(error.code() == paradox::ErrorCode::RecordLocked ? 2 : 1);
        } catch (...) {
            _exit(1);
        }
    }
    int status = 0;
    // The wait makes the change complete before the viewer gets its next key. A fork that failed
    // and a child ended by a signal both count as failure.
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return false;
    *locked = WEXITSTATUS(status) == 2;
    return WEXITSTATUS(status) == 0 || *locked;
}

namespace {

// Scans from the first record, because a row number noted earlier may have shifted. An id not
// found gives nullopt, which insert() takes as a request to append; callers that update or remove
// dereference the result and must pass an id that is in the table.
std::optional<paradox::RowId> findId(paradox::Table& engine, const QString& id)
{
    for (auto row = engine.first(); row; row = engine.next(*row)) {
        if (text(engine.value(engine.record(*row), idField)) == id)
            return row;
    }
    return std::nullopt;
}

// The record at INDEX in table order, which must carry ID; the other program's changes name records so, since
// identical duplicates share their id.
paradox::RowId recordAt(paradox::Table& engine, int index, const QString& id)
{
    auto row = engine.first();
    for (int i = 0; row && i < index; ++i)
        row = engine.next(*row);
    if (!row || text(engine.value(engine.record(*row), idField)) != id)
        throw std::runtime_error("the record is not where the test saw it");
    return *row;
}

void removeAt(paradox::Table& engine, paradox::RowId row)
{
    const auto bytes = engine.record(row);
    engine.remove(row, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void updateAt(paradox::Table& engine, paradox::RowId row, const QString& id, const Contact& contact)
{
    const auto bytes = engine.record(row);
    engine.update(row, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), contactValues(id, contact));
}

} // namespace

QString TestViewerModel::otherChange(bool filtered, int records)
{
    const std::vector<Stored> stored = sequence();
    const int size = int(stored.size());
    // Inserts and deletes keep the table near its first size.
    int kind = int(m_random() % 4);
    if (size < 2 && kind == 2)
        kind = 0;
    if (size > records + records / 2 && kind < 2)
        kind = 2;
    // One change in three is to the contact the viewer shows as current, which it may be editing.
    int target = size == 0 ? -1 : int(m_random() % std::uint32_t(size));
    if (m_random() % 3 == 0 && m_model.count(shownId())) {
        const std::vector<int> window = windowIndexes(stored);
        if (!window.empty()) {
            target = window[std::size_t(table()->ActiveRecord())];
        } else {
            for (int i = 0; i < size; ++i) {
                if (stored[std::size_t(i)].id == shownId()) {
                    target = i;
                    break;
                }
            }
        }
    }
    const QString targetId = target < 0 ? QString() : stored[std::size_t(target)].id;
    bool locked = false;
    bool ok = false;
    QString note;
    if (kind < 2 || target < 0) {
        Contact contact;
        const QString id = newId(filtered, &contact);
        const int before = kind == 0 ? target : -1;
        ok = inAnotherProcess(
            [&](paradox::Table& engine) {
                std::optional<paradox::RowId> row;
                if (before >= 0)
                    row = recordAt(engine, before, targetId);
                engine.insert(contactValues(id, contact), row);
            },
            &locked);
        if (ok && !locked)
            m_model[id] = {contact};
        note = before < 0 ? QStringLiteral("other appends %1").arg(id)
                          : QStringLiteral("other inserts %1 before %2 (#%3)").arg(id, targetId).arg(before);
    } else if (kind == 2) {
        ok = inAnotherProcess([&](paradox::Table& engine) { removeAt(engine, recordAt(engine, target, targetId)); },
                              &locked);
        if (ok && !locked) {
            std::vector<Contact>& contacts = m_model[targetId];
            takeOne(contacts, stored[std::size_t(target)].contact);
            if (contacts.empty())
                m_model.erase(targetId);
            else
                m_shrunk.insert(targetId);
            m_touched.insert(targetId);
        }
        note = QStringLiteral("other deletes %1 (#%2)").arg(targetId).arg(target);
    } else {
        Contact contact = stored[std::size_t(target)].contact;
        contact.cognome = QStringLiteral("o%1v%2").arg(targetId.mid(2)).arg(++m_edits);
        ok = inAnotherProcess(
            [&](paradox::Table& engine) { updateAt(engine, recordAt(engine, target, targetId), targetId, contact); },
            &locked);
        if (ok && !locked) {
            std::vector<Contact>& contacts = m_model[targetId];
            // What was typed for the contact cannot be posted over this change; for one of duplicates that differ,
            // the viewer may be editing another.
            if (contacts.size() == 1)
                m_typed.erase(targetId);
            takeOne(contacts, stored[std::size_t(target)].contact);
            putOne(contacts, contact);
            m_touched.insert(targetId);
        }
        note = QStringLiteral("other changes %1 (#%2) to %3").arg(targetId).arg(target).arg(contact.cognome);
    }
    if (!ok)
        return note + QStringLiteral(" FAILED");
    ++(locked ? m_lockedOut : m_otherChanges);
    return locked ? note + QStringLiteral(" (locked)") : note;
}

int TestViewerModel::changeShownDuplicate(QString* note)
{
    const std::vector<Stored> stored = sequence();
    const std::vector<int> window = windowIndexes(stored);
    std::vector<int> rows; // the grid rows that show one of two identical contacts
    for (int row = 0; row < int(window.size()); ++row) {
        const Stored& shown = stored[std::size_t(window[std::size_t(row)])];
        const auto twins = std::count_if(
            stored.begin(), stored.end(), [&](const Stored& other) { return other.bytes == shown.bytes; });
        if (twins > 1)
            rows.push_back(row);
    }
    if (rows.empty())
        return -1;
    // The current one half of the time, where an edit starts; else another row, which the user then clicks.
    const int active = table()->ActiveRecord();
    int row = rows[m_random() % rows.size()];
    if (m_random() % 2 && std::find(rows.begin(), rows.end(), active) != rows.end())
        row = active;
    const int target = window[std::size_t(row)];
    const QString id = stored[std::size_t(target)].id;
    Contact contact = stored[std::size_t(target)].contact;
    contact.cognome = QStringLiteral("o%1v%2").arg(id.mid(2)).arg(++m_edits);
    bool locked = false;
    if (!inAnotherProcess([&](paradox::Table& engine) { updateAt(engine, recordAt(engine, target, id), id, contact); },
                          &locked)
        || locked) {
        *note = QStringLiteral("other changes the duplicate %1 (#%2) FAILED").arg(id).arg(target);
        return -1;
    }
    std::vector<Contact>& contacts = m_model[id];
    takeOne(contacts, stored[std::size_t(target)].contact);
    putOne(contacts, contact);
    m_typed.erase(id);
    m_touched.insert(id);
    ++m_otherChanges;
    ++m_duplicateChanges;
    *note = QStringLiteral("other changes the duplicate %1 (#%2) shown on row %3 to %4")
                .arg(id)
                .arg(target)
                .arg(row)
                .arg(contact.cognome);
    return row;
}

void TestViewerModel::type(const QString& keys)
{
    QWidget* target = QApplication::focusWidget();
    if (auto* editor = qobject_cast<QLineEdit*>(target))
        editor->selectAll(); // the typed text takes the place of the cell's
    // The user stops typing at an error box.
    const qsizetype errors = m_errors.size();
    // Sends one character per press, each with the quote that marks literal text, so "id7" goes
    // out as 'i, 'd and '7. A single press of the whole text could not stop at the first error
    // box.
    for (qsizetype i = 0; i < keys.size() && m_errors.size() == errors; ++i)
        press(u'\'' + keys.mid(i, 1));
}

// Brings the selection to COLUMN (Nome, Cognome or the last) as the user would: Enter closes an open editor.
void TestViewerModel::goToColumn(int column)
{
    if (grid()->SelectedIndex() == column)
        return;
    // With the editor closed, the Home, End and Tab that follow move the selection between cells
    // and not the cursor within the text.
    if (grid()->EditorMode())
        press(QStringLiteral("Enter"));
    // Only the three columns named above can be reached: any other number would end on Cognome,
    // one Tab to the right of the first column.
    press(column == idField ? QStringLiteral("End")
              : column == 0 ? QStringLiteral("Home")
                            : QStringLiteral("Home Tab"));
}

// Returns false so that a check can report and leave in one statement. qFail() only records the
// failure and does not stop the test, so session() and its caller have to return on their own.
bool TestViewerModel::fail(const QString& what)
{
    const QString message = QStringLiteral("%1\nseed %2 (PENNADEX_MODEL_SEED=%2); last steps:\n  %3")
                                .arg(what)
                                .arg(m_seed)
                                .arg(m_log.mid(std::max<qsizetype>(0, m_log.size() - 25)).join(QStringLiteral("\n  ")));
    QTest::qFail(qPrintable(message), __FILE__, __LINE__);
    return false;
}

void TestViewerModel::createTable(int records, bool filtered, bool duplicates)
{
    const paradox::TableSpec design = fixture::contactTableDesign();
    QFile::remove(tablePath());
    paradox::Table::create(tablePath().toStdString(), design);
    m_model.clear();
    m_touched.clear();
    m_shrunk.clear();
    m_typed.clear();
    m_nextId = 0;
    {
        std::vector<std::pair<QString, Contact>> order;
        for (int i = 0; i < records; ++i) {
            Contact contact;
            const QString id = newId(filtered, &contact);
            order.emplace_back(id, contact);
        }
        for (int i = records - 1; duplicates && i >= 0; --i) {
            if (m_random() % 4 == 0) {
                const auto at = std::min(order.size(), std::size_t(i) + 1 + m_random() % 4);
                order.insert(order.begin() + std::ptrdiff_t(at), order[std::size_t(i)]);
            }
        }
        auto engine = paradox::Table::open(tablePath().toStdString());
        for (const auto& [id, contact] : order) {
            engine->insert(contactValues(id, contact));
            putOne(m_model[id], contact);
        }
    }
}

bool TestViewerModel::session(bool filtered, int records, int steps)
{
    m_log.clear();
    createTable(records, filtered, true);
    openViewer(filtered);
    if (QTest::currentTestFailed())
        return false;
    m_log << QStringLiteral("%1 viewer, %2 contacts").arg(filtered ? "search" : "list").arg(records);

    for (int step = 0; step < steps; ++step) {
        QString note;
        if (m_random() % 4 == 0) {
            note = otherChange(filtered, records);
            if (note.endsWith(QLatin1String("FAILED"))) {
                m_log << note;
                return fail(QStringLiteral("the other program's change failed"));
            }
            note += QStringLiteral("; ");
        }
        // Now and then instead the other program changes one of two identical contacts the grid shows, and the user
        // at once acts on it: only its place tells the viewer which of the two the user meant.
        int duplicateRow = -1;
        QString duplicateId;
        if (note.isEmpty() && table()->State() == TDataSetState::dsBrowse && m_random() % 6 == 0) {
            duplicateRow = changeShownDuplicate(&note);
            if (note.endsWith(QLatin1String("FAILED"))) {
                m_log << note;
                return fail(QStringLiteral("the other program's change failed"));
            }
            if (duplicateRow >= 0) {
                duplicateId = grid()->model()->index(duplicateRow, idField).data().toString();
                note += QStringLiteral("; ");
            }
        }

        // What the viewer holds before the operation.
        const int before = state();
        const bool editing = table()->State() != TDataSetState::dsBrowse;
        const QString pendingId = editing ? effective(idField) : QString();
        const QString pendingCognome = editing ? effective(cognomeField) : QString();
        const bool pendingChange = editing
            && (table()->State() == TDataSetState::dsInsert ? !pendingId.isEmpty()
                                                            : m_model.count(pendingId)
                        && std::none_of(m_model[pendingId].begin(),
                                        m_model[pendingId].end(),
                                        [&](const Contact& contact) { return contact.cognome == pendingCognome; }));
        const QString current = shownId();
        const std::size_t countBefore = m_model.count(current) ? m_model[current].size() : 0;
        QString clicked;

        // Posting a new record nothing was typed into stores a blank contact, one without an id to follow.
        const bool blankNew = table()->State() == TDataSetState::dsInsert && effective(idField).isEmpty();
        Op op = Op(m_random() % OpCount);
        while (op == NavPost && blankNew)
            op = Op(m_random() % OpCount);
        // Every other step is steered: toward the state of this viewer whose operations were taken least, and there
        // to the operation taken least, so that rare states see them all.
        if (m_random() % 2) {
            const auto least = [this](int state) {
                int count = INT_MAX;
                for (int candidate = 0; candidate < OpCount; ++candidate)
                    count = std::min(count, m_reached[candidate][state]);
                return count;
            };
            int goal = before;
            for (int state = filtered ? 6 : 0; state < (filtered ? 12 : 6); ++state) {
                if (least(state) < least(goal))
                    goal = state;
            }
            if (goal == before) {
                const int start = int(m_random() % OpCount);
                for (int i = 0; i < OpCount; ++i) {
                    const Op candidate = Op((start + i) % OpCount);
                    if (m_reached[candidate][before] < m_reached[op][before])
                        op = candidate;
                }
                if (op == NavPost && blankNew)
                    op = Typing; // the new record's id first
            } else if (goal % 3 == before % 3) {
                op = goal / 3 % 2 ? KeyF2 : KeyEnter; // opens the editor, or stores its text and closes it
            } else if (before % 3 == 0) {
                op = goal % 3 == 1 ? NavEdit : KeyIns;
            } else {
                op = goal % 3 == 2 ? KeyIns : NavCancel;
            }
        }
        if (duplicateRow >= 0 && duplicateRow != table()->ActiveRecord()) {
            op = ClickCell;
        } else if (duplicateRow >= 0) {
            // Ctrl+Delete only works with the cell editor closed.
            static const std::array<Op, 4> edits = {Typing, NavEdit, NavDeleteOk, KeyCtrlDelOk};
            op = edits[m_random() % (grid()->EditorMode() ? 3 : 4)];
        }
        ++m_reached[op][before];
        note += QStringLiteral("[%1 on %2, %3] %4").arg(stateName(before), current, pendingCognome, opNames[op]);
        const int errorsBefore = int(m_errors.size());
        switch (op) {
        case KeyUp:
            press(QStringLiteral("Up"));
            break;
        case KeyDown:
            press(QStringLiteral("Down"));
            break;
        case KeyPgUp:
            press(QStringLiteral("PgUp"));
            break;
        case KeyPgDn:
            press(QStringLiteral("PgDn"));
            break;
        case KeyCtrlHome:
            press(QStringLiteral("C-Home"));
            break;
        case KeyCtrlEnd:
            press(QStringLiteral("C-End"));
            break;
        case KeyTab:
            press(QStringLiteral("Tab"));
            break;
        case KeyShiftTab:
            press(QStringLiteral("S-Tab"));
            break;
        case KeyHome:
            press(QStringLiteral("Home"));
            break;
        case KeyEnd:
            press(QStringLiteral("End"));
            break;
        case KeyIns:
            press(QStringLiteral("Ins"));
            break;
        case KeyF2:
            press(QStringLiteral("F2"));
            break;
        case KeyEnter:
            press(QStringLiteral("Enter"));
            break;
        case KeyEsc:
            press(QStringLiteral("Esc"));
            break;
        case Typing: {
            // A new record, or an empty table, first gets its id; else the Cognome of the record shown as current.
            const bool inserting = table()->State() == TDataSetState::dsInsert;
            if (duplicateRow >= 0) {
                // Into the cell selected, as the user who saw the contact change under the cursor would not.
                const QString typed = QStringLiteral("e%1x%2").arg(current.mid(2)).arg(++m_edits);
                type(typed);
                m_typed[current].insert(typed);
                note += u' ' + typed;
            } else if ((inserting && effective(idField).isEmpty()) || (!inserting && current.isEmpty())) {
                Contact contact;
                const QString id = newId(false, &contact);
                goToColumn(idField);
                type(id);
                m_typed[id];
                note += u' ' + id;
            } else {
                goToColumn(cognomeField);
                const QString id = inserting ? effective(idField) : shownId();
                const QString typed = QStringLiteral("e%1x%2").arg(id.mid(2)).arg(++m_edits);
                type(typed);
                m_typed[id].insert(typed);
                note += u' ' + typed;
            }
            break;
        }
        case KeyCtrlDelOk:
        case KeyCtrlDelCancel:
            m_confirm = op == KeyCtrlDelOk;
            press(QStringLiteral("C-Del"));
            break;
        case ClickCell: {
            const int rows = table()->RecordCountInBuffer();
            if (rows == 0)
                break;
            const int row = duplicateRow >= 0 ? duplicateRow : int(m_random() % rows);
            const QModelIndex index = grid()->model()->index(row, int(m_random() % 2));
            const QRect cell = grid()->visualRect(index);
            if (!grid()->viewport()->rect().contains(cell.center())) {
                duplicateRow = -1; // a row cut off at the bottom: not clicked
                break;
            }
            clicked = grid()->model()->index(row, idField).data().toString();
            note += QStringLiteral(" row %1 (%2) column %3").arg(row).arg(clicked).arg(index.column());
            QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, cell.center());
            break;
        }
        default: {
            const auto button = TDBNavigator::TNavigateBtn(op - NavFirst - (op > NavDeleteOk ? 1 : 0));
            m_confirm = op != NavDeleteCancel;
            QTest::mouseClick(FormLista->DBNavigator1->Button(button), Qt::LeftButton);
            break;
        }
        }
        if (QTest::currentTestFailed())
            return fail(QStringLiteral("a key could not be pressed"));
        const QStringList errors = m_errors.mid(errorsBefore);
        if (!errors.isEmpty())
            note += QStringLiteral(" -> error \"%1\"").arg(errors.join(u'|').replace(u'\n', u' '));
        note += QStringLiteral(" -> %1 on %2").arg(stateName(state()), shownId());
        m_log << note;

        // The table against the model.
        const Contacts now = read();
        const bool deleting = (op == KeyCtrlDelOk && !(before / 3 % 2)) || op == NavDeleteOk;
        // The duplicate the user acted on had changed since the grid showed it: refused, whatever the action, and
        // neither that contact nor its identical duplicate written.
        if (duplicateRow >= 0) {
            if (errors.size() != 1 || !errors[0].startsWith(changedMessage + u'\n'))
                return fail(QStringLiteral("%1 on the duplicate %2 that had changed gave the errors \"%3\"")
                                .arg(opNames[op], duplicateId, errors.join(u'|')));
            if (now.count(duplicateId) == 0 || now.at(duplicateId) != m_model.at(duplicateId))
                return fail(QStringLiteral("%1 on the duplicate %2 that had changed wrote to %2")
                                .arg(opNames[op], duplicateId));
        }
        static const QRegularExpression typedText(QStringLiteral("^e(\\d+)x\\d+$"));
        for (const auto& [id, contacts] : now) {
            for (const Contact& contact : contacts) {
                if (id.startsWith(u'?'))
                    return fail(
                        QStringLiteral("a record without an id of its own: %1 %2").arg(contact.nome, contact.cognome));
                const auto match = typedText.match(contact.cognome);
                if (match.hasMatch() && QStringLiteral("id") + match.captured(1) != id)
                    return fail(QStringLiteral("%1 was written on %2").arg(contact.cognome, id));
            }
            const auto known = m_model.find(id);
            if (known == m_model.end()) {
                // A record the user inserted: its id was typed in this viewer.
                const Contact& contact = contacts.front();
                if (id != pendingId && m_typed.count(id) == 0 && !(editing && id == effective(idField)))
                    return fail(QStringLiteral("a record appeared from nowhere: %1 %2").arg(id, contact.cognome));
                if (contacts.size() > 1)
                    return fail(QStringLiteral("new record %1 was stored %2 times").arg(id).arg(contacts.size()));
                if (!contact.nome.isEmpty())
                    return fail(QStringLiteral("new record %1 got Nome %2").arg(id, contact.nome));
                if (!contact.cognome.isEmpty() && !m_typed[id].count(contact.cognome))
                    return fail(QStringLiteral("new record %1 got Cognome %2").arg(id, contact.cognome));
                m_model[id] = contacts;
                m_typed.erase(id);
                continue;
            }
            // What the viewer changed of this id's records: at most one edited (one of its duplicates, if it has
            // any), and one deleted only by the delete confirmed on it.
            std::vector<Contact> gone = known->second;
            std::vector<Contact> added;
            for (const Contact& contact : contacts) {
                if (!takeOne(gone, contact))
                    added.push_back(contact);
            }
            if (added.empty() && gone.empty())
                continue;
            if (added.size() == 1 && gone.size() == 1) {
                if (added[0].nome != gone[0].nome)
                    return fail(QStringLiteral("Nome of %1 became %2").arg(id, added[0].nome));
                if (!m_typed[id].count(added[0].cognome))
                    return fail(QStringLiteral("Cognome of %1 became %2").arg(id, added[0].cognome));
                known->second = contacts;
                m_typed.erase(id);
                m_touched.erase(id);
                m_shrunk.erase(id);
                continue;
            }
            if (!added.empty() || gone.size() > 1)
                return fail(
                    QStringLiteral("%1 of %2's %3 records changed").arg(gone.size()).arg(id).arg(known->second.size()));
            if (!deleting || id != current || !errors.isEmpty())
                return fail(QStringLiteral("%1 (%2) is gone").arg(id, gone[0].cognome));
            known->second = contacts;
        }
        for (auto it = m_model.begin(); it != m_model.end();) {
            if (now.count(it->first)) {
                ++it;
                continue;
            }
            if (!deleting || it->first != current || !errors.isEmpty() || it->second.size() > 1)
                return fail(QStringLiteral("%1 is gone").arg(it->first));
            m_typed.erase(it->first);
            it = m_model.erase(it);
        }
        if (deleting && errors.isEmpty() && !current.isEmpty() && before % 3 != 2 && now.count(current)
            && now.at(current).size() == countBefore)
            return fail(QStringLiteral("the delete confirmed on %1 deleted nothing").arg(current));

        // Every refusal names its reason and the table.
        for (const QString& error : errors) {
            const QSet<QString> involved = {current, pendingId, clicked};
            bool deleted = false;
            bool changed = false;
            for (const QString& id : involved) {
                if (!id.isEmpty() && (!now.count(id) || m_shrunk.count(id)))
                    deleted = true;
                if (m_touched.count(id))
                    changed = true;
            }
            const bool right = (error.startsWith(deletedMessage + u'\n') && deleted)
                || (error.startsWith(changedMessage + u'\n') && changed);
            if (!right || !error.contains(QStringLiteral("PennadexParadox.DB")))
                return fail(QStringLiteral("error box \"%1\" on %2").arg(error, current));
            // After the refusal the grid shows the table as it is now.
            for (int row = 0; row < table()->RecordCountInBuffer(); ++row) {
                const QString shown = grid()->model()->index(row, idField).data().toString();
                if (involved.contains(shown) && !now.count(shown))
                    return fail(QStringLiteral("after \"%1\" the grid still shows %2").arg(error, shown));
            }
        }

        // Nothing typed is lost: leaving the record posts it.
        const bool cancelling = op == KeyEsc || op == NavCancel || deleting;
        const bool stillThere = table()->State() != TDataSetState::dsBrowse && effective(idField) == pendingId
            && (table()->State() == TDataSetState::dsInsert) == (before % 3 == 2);
        if (pendingChange && errors.isEmpty() && !cancelling && !stillThere) {
            const auto stored = now.find(pendingId);
            if (stored == now.end()
                || std::none_of(stored->second.begin(), stored->second.end(), [&](const Contact& contact) {
                       return contact.cognome == pendingCognome;
                   }))
                return fail(QStringLiteral("%1 typed on %2 was lost").arg(pendingCognome, pendingId));
        }
        // A click reaches the contact clicked, wherever it is now.
        if (op == ClickCell && !clicked.isEmpty() && errors.isEmpty() && now.count(clicked) && shownId() != clicked)
            return fail(QStringLiteral("the click on %1 reached %2").arg(clicked, shownId()));
    }
    // The next session opens a viewer of its own, on a table of its own.
    table()->Cancel();
    delete FormLista;
    FormLista = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* viewer = qobject_cast<TFormLista*>(window)) {
            if (viewer->TableLista->Active())
                viewer->TableLista->Cancel();
            delete viewer;
        }
    }
    FormLista = nullptr;
    return true;
}

void TestViewerModel::randomSequences()
{
    const QByteArray seedText = qgetenv("PENNADEX_MODEL_SEED");
    m_seed = seedText.isEmpty() ? std::random_device()() : seedText.toUInt();
    const QByteArray stepsText = qgetenv("PENNADEX_MODEL_STEPS");
    const int steps = stepsText.isEmpty() ? 600 : stepsText.toInt();
    qInfo("seed %u (PENNADEX_MODEL_SEED=%u replays it), %d steps a session", m_seed, m_seed, steps);
    m_random.seed(m_seed);

    for (const bool filtered : {false, true}) {
        for (const int records : {5, 60}) {
            if (!session(filtered, records, steps))
                return;
        }
    }

    QString report = QStringLiteral("%1").arg(QString(), -12);
    for (int state = 0; state < StateCount; ++state)
        report += QStringLiteral("%1").arg(stateName(state), 21);
    QStringList never;
    for (int op = 0; op < OpCount; ++op) {
        report += QStringLiteral("\n%1").arg(QLatin1String(opNames[op]), -12);
        for (int state = 0; state < StateCount; ++state) {
            report += QStringLiteral("%1").arg(m_reached[op][state], 21);
            if (m_reached[op][state] == 0)
                never << QStringLiteral("%1 in %2").arg(QLatin1String(opNames[op]), stateName(state));
        }
    }
    report += QStringLiteral("\nthe other program's changes: %1 made, %2 refused by the viewer's record lock")
                  .arg(m_otherChanges)
                  .arg(m_lockedOut);
    if (m_lockedOut == 0)
        never << QStringLiteral("the other program's change of the record the viewer holds");
    report += QStringLiteral("\nidentical duplicates changed where the grid showed them: %1").arg(m_duplicateChanges);
    if (m_duplicateChanges == 0)
        never << QStringLiteral("the other program's change of an identical duplicate the grid shows");
    qInfo().noquote() << report;
    QVERIFY2(never.isEmpty(), qPrintable(QStringLiteral("never reached: ") + never.join(QStringLiteral(", "))));
}

// A contact that another program changed after records before it came or went is refused as changed, not as deleted:
// it is still there. So for an edit and for a delete.
void TestViewerModel::changeOfARecordThatMoved_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("how");
    for (const char* before : {"insert", "delete"}) {
        for (const char* how : {"navigator edit", "typing", "navigator delete", "Ctrl+Delete"})
            QTest::addRow("%s before it, %s", before, how) << before << how;
    }
}

void TestViewerModel::changeOfARecordThatMoved()
{
    QFETCH(QString, before);
    QFETCH(QString, how);
    createTable(5, false);
    openViewer(false);
    press(QStringLiteral("Down Down Tab"));
    QCOMPARE(shownId(), QStringLiteral("id3"));
    bool locked = false;
    QVERIFY(inAnotherProcess(
        [&](paradox::Table& engine) {
            if (before == "insert")
                engine.insert(contactValues(QStringLiteral("id9"), {QStringLiteral("Nuovo"), QString()}),
                              findId(engine, QStringLiteral("id1")));
            else {
                const auto row = findId(engine, QStringLiteral("id1"));
                const auto bytes = engine.record(*row);
                engine.remove(*row, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
            }
            const auto row = findId(engine, QStringLiteral("id3"));
            const auto bytes = engine.record(*row);
            engine.update(*row,
                          std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                          contactValues(QStringLiteral("id3"), {QStringLiteral("B3"), QStringLiteral("Altro")}));
        },
        &locked));
    QVERIFY(!locked);
    if (how == "typing")
        press(QStringLiteral("'K"));
    else if (how == "navigator edit")
        QTest::mouseClick(FormLista->DBNavigator1->Button(TDBNavigator::nbEdit), Qt::LeftButton);
    else if (how == "navigator delete")
        QTest::mouseClick(FormLista->DBNavigator1->Button(TDBNavigator::nbDelete), Qt::LeftButton);
    else
        press(QStringLiteral("C-Del"));
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors[0].startsWith(changedMessage + u'\n'), qPrintable(m_errors[0]));
    QCOMPARE(read().at(QStringLiteral("id3")),
             (std::vector<Contact>{Contact{QStringLiteral("B3"), QStringLiteral("Altro")}}));
}

// Deleting a contact that another program deleted says so, and the grid then shows the table as it is now, as after
// a refused edit.
void TestViewerModel::deleteOfARecordGoneMeanwhile_data()
{
    QTest::addColumn<bool>("navigator");
    QTest::addColumn<bool>("editorOpen");
    // Ctrl+Delete is tried only with the editor closed, as session() too counts it as a record
    // delete only then.
    QTest::newRow("Ctrl+Delete") << false << false;
    QTest::newRow("navigator, editor closed") << true << false;
    QTest::newRow("navigator, editor open") << true << true;
}

void TestViewerModel::deleteOfARecordGoneMeanwhile()
{
    QFETCH(bool, navigator);
    QFETCH(bool, editorOpen);
    createTable(5, false);
    openViewer(false);
    press(QStringLiteral("Down"));
    if (editorOpen)
        press(QStringLiteral("F2"));
    QCOMPARE(shownId(), QStringLiteral("id2"));
    bool locked = false;
    QVERIFY(inAnotherProcess(
        [](paradox::Table& engine) {
            const auto row = findId(engine, QStringLiteral("id2"));
            const auto bytes = engine.record(*row);
            engine.remove(*row, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        },
        &locked));
    // Opening the editor with F2 must not lock the record yet; the lock would turn the other
    // program away and leave nothing to test.
    QVERIFY2(!locked, "the other program found the record locked");
    if (navigator)
        QTest::mouseClick(FormLista->DBNavigator1->Button(TDBNavigator::nbDelete), Qt::LeftButton);
    else
        press(QStringLiteral("C-Del"));
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors[0].startsWith(deletedMessage + u'\n'), qPrintable(m_errors[0]));
    QCOMPARE(read().size(), std::size_t(4));
    QStringList shown;
    for (int row = 0; row < table()->RecordCountInBuffer(); ++row)
        shown << grid()->model()->index(row, idField).data().toString();
    // Besides the file, the grid itself must have dropped id2 and closed the gap, without any key
    // pressed after the refusal.
    QCOMPARE(shown, (QStringList{"id1", "id3", "id4", "id5"}));
}

// While the user is asked to confirm a delete, the window may be read again (a resize, a refresh): the record the
// user confirmed is the one deleted, wherever it stands now, and never the one that took its place on the grid.
void TestViewerModel::deleteConfirmedWhileTheWindowIsReadAgain_data()
{
    QTest::addColumn<bool>("navigator");
    QTest::addColumn<bool>("deletedElsewhere"); // else another program inserts a contact before it
    QTest::newRow("Ctrl+Delete, record deleted elsewhere") << false << true;
    QTest::newRow("navigator, record deleted elsewhere") << true << true;
    QTest::newRow("Ctrl+Delete, record moved") << false << false;
    QTest::newRow("navigator, record moved") << true << false;
}

void TestViewerModel::deleteConfirmedWhileTheWindowIsReadAgain()
{
    QFETCH(bool, navigator);
    QFETCH(bool, deletedElsewhere);
    createTable(5, false);
    openViewer(false);
    press(QStringLiteral("Down"));
    QCOMPARE(shownId(), QStringLiteral("id2"));
    const Contacts before = read();
    bool changed = false;
    ConfirmDeleteHook() = [&] {
        bool locked = false;
        changed = inAnotherProcess(
            [deletedElsewhere](paradox::Table& engine) {
                if (deletedElsewhere) {
                    const auto row = findId(engine, QStringLiteral("id2"));
                    const auto bytes = engine.record(*row);
                    engine.remove(*row, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
                } else {
                    engine.insert(contactValues(QStringLiteral("id0"), {QStringLiteral("A0"), QStringLiteral("Nuovo")}),
                                  findId(engine, QStringLiteral("id1")));
                }
            },
            &locked);
        table()->Refresh(); // the window read again while the question is open
        return true;
    };
    if (navigator)
        QTest::mouseClick(FormLista->DBNavigator1->Button(TDBNavigator::nbDelete), Qt::LeftButton);
    else
        press(QStringLiteral("C-Del"));
    QVERIFY(changed);
    Contacts expected = before;
    expected.erase(QStringLiteral("id2")); // by the other program or by the delete confirmed
    if (deletedElsewhere) {
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors[0].startsWith(deletedMessage + u'\n'), qPrintable(m_errors[0]));
    } else {
        QCOMPARE(m_errors, QStringList());
        expected[QStringLiteral("id0")] = {Contact{QStringLiteral("A0"), QStringLiteral("Nuovo")}};
    }
    QCOMPARE(read(), expected);
}

// Written out because the forms need a TApplication, which has to exist before the first window is
// made and outlive the test object.
int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("Pennadex"));
    TestViewerModel test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestViewerModel.moc"
