// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-lock-holder: holds files open and locked as a running Paradox program holds its lock and net files, in the
// ways the system shows such a program: Wine takes record locks for it (fcntl, owned by the process), Samba
// open-file-description locks, leases for its opportunistic locks, and some programs lock whole files with flock().
//
// Usage: pennadex-lock-holder HOW FILE...
//   HOW: write-lock (a write record lock on a range far past the end, where the programs lock), read-lock (a read
//   record lock on the first byte), ofd-lock (an open-file-description write lock on the whole file), flock (an
//   exclusive flock() of the whole file), lease (a read lease; the file must not be open for writing elsewhere),
//   try-exclusive (fails with exit 3 unless an exclusive record lock on every byte of each file and an exclusive
//   flock() could be had at once, which tells that nobody else, our own programs included, locks any of them).
// Each FILE is created when it is missing, as the programs create them. Once every file is held the holder writes
// "held" on a line of its own to standard output and keeps them until its standard input ends (or it is killed, as a
// crash ends a program: the files then stay behind, held by nobody).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "pennadex-lock-holder: %s: %s\n", what.c_str(), std::strerror(errno));
    std::_Exit(2);
}

struct flock range(short type, off_t start, off_t length)
{
    struct flock fl
    {
    };
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    return fl;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: pennadex-lock-holder write-lock|read-lock|ofd-lock|flock|lease|try-exclusive FILE...\n");
        return 2;
    }
    const std::string how = argv[1];
    std::vector<int> held;
    for (int i = 2; i < argc; ++i) {
        const char* path = argv[i];
        const bool lease = how == "lease";
        const int fd = ::open(path, (lease ? O_RDONLY : O_RDWR) | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            die(path);
        if (how == "write-lock") {
            struct flock fl = range(F_WRLCK, off_t{1} << 30, 1);
            if (::fcntl(fd, F_SETLK, &fl) != 0)
                die(std::string("write lock on ") + path);
        } else if (how == "read-lock") {
            struct flock fl = range(F_RDLCK, 0, 1);
            if (::fcntl(fd, F_SETLK, &fl) != 0)
                die(std::string("read lock on ") + path);
        } else if (how == "ofd-lock") {
            struct flock fl = range(F_WRLCK, 0, 0);
            if (::fcntl(fd, F_OFD_SETLK, &fl) != 0)
                die(std::string("open-file-description lock on ") + path);
        } else if (how == "flock") {
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
                die(std::string("flock of ") + path);
        } else if (lease) {
            if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0)
                die(std::string("lease on ") + path);
        } else if (how == "try-exclusive") {
            struct flock fl = range(F_WRLCK, 0, 0);
            if (::fcntl(fd, F_OFD_SETLK, &fl) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                std::fprintf(stderr, "pennadex-lock-holder: %s is locked by another process\n", path);
                return 3;
            }
        } else {
            std::fprintf(stderr, "pennadex-lock-holder: unknown way of holding '%s'\n", how.c_str());
            return 2;
        }
        held.push_back(fd);
    }
    std::printf("held\n");
    std::fflush(stdout);
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        return 0;
    }
}
