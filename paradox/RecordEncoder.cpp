// SPDX-License-Identifier: GPL-3.0-or-later
// Encoding a record's values, blobs included. (Moved unchanged out of the table's interface file.)
#include "paradox/RecordEncoder.h"

#include "paradox/FieldCodec.h"

#include <cstring>

namespace paradox {

// Turns a row of values into the bytes of one record, and gives back blob space that an old record
// no longer needs. encode fills a zeroed record field by field, numbers blank Autoincrement fields
// from the header's counter and hands blobs to encodeBlob. Small blobs stay in the record, larger
// ones go to the memo file. releaseBlobs compares the 10-byte blob tails of the old and new
// record, so it needs the new one already encoded.
std::vector<std::uint8_t> RecordEncoder::encode(const std::vector<Value>& values, const std::uint8_t* previous)
{
    if (values.size() != d.fields.size())
        throw Error(
            ErrorCode::InvalidParameter,
            {"Invalid parameter.",
             "Expected " + std::to_string(d.fields.size()) + " values, got " + std::to_string(values.size()) + ".",
             d.tableLine()});
    std::vector<std::uint8_t> record(static_cast<std::size_t>(h.recordSize), 0);
    for (std::size_t i = 0; i < d.fields.size(); ++i) {
        const Field& f = d.fields[i];
        const Value& v = values[i];
        std::uint8_t* p = record.data() + f.offset;
        if (f.type == FieldType::AutoInc && isBlank(v)) {
            if (previous && !isAllZero(previous + f.offset, 4)) {
                std::memcpy(p, previous + f.offset, 4);
                continue;
            }
            ++h.autoInc;
            encodeField(f, static_cast<std::int64_t>(h.autoInc), p, *d.codePage);
            continue;
        }
        // Comes after the Autoincrement case, so a required field of that type is numbered when
        // blank, not refused.
        if (f.required && isBlank(v))
            throw Error(ErrorCode::RequiredField, {"Field value required.", "Field: " + f.name, d.tableLine()});
        if (!f.isBlob()) {
            encodeField(f, v, p, *d.codePage);
            if (f.type == FieldType::AutoInc) {
                // An explicit number moves the counter up only: at 7, storing 12 makes the next
                // blank field 13, while storing 5 changes nothing.
                const auto n = std::get<std::int64_t>(decodeField(f, p, *d.codePage));
                if (n > 0 && static_cast<std::uint64_t>(n) > h.autoInc)
                    h.autoInc = static_cast<std::uint32_t>(n);
            }
            continue;
        }
        encodeBlob(f, v, p, previous ? previous + f.offset : nullptr);
    }
    return record;
}

// P must point to zeroed bytes, because blank and empty values return without writing.
void RecordEncoder::encodeBlob(const Field& f, const Value& v, std::uint8_t* p, const std::uint8_t* old)
{
    if (isBlank(v))
        return;
    Bytes blob;
    if (f.type == FieldType::Memo) {
        const std::string* s = std::get_if<std::string>(&v);
        if (!s)
            throwInvalidValue(f, "A Memo value is required.");
        std::string stored;
        std::string bad;
        if (!d.codePage->encode(*s, stored, &bad))
            throw Error(ErrorCode::InvalidValue,
                        {"The character '" + bad + "' cannot be stored in code page "
                             + std::to_string(d.codePage->number()) + ".",
                         "Field: " + f.name,
                         d.tableLine()});
        blob.assign(stored.begin(), stored.end());
    } else {
        const Bytes* b = std::get_if<Bytes>(&v);
        if (!b)
            throwInvalidValue(f, std::string("A ") + fieldTypeName(f.type) + " value is required.");
        blob = *b;
    }
    if (blob.empty())
        return;
    // The last 10 bytes of the field are the tail, the rest is the leader: a field of size 20 has
    // a 10-byte leader.
    const std::size_t leaderSize = static_cast<std::size_t>(f.size - 10);
    // F must be an element of d.fields, as its index comes from its address; OLD minus the offset
    // is the start of the old record.
    if (old) {
        // Unchanged blobs keep their place in the .MB.
        const Value current
            = d.fieldValue(std::span<const std::uint8_t>(old - f.offset, static_cast<std::size_t>(h.recordSize)),
                           static_cast<int>(&f - d.fields.data()));
        if (current == v) {
            // Copies the tail too, so releaseBlobs finds it equal and keeps the blob.
            std::memcpy(p, old, static_cast<std::size_t>(f.size));
            return;
        }
    }
    // The blob fits in the leader. Only its length is written, 4 bytes into the tail; the first
    // tail word stays 0, by which releaseBlobs knows there is nothing to free.
    if (blob.size() <= leaderSize) {
        std::memcpy(p, blob.data(), blob.size());
        writeLe32(p + leaderSize + 4, static_cast<std::uint32_t>(blob.size()));
        return;
    }
    const auto tail = d.memoFile().write(blob, f.type, std::span<std::uint8_t>(p, leaderSize));
    std::memcpy(p + leaderSize, tail.data(), tail.size());
}
void releaseBlobs(TableCore& d, const std::uint8_t* oldRecord, const std::uint8_t* newRecord)
{
    for (const Field& f : d.fields) {
        if (!f.isBlob())
            continue;
        const std::size_t leaderSize = static_cast<std::size_t>(f.size - 10);
        const std::uint8_t* tail = oldRecord + f.offset + leaderSize;
        if (readLe32(tail) == 0)
            continue;
        // An equal tail means the new record still uses the same blob.
        if (newRecord && std::memcmp(tail, newRecord + f.offset + leaderSize, 10) == 0)
            continue;
        try {
            d.memoFile().release(std::span<const std::uint8_t, 10>(tail, 10));
        } catch (const Error&) {
            // The record no longer refers to it; a blob that cannot be freed only wastes space.
        }
    }
}

} // namespace paradox
