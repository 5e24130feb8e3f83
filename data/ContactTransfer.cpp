// SPDX-License-Identifier: GPL-3.0-or-later
// The import of dropped files on a thread of its own, and the export of a table component's records.
#include "data/ContactTransfer.h"

#include "contacts/Contact.h"
#include "contacts/Export.h"
#include "contacts/Import.h"
#include "contacts/Schema.h"
#include "contacts/TextTable.h"
#include "contacts/VCard.h"
#include "dataset/Field.h"
#include "dataset/Table.h"
#include "dataset/Texts.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ContactTransfer {

namespace {

// Thrown through the import by the progress call when the user stops it.
struct StopRequest
{
};

} // namespace

bool isImportFile(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("vcf") || suffix == QLatin1String("csv") || suffix == QLatin1String("tsv");
}

void exportContacts(const TTable& shown,
                    ExportKind kind,
                    const QString& path,
                    const std::function<std::string(const contacts::ContactFields&)>& uidFor)
{
    // A cursor of its own over the same records, so that the viewer's stays where the user left it.
    TTable table;
    table.SetDatabaseName(shown.DatabaseName());
    table.SetTableName(shown.TableName());
    table.SetReadOnly(true);
    table.SetFilterOptions(shown.FilterOptions());
    table.SetFilter(shown.Filter());
    table.SetFiltered(shown.Filtered());
    table.Open();

    std::ostringstream out;
    if (kind == ExportKind::Csv) {
        // The spreadsheet's CSV, as the contacts' export writes it: a byte order mark, ';' and CR LF.
        out << "\xEF\xBB\xBF";
        std::vector<std::string> names;
        for (int f = 0; f < table.FieldCount(); ++f)
            names.push_back(table.Fields(f)->FieldName().toStdString());
        contacts::writeCsvRow(out, names, contacts::spreadsheetStyle.separator);
    }
    std::vector<TField*> parts(contacts::ContactFieldCount, nullptr);
    for (int part = 0; part < contacts::ContactFieldCount; ++part)
        parts[std::size_t(part)] = table.FindField(QString::fromUtf8(contacts::contactFieldName(part)));
    for (table.First(); !table.Eof(); table.Next()) {
        if (kind == ExportKind::Csv) {
            std::vector<std::string> cells;
            for (int f = 0; f < table.FieldCount(); ++f)
                cells.push_back(table.Fields(f)->AsString().toStdString());
            contacts::writeCsvRow(out, cells, contacts::spreadsheetStyle.separator);
            continue;
        }
        contacts::ContactFields contact;
        for (int part = 0; part < contacts::ContactFieldCount; ++part) {
            if (TField* field = parts[std::size_t(part)])
                contact[std::size_t(part)] = field->AsString().toStdString();
        }
        contacts::writeVCard(out,
                             contact,
                             kind == ExportKind::VCard30 ? contacts::VCardVersion::V30 : contacts::VCardVersion::V40,
                             uidFor ? uidFor(contact) : std::string());
    }

    const std::string bytes = out.str();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())
        || !file.commit())
        throw std::runtime_error(QStringLiteral("Impossibile scrivere %1: %2")
                                     .arg(QDir::toNativeSeparators(path), SystemText(file.errorString()))
                                     .toStdString());
}

} // namespace ContactTransfer

namespace {

// Collects what a dry run of the import says: the warnings, and which records are duplicates. A duplicate's warning
// comes right before the record itself.
class PreviewReport : public contacts::ImportReport
{
public:
    PreviewReport(ContactTransfer::Preview& preview, QString prefix, std::ostream* merged)
        : m_preview(preview)
        , m_prefix(std::move(prefix))
        , m_merged(merged)
    { }

    void warning(const contacts::Text& place, const contacts::Text& text) override
    {
        if (text.english().starts_with("the same as ")) {
            // Only the merged file's own run tells duplicates: those of every file, between the files too.
            m_duplicate = !m_merged;
            return;
        }
        m_preview.warnings.append(
            {m_prefix + TranslatedText(contacts::Text(PENNADEX_TEXT("contacts", "%1: %2"), {place, text}))});
    }

    void wouldAdd(const std::vector<std::string>& cells) override
    {
        if (m_header) {
            m_header = false;
            if (!m_merged) {
                for (const std::string& name : cells)
                    m_preview.fields << QString::fromStdString(name);
                m_preview.duplicates = TextCells(int(cells.size()));
            }
            return;
        }
        if (m_merged) {
            contacts::writeRow(*m_merged, cells, contacts::TextFormat::Tsv);
            return;
        }
        ++m_preview.records;
        if (m_duplicate) {
            QStringList contact;
            for (const std::string& cell : cells)
                contact << QString::fromStdString(cell);
            m_preview.duplicates.append(contact);
        }
        m_duplicate = false;
    }

private:
    ContactTransfer::Preview& m_preview;
    QString m_prefix;
    std::ostream* m_merged;
    bool m_header = true;
    bool m_duplicate = false;
};

class SilentReport : public contacts::ImportReport
{
public:
    void warning(const contacts::Text&, const contacts::Text&) override { }
    void wouldAdd(const std::vector<std::string>&) override { }
};

} // namespace

std::function<void(TImportJob::Point)>& TImportJob::PauseHook()
{
    static std::function<void(Point)> hook;
    return hook;
}

namespace {

void pauseAt(TImportJob::Point point)
{
    if (const auto& hook = TImportJob::PauseHook())
        hook(point);
}

} // namespace

TImportJob::TImportJob(const QString& tablePath, const QStringList& files, QObject* parent)
    : QObject(parent)
    , m_tablePath(tablePath.toStdString())
    , m_passwords(TTable::Passwords())
    , m_files(files)
{ }

TImportJob::~TImportJob()
{
    Stop();
    join();
    if (m_merged)
        std::filesystem::remove(m_source);
}

void TImportJob::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool TImportJob::Stop()
{
    Phase working = Phase::Working;
    return m_phase.compare_exchange_strong(working, Phase::StopAsked) || working == Phase::StopAsked;
}

void TImportJob::progress()
{
    if (m_phase == Phase::StopAsked)
        throw ContactTransfer::StopRequest{};
    pauseAt(Point::Record);
    ++m_done;
}

void TImportJob::beforeCommit()
{
    pauseAt(Point::BeforeCommit);
    // The last check: a stop asked for until now adds nothing; once past it, the commit cannot be stopped.
    Phase working = Phase::Working;
    if (!m_phase.compare_exchange_strong(working, Phase::Committing))
        throw ContactTransfer::StopRequest{};
    QMetaObject::invokeMethod(
        this, [this] { emit CommitStarted(); }, Qt::QueuedConnection);
    pauseAt(Point::Committing);
}

void TImportJob::run(std::function<void()> work)
{
    join();
    m_phase = Phase::Working;
    m_done = 0;
    m_running = true;
    m_stopped = false;
    m_error.clear();
    m_thread = std::thread([this, work = std::move(work)] {
        bool stopped = false;
        QString error;
        try {
            work();
        } catch (const ContactTransfer::StopRequest&) {
            stopped = true;
        } catch (const std::exception& e) {
            error = ErrorText(e);
        }
        QMetaObject::invokeMethod(
            this,
            [this, stopped, error] {
                join();
                m_running = false;
                // A stop asked for while the step ran, even after its last record (a preview has nothing to commit),
                // is what the user gets. Once the commit has begun, no stop is taken.
                m_stopped = stopped || m_phase == Phase::StopAsked;
                m_error = m_stopped ? QString() : error;
                if (!m_stopped && error.isEmpty() && !m_importStarted)
                    m_previewDone = true;
                emit Finished();
            },
            Qt::QueuedConnection);
    });
}

bool TImportJob::StartPreview()
{
    if (m_previewStarted)
        return false;
    m_previewStarted = true;
    m_toDo = 0;
    run([this] { preview(); });
    return true;
}

bool TImportJob::StartImport(bool skipDuplicates)
{
    if (m_importStarted || m_running || !m_previewDone)
        return false;
    m_importStarted = true;
    // The import reads its file twice, once to check every record and once to write them.
    m_toDo = 2 * m_preview.records;
    run([this, skipDuplicates] { import(skipDuplicates); });
    return true;
}

void TImportJob::preview()
{
    ContactTransfer::Preview result;
    paradox::OpenOptions open;
    open.readOnly = true;
    open.passwords = m_passwords;
    const std::unique_ptr<paradox::Table> table = paradox::Table::open(m_tablePath, open);
    contacts::ImportOptions options;
    options.dryRun = true;
    options.progress = [this](std::size_t) { progress(); };

    std::optional<contacts::FileFormat> format;
    if (m_files.size() == 1) {
        m_source = m_files.front().toStdString();
    } else {
        // Several files go in as one: their records, as the engine will store them (cut where they are too long),
        // in one file named after the table's fields, so that one transaction adds them all and duplicates between
        // the files are found as well.
        QTemporaryFile name(QDir::temp().filePath(QStringLiteral("pennadex-import-XXXXXX.tsv")));
        name.setAutoRemove(false);
        if (!name.open())
            throw std::runtime_error(
                QStringLiteral("Impossibile creare un file temporaneo: %1").arg(name.errorString()).toStdString());
        name.close();
        const std::filesystem::path merged = name.fileName().toStdString();
        std::ofstream out(merged, std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error("Impossibile scrivere " + merged.string());
        m_source = merged.string();
        m_merged = true;
        contacts::writeRow(out, contacts::headerCells(table->fields()), contacts::TextFormat::Tsv);
        for (const QString& file : m_files) {
            PreviewReport report(result, QFileInfo(file).fileName() + QStringLiteral(", "), &out);
            contacts::importContacts(*table, contacts::ImportFile(file.toStdString(), std::nullopt), options, report);
        }
        out.close();
        if (!out)
            throw std::runtime_error("Impossibile scrivere " + merged.string());
        format = contacts::FileFormat::Tsv;
    }
    PreviewReport report(result, QString(), nullptr);
    contacts::importContacts(*table, contacts::ImportFile(m_source, format), options, report);
    pauseAt(Point::PreviewRead);
    m_preview = std::move(result);
}

void TImportJob::import(bool skipDuplicates)
{
    paradox::OpenOptions open;
    open.passwords = m_passwords;
    const std::unique_ptr<paradox::Table> table = paradox::Table::open(m_tablePath, open);
    contacts::ImportOptions options;
    options.skipDuplicates = skipDuplicates;
    options.progress = [this](std::size_t) { progress(); };
    options.beforeCommit = [this] { beforeCommit(); };
    SilentReport report;
    const std::optional<contacts::FileFormat> format
        = m_merged ? std::optional(contacts::FileFormat::Tsv) : std::nullopt;
    const contacts::ImportResult result
        = contacts::importContacts(*table, contacts::ImportFile(m_source, format), options, report);
    m_added = result.added;
    m_skipped = result.skipped;
}
