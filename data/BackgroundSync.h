// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps the contact table in step with its address book while the program runs: a synchronisation at start, one a
// little after each change posted to the table (changes posted close together make one), and one every few minutes,
// each in a worker thread of its own so that no window waits for the server. Only one runs at a time; another
// program's synchronisation of the same table is waited out by trying again later. A failure is kept as the status,
// never shown in a box, and tried again after a pause that doubles up to a limit.
//
// It does nothing for a table that was never synchronised: the account comes from the state that `pennadex-db sync`
// left beside the table, the password from the password source, asked for on the object's thread.
#ifndef PENNADEX_DATA_BACKGROUNDSYNC_H
#define PENNADEX_DATA_BACKGROUNDSYNC_H

#include "contacts/sync/Sync.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QThread;

class BackgroundSync : public QObject
{
    Q_OBJECT

public:
    struct Timing
    {
        int afterPostMs = 5'000;
        int periodMs = 5 * 60'000;
        int firstRetryMs = 15'000; // after a failure; doubled after each further one
        int longestRetryMs = 10 * 60'000;
        int busyRetryMs = 10'000; // another synchronisation of the table was running
        int timeoutMs = 60'000; // for each request to the server
    };

    struct Account
    {
        std::string url;
        std::string user;
    };
    // Gives the password of ACCOUNT, or nullopt when there is none (the user declined): the synchronisations then
    // stop until the next start. AUTHENTICATION_FAILED: the password given before was refused.
    using PasswordSource = std::function<std::optional<std::string>(const Account& account, bool authenticationFailed)>;

    enum class Phase { Idle, Running, Succeeded, Failed, Stopped };

    BackgroundSync(std::filesystem::path table, Timing timing, QObject* parent = nullptr);
    // Waits for a synchronisation still running.
    ~BackgroundSync() override;
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

    // The program's, or nullptr when the table has no account (or none was made yet).
    static BackgroundSync* instance();
    static void setInstance(BackgroundSync* sync);

    const std::filesystem::path& table() const { return m_table; }
    // The account stored beside the table, or nullopt when the table was never synchronised (or the state cannot
    // be read).
    static std::optional<Account> accountOf(const std::filesystem::path& table);

    void setPasswordSource(PasswordSource source);
    // Gives the passwords to try on a protected table, asked again before each synchronisation (the user may give
    // the table's password after the first).
    void setTablePasswordSource(std::function<std::vector<std::string>()> source);

    // Synchronises now (or as soon as the running one ends), then every few minutes.
    void start();
    // A change was posted to the table: synchronises after a short pause, restarted by each further post.
    void tablePosted();
    // Synchronises now with these conflicts settled (by the card's URL); the choices hold for that run only.
    void settle(const std::map<std::string, contactsync::Prefer>& choices);

    Phase phase() const { return m_phase; }
    // One line for the status: when the last synchronisation ended and how, the next try after a failure, the
    // conflicts left.
    QString statusText() const;
    // The conflicts the last synchronisation left, as both sides had them.
    const std::vector<contactsync::Conflict>& conflicts() const { return m_conflicts; }

signals:
    void statusChanged();
    // A synchronisation changed the table: viewers read it again.
    void tableChanged();
    void conflictsChanged();

private:
    void run();
    void finished(const contactsync::Result& result, const QString& error, int httpStatus, bool busy);
    void schedule(int delayMs);

    std::filesystem::path m_table;
    Timing m_timing;
    PasswordSource m_passwordSource;
    std::function<std::vector<std::string>()> m_tablePasswordSource;
    std::optional<std::string> m_password;
    bool m_authenticationFailed = false;
    std::map<std::string, contactsync::Prefer> m_settle;

    QThread* m_worker = nullptr;
    bool m_again = false; // asked for while one was running
    QTimer m_timer; // the next synchronisation
    Phase m_phase = Phase::Idle;
    Phase m_phaseBefore = Phase::Idle; // shown again when the run found the table busy
    QDateTime m_lastEnd;
    QDateTime m_nextTry;
    QString m_error;
    int m_failures = 0;
    std::vector<contactsync::Conflict> m_conflicts;
};

#endif
