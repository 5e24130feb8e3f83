// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ChildProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstring>
#include <map>
#include <string>

namespace testchild {

namespace {

// Starts the running test program again as a child that does one registered job in place of the
// tests. Jobs enter a table by name during static initialisation. The parent passes option, name
// and arguments; runIfChild() in the new process looks the name up and calls the job. The parent
// then follows the child by its output and exit code.
constexpr const char* kChildOption = "--pennadex-child";
constexpr int kLimitMs = 60'000;

std::map<std::string, Job>& jobs()
{
    // Built on first use, so a Register object in another source file can add its job whatever the
    // initialisation order.
    static std::map<std::string, Job> registered;
    return registered;
}

} // namespace

Register::Register(const char* name, Job job)
{
    jobs()[name] = job;
}

std::optional<int> runIfChild(int argc, char** argv)
{
    if (argc < 3 || std::strcmp(argv[1], kChildOption) != 0)
        return std::nullopt;
    const auto it = jobs().find(argv[2]);
    // An unknown name still returns a code, so the child never falls through to the tests.
    if (it == jobs().end())
        return 125;
    QStringList arguments;
    for (int i = 3; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return it->second(arguments);
}

Child::Child(const QString& job, const QStringList& arguments)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QCoreApplication::applicationFilePath(), QStringList{kChildOption, job} + arguments);
    m_process.waitForStarted(kLimitMs);
}

Child::~Child()
{
    if (m_process.state() != QProcess::NotRunning)
        kill();
}

bool Child::waitForLine(const QByteArray& line)
{
    const QDeadlineTimer limit(kLimitMs);
    for (;;) {
        m_output += m_process.readAllStandardOutput();
        for (const QByteArray& got : m_output.split('\n'))
            if (got.trimmed() == line)
                return true;
        // Checked only after reading, so the last line of a child that has ended still counts.
        if (m_process.state() == QProcess::NotRunning || limit.hasExpired())
            return false;
        m_process.waitForReadyRead(static_cast<int>(limit.remainingTime()));
    }
}

void Child::kill()
{
    m_process.kill();
    m_process.waitForFinished(kLimitMs);
}

int Child::wait()
{
    if (m_process.state() != QProcess::NotRunning)
        m_process.waitForFinished(kLimitMs);
    if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}

QByteArray Child::errors()
{
    return m_process.readAllStandardError();
}

int run(const QString& job, const QStringList& arguments)
{
    Child child(job, arguments);
    return child.wait();
}

} // namespace testchild
