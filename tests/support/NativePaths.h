// SPDX-License-Identifier: GPL-3.0-or-later
// Paths as the system writes them. Qt writes '/' on every system, Windows '\': a test that hands the engine a folder
// of Qt's in native form reads the engine's messages as a user of that system does.
#ifndef PENNADEX_TESTS_SUPPORT_NATIVEPATHS_H
#define PENNADEX_TESTS_SUPPORT_NATIVEPATHS_H

#include <QDir>
#include <QString>

#include <filesystem>

inline std::filesystem::path nativePath(const QString& path)
{
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdWString());
}

#endif
