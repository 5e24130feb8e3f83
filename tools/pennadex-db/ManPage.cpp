// SPDX-License-Identifier: GPL-3.0-or-later
// Run by the build: writes the manual page of pennadex-db from its template and the table of commands, so that the
// page says what --help says. pennadex-db-manpage TEMPLATE OUTPUT
#include "tools/pennadex-db/CommandLine.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::cerr << "usage: pennadex-db-manpage TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string pageTemplate{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) {
        std::cerr << argv[1] << ": cannot be read\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << pennadexdb::manualPage(pageTemplate);
    out.close();
    if (!out) {
        std::cerr << argv[2] << ": cannot be written\n";
        return 1;
    }
    return 0;
}
