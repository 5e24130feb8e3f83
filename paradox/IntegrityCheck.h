// SPDX-License-Identifier: GPL-3.0-or-later
// The integrity check of a table: its files walked on their own, without the engine's reading, beside what the
// engine makes of them.
#ifndef PENNADEX_PARADOX_INTEGRITYCHECK_H
#define PENNADEX_PARADOX_INTEGRITYCHECK_H

#include "paradox/Table.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace paradox {

class FileSystem;

// Checks the table at PATH, writing one line per finding to OUT, each naming its file ("T.DB: block 3 ...").
//
// The caller first opens the table through the engine, as any opener would (which settles a write a crashed
// process left unfinished), and hands it to readThrough(), which reports what the opening recovered and reads every
// record and value; or, when the engine refuses to open it, hands the refusal to refused(). A table the engine
// refuses to open or to read is a problem, named with the engine's message, however sound the walk finds it. Then
// run() walks the files: the .DB's header, block chain, free list and key order, the .PX's tree against the chain,
// and every blob pointer against the .MB. A protected table is walked deciphered when the engine opened it (with
// its password); otherwise only its header is checked.
class IntegrityCheck
{
public:
    explicit IntegrityCheck(const std::filesystem::path& path, std::ostream& out, FileSystem* files = nullptr);

    void refused(const Error& error);
    // The engine asked for a password, but the blocks are plain or enciphered with the key of a password given, KEY,
    // not the header's (CipherProbe.h): a problem, and the walk reads the blocks with KEY.
    void keyFieldDamaged(std::uint32_t key);
    // TABLE: opened at PATH. Close it before run().
    void readThrough(Table& table);
    // Returns the number of problems found: what keeps the engine or other programs from reading or writing the table
    // as they should. Lines that only inform, and warnings ("NAME: warning: ..."; space at the end of a file that
    // nothing refers to, lock files of other Paradox programs) are not counted. Throws TableNotFound when the table
    // cannot be opened at all.
    int run();
    // The warnings run() wrote.
    int warnings() const { return m_warnings; }

private:
    std::filesystem::path m_path;
    std::ostream& m_out;
    FileSystem* m_files;
    bool m_decipher = false;
    std::optional<std::string> m_refusal;
    std::optional<std::uint32_t> m_keyOfBlocks;
    int m_warnings = 0;
};

// The whole check of the table at PATH as a program runs it: opened through the engine with OPTIONS (for reading
// only), read through, then walked. Returns the number of problems; their lines go to OUT. Throws, having written
// nothing, what opening throws for reasons that say nothing of the table's soundness: PathNotFound, TableNotFound,
// FileAccess, TableLocked, PasswordRequired (unless the blocks are plain, when the header's key field is damage).
// WARNINGS, when given, is set to the number of warnings written.
int checkTable(const std::filesystem::path& path, std::ostream& out, OpenOptions options = {}, int* warnings = nullptr);

} // namespace paradox

#endif
