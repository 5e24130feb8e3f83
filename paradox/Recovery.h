// SPDX-License-Identifier: GPL-3.0-or-later
// Settling a write that a crashed process left unfinished, when a table is opened or refreshed. Inside the engine only.
#ifndef PENNADEX_PARADOX_RECOVERY_H
#define PENNADEX_PARADOX_RECOVERY_H

#include "paradox/TableCore.h"

namespace paradox {

// Recovery by a process that is not writing (opening or refreshing the table): only when nobody holds the write
// lock, since a live writer's journal is its own business. It works through the table's file when that is open for
// writing, else through one opened for the purpose; a table we may not write is read as it is.
class RecoveryScope
{
public:
    RecoveryScope(TableCore& d, bool tidy)
        : m_d(d)
    {
        // Our own transaction's journal: the lock we would take is the one it holds.
        if (d.open)
            return;
        if (!d.files->exists(d.journalPath))
            return;
        File* writable = d.file->writable() ? d.file.get() : nullptr;
        if (!writable) {
            try {
                m_own = openFile(*d.files, d.path, File::Mode::ReadWrite);
            } catch (const Error&) {
                return;
            }
            writable = m_own.get();
        }
        if (!writable->tryLock(File::kWriteLock, 1, true))
            return;
        m_locked = writable;
        m_result = d.undoInterrupted(*writable, tidy);
        m_tidy = tidy;
    }
    ~RecoveryScope()
    {
        if (m_locked)
            m_locked->unlock(File::kWriteLock, 1);
    }
    RecoveryScope(const RecoveryScope&) = delete;
    RecoveryScope& operator=(const RecoveryScope&) = delete;

    Recovery finish()
    {
        if (!m_locked)
            return Recovery::None;
        m_d.finishRecovery(m_result);
        if (m_tidy && m_result != Recovery::None)
            m_d.files->remove(m_d.journalPath);
        return m_result;
    }

private:
    TableCore& m_d;
    std::unique_ptr<File> m_own;
    File* m_locked = nullptr;
    Recovery m_result = Recovery::None;
    bool m_tidy = false;
};

} // namespace paradox

#endif
