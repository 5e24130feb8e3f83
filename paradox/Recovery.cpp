// SPDX-License-Identifier: GPL-3.0-or-later
// Recovery: the journal of an interrupted write undone or kept, the .PX following the data. (Moved unchanged out of
// the table's interface file.)
#include "paradox/Recovery.h"

#include "paradox/Journal.h"

namespace paradox {

// Undoes or settles an interrupted write before a new one starts. undoInterrupted applies the
// journal to the data and memo files, and finishRecovery then rebuilds the index and ends the
// journal. beginWrite refreshes the table between the two, because the rebuild uses its header and
// fields.
Recovery TableCore::undoInterrupted(File& locked, bool tidy)
{
    if (!files->exists(journalPath))
        return Recovery::None;
    const std::optional<Journal> journal = readJournal(*files, journalPath);
    if (!journal) {
        if (tidy)
            files->remove(journalPath);
        return Recovery::None;
    }
    std::unique_ptr<File> memoFile;
    if (journal->memoSize) {
        try {
            memoFile = openFile(*files, memoPath, File::Mode::ReadWrite, "Memo file does not exist.");
        } catch (const Error& e) {
            // A missing memo file is tolerated: the journal is then applied without one.
            if (e.code() != ErrorCode::TableNotFound)
                throw;
        }
    }
    const Recovery result = applyJournal(*journal, locked, memoFile.get(), false);
    if (memo)
        memo->discardChanges();
    stamp = 0;
    return result;
}

void TableCore::finishRecovery(Recovery result)
{
    if (result == Recovery::None)
        return;
    if (result != Recovery::SetAside && header.keyFields > 0) {
        // Entries come from the data blocks, not from the old index, which may not match them.
        level1 = walkChainEntries();
        level1Valid = true;
        const std::span<const Field> keyFields(fields.data(), static_cast<std::size_t>(header.keyFields));
        PrimaryIndex::write(
            indexPath, keyFields, level1, header.versionByte, header.sortOrderId, header.codePage, 2, files);
    }
    // Last, so that a failed index write leaves the journal in place for another try.
    endJournal(*files, journalPath);
}

void TableCore::beginWrite()
{
    const Recovery recovered = undoInterrupted(*file, false);
    refreshIfChanged();
    finishRecovery(recovered);
    if (header.keyFields > 0)
        ensureLevel1();
}

} // namespace paradox
