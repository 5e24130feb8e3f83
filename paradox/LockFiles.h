// SPDX-License-Identifier: GPL-3.0-or-later
// The lock files of other Paradox programs beside a table, and whether a running program holds them.
#ifndef PENNADEX_PARADOX_LOCKFILES_H
#define PENNADEX_PARADOX_LOCKFILES_H

// The Paradox programs of the classic database engine share a folder through files of their own:
//
//   FILE            WHERE                           ROLE
//   PDOXUSRS.NET    the net folder (often this one) the net file: the users of every program sharing tables
//   PARADOX.NET     the same                        the net file of the engines before 4.0
//   PDOXUSRS.LCK    the table's folder              the folder's lock file: table and record locks of every user,
//                                                   and the path of the net file that governs the folder
//   PARADOX.LCK     the table's folder              an exclusive or read-only lock on the folder
//   NAME.LCK        the table's folder              the table's own lock file (engines before 4.0)
//
// Their layout is not published. Those programs do not see our locks (File.h), nor we theirs: what can be known is
// whether a running program holds the files (FileSystem::heldByAnotherProcess), which it does from the moment it
// opens a table there until it ends. While one does, a write of ours could overwrite the blocks it is writing, and
// its writes ours, so our tables open read-only and every write is refused. Files that no running program holds were
// left by one that ended without removing them (a crash, a power cut): they are ignored, and the integrity check
// names them. These files are never written, locked or removed here; of PDOXUSRS.LCK only its bytes are read, for
// the path of its net file.

#include "paradox/Error.h"

#include <filesystem>
#include <string>
#include <vector>

namespace paradox {

class FileSystem;

struct LockFile
{
    enum class Kind { NetFile, FolderLock, TableLock };
    Kind kind = Kind::FolderLock;
    std::filesystem::path path;
    bool held = false; // a running program holds it
};

struct LockFiles
{
    std::vector<LockFile> found; // the folder's files first, then the net file PDOXUSRS.LCK names
    // Net files that PDOXUSRS.LCK names as the other programs wrote them ("\\SERVER\NET\PDOXUSRS.NET") and that
    // cannot be found from here: whether a program holds them is not known.
    std::vector<std::string> unreachable;

    // The first file found that a running program holds; nullptr when none is held.
    const LockFile* held() const;
};

// The lock files of other Paradox programs for the table at TABLE (the .DB file), looked up through FILES: by their
// names in upper or lower case, and the net file at the path PDOXUSRS.LCK holds, where that path can be reached
// (as written, or through the drive letters of the Wine prefix in WINEPREFIX or ~/.wine).
LockFiles findLockFiles(FileSystem& files, const std::filesystem::path& table);

// What a lock file is, for messages: "the net file", "the folder's lock file", "the table's lock file".
std::string describe(LockFile::Kind kind);

// The refusal of a write to TABLE while another program holds LOCK.
Error heldByAnotherProgram(const std::filesystem::path& table, const LockFile& lock);

} // namespace paradox

#endif
