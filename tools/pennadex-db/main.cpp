// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-db: the command-line companion of the address book. Its commands are listed, with their options, in the
// table of CommandLine.cpp and carried out by the library beside it (Command.cpp); here argv is only handed over.
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/System.h"

#include <iostream>

int main(int argc, char* argv[])
{
    pennadexdb::useBinaryStreams();
    std::ios::sync_with_stdio(false);
    pennadexdb::Args args(argv + 1, argv + argc);
    return pennadexdb::run(args, {std::cin, std::cout, std::cerr});
}
