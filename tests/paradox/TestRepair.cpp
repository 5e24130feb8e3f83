// SPDX-License-Identifier: GPL-3.0-or-later
// Repair: each damage applied to contact tables made here and to public tables from other programs; the check finds
// it, the repair mends it, and every record of every block the damage spared is there exactly once with its values.
#include "paradox/IntegrityCheck.h"
#include "paradox/Repair.h"
#include "paradox/Table.h"
#include "tests/support/ContactTables.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

using namespace paradox;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector, the same as an empty file.
Bytes readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so a byte image shortened by a damage also shortens the file on disk.
void writeFile(const fs::path& p, const Bytes& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian: the bytes 34 12 give 0x1234. There is no bounds check, so the caller must make
// sure that at + 1 lies within the vector.
unsigned get16(const Bytes& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8);
}

void put16(Bytes& b, std::size_t at, unsigned v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The check as `pennadex-db check` runs it: the problems it counts.
int problems(const fs::path& path, std::string* lines = nullptr)
{
    std::ostringstream out;
    IntegrityCheck check(path, out);
    try {
        OpenOptions options;
        options.readOnly = true;
        auto table = Table::open(path, options);
        check.readThrough(*table);
    } catch (const Error& e) {
        // A table that will not open is noted as a finding and the check still runs, so damage
        // that stops the engine is counted too. The Table is closed by then, as it lives inside
        // the try block.
        check.refused(e);
    }
    const int found = check.run();
    if (lines)
        *lines = out.str();
    return found;
}

// A record as text, field by field; blob fields left out when WITHOUTBLOBS.
struct Row
{
    // Block and slot say where the record was stored. They are matched against Cost::lost, while
    // the comparison of contents uses the text alone.
    std::uint32_t block = 0;
    std::uint32_t slot = 0;
    std::string text;
};

std::vector<Row> rows(const fs::path& path, bool withoutBlobs = false)
{
    OpenOptions options;
    options.readOnly = true;
    auto table = Table::open(path, options);
    std::vector<Row> out;
    for (auto at = table->first(); at; at = table->next(*at)) {
        const auto record = table->record(*at);
        const Bytes copy(record.begin(), record.end());
        std::string text;
        for (std::size_t f = 0; f < table->fields().size(); ++f) {
            const Field& field = table->fields()[f];
            if (withoutBlobs && field.isBlob())
                continue;
            const Value v = table->value(copy, static_cast<int>(f));
            // Blob bytes go in as they are, other values through formatValue. The separator after
            // each field keeps "ab", "c" apart from "a", "bc".
            text
                += (std::holds_alternative<Bytes>(v) ? std::string(std::get<Bytes>(v).begin(), std::get<Bytes>(v).end())
                                                     : formatValue(v, field))
                + '\x1f';
        }
        out.push_back({at->block, at->slot, std::move(text)});
    }
    return out;
}

// Order is dropped because a repair may leave records in other places. Duplicates still count, so
// a record that comes back twice makes the comparison fail.
std::multiset<std::string> texts(const std::vector<Row>& rows)
{
    std::multiset<std::string> out;
    for (const Row& r : rows)
        out.insert(r.text);
    return out;
}

// The files of a table and what the damage needs to know of its layout.
struct Files
{
    fs::path db, px, mb;
    // Images of the files as they were before the damage. Most damages edit these, and
    // mendsEachDamage then writes them back to disk.
    Bytes dbBytes, pxBytes, mbBytes;
    std::size_t headerSize = 0, blockSize = 0, recordSize = 0;
    std::vector<unsigned> chain; // block numbers in chain order
    std::map<unsigned, int> counts; // records per chain block

    // Blocks are numbered from 1, as 0 ends the chain. With a header of 2048 bytes and blocks of
    // 4096, block 3 starts at 2048 + 2 * 4096 = 10240.
    std::size_t blockAt(unsigned n) const { return headerSize + (n - 1) * blockSize; }
    // A chain block past the first few, holding records.
    unsigned chainBlock(std::size_t index) const
    {
        // Blocks without records are passed over and not counted: with chain 1, 2, 3 and counts 5,
        // 0, 4, index 1 gives block 3. A table with too few filled blocks gives the last of its
        // chain, so two indexes can name the same block there.
        std::size_t seen = 0;
        for (unsigned n : chain)
            if (counts.at(n) > 0 && seen++ == index)
                return n;
        return chain.back();
    }
};

// Must run on sound bytes, before the damage, since the sizes, chain and counts found here are
// what the damages and the later comparisons go by.
void readLayout(Files& f)
{
    const Bytes& d = f.dbBytes;
    f.recordSize = get16(d, 0);
    f.headerSize = get16(d, 2);
    f.blockSize = d[5] * 1024u;
    // The limit ends the walk should the chain loop; it is above the 65535 different block numbers
    // that 16 bits can hold.
    for (unsigned n = get16(d, 0x0E); n != 0 && f.chain.size() < 70000;) {
        f.chain.push_back(n);
        const std::size_t at = f.blockAt(n);
        // A block's head is six bytes: next block, previous block, and the offset of its last
        // record, negative when it is empty. With records of 50 bytes, an offset of 100 means 100
        // / 50 + 1 = 3 records.
        const auto last = static_cast<std::int16_t>(get16(d, at + 4));
        f.counts[n] = last < 0 ? 0 : last / static_cast<int>(f.recordSize) + 1;
        n = get16(d, at);
    }
}

// What a damage costs: the records (block, slot) that cannot come back, whether something is dropped, whether
// blob values may be blanked.
struct Cost
{
    std::set<std::pair<std::uint32_t, std::uint32_t>> lost;
    // Also decides the outcome the test expects: RepairedWithDrops and a side file when set,
    // Repaired and no side file otherwise.
    bool drops = false;
    bool blobs = false;
    // The repair is first tried without a structure and must refuse, then run again with the
    // intact copy to borrow from.
    bool needsStructure = false;
    fs::path reference; // the table whose records are expected, when the damage added some
    std::string reported; // a text the check must report, when the damage has words of its own
};

using Damage = std::function<Cost(Files&)>;

// The flags keep a damage away from tables it cannot be applied to; mendsEachDamage_data makes no
// row for such a pair.
struct NamedDamage
{
    const char* name;
    Damage damage;
    bool needsKey = false; // only keyed tables have a .PX to damage
    bool needsMemo = false;
    bool needsContacts = false; // writes contacts through the engine
};

fs::path companionOf(const fs::path& db, const char* upper)
{
    // The tables come with upper-case or lower-case extensions, so both are tried, upper case
    // first. An empty path means there is no such file.
    for (std::string ext : {std::string(upper), QString::fromLatin1(upper).toLower().toStdString()}) {
        const fs::path p = fs::path(db).replace_extension(ext);
        if (fs::exists(p))
            return p;
    }
    return {};
}

// Copies the table at FROM (with its .PX and .MB) into DIR.
fs::path copyTable(const fs::path& from, const fs::path& dir)
{
    fs::create_directories(dir);
    const fs::path to = dir / from.filename();
    // The copies are ours to damage: a source without write permission (the shared tables) would hand on its
    // read-only attribute on Windows.
    const auto copy = [](const fs::path& source, const fs::path& target) {
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    };
    copy(from, to);
    for (const char* ext : {".PX", ".MB", ".VAL"}) {
        const fs::path c = companionOf(from, ext);
        if (!c.empty())
            copy(c, dir / c.filename());
    }
    return to;
}

// Goes by the counts readLayout took before the damage, so it works the same after the block's
// bytes have been overwritten.
void loseBlock(Cost& cost, const Files& f, unsigned n)
{
    for (int s = 0; s < f.counts.at(n); ++s)
        cost.lost.insert({n, static_cast<std::uint32_t>(s)});
    cost.drops = true;
}

// The blocks of the .MB that blob pointers lead to, by offset: how many pointers, and where in the block the last of
// their values ends.
struct MemoBlockUse
{
    int pointers = 0;
    std::size_t valuesEnd = 0;
};

std::map<std::uint32_t, MemoBlockUse> memoBlocksInUse(const Files& f)
{
    std::map<std::uint32_t, MemoBlockUse> used;
    const int fields = get16(f.dbBytes, 0x21);
    // Where the field descriptors start depends on the version byte at 0x39. Each descriptor is
    // two bytes, type and then size.
    const std::size_t descriptors = f.dbBytes[0x39] >= 5 ? 0x78 : 0x58;
    std::vector<std::pair<int, int>> blobs; // offset, size
    int offset = 0;
    for (int i = 0; i < fields; ++i) {
        const int type = f.dbBytes[descriptors + 2 * i];
        const int size = f.dbBytes[descriptors + 2 * i + 1];
        if (type >= 0x0C && type <= 0x10)
            blobs.push_back({offset, size});
        // Offsets add up the bytes each field takes in the record. Type 0x17 takes 17 whatever its
        // size byte says; without this, each blob field after it would be looked for in the wrong
        // place.
        offset += type == 0x17 ? 17 : size;
    }
    const auto le32 = [](const Bytes& b, std::size_t at) {
        return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16)
            | (std::uint32_t(b[at + 3]) << 24);
    };
    for (unsigned n : f.chain)
        for (int s = 0; s < f.counts.at(n); ++s)
            for (const auto& [at, size] : blobs) {
                // The last 10 bytes of a blob field hold the pointer and, 4 bytes on, the length.
                // A blob field at offset 20 with size 30 has them at offset 20 + 30 - 10 = 40 of
                // the record, which itself starts after the block's 6-byte head.
                const std::size_t tail = f.blockAt(n) + 6 + s * f.recordSize + at + size - 10;
                const std::uint32_t pointer = le32(f.dbBytes, tail);
                // The low byte is an index within the block, the rest the block's offset in the
                // .MB: 0x00002003 means entry 3 of the block at 0x2000. An offset of 0 leads to no
                // block and is skipped.
                const std::uint32_t block = pointer & 0xFFFFFF00u;
                if (block == 0)
                    continue;
                MemoBlockUse& use = used[block];
                ++use.pointers;
                const unsigned index = pointer & 0xFF;
                std::size_t end = 9 + le32(f.dbBytes, tail + 4); // a block of its own: its head, then the value
                if (index != 0xFF) {
                    // A shared block has a table of 5-byte entries from offset 12. An entry past
                    // the end of the file cannot be read; its pointer stays counted but adds
                    // nothing to valuesEnd.
                    const std::size_t entry = block + 12 + 5 * index;
                    if (entry + 5 > f.mbBytes.size())
                        continue;
                    const std::size_t chunks = f.mbBytes[entry + 1];
                    // The entry gives the start and the length in chunks of 16 bytes, and the
                    // bytes used in the last chunk. Start 21, 3 chunks and 5 bytes end at 21 * 16
                    // + 2 * 16 + 5 = 373.
                    end = f.mbBytes[entry] * 16u + (chunks == 0 ? 0 : (chunks - 1) * 16 + f.mbBytes[entry + 4]);
                }
                use.valuesEnd = std::max(use.valuesEnd, end);
            }
    return used;
}

// Both the data function and the test build this list and share only an index into it, so its
// order must not depend on anything that changes between calls. Each function damages the images
// or the files on disk and returns what that costs.
std::vector<NamedDamage> damages()
{
    return {
        {"index deleted",
         [](Files& f) {
             fs::remove(f.px);
             // The empty image keeps mendsEachDamage from writing the index back.
             f.pxBytes.clear();
             return Cost{};
         },
         true},
        {"index stale",
         [](Files& f) {
             // Records added behind the index's back: its old copy put back after the inserts.
             auto table = Table::open(f.db);
             for (int i = 0; i < 40; ++i)
                 table->insert({"Zeta" + std::to_string(i),
                                "Late",
                                std::monostate{},
                                std::monostate{},
                                std::monostate{},
                                std::monostate{},
                                std::monostate{}});
             // Closed before the files are copied and read, so that they hold all the inserts.
             table.reset();
             Cost cost;
             // Copied while the index still matches, to give the records expected after the
             // repair. It goes beside the "damaged" directory, not into it.
             cost.reference = copyTable(f.db, f.db.parent_path().parent_path() / "grown");
             // Without this the image from before the inserts would be written back and undo them.
             // The index image is left old on purpose: writing that back is the damage.
             f.dbBytes = readFile(f.db);
             return cost;
         },
         true,
         false,
         true},
        {"index with a broken entry",
         [](Files& f) {
             // The first entry of the first index block names a data block past the end.
             const std::size_t header = get16(f.pxBytes, 2);
             // An index record is the key and 6 more bytes, the first two of them the data block's
             // number. With records of 14 bytes the key takes 8, and the number of the first entry
             // is at header + 6 + 8.
             const std::size_t keySize = get16(f.pxBytes, 0) - 6;
             put16(f.pxBytes, header + 6 + keySize, 0xFFFF);
             return Cost{};
         },
         true},
        {"header counts",
         [](Files& f) {
             // The exclusive or changes the low byte of the record count whatever it was, and the
             // number at 0x0C becomes half the chain's length. The records are untouched, so
             // nothing may be lost.
             f.dbBytes[6] ^= 0x55;
             put16(f.dbBytes, 0x0C, static_cast<unsigned>(f.chain.size() / 2));
             return Cost{};
         }},
        {"chain loop",
         [](Files& f) {
             const unsigned n = f.chainBlock(2);
             // The block names itself as its successor, so whatever followed it can no longer be
             // reached through the chain. Those blocks are still whole in the file, hence the
             // empty Cost.
             put16(f.dbBytes, f.blockAt(n), n);
             return Cost{};
         }},
        {"chain link past the end",
         [](Files& f) {
             put16(f.dbBytes, f.blockAt(f.chainBlock(1)), 0xFFF0);
             return Cost{};
         }},
        {"block in the chain twice",
         [](Files& f) {
             put16(f.dbBytes, f.blockAt(f.chainBlock(3)), f.chainBlock(1));
             return Cost{};
         }},
        {"block left out of the chain",
         [](Files& f) {
             const unsigned before = f.chainBlock(0);
             const unsigned after = f.chainBlock(2);
             put16(f.dbBytes, f.blockAt(before), after);
             // The link back is changed as well, so the two neighbours agree with each other and
             // the chain shows no break where the block was taken out.
             put16(f.dbBytes, f.blockAt(after) + 2, before);
             return Cost{};
         }},
        {"block of random bytes",
         [](Files& f) {
             const unsigned n = f.chainBlock(1);
             // A fixed seed gives the same bytes in every run, so a failure can be repeated.
             std::mt19937 random(7);
             for (std::size_t i = 0; i < f.blockSize; ++i)
                 f.dbBytes[f.blockAt(n) + i] = static_cast<std::uint8_t>(random());
             Cost cost;
             loseBlock(cost, f, n);
             return cost;
         }},
        {"block zeroed",
         [](Files& f) {
             const unsigned n = f.chainBlock(1);
             // The block's head becomes zero too, its links included, so what followed it has to
             // be found without them.
             std::fill_n(f.dbBytes.begin() + static_cast<std::ptrdiff_t>(f.blockAt(n)), f.blockSize, 0);
             Cost cost;
             loseBlock(cost, f, n);
             return cost;
         }},
        {"file cut inside its last block",
         [](Files& f) {
             // Cut in the middle of the second record of the highest-numbered block that holds records (of its first
             // when it holds one).
             unsigned last = 0;
             // The highest number is taken, not the end of the chain, because the number decides
             // where a block lies in the file, and a cut takes what lies last.
             for (const auto& [n, count] : f.counts)
                 if (count >= 1)
                     last = std::max(last, n);
             const bool keepFirst = f.counts[last] >= 2;
             // With records of 100 bytes and at least two in the block, the file ends 6 + 100 + 50
             // bytes into it: slot 0 is whole and slot 1 is half there. With a single record the
             // cut falls at 6 + 50 and nothing is kept.
             f.dbBytes.resize(f.blockAt(last) + 6 + (keepFirst ? f.recordSize : 0) + f.recordSize / 2);
             Cost cost;
             loseBlock(cost, f, last);
             // Slot 0 lies wholly before the cut, so the repair has to bring it back.
             if (keepFirst)
                 cost.lost.erase({last, 0});
             return cost;
         }},
        {"memo block damaged",
         [](Files& f) {
             // The block of the .MB that the most blob pointers lead to, overwritten.
             Cost cost;
             cost.drops = cost.blobs = true;
             const auto used = memoBlocksInUse(f);
             if (used.empty())
                 return cost;
             const auto most = std::max_element(
                 used.begin(), used.end(), [](auto& a, auto& b) { return a.second.pointers < b.second.pointers; });
             // Stops at the end of the file when the block is shorter than 4096 bytes there.
             std::fill(f.mbBytes.begin() + most->first,
                       f.mbBytes.begin() + std::min<std::size_t>(f.mbBytes.size(), most->first + 4096u),
                       0xA5);
             return cost;
         },
         false,
         true},
        {"memo file cut inside the values of a block",
         [](Files& f) {
             // The .MB ends a few bytes into the last block a blob pointer leads to: its values are gone.
             Cost cost;
             cost.drops = cost.blobs = true;
             const auto used = memoBlocksInUse(f);
             if (used.empty())
                 return cost;
             // The map is ordered by offset, so its last entry is the block furthest into the
             // file. Eight bytes are less than the 9-byte head of a block of its own and end
             // before the entry table at 12, so no value in it can be reached.
             f.mbBytes.resize(used.rbegin()->first + 8u);
             cost.reported = "the block at " + std::to_string(used.rbegin()->first) + " runs past the end of the file";
             return cost;
         },
         false,
         true},
        {"memo file cut after the values of its last block",
         [](Files& f) {
             // The .MB ends right after the last value of its last block in use, short of the block's 4 KiB: every
             // value is there to keep.
             Cost cost;
             const auto used = memoBlocksInUse(f);
             if (used.empty())
                 return cost;
             const auto& [offset, use] = *used.rbegin();
             if (offset + use.valuesEnd >= f.mbBytes.size() || use.valuesEnd >= 4096)
                 return cost;
             // With a block at 8192 whose values end at 373, the file is cut to 8565 bytes. The
             // check has to report the short block, but the returned Cost is free of drops: the
             // repair must keep every value.
             f.mbBytes.resize(offset + use.valuesEnd);
             cost.reported = "the block at " + std::to_string(offset) + " runs past the end of the file";
             return cost;
         },
         false,
         true},
        {"field descriptors overwritten",
         [](Files& f) {
             const std::size_t descriptors = f.dbBytes[0x39] >= 5 ? 0x78 : 0x58;
             // Six bytes are the first three descriptors. The records are whole, but their fields
             // can no longer be told apart without a structure from elsewhere.
             std::fill_n(f.dbBytes.begin() + static_cast<std::ptrdiff_t>(descriptors), 6, 0xEE);
             Cost cost;
             cost.needsStructure = true;
             return cost;
         }},
    };
}

struct Source
{
    QString name;
    fs::path path; // the intact table
};

// Written in lower case, and the search in the side file is exact, so the digits must be the same
// as the ones the repair writes.
std::string hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The side file's hexadecimal, its line heads and breaks taken out.
std::string sideFileHex(const fs::path& side)
{
    // Takes the lines that start with six hexadecimal digits and a space, and joins what follows:
    // "000010 a1b2" adds "a1b2". Joining lets a record be found that runs over the end of a line.
    std::ifstream in(side);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.size() > 7 && line[6] == ' ' && std::all_of(line.begin(), line.begin() + 6, ::isxdigit))
            out += line.substr(7);
    return out;
}

} // namespace

Q_DECLARE_METATYPE(Damage)

class TestRepair : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void mendsEachDamage_data();
    void mendsEachDamage();
    void leavesASoundTableAlone_data();
    void leavesASoundTableAlone();
    void refusesATableInUse();
    void dryRunChangesNothing();
    void neverOverwritesABackup();
    void borrowedStructureMustFit();
    void setsAsideUnreadableValidityChecks();
    void refusesAMemoFileWithoutItsHeader();

private:
    QTemporaryDir m_dir;
    // Tests pick tables by position: 0 is the contact table without a key, 1 the keyed one, 2
    // Single.DB and 3 KOMMENT.DB. A change of order here changes what they test.
    std::vector<Source> m_sources;
    fs::path dir() const { return m_dir.path().toStdString(); }
};

void TestRepair::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Contact tables of a few thousand records written in shuffled key order (blocks split, partly full), with one
    // record in seven deleted afterwards (emptied slots, free blocks, leftovers past a block's last record).
    for (const bool keyed : {false, true}) {
        const fs::path path = dir() / (keyed ? "keyed" : "plain") / "PennadexParadox.DB";
        fs::create_directories(path.parent_path());
        Table::create(path, fixture::contactTableDesign(keyed));
        auto table = Table::open(path);
        std::vector<int> order(3000);
        std::iota(order.begin(), order.end(), 0);
        // The seed is fixed, so each run splits and fills the blocks in the same way.
        std::shuffle(order.begin(), order.end(), std::mt19937(3));
        {
            auto tx = table->begin();
            for (int i : order) {
                char name[16];
                std::snprintf(name, sizeof name, "Nome%05d", i);
                tx.insert({std::string(name),
                           "Cognome " + std::to_string(i % 97),
                           "+39 02 " + std::to_string(i),
                           std::monostate{},
                           "n" + std::to_string(i) + "@example.org",
                           std::string(static_cast<std::size_t>(i % 50), 'x'),
                           std::monostate{}});
            }
            tx.commit();
        }
        {
            auto tx = table->begin();
            // Rows are collected first and removed afterwards, so the walk does not run over a
            // table that is changing. The positions 3, 10, ... 2999 make 429 of the 3000 records.
            std::vector<std::pair<RowId, Bytes>> doomed;
            int i = 0;
            for (auto at = table->first(); at; at = table->next(*at), ++i)
                if (i % 7 == 3) {
                    const auto r = table->record(*at);
                    doomed.push_back({*at, Bytes(r.begin(), r.end())});
                }
            // Going from last to first keeps the collected rows valid, as a removal can only shift
            // records behind it.
            for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
                tx.remove(it->first, it->second);
            tx.commit();
        }
        table.reset();
        // The tables must be free of problems to start with, or a later finding could not be put
        // down to the damage.
        QCOMPARE(problems(path), 0);
        m_sources.push_back({keyed ? QStringLiteral("contacts, keyed") : QStringLiteral("contacts"), path});
    }
    const std::string shared = PENNADEX_SHARED_TESTDATA "/paradox-public/";
    for (const char* table : {"gazlappy_Wdplapp/Single.DB",
                              "nilsfr_python-pxlib/KOMMENT.DB",
                              "nilsfr_python-pxlib/LAND.DB",
                              "celebithil_Rparadox/of.db",
                              "MedilinkPS_Paradox-Reader/zakazky.db"}) {
        const fs::path path = shared + table;
        // A skip in initTestCase skips all tests of the class, those on the contact tables too.
        if (!fs::exists(path))
            QSKIP("the public tables are not there");
        m_sources.push_back({QString::fromUtf8(table), path});
    }
}

void TestRepair::mendsEachDamage_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("damage");
    const auto all = damages();
    for (std::size_t s = 0; s < m_sources.size(); ++s) {
        Files f;
        f.dbBytes = readFile(m_sources[s].path);
        // Byte 4 of the header is 0 for a keyed table. Memos are judged by whether an .MB file
        // lies beside it.
        const bool keyed = f.dbBytes[4] == 0;
        const bool memo = !companionOf(m_sources[s].path, ".MB").empty();
        for (std::size_t d = 0; d < all.size(); ++d) {
            if ((all[d].needsKey && !keyed) || (all[d].needsMemo && !memo)
                || (all[d].needsContacts && !m_sources[s].name.startsWith(QLatin1String("contacts"))))
                continue;
            // The rows carry plain indexes into m_sources and damages(), which the test looks up
            // again.
            QTest::addRow("%s: %s", qPrintable(m_sources[s].name), all[d].name) << int(s) << int(d);
        }
    }
}

void TestRepair::mendsEachDamage()
{
    QFETCH(int, source);
    QFETCH(int, damage);
    const Source& from = m_sources[static_cast<std::size_t>(source)];
    const NamedDamage named = damages()[static_cast<std::size_t>(damage)];
    const fs::path work = dir() / ("case-" + std::to_string(source) + "-" + std::to_string(damage));
    fs::remove_all(work);
    const fs::path intactCopy = copyTable(from.path, work / "intact");
    const fs::path path = copyTable(from.path, work / "damaged");

    Files f;
    f.db = path;
    f.px = companionOf(path, ".PX");
    f.mb = companionOf(path, ".MB");
    std::vector<Row> before = rows(path);
    f.dbBytes = readFile(f.db);
    f.pxBytes = f.px.empty() ? Bytes{} : readFile(f.px);
    f.mbBytes = f.mb.empty() ? Bytes{} : readFile(f.mb);
    readLayout(f);
    const Cost cost = named.damage(f);
    if (!cost.reference.empty())
        before = rows(cost.reference);
    writeFile(f.db, f.dbBytes);
    if (!f.pxBytes.empty())
        writeFile(f.px, f.pxBytes);
    if (!f.mbBytes.empty())
        writeFile(f.mb, f.mbBytes);
    const Bytes damagedDb = readFile(f.db);
    const Bytes damagedPx = f.px.empty() || !fs::exists(f.px) ? Bytes{} : readFile(f.px);
    const Bytes damagedMb = f.mb.empty() ? Bytes{} : readFile(f.mb);

    std::string lines;
    QVERIFY2(problems(path, &lines) > 0, "the check does not see the damage");
    if (!cost.reported.empty())
        QVERIFY2(lines.find(cost.reported) != std::string::npos, lines.c_str());

    RepairOptions options;
    if (cost.needsStructure) {
        // Without a structure to borrow nothing changes.
        const RepairReport refused = repair(path, options);
        QCOMPARE(int(refused.outcome), int(RepairOutcome::CannotRepair));
        QVERIFY(refused.backup.empty());
        QVERIFY(readFile(f.db) == damagedDb);
        options.structureFrom = intactCopy;
    }
    const RepairReport report = repair(path, options);
    std::string joined;
    for (const std::string& line : report.actions)
        joined += line + "\n";
    QVERIFY2(report.outcome == (cost.drops ? RepairOutcome::RepairedWithDrops : RepairOutcome::Repaired),
             joined.c_str());
    for (const std::string& line : report.remaining)
        joined += "left: " + line + "\n";
    QVERIFY2(report.remaining.empty(), joined.c_str());
    QCOMPARE(problems(path, &lines), 0);

    // Every record of every block the damage spared, exactly once, with its values.
    std::vector<Row> expected;
    for (const Row& r : before)
        if (!cost.lost.count({r.block, r.slot}))
            expected.push_back(r);
    const std::vector<Row> after = rows(path, cost.blobs);
    if (cost.blobs) {
        // Blob values blanked, every other value kept.
        QVERIFY(texts(after) == texts(rows(intactCopy, true)));
        QVERIFY(report.blobsDropped > 0);
    } else {
        QCOMPARE(after.size(), expected.size());
        QVERIFY(texts(after) == texts(expected));
    }
    QCOMPARE(report.recordsKept, static_cast<std::uint64_t>(after.size()));

    // The backup holds the damaged files byte for byte; what was dropped is in the side file.
    QVERIFY(!report.backup.empty());
    const auto backupOf = [&](const fs::path& p) { return fs::path(report.backup).concat(p.extension().string()); };
    QVERIFY(readFile(backupOf(f.db)) == damagedDb);
    if (!damagedPx.empty())
        QVERIFY(readFile(backupOf(f.px)) == damagedPx);
    if (!damagedMb.empty())
        QVERIFY(readFile(backupOf(f.mb)) == damagedMb);
    if (cost.drops) {
        QVERIFY(!report.sideFile.empty());
        const std::string side = sideFileHex(report.sideFile);
        for (const auto& [block, slot] : cost.lost) {
            const std::size_t at = f.blockAt(block) + 6 + slot * f.recordSize;
            if (at + f.recordSize > damagedDb.size() || cost.blobs)
                continue; // a record cut off by the end of the file has no bytes of its own left
            const Bytes stored(damagedDb.begin() + static_cast<std::ptrdiff_t>(at),
                               damagedDb.begin() + static_cast<std::ptrdiff_t>(at + f.recordSize));
            QVERIFY2(side.find(hex(stored)) != std::string::npos, "a dropped record is missing from the side file");
        }
    } else {
        QVERIFY(report.sideFile.empty());
    }

    // A second repair finds nothing to do and changes nothing.
    const Bytes repaired = readFile(path);
    const RepairReport again = repair(path, {});
    QCOMPARE(int(again.outcome), int(RepairOutcome::Consistent));
    QVERIFY(readFile(path) == repaired);

    // The repaired table takes writes again: new values in each blob field of its first record, of both sizes (a
    // block of its own, then a place in a block of small values), for which the engine walks the .MB for free space.
    for (const std::size_t size : {std::size_t(6000), std::size_t(300)}) {
        const auto table = Table::open(path);
        const auto first = table->first();
        QVERIFY(first);
        const auto record = table->record(*first);
        const std::vector<std::uint8_t> bytes(record.begin(), record.end());
        std::vector<Value> values = table->values(bytes);
        bool blobs = false;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const Field& field = table->fields()[i];
            if (!field.isBlob())
                continue;
            blobs = true;
            if (field.type == FieldType::Memo || field.type == FieldType::FormattedMemo)
                values[i] = std::string(size, 'n');
            else
                values[i] = Bytes(size, 0x42);
        }
        try {
            if (blobs)
                table->update(*first, bytes, values);
        } catch (const Error& e) {
            QFAIL(e.what());
        }
    }
    QCOMPARE(problems(path, &lines), 0);
}

void TestRepair::leavesASoundTableAlone_data()
{
    QTest::addColumn<int>("source");
    for (std::size_t s = 0; s < m_sources.size(); ++s)
        QTest::addRow("%s", qPrintable(m_sources[s].name)) << int(s);
}

void TestRepair::leavesASoundTableAlone()
{
    QFETCH(int, source);
    const fs::path work = dir() / ("sound-" + std::to_string(source));
    fs::remove_all(work);
    const fs::path path = copyTable(m_sources[static_cast<std::size_t>(source)].path, work);
    std::map<fs::path, Bytes> files;
    for (const auto& entry : fs::directory_iterator(work))
        files[entry.path()] = readFile(entry.path());
    const RepairReport report = repair(path, {});
    QCOMPARE(int(report.outcome), int(RepairOutcome::Consistent));
    QVERIFY(report.backup.empty());
    std::map<fs::path, Bytes> now;
    for (const auto& entry : fs::directory_iterator(work))
        now[entry.path()] = readFile(entry.path());
    // The maps hold names and contents, so a file added, removed or changed makes them differ.
    QVERIFY(now == files);
}

void TestRepair::refusesATableInUse()
{
    const fs::path work = dir() / "in-use";
    fs::remove_all(work);
    const fs::path path = copyTable(m_sources[1].path, work);
    // With the index gone there is something to mend, so the refusal cannot come from a table that
    // needs no repair.
    fs::remove(companionOf(path, ".PX"));
    const Bytes damaged = readFile(path);
    {
        // An open for reading alone is enough to keep the repair out.
        OpenOptions readOnly;
        readOnly.readOnly = true;
        auto other = Table::open(path, readOnly);
        try {
            repair(path, {});
            QFAIL("a table another user has open was repaired");
        } catch (const Error& e) {
            QCOMPARE(int(e.code()), int(ErrorCode::TableLocked));
            QCOMPARE(QString::fromStdString(e.lines().front()), QStringLiteral("Table is busy."));
        }
    }
    QVERIFY(readFile(path) == damaged);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(work))
        ++entries;
    QCOMPARE(entries, std::size_t{1}); // no backup either
    // The other object was closed at the end of the block above. The same repair now goes through,
    // which shows that the open table was the reason for the refusal.
    QCOMPARE(int(repair(path, {}).outcome), int(RepairOutcome::Repaired));
}

void TestRepair::dryRunChangesNothing()
{
    const fs::path work = dir() / "dry-run";
    fs::remove_all(work);
    const fs::path path = copyTable(m_sources[0].path, work);
    Files f;
    f.dbBytes = readFile(path);
    readLayout(f);
    const unsigned n = f.chainBlock(1);
    std::fill_n(f.dbBytes.begin() + static_cast<std::ptrdiff_t>(f.blockAt(n)), f.blockSize, 0);
    writeFile(path, f.dbBytes);
    RepairOptions options;
    // The report must be that of a real repair, with the dropped block counted, while the file
    // stays as it is.
    options.dryRun = true;
    const RepairReport report = repair(path, options);
    QCOMPARE(int(report.outcome), int(RepairOutcome::RepairedWithDrops));
    QCOMPARE(report.blocksDropped, std::uint64_t{1});
    QVERIFY(report.backup.empty());
    QVERIFY(readFile(path) == f.dbBytes);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(work))
        ++entries;
    // The table without a key is a single file, so a backup, side file or leftover would raise the
    // count above 1.
    QCOMPARE(entries, std::size_t{1});
}

void TestRepair::neverOverwritesABackup()
{
    const fs::path work = dir() / "backups";
    fs::remove_all(work);
    const fs::path path = copyTable(m_sources[2].path, work);
    const fs::path px = companionOf(path, ".PX");
    // Gives the first repair something to do, since a consistent table gets no backup.
    fs::remove(px);
    const Bytes original = readFile(path);
    const RepairReport first = repair(path, {});
    QVERIFY(!first.backup.empty());
    const fs::path firstDb = fs::path(first.backup).concat(path.extension().string());
    // The second repair of the same second finds the first's name taken.
    Bytes changed = readFile(path);
    changed[6] ^= 1; // the record count
    writeFile(path, changed);
    const RepairReport second = repair(path, {});
    QVERIFY(!second.backup.empty());
    QVERIFY(first.backup != second.backup);
    // The first backup must still hold the file from before the first repair, and the second the
    // one from before the second, with its changed count.
    QVERIFY(readFile(firstDb) == original);
    QVERIFY(readFile(fs::path(second.backup).concat(path.extension().string())) == changed);
    QCOMPARE(problems(path), 0);
}

void TestRepair::borrowedStructureMustFit()
{
    // A guessed structure whose record size is not the damaged header's is refused; the user's word is taken.
    const fs::path work = dir() / "guess";
    fs::remove_all(work);
    const fs::path path = copyTable(m_sources[2].path, work);
    Bytes db = readFile(path);
    std::fill_n(db.begin() + 0x78, 6, 0xEE);
    writeFile(path, db);
    const fs::path other = m_sources[0].path; // the contact table: another record size
    RepairOptions guess;
    guess.structureFrom = other;
    guess.structureIsGuess = true;
    QCOMPARE(int(repair(path, guess).outcome), int(RepairOutcome::CannotRepair));
    QVERIFY(readFile(path) == db);
    RepairOptions own;
    own.structureFrom = m_sources[2].path;
    // Still marked as a guess, but with the right record size, so the refusal above was due to the
    // fit and not to the mark.
    own.structureIsGuess = true;
    QCOMPARE(int(repair(path, own).outcome), int(RepairOutcome::Repaired));
    QCOMPARE(problems(path), 0);
}

void TestRepair::setsAsideUnreadableValidityChecks()
{
    // A .VAL the engine cannot read keeps the table from opening; the repair removes it, its bytes in the side file
    // and its copy in the backup.
    const fs::path work = dir() / "val";
    fs::remove_all(work);
    const fs::path path = copyTable(m_sources[2].path, work);
    const fs::path val = fs::path(path).replace_extension(".VAL");
    const Bytes garbage{0x01, 0x09, 0xFF, 0xFF, 0x7F, 0x00, 0x13, 0x37};
    writeFile(val, garbage);
    const std::vector<Row> before = rows(m_sources[2].path);
    QVERIFY(problems(path) > 0);
    const RepairReport report = repair(path, {});
    QCOMPARE(int(report.outcome), int(RepairOutcome::RepairedWithDrops));
    QVERIFY(report.remaining.empty());
    QVERIFY(!fs::exists(val));
    QVERIFY(readFile(fs::path(report.backup).concat(".VAL")) == garbage);
    QVERIFY(sideFileHex(report.sideFile).find(hex(garbage)) != std::string::npos);
    QCOMPARE(problems(path), 0);
    // The outcome is RepairedWithDrops because of the .VAL alone; no record may be missing.
    QVERIFY(texts(rows(path)) == texts(before));
}

void TestRepair::refusesAMemoFileWithoutItsHeader()
{
    // No value of a .MB whose header block is gone can be read, and repair does not rewrite the .MB: it says so and
    // changes nothing.
    const fs::path work = dir() / "memo-header";
    fs::remove_all(work);
    const fs::path path = copyTable(m_sources[3].path, work); // KOMMENT, keyed, with memos
    const fs::path mb = companionOf(path, ".MB");
    Bytes memo = readFile(mb);
    // Overwrites the first 4096 bytes, the header block, and leaves the blocks with the values as
    // they were.
    std::fill_n(memo.begin(), 4096, 0x5A);
    writeFile(mb, memo);
    const Bytes db = readFile(path);
    const RepairReport report = repair(path, {});
    QCOMPARE(int(report.outcome), int(RepairOutcome::CannotRepair));
    QVERIFY(report.backup.empty());
    // Both files are compared, as a refusal must not leave a table rewritten in part.
    QVERIFY(readFile(path) == db);
    QVERIFY(readFile(mb) == memo);
}

QTEST_GUILESS_MAIN(TestRepair)
#include "TestRepair.moc"
