// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-bench-sqlite-import DB CSV: the anchor of pennadex-db import. Reads a CSV file whose header names the
// seven contact fields (RFC 4180 quoting, as the harness writes it) and inserts its rows into a new SQLite database
// in one transaction, with synchronous=FULL and the default rollback journal, as a careful program would. Prints
// the rows it inserted.
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The next record of TEXT from AT: its cells, and AT moved past it. False at the end.
bool nextRecord(const std::string& text, std::size_t& at, std::vector<std::string>& cells)
{
    cells.clear();
    if (at >= text.size())
        return false;
    std::string cell;
    bool quoted = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (quoted) {
            if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
                cell += '"';
                ++at;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            cells.push_back(std::move(cell));
            cell.clear();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
                ++at;
            ++at;
            break;
        } else {
            cell += c;
        }
    }
    cells.push_back(std::move(cell));
    return true;
}

int fail(sqlite3* db, const char* what)
{
    std::fprintf(stderr, "pennadex-bench-sqlite-import: %s: %s\n", what, db ? sqlite3_errmsg(db) : "");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: pennadex-bench-sqlite-import DB CSV\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (!in)
        return fail(nullptr, "cannot read the CSV file");
    const std::string text = buffer.str();

    sqlite3* db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK)
        return fail(db, "open");
    const char* setup = "PRAGMA synchronous=FULL;"
                        "CREATE TABLE contatti (nome TEXT, cognome TEXT, telefono TEXT, telefono_cell TEXT,"
                        " email TEXT, note TEXT, telefono_altro TEXT);"
                        "BEGIN;";
    if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(db, "create");
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO contatti VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr) != SQLITE_OK)
        return fail(db, "prepare");
    std::size_t at = 0;
    std::vector<std::string> cells;
    nextRecord(text, at, cells); // the header
    unsigned long long rows = 0;
    while (nextRecord(text, at, cells)) {
        if (cells.size() == 1 && cells[0].empty())
            continue;
        for (int i = 0; i < 7; ++i) {
            const std::string& cell = i < int(cells.size()) ? cells[std::size_t(i)] : std::string();
            if (cell.empty())
                sqlite3_bind_null(insert, i + 1);
            else
                sqlite3_bind_text(insert, i + 1, cell.data(), int(cell.size()), SQLITE_STATIC);
        }
        if (sqlite3_step(insert) != SQLITE_DONE)
            return fail(db, "insert");
        sqlite3_reset(insert);
        ++rows;
    }
    sqlite3_finalize(insert);
    if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(db, "commit");
    sqlite3_close(db);
    std::printf("%llu\n", rows);
    return 0;
}
