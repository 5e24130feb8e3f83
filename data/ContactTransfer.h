// SPDX-License-Identifier: GPL-3.0-or-later
// Contacts in and out of the contact table through files: an import of dropped files that runs beside the windows
// and can be stopped, and the export of the records a table component shows.
#ifndef PENNADEX_DATA_CONTACTTRANSFER_H
#define PENNADEX_DATA_CONTACTTRANSFER_H

#include "contacts/Contact.h"
#include "data/TextRows.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

class TTable;

namespace ContactTransfer {

// True for the files the import reads: a name ending in .vcf, .csv or .tsv, letter case ignored.
bool isImportFile(const QString& path);

// What an import of the files would do, worked out before anything is written.
struct Preview
{
    QStringList fields; // the table's field names, in its order
    std::size_t records = 0; // contacts the import adds when duplicates are kept
    TextCells warnings; // "line 4: ..." (prefixed by the file's name when there are several): no place, cut
    TextCells duplicates; // each contact equal on every field to one in the table or an earlier one, a field a cell
};

enum class ExportKind { VCard30, VCard40, Csv };

// Writes the records TABLE shows (its filter applied, its cursor untouched) to PATH: vCards, or CSV for a
// spreadsheet (";" between cells, UTF-8 with a byte order mark, CR LF, the field names first). The file is written
// whole under another name and then renamed, so that PATH is never left half written. Throws std::runtime_error with
// the message the user sees. UIDFOR, when given, names each card's UID from its contact fields, once per record in
// the order shown.
void exportContacts(const TTable& table,
                    ExportKind kind,
                    const QString& path,
                    const std::function<std::string(const contacts::ContactFields&)>& uidFor = {});

} // namespace ContactTransfer

// Runs the import of FILES into the contact table at TABLEPATH on a thread of its own, one step at a time: first the
// preview (nothing is written), then the import itself, one transaction. Each step runs once. Finished is emitted on
// the object's thread when a step has ended: done, stopped or failed. A stop asked for before the commit begins is
// kept: the step then ends Stopped, with nothing added, however far it had gone.
class TImportJob : public QObject
{
    Q_OBJECT

public:
    TImportJob(const QString& tablePath, const QStringList& files, QObject* parent = nullptr);
    // Stops a step that is running and waits for its thread (for the end of a commit that has begun).
    ~TImportJob() override;

    // Reads the files and tells what the import would do. False, and nothing done, when it has been started before.
    bool StartPreview();
    // After a preview that succeeded: adds every contact, or those that are not duplicates. False, and nothing done,
    // before such a preview or once the import has been started (running or ended): the contacts go in once.
    bool StartImport(bool skipDuplicates);
    // Asks the running step to stop at its next record; it then ends Stopped, and nothing is added. False when it is
    // too late: the commit has begun, and the import ends with every contact added (or an error).
    bool Stop();

    bool Running() const { return m_running; }
    // The running import has passed its last check for a stop and is making its contacts durable.
    bool Committing() const { return m_phase == Phase::Committing; }
    // Records read so far by the running step, and how many it reads in all (0 while that is not known).
    std::size_t Done() const { return m_done; }
    std::size_t ToDo() const { return m_toDo; }

    // The outcome of the last step that ended.
    bool Stopped() const { return m_stopped; }
    QString Error() const { return m_error; } // the exact message; empty when none
    const ContactTransfer::Preview& Result() const { return m_preview; }
    std::size_t Added() const { return m_added; }
    std::size_t Skipped() const { return m_skipped; } // duplicates left out

    // The points where a step can be held on its thread: each record, before it is read; the preview's records all
    // read, its result not yet handed over; the import's records all written, the commit still to come; the commit
    // about to begin.
    enum class Point { Record, PreviewRead, BeforeCommit, Committing };
    // Called at each of those points when set, on the job's thread: tests hold the job there to act at that moment.
    static std::function<void(Point)>& PauseHook();

signals:
    void Finished();
    // The import has begun its commit: from now on it can no longer be stopped.
    void CommitStarted();

private:
    void run(std::function<void()> work);
    void join();
    void preview();
    void import(bool skipDuplicates);
    void progress();
    void beforeCommit();

    // Where the running step is: working, asked to stop, or past the point of stopping. One atomic value, so that a
    // stop and the commit's start cannot both win.
    enum class Phase { Working, StopAsked, Committing };

    std::string m_tablePath;
    std::vector<std::string> m_passwords; // the session's, for a protected table
    QStringList m_files;
    std::string m_source; // the file the import reads: the one dropped, or all of them merged
    bool m_merged = false;
    std::thread m_thread;
    std::atomic<Phase> m_phase{Phase::Working};
    bool m_previewStarted = false;
    bool m_previewDone = false; // a preview succeeded
    bool m_importStarted = false;
    std::atomic<std::size_t> m_done{0};
    std::atomic<std::size_t> m_toDo{0};
    bool m_running = false;
    bool m_stopped = false;
    QString m_error;
    ContactTransfer::Preview m_preview;
    std::size_t m_added = 0;
    std::size_t m_skipped = 0;
};

#endif
