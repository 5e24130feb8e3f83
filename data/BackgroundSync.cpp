// SPDX-License-Identifier: GPL-3.0-or-later
// Synchronisations of the contact table behind the windows.
#include "data/BackgroundSync.h"

#include "contacts/carddav/Error.h"
#include "contacts/sync/Error.h"
#include "contacts/sync/State.h"

#include <QLocale>
#include <QThread>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

namespace {

// Does not own the object: setInstance() sets it and the destructor clears it.
BackgroundSync* theInstance = nullptr;

QString timeOfDay(const QDateTime& when)
{
    return when.time().toString(QStringLiteral("HH:mm"));
}

// What the worker thread hands back.
struct Outcome
{
    contactsync::Result result;
    // Empty means success. For a busy table it is filled as well, so busy has to be looked at
    // first.
    QString error;
    int httpStatus = 0;
    bool busy = false;
};

} // namespace

BackgroundSync::BackgroundSync(std::filesystem::path table, Timing timing, QObject* parent)
    : QObject(parent)
    , m_table(std::move(table))
    , m_timing(timing)
{
    // One shot only: the end of each run arms the timer again with the pause that fits its
    // outcome, so no tick falls due while a run is at work.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &BackgroundSync::run);
}

BackgroundSync::~BackgroundSync()
{
    if (theInstance == this)
        theInstance = nullptr;
    if (m_worker) {
        // A running QThread must not be destroyed, so this blocks until synchronize() returns. The
        // worker uses only its own copies and the shared outcome, never this object.
        m_worker->wait();
        delete m_worker;
    }
}

BackgroundSync* BackgroundSync::instance()
{
    return theInstance;
}

void BackgroundSync::setInstance(BackgroundSync* sync)
{
    theInstance = sync;
}

std::optional<BackgroundSync::Account> BackgroundSync::accountOf(const std::filesystem::path& table)
{
    try {
        const std::optional<contactsync::State> state = contactsync::loadState(table, contactsync::StateParts::Head);
        if (!state || state->accountUrl.empty())
            return std::nullopt;
        return Account{state->accountUrl, state->user};
    } catch (const std::exception&) {
        // A state that cannot be read is reported by the synchronisation itself; here it only means no account.
        return std::nullopt;
    }
}

void BackgroundSync::setPasswordSource(PasswordSource source)
{
    m_passwordSource = std::move(source);
}

void BackgroundSync::setTablePasswordSource(std::function<std::vector<std::string>()> source)
{
    m_tablePasswordSource = std::move(source);
}

void BackgroundSync::start()
{
    // Drops a pending run, which this one replaces. From Stopped this is also a way back: no
    // password is held then, so run() asks for it again.
    m_timer.stop();
    run();
}

void BackgroundSync::tablePosted()
{
    // After a failure the pause before the next try stands: posting more does not hammer a failing server.
    if (m_phase == Phase::Failed || m_phase == Phase::Stopped)
        return;
    if (m_worker) {
        m_again = true;
        return;
    }
    // Starting a running timer restarts it: with a pause of 5000 ms, posts at 0 s and 3 s give one
    // run at 8 s. m_nextTry is left alone, as only the Failed status shows it.
    m_timer.start(m_timing.afterPostMs);
}

void BackgroundSync::settle(const std::map<std::string, contactsync::Prefer>& choices)
{
    // Kept until a run takes them. If one is already at work, it goes on without them and the next
    // one picks them up.
    m_settle = choices;
    m_timer.stop();
    run();
}

void BackgroundSync::schedule(int delayMs)
{
    // The clock time is only for the status text; the timer decides when the run happens.
    m_nextTry = QDateTime::currentDateTime().addMSecs(delayMs);
    m_timer.start(delayMs);
}

void BackgroundSync::run()
{
    if (m_worker) {
        m_again = true;
        return;
    }
    const std::optional<Account> account = accountOf(m_table);
    // Without an account the phase stays as it was and the timer is not armed. The account is read
    // anew on each run.
    if (!account)
        return;
    // The source is called here, on the object's thread and before the worker exists, and only
    // while no password is held.
    if (!m_password && m_passwordSource) {
        m_password = m_passwordSource(*account, m_authenticationFailed);
        if (!m_password) {
            // The timer is not armed here and tablePosted() ignores this phase, so it takes
            // start() or settle() to go on.
            m_phase = Phase::Stopped;
            emit statusChanged();
            return;
        }
    }

    contactsync::Options options;
    options.url = account->url;
    options.user = account->user;
    options.password = m_password.value_or(std::string());
    options.timeoutMs = m_timing.timeoutMs;
    if (m_tablePasswordSource)
        options.tablePasswords = m_tablePasswordSource();
    // Takes the choices and leaves an empty map, so that later runs do not apply them again.
    options.settle = std::exchange(m_settle, {});
    // Shared by the worker, which fills it, and the finished handler, which reads it only once the
    // thread has ended; so it needs no lock.
    const auto outcome = std::make_shared<Outcome>();
    const std::filesystem::path table = m_table;
    m_worker = QThread::create([outcome, table, options] {
        // An exception leaving the thread's function would end the program, so errors become data
        // here. The handler for std::exception stands last, or it would take those derived from it
        // before their details were read.
        try {
            outcome->result = contactsync::synchronize(table, options);
        } catch (const contactsync::SyncBusy& e) {
            outcome->busy = true;
            outcome->error = QString::fromUtf8(e.what());
        } catch (const carddav::Error& e) {
            outcome->error = e.message();
            outcome->httpStatus = e.status();
        } catch (const std::exception& e) {
            outcome->error = QString::fromUtf8(e.what());
        }
    });
    // With this object as context, the handler runs on its thread, not the worker's. m_worker is
    // cleared before finished() is called, so a slot reacting to its signals can begin a new run.
    connect(m_worker, &QThread::finished, this, [this, outcome] {
        m_worker->wait();
        delete m_worker;
        m_worker = nullptr;
        finished(outcome->result, outcome->error, outcome->httpStatus, outcome->busy);
    });
    m_phaseBefore = m_phase;
    m_phase = Phase::Running;
    m_worker->start(QThread::LowPriority);
    emit statusChanged();
}

void BackgroundSync::finished(const contactsync::Result& result, const QString& error, int httpStatus, bool busy)
{
    // Looked at before the error, which a busy run carries too: it must not count as a failure or
    // lengthen the pause.
    if (busy) {
        // Someone else is synchronising the table: what it does is as good as our run, so only try again later.
        m_phase = m_phaseBefore;
        schedule(m_timing.busyRetryMs);
        emit statusChanged();
        return;
    }
    m_lastEnd = QDateTime::currentDateTime();
    if (!error.isEmpty()) {
        m_phase = Phase::Failed;
        m_error = error;
        ++m_failures;
        // HTTP 401 means the server refused the credentials. Forgetting the password makes the
        // next run ask the source again, this time telling it of the refusal.
        if (httpStatus == 401) {
            m_password.reset();
            m_authenticationFailed = true;
        }
        // With the default timing the pauses are 15, 30, 60, 120, 240 and 480 s, then 600 s, the
        // limit. The shift stops at 20 and is done in 64 bits, so the value cannot overflow before
        // it is cut to the limit and fits an int.
        const long long doubled = static_cast<long long>(m_timing.firstRetryMs) << std::min(m_failures - 1, 20);
        schedule(int(std::min<long long>(doubled, m_timing.longestRetryMs)));
        emit statusChanged();
        return;
    }

    m_phase = Phase::Succeeded;
    m_error.clear();
    m_failures = 0;
    m_authenticationFailed = false;
    // Compared before m_conflicts is replaced. Equal counts can hide different conflicts, so only
    // going from none to none counts as no change.
    const bool conflictsDiffer = result.conflicts.size() != m_conflicts.size() || !result.conflicts.empty();
    m_conflicts = result.conflicts;
    // A run was asked for while this one worked, so the next comes after the short pause instead
    // of the full period.
    if (m_again) {
        m_again = false;
        schedule(m_timing.afterPostMs);
    } else {
        schedule(m_timing.periodMs);
    }
    // The signals come last, when phase, conflicts and timer are all up to date for the slots that
    // read them.
    emit statusChanged();
    if (conflictsDiffer)
        emit conflictsChanged();
    if (result.receivedNew + result.receivedChanged + result.deletedHere > 0)
        emit tableChanged();
}

QString BackgroundSync::statusText() const
{
    QString text;
    switch (m_phase) {
    case Phase::Idle:
        return {};
    case Phase::Running:
        return tr("Sincronizzazione in corso…");
    case Phase::Stopped:
        return tr("Sincronizzazione sospesa: nessuna password");
    case Phase::Failed:
        return tr("Sincronizzazione non riuscita: %1; nuovo tentativo alle %2").arg(m_error, timeOfDay(m_nextTry));
    case Phase::Succeeded:
        text = tr("Sincronizzazione riuscita alle %1").arg(timeOfDay(m_lastEnd));
        break;
    }
    // Only the Succeeded phase gets this far; the others have returned. %L1 writes the number with
    // the locale's digit grouping.
    if (m_conflicts.size() == 1)
        text += tr("; 1 conflitto da risolvere");
    else if (m_conflicts.size() > 1)
        text += tr("; %L1 conflitti da risolvere").arg(m_conflicts.size());
    return text;
}
