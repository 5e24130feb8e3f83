// SPDX-License-Identifier: GPL-3.0-or-later
// Lock files held as a running Paradox program holds them: a pennadex-lock-holder process (LockHolderPosix.cpp,
// LockHolderWindows.cpp), for the tests that define PENNADEX_LOCK_HOLDER as its path.
#ifndef PENNADEX_TESTS_SUPPORT_HELDLOCKFILES_H
#define PENNADEX_TESTS_SUPPORT_HELDLOCKFILES_H

#include <QProcess>
#include <QString>
#include <QStringList>

// Starts the holder on FILES (created when missing) in the way HOW names, and waits until it says it holds them.
class HeldLockFiles
{
public:
    HeldLockFiles(const QString& how, const QStringList& files)
    {
        m_process.start(QStringLiteral(PENNADEX_LOCK_HOLDER), QStringList{how} + files);
        if (!m_process.waitForStarted(30000))
            return;
        while (!m_held && m_process.state() == QProcess::Running) {
            if (m_process.canReadLine() || m_process.waitForReadyRead(30000))
                m_held = m_process.readLine().trimmed() == "held";
            else
                break;
        }
    }
    ~HeldLockFiles() { release(); }
    HeldLockFiles(const HeldLockFiles&) = delete;
    HeldLockFiles& operator=(const HeldLockFiles&) = delete;

    // True once the holder holds every file (and until it ends).
    bool isHeld() const { return m_held && m_process.state() == QProcess::Running; }
    // What the holder said on its error output, and its exit code once it has ended.
    QString errors() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }
    int exitCode() const { return m_process.exitCode(); }

    // The program ends: its locks go, its files stay.
    void release()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        m_process.waitForFinished(30000);
    }
    // The program crashes: killed, its files left behind held by nobody.
    void crash()
    {
        m_process.kill();
        m_process.waitForFinished(30000);
    }

private:
    QProcess m_process;
    bool m_held = false;
};

#endif
