// SPDX-License-Identifier: GPL-3.0-or-later
// Another process of the running test program, doing one of its jobs: a second user of a table, or a writer that is
// ended halfway. The program is started again with the job's name and arguments (Windows has no fork, and one way
// on both systems keeps the tests alike); the test's main() runs the job instead of the tests (PENNADEX_TEST_MAIN).
#ifndef PENNADEX_TESTS_SUPPORT_CHILDPROCESS_H
#define PENNADEX_TESTS_SUPPORT_CHILDPROCESS_H

#include <QProcess>
#include <QStringList>
#include <QTest>

#include <optional>

namespace testchild {

// A job: its arguments in, the process's exit code out.
using Job = int (*)(const QStringList& arguments);

// Registers JOB under NAME, at static initialisation: `const testchild::Register r("name", &job);`.
struct Register
{
    Register(const char* name, Job job);
};

// When this process was started as a child (ARGV: PROGRAM --pennadex-child NAME ARGUMENTS...), runs the job and
// returns its exit code; nullopt otherwise.
std::optional<int> runIfChild(int argc, char** argv);

// A running child.
class Child
{
public:
    Child(const QString& job, const QStringList& arguments);
    ~Child(); // a child still running is killed
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits until the child writes LINE on its standard output, or ends first (false); at most 60 s, as a limit.
    bool waitForLine(const QByteArray& line);
    // Ends it at once, as the system kills a process (SIGKILL; TerminateProcess), and waits for it.
    void kill();
    // Waits for the end: the exit code, or -1 when the child did not end on its own (killed, crashed).
    int wait();
    // What it wrote on its standard error.
    QByteArray errors();

private:
    QProcess m_process;
    QByteArray m_output;
};

// Runs JOB in a child to its end: its exit code (-1: it did not end on its own).
int run(const QString& job, const QStringList& arguments);

} // namespace testchild

// QTEST_GUILESS_MAIN, where a child runs its job instead of the tests.
#define PENNADEX_TEST_MAIN(TestObject)                                                                                 \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        if (const std::optional<int> code = testchild::runIfChild(argc, argv))                                         \
            return *code;                                                                                              \
        QCoreApplication app(argc, argv);                                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

#endif
