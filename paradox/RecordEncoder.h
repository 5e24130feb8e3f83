// SPDX-License-Identifier: GPL-3.0-or-later
// Values into stored records for the writes. Inside the engine only.
#ifndef PENNADEX_PARADOX_RECORDENCODER_H
#define PENNADEX_PARADOX_RECORDENCODER_H

#include "paradox/TableCore.h"

namespace paradox {

// Encodes VALUES into RECORD; blank Autoincrement fields take the next number (AUTOINC is updated). Blob fields go
// to the .MB's deferred changes, written with the rest of the write or forgotten when it fails.
struct RecordEncoder
{
    TableCore& d;
    Header& h;

    std::vector<std::uint8_t> encode(const std::vector<Value>& values, const std::uint8_t* previous);
    void encodeBlob(const Field& f, const Value& v, std::uint8_t* p, const std::uint8_t* old);
};

// Gives back the .MB space of the blobs of OLDRECORD that NEWRECORD (nullptr: none, the record is removed) no longer
// refers to.
void releaseBlobs(TableCore& d, const std::uint8_t* oldRecord, const std::uint8_t* newRecord);

} // namespace paradox

#endif
