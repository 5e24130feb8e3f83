// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-bench-data: writes the benchmarks' contact table and its two SQLite twins for one size.
#include "bench/Contacts.h"

#include "contacts/Schema.h"

#include "paradox/Table.h"
#include "tests/support/FileSystems.h"

#include <sqlite3.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void realSync(const fs::path& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f) {
        syscall(SYS_fsync, fileno(f));
        std::fclose(f);
    }
}

paradox::TableSpec contactTableSpec()
{
    paradox::TableSpec design = contacts::tableSpec();
    // Block numbers are 16-bit: at 2 KB (7 records a block) a table ends near 450,000 contacts, so the benchmarks'
    // tables use 8 KB blocks (31 records each) at every size, which keeps the sizes comparable.
    design.blockSizeKb = 8;
    return design;
}

paradox::Value text(const std::string& s)
{
    return s.empty() ? paradox::Value{} : paradox::Value{s};
}

// Building a fixture of a million records one durable insert at a time would take hours of fsync for nothing: the
// bytes are what matters, not their durability while they are written. The engine writes them without syncs, and
// the finished file is synced once at the end.
void writeTable(const fs::path& path, std::uint64_t count)
{
    testfiles::NoSyncFileSystem noSync;
    paradox::Table::create(path, contactTableSpec(), &noSync);
    paradox::OpenOptions options;
    options.fileSystem = &noSync;
    auto table = paradox::Table::open(path, options);
    bench::ContactGenerator generator;
    std::vector<paradox::Value> values(7);
    for (std::uint64_t i = 0; i < count; ++i) {
        const bench::Contact c = generator.next();
        values = {text(c.nome),
                  text(c.cognome),
                  text(c.telefono),
                  text(c.telefonoCell),
                  text(c.email),
                  text(c.note),
                  text(c.telefonoAltro)};
        table->insert(values);
    }
    table.reset();
    realSync(path);
}

void check(sqlite3* db, int rc)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
}

void writeSqlite(const fs::path& path, std::uint64_t count, bool indexed)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot create " + path.string());
    // NOCASE on the searched columns, so that LIKE 'x%' (case_sensitive_like off) can use their indexes.
    check(db,
          sqlite3_exec(db,
                       "PRAGMA journal_mode=DELETE;"
                       "CREATE TABLE contatti(Nome TEXT COLLATE NOCASE, Cognome TEXT COLLATE NOCASE,"
                       " Telefono TEXT COLLATE NOCASE, TelefonoCell TEXT COLLATE NOCASE, email TEXT,"
                       " Note TEXT COLLATE NOCASE, TelefonoAltro TEXT);"
                       "BEGIN;",
                       nullptr,
                       nullptr,
                       nullptr));
    sqlite3_stmt* insert = nullptr;
    check(db, sqlite3_prepare_v2(db, "INSERT INTO contatti VALUES(?,?,?,?,?,?,?)", -1, &insert, nullptr));
    bench::ContactGenerator generator;
    for (std::uint64_t i = 0; i < count; ++i) {
        const bench::Contact c = generator.next();
        const std::string* columns[]
            = {&c.nome, &c.cognome, &c.telefono, &c.telefonoCell, &c.email, &c.note, &c.telefonoAltro};
        for (int k = 0; k < 7; ++k) {
            if (columns[k]->empty())
                sqlite3_bind_null(insert, k + 1);
            else
                sqlite3_bind_text(insert, k + 1, columns[k]->data(), int(columns[k]->size()), SQLITE_TRANSIENT);
        }
        check(db, sqlite3_step(insert));
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(db, sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr));
    if (indexed)
        check(db,
              sqlite3_exec(db,
                           "CREATE INDEX contatti_nome ON contatti(Nome);"
                           "CREATE INDEX contatti_cognome ON contatti(Cognome);"
                           "CREATE INDEX contatti_telefono ON contatti(Telefono);"
                           "CREATE INDEX contatti_cell ON contatti(TelefonoCell);"
                           "CREATE INDEX contatti_note ON contatti(Note);"
                           "ANALYZE;",
                           nullptr,
                           nullptr,
                           nullptr));
    sqlite3_close(db);
    realSync(path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: pennadex-bench-data DIR COUNT\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const std::uint64_t count = std::strtoull(argv[2], nullptr, 10);
    try {
        // Everything is built under a temporary name and renamed when complete, so that an interrupted run never
        // leaves a half-written table that a later run would take for a finished one.
        const fs::path work = dir / "incomplete";
        fs::remove(dir / "complete");
        fs::remove_all(work);
        fs::create_directories(work / "Pennadex");
        writeTable(work / "Pennadex" / "PennadexParadox.DB", count);
        writeSqlite(work / "contatti.sqlite", count, false);
        writeSqlite(work / "contatti-indici.sqlite", count, true);
        for (const char* name : {"Pennadex", "contatti.sqlite", "contatti-indici.sqlite"}) {
            fs::remove_all(dir / name);
            fs::rename(work / name, dir / name);
        }
        fs::remove_all(work);
        FILE* marker = std::fopen((dir / "complete").c_str(), "w");
        if (!marker)
            throw std::runtime_error("cannot write " + (dir / "complete").string());
        std::fprintf(marker, "%llu\n", static_cast<unsigned long long>(count));
        std::fclose(marker);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pennadex-bench-data: %s\n", error.what());
        return 1;
    }
    return 0;
}
