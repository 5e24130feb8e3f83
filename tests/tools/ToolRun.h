// SPDX-License-Identifier: GPL-3.0-or-later
// A pennadex-db command line run in-process, with its exit code and what it wrote to each stream.
#ifndef PENNADEX_TESTS_TOOLS_TOOLRUN_H
#define PENNADEX_TESTS_TOOLS_TOOLRUN_H

#include "tools/pennadex-db/Command.h"

#include <sstream>
#include <string>

namespace tooltest {

struct Result
{
    int code = -1;
    std::string out;
    std::string err;
};

// Runs "pennadex-db ARGS...", INPUT as its standard input.
inline Result runTool(const pennadexdb::Args& args, const std::string& input = {})
{
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    Result result;
    result.code = pennadexdb::run(args, {in, out, err});
    result.out = out.str();
    result.err = err.str();
    return result;
}

} // namespace tooltest

#endif
