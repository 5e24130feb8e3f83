// SPDX-License-Identifier: GPL-3.0-or-later
// The crash harnesses' other processes. A job is said in words (its kind and arguments) so that it crosses to a new
// process: on POSIX the harness forks and does the job in the child, as fast as a process can be had; on Windows,
// which has no fork, the harness starts its own program again with --child and the job's words (ChildWindows.cpp).
#ifndef PENNADEX_TESTS_CRASH_CHILD_H
#define PENNADEX_TESTS_CRASH_CHILD_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace crashchild {

using Job = std::vector<std::string>;

// The harness's own: does JOB in this process and returns its exit code.
int runJob(const Job& job);

// Does JOB in another process and returns its exit code, or -1 when the process did not end on its own.
int runChild(const Job& job);

// A child that runs until it ends or is killed, its standard output going to the file OUTPUT.
class Running
{
public:
    Running(const Job& job, const std::filesystem::path& output);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    // Ends it at once, as SIGKILL or TerminateProcess does.
    void kill();
    // Waits for its end: true when it was killed, false when it ended on its own.
    bool waitKilled();

private:
    struct Impl;
    Impl* d;
};

// For main(): when ARGV is PROGRAM --child JOB..., does the job and returns its exit code; nullopt otherwise.
std::optional<int> childMain(int argc, char** argv);

} // namespace crashchild

#endif
