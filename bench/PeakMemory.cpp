// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-bench-peak OUT PROGRAM [ARGS...]: runs PROGRAM and writes its peak resident memory in KB to OUT; exits
// as PROGRAM did.
//
// A process's ru_maxrss counts the memory it had before it executed its program: a child spawned by the harness
// starts as a copy (or, spawned with vfork, a sharer) of the harness's memory, and its figure never falls below the
// harness's own. Started from this small program instead, the floor is this program's memory, well below any
// program measured.
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: pennadex-bench-peak OUT PROGRAM [ARGS...]\n", stderr);
        return 125;
    }
    const pid_t pid = ::fork();
    if (pid < 0)
        return 125;
    if (pid == 0) {
        ::execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return 125;
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out || std::fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(out) != 0)
        return 125;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
