// SPDX-License-Identifier: GPL-3.0-or-later
// The writes the crash harnesses interrupt, on small tables whose records and memos span several blocks: append,
// insert splitting a block, update, delete, a transaction of many records, on keyed and unkeyed tables, with and
// without memos.
#ifndef PENNADEX_TESTS_CRASH_WRITES_H
#define PENNADEX_TESTS_CRASH_WRITES_H

#include "paradox/Table.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace crashwrites {

using namespace paradox;

// A new folder in BASE named PREFIX and random letters, made by this process alone; empty when none could be made.
inline std::filesystem::path newFolder(const std::filesystem::path& base, const std::string& prefix)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[24];
        std::snprintf(name, sizeof name, "%08x", static_cast<unsigned>(random()));
        std::error_code error;
        if (std::filesystem::create_directory(base / (prefix + name), error))
            return base / (prefix + name);
        if (error)
            break;
    }
    return {};
}

// ---- the tables

inline TableSpec design(bool keyed, bool memo)
{
    TableSpec d;
    d.fields = {{"Id", FieldType::Long, 0}, {"Nome", FieldType::Alpha, 20}, {"Note", FieldType::Alpha, 60}};
    if (memo)
        d.fields.push_back({"Testo", FieldType::Memo, 10});
    d.keyFields = keyed ? 1 : 0;
    d.blockSizeKb = 1;
    return d;
}

// Memo texts of three kinds: in the leader only, a small blob (suballocated), a large one (blocks of its own).
inline std::string memoText(std::int64_t id, int kind)
{
    const std::size_t sizes[] = {6, 120, 5000};
    std::string text;
    while (text.size() < sizes[kind % 3])
        text += "memo " + std::to_string(id) + " ";
    text.resize(sizes[kind % 3]);
    return text;
}

inline std::vector<Value> row(bool memo, std::int64_t id, int variant)
{
    std::vector<Value> v{id,
                         "Nome " + std::to_string(id) + "/" + std::to_string(variant),
                         std::string(static_cast<std::size_t>(10 + (id + variant) % 40), 'a' + char(variant % 26))};
    if (memo)
        v.push_back(memoText(id, static_cast<int>(id / 10 + variant)));
    return v;
}

// The row holding record ID, with its bytes.
inline std::pair<RowId, std::vector<std::uint8_t>> find(Table& t, std::int64_t id)
{
    for (auto at = t.first(); at; at = t.next(*at)) {
        const auto record = t.record(*at);
        std::vector<std::uint8_t> copy(record.begin(), record.end());
        if (std::get<std::int64_t>(t.value(copy, 0)) == id)
            return {*at, std::move(copy)};
    }
    throw std::runtime_error("no record " + std::to_string(id));
}

// ---- the writes

struct Scenario
{
    std::string name;
    bool keyed = false;
    bool memo = false;
    std::function<void(Table&)> write;
};

constexpr int kRecords = 37; // full blocks and a last block with one record, with or without the memo field

// One transaction of many records: inserts (on a keyed table between the records there, splitting blocks all along
// the chain; on an unkeyed one appended), an update and a delete. Its memory limit of two blocks makes it write new
// blocks of the .DB and the .MB ahead of its commit.
constexpr int kTransactionInserts = 40;

inline void transaction(Table& t, bool keyed, bool memo)
{
    const auto updated = find(t, 200);
    const auto removed = find(t, 120);
    auto tx = t.begin(2048);
    for (int i = 0; i < kTransactionInserts; ++i)
        tx.insert(row(memo, keyed ? 5 + 10 * i : 5000 + i, 4));
    tx.update(updated.first, updated.second, row(memo, 200, 3));
    tx.remove(removed.first, removed.second);
    tx.commit();
}

inline std::vector<Scenario> scenarios()
{
    std::vector<Scenario> out;
    for (const bool keyed : {false, true}) {
        for (const bool memo : {false, true}) {
            const std::string suffix = std::string(keyed ? ", keyed" : ", unkeyed") + (memo ? ", memo" : "");
            out.push_back({"append" + suffix, keyed, memo, [memo](Table& t) { t.insert(row(memo, 9990, 2)); }});
            out.push_back({"insert splitting a block" + suffix, keyed, memo, [keyed, memo](Table& t) {
                               if (keyed)
                                   t.insert(row(memo, 155, 1));
                               else
                                   t.insert(row(memo, 155, 1), find(t, 150).first);
                           }});
            out.push_back({"update" + suffix, keyed, memo, [memo](Table& t) {
                               const auto [at, bytes] = find(t, 200);
                               t.update(at, bytes, row(memo, 200, 3));
                           }});
            out.push_back({(keyed      ? "update moving the key"
                                : memo ? "update shrinking a memo"
                                       : "update in the first block")
                               + suffix,
                           keyed,
                           memo,
                           [keyed, memo](Table& t) {
                               // Record 20's memo is a large blob; variant 1 makes it one the leader holds.
                               const std::int64_t id = keyed ? 30 : 20;
                               const auto [at, bytes] = find(t, id);
                               t.update(at, bytes, row(memo, keyed ? 365 : id, keyed ? 0 : 1));
                           }});
            out.push_back({"delete" + suffix, keyed, memo, [memo](Table& t) {
                               const auto [at, bytes] = find(t, 120);
                               t.remove(at, bytes);
                           }});
            out.push_back({"delete emptying the last block" + suffix, keyed, memo, [memo](Table& t) {
                               const auto [at, bytes] = find(t, 10 * kRecords);
                               t.remove(at, bytes);
                           }});
            out.push_back(
                {"transaction" + suffix, keyed, memo, [keyed, memo](Table& t) { transaction(t, keyed, memo); }});
        }
    }
    return out;
}

} // namespace crashwrites

#endif
