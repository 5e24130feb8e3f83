// SPDX-License-Identifier: GPL-3.0-or-later
// The crash harnesses' children on POSIX: fork, the job in the child.
#include "tests/crash/Child.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace crashchild {

namespace {

// Same value as Broken in KillHarness.cpp, so a job that throws reads there as a failed one.
constexpr int kBroken = 30;

[[noreturn]] void doAndExit(const Job& job)
{
    int code = kBroken;
    try {
        code = runJob(job);
    } catch (const std::exception& e) {
        std::cerr << "  unexpected error: " << e.what() << '\n';
    }
    // _exit runs no exit handlers and flushes no C++ streams, so buffered text must go out here.
    std::cout.flush();
    std::cerr.flush();
    ::_exit(code);
}

pid_t forkChild()
{
    // Text still buffered at the fork would be copied into the child and could be printed twice.
    std::cout.flush();
    std::cerr.flush();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    return pid;
}

} // namespace

int runChild(const Job& job)
{
    const pid_t pid = forkChild();
    if (pid == 0)
        doAndExit(job);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // A child that exits with 20 gives 20; one ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Running::Impl
{
    pid_t pid = -1;
    bool done = false;
};

Running::Running(const Job& job, const std::filesystem::path& output)
    : d(new Impl)
{
    d->pid = forkChild();
    if (d->pid == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The child must not return from this constructor, or it would run on as a second harness.
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0)
            ::_exit(kBroken);
        doAndExit(job);
    }
}

Running::~Running()
{
    if (!d->done) {
        kill();
        waitKilled();
    }
    delete d;
}

void Running::kill()
{
    ::kill(d->pid, SIGKILL);
}

bool Running::waitKilled()
{
    int status = 0;
    while (::waitpid(d->pid, &status, 0) < 0 && errno == EINTR) { }
    // Once reaped, the pid may go to another process, so the destructor must not signal it again.
    d->done = true;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::optional<int> childMain(int, char**)
{
    return std::nullopt; // children are forked, never started
}

} // namespace crashchild
