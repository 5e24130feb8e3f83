// SPDX-License-Identifier: GPL-3.0-or-later
// The moments the operating system's file system has made something durable: right after each sync of a file that
// succeeded (fsync, FlushFileBuffers), each sync of a folder, each rename written through to the disk. The power-loss
// tests listen to them, so that what they take as synced is what the system layer really synced; nothing listens
// otherwise.
#ifndef PENNADEX_PARADOX_SYNCPOINTS_H
#define PENNADEX_PARADOX_SYNCPOINTS_H

#include <filesystem>

namespace paradox::syncpoints {

enum class Kind {
    File, // the file's bytes and size are on the disk
    Directory, // the folder's entries are on the disk
};

using Listener = void (*)(Kind kind, const std::filesystem::path& path);

// LISTENER hears every sync point from now on (nullptr: nobody does).
void setListener(Listener listener);

// Told by the system's file system.
void reached(Kind kind, const std::filesystem::path& path);

} // namespace paradox::syncpoints

#endif
