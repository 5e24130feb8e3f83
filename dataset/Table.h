// SPDX-License-Identifier: GPL-3.0-or-later
// TTable: the table component, a cursor over one table with the classic navigation and editing semantics.
#ifndef PENNADEX_DATASET_TABLE_H
#define PENNADEX_DATASET_TABLE_H

#include "dataset/Field.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

class TTable : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString DatabaseName READ DatabaseName WRITE SetDatabaseName)
    Q_PROPERTY(QString TableName READ TableName WRITE SetTableName)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool Exclusive READ Exclusive WRITE SetExclusive)
    Q_PROPERTY(TFilterOptions FilterOptions READ FilterOptions WRITE SetFilterOptions)
    Q_PROPERTY(QString Filter READ Filter WRITE SetFilter)
    Q_PROPERTY(bool Filtered READ Filtered WRITE SetFiltered)
    Q_PROPERTY(bool Active READ Active WRITE SetActive)

public:
    enum TFilterOption { foCaseInsensitive = 0x1, foNoPartialCompare = 0x2 };
    Q_DECLARE_FLAGS(TFilterOptions, TFilterOption)
    Q_FLAG(TFilterOptions)

    // The component's name (objectName, e.g. "TableLista") prefixes the layer's own error messages.
    explicit TTable(QObject* owner = nullptr);
    // Closes the table; a pending change is posted when something was changed and cancelled otherwise.
    ~TTable() override;

    // Settings. DatabaseName with a backslash or colon is a directory ("..\Pennadex": the folder Pennadex
    // beside the current directory); without them it is an alias, and there are none. Changing DatabaseName,
    // TableName, ReadOnly or Exclusive requires a closed table.
    QString DatabaseName() const;
    void SetDatabaseName(const QString& name);
    QString TableName() const;
    void SetTableName(const QString& name);
    bool ReadOnly() const;
    void SetReadOnly(bool readOnly);
    bool Exclusive() const;
    void SetExclusive(bool exclusive);
    TFilterOptions FilterOptions() const;
    void SetFilterOptions(TFilterOptions options);
    QString Filter() const;
    // On an open table: ends a pending edit or insert, parses TEXT at once; a text that does not parse throws
    // and leaves the previous filter and text in place. When filtering is on, the cursor goes to the first match.
    void SetFilter(const QString& text);
    bool Filtered() const;
    // On an open table: ends a pending edit or insert, switches filtering, moves to the first record.
    void SetFiltered(bool filtered);

    // Opening and closing. Open() does nothing when already open.
    void Open();
    void Close();
    bool Active() const;
    void SetActive(bool active);
    // The lock file of another Paradox program that a running program held when the table opened, which made it
    // read-only (see paradox/LockFiles.h); empty when none did or the table is closed.
    QString OtherProgramLock() const;

    // Navigation. Moving first ends a pending edit or insert (posted when changed, cancelled otherwise).
    void First();
    void Prior();
    void Next();
    void Last();
    int MoveBy(int distance); // returns how far it moved
    // Makes the record shown in window row ROW current, as a click on it does. When others wrote since the window was
    // read, that record is found again by its place and contents (paradox::RecordPlace); when it is gone, or can no
    // longer be told from a record identical to it, the window shows the table as it is now, the cursor stays near
    // where it was, and RecordDeleted or RecordChanged is raised.
    void MoveToBufferRow(int row);
    bool Bof() const; // named so because EOF is a C library macro
    bool Eof() const;
    bool IsEmpty() const;

    // Editing.
    void Insert(); // a new record before the current one
    void Append(); // a new record at the end
    void Edit(); // on an empty table starts a new record
    void Post();
    void Cancel();
    void Delete(); // on a record being inserted, cancels the insertion
    // The current record as it stands (empty while a record is inserted): its place and bytes. A window read again,
    // by a refresh or a resize, may put another record under the cursor: a Bookmark taken when the user is asked tells
    // which one was meant.
    QByteArray Bookmark() const;
    // What a Bookmark names, for a caller that changes the table through the engine itself (many writes in one
    // transaction): where the record stood when it was taken, and its stored bytes.
    struct TBookmarkRecord
    {
        std::uint32_t block = 0;
        std::uint32_t slot = 0;
        std::vector<std::uint8_t> bytes;
    };
    static TBookmarkRecord ReadBookmark(const QByteArray& bookmark);
    // Deletes the record CONFIRMED names (a Bookmark taken when the user was asked), wherever it stands now; when
    // it is gone or changed, nothing is deleted, the window shows the table as it is now, and the engine's message
    // is raised. An empty CONFIRMED: as Delete().
    void Delete(const QByteArray& confirmed);
    void Refresh(); // re-reads the records; the current record stays current when it still exists
    void CheckBrowseMode(); // ends a pending edit or insert as moving away would
    bool CanModify() const;
    TDataSetState State() const;
    bool Modified() const; // the record being edited or inserted has changes

    // Fields of the open table, in record order.
    int FieldCount() const;
    TField* Fields(int index) const;
    TField* FindField(const QString& name) const; // letter case ignored; nullptr when absent
    TField* FieldByName(const QString& name) const; // throws "<Name>: Field 'name' not found"

    // The record window that data-aware controls show: BufferCount rows around the cursor, filter applied.
    // The current record is row ActiveRecord(); the window scrolls only when the cursor leaves it, the way the
    // classic grid behaves. While inserting, the new record occupies its row in the window.
    void SetBufferCount(int rows);
    int BufferCount() const;
    int RecordCountInBuffer() const;
    int ActiveRecord() const;
    QString DisplayText(int row, int field) const; // text of a field of a window row
    bool IsNull(int row, int field) const;

    // Sequence information for scroll bars; -1 when not known cheaply.
    int RecordCount() const;
    int RecNo() const;

    // Passwords tried on protected tables (the session's list, shared by every table of the process).
    static void AddPassword(const QString& password);
    // A copy of that list, for work that opens the table on another thread.
    static std::vector<std::string> Passwords();

signals:
    void ActiveChanged();
    void DataSetChanged();
    void DataSetScrolled(int distance);
    void RecordChanged(TField* field);
    void StateChanged();
    // A record was posted or deleted through this cursor; the table on disk has the change.
    void Written();
    void UpdateData();
    void FocusControl(TField* field);

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    void emitScrolled(int distance); // DataSetScrolled, when anyone listens
    friend class TField;
    struct Private;
    std::unique_ptr<Private> d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TTable::TFilterOptions)

#endif
