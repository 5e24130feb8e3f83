// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-bench-scan: the physical-limit scan run as a whole process, the anchor of `pennadex-db search`.
#include "bench/RawScan.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: pennadex-bench-scan TABLE PREFIX\n");
        return 2;
    }
    try {
        const bench::MappedTable table(argv[1]);
        std::printf("%llu\n", static_cast<unsigned long long>(table.countPrefix(bench::toCp1252(argv[2]))));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pennadex-bench-scan: %s\n", error.what());
        return 1;
    }
    return 0;
}
