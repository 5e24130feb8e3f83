// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-bench-drop-import: the import of a dropped file through the import window's own code (the window created,
// the file read and shown, "Aggiungi tutti", offscreen) against pennadex-db import of the same file, each into an
// empty contact table, alternated. Prints the time from the drop to the window's first answer (its progress or its
// choice), from "Aggiungi tutti" to its first answer, and the total, as medians; then the GUI thread's longest stall
// while six copies of the file dropped together (five duplicates of every contact) are read, shown, added all and
// the window closed.
// Usage: pennadex-bench-drop-import PENNADEX-DB [COUNT [REPS]]
#include "bench/Contacts.h"
#include "contacts/Schema.h"
#include "controls/Application.h"
#include "forms/ImportaContatti.h"
#include "paradox/Table.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

void writeCsv(const QString& path, int count)
{
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    auto cell = [&](const std::string& s, const char* after) {
        if (s.find_first_of(",\"\r\n") != std::string::npos) {
            out << '"';
            for (char c : s)
                out << (c == '"' ? "\"\"" : std::string(1, c));
            out << '"';
        } else {
            out << s;
        }
        out << after;
    };
    out << "Nome,Cognome,Telefono,TelefonoCell,e-mail,Note,TelefonoAltro\r\n";
    bench::ContactGenerator generator;
    for (int i = 0; i < count; ++i) {
        const bench::Contact c = generator.next();
        cell(c.nome, ",");
        cell(c.cognome, ",");
        cell(c.telefono, ",");
        cell(c.telefonoCell, ",");
        cell(c.email, ",");
        cell(c.note, ",");
        cell(c.telefonoAltro, "\r\n");
    }
}

void freshTable(const QString& path)
{
    QFile::remove(path);
    QFile::remove(QString(path).replace(QLatin1String(".DB"), QLatin1String(".JNL")));
    paradox::Table::create(path.toStdString(), contacts::tableSpec());
}

std::uint64_t records(const QString& path)
{
    return paradox::Table::open(path.toStdString())->recordCount();
}

// Runs the event loop until DONE is true; false after a minute. It sleeps between events, as the program's loop
// does, so that it takes no processor from the import's thread (the window's timer ticks while a step runs).
template <class Done> bool waitFor(Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool answered()
{
    return FormImporta && FormImporta->isVisible()
        && (FormImporta->StackImporta->currentWidget() == FormImporta->PageScelta
            || FormImporta->StackImporta->currentWidget() == FormImporta->PageAvanzamento);
}

struct Run
{
    double firstAnswer = 0; // drop to the window's first answer
    double addingAnswer = 0; // "Aggiungi tutti" to the window's first answer or its end
    double total = 0; // drop to the contacts added, without the user's time at the choice
};

Run windowImport(const QString& csv)
{
    Run run;
    QElapsedTimer clock;
    clock.start();
    Application->CreateForm(FormImporta);
    FormImporta->Importa({csv});
    if (!waitFor(answered))
        throw std::runtime_error("the import window did not answer");
    run.firstAnswer = clock.nsecsElapsed() / 1e9;
    if (!waitFor([] { return FormImporta->StackImporta->currentWidget() == FormImporta->PageScelta; }))
        throw std::runtime_error("the import window did not offer its choice");
    const double reading = clock.nsecsElapsed() / 1e9;
    QElapsedTimer adding;
    adding.start();
    FormImporta->ButtonAggiungiTutti->click();
    if (!waitFor([] {
            return FormImporta->StackImporta->currentWidget() == FormImporta->PageAvanzamento
                || FormImporta->StackImporta->currentWidget() == FormImporta->PageEsito;
        }))
        throw std::runtime_error("the import did not end");
    run.addingAnswer = adding.nsecsElapsed() / 1e9;
    if (!waitFor([] { return FormImporta->StackImporta->currentWidget() == FormImporta->PageEsito; }))
        throw std::runtime_error("the import did not end");
    run.total = reading + adding.nsecsElapsed() / 1e9;
    FormImporta->ButtonChiudi->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return run;
}

// The GUI thread's longest stall while it lives: a timer of the GUI thread's own, due every 2 ms, notes the longest
// gap between two of its ticks, which is how long a click or a key would have waited at worst.
class StallProbe
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, double(m_tick.nsecsElapsed()) / 1e9);
            m_tick.start();
        });
        m_tick.start();
        m_timer.start();
    }

    // The longest gap, in seconds.
    double stop()
    {
        m_timer.stop();
        return m_longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_tick;
    double m_longest = 0;
};

// The longest stall of the GUI thread from the drop of FILES to the window gone: the reading, the choice shown,
// "Aggiungi tutti", the adding, what the window says at its end and its closing, the window deleted.
double longestStall(const QStringList& files)
{
    StallProbe probe;
    Application->CreateForm(FormImporta);
    FormImporta->Importa(files);
    if (!waitFor([] { return FormImporta->StackImporta->currentWidget() == FormImporta->PageScelta; }))
        throw std::runtime_error("the import window did not offer its choice");
    FormImporta->ButtonAggiungiTutti->click();
    if (!waitFor([] { return FormImporta->StackImporta->currentWidget() == FormImporta->PageEsito; }))
        throw std::runtime_error("the import did not end");
    FormImporta->ButtonChiudi->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return probe.stop();
}

// Processor time, user and system, of this process (every thread) or of its children that have ended.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("Pennadex"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: pennadex-bench-drop-import PENNADEX-DB [COUNT [REPS]]\n");
        return 2;
    }
    const QString tool = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int reps = argc > 3 ? std::atoi(argv[3]) : 5;

    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("work"));
    QDir(root.path()).mkpath(QStringLiteral("Pennadex"));
    QDir::setCurrent(root.filePath(QStringLiteral("work")));
    const QString table = root.filePath(QStringLiteral("Pennadex/PennadexParadox.DB"));
    const QString csv = root.filePath(QStringLiteral("contatti.csv"));
    writeCsv(csv, count);

    std::vector<double> firstAnswers, addingAnswers, totals, tools, totalsCpu, toolsCpu, stalls;
    QStringList copies;
    for (int copy = 1; copy <= 6; ++copy) {
        copies << root.filePath(QStringLiteral("copia-%1.csv").arg(copy));
        QFile::copy(csv, copies.back());
    }
    try {
        // One warm-up of each, then REPS rounds, the order swapped every round.
        for (int round = -1; round < reps; ++round) {
            for (int which = 0; which < 2; ++which) {
                const bool window = (which == 0) == (round % 2 == 0);
                freshTable(table);
                if (window) {
                    const double cpu = cpuSeconds(RUSAGE_SELF);
                    const Run run = windowImport(csv);
                    if (round >= 0)
                        totalsCpu.push_back(cpuSeconds(RUSAGE_SELF) - cpu);
                    if (round >= 0) {
                        firstAnswers.push_back(run.firstAnswer);
                        addingAnswers.push_back(run.addingAnswer);
                        totals.push_back(run.total);
                    }
                } else {
                    QElapsedTimer clock;
                    clock.start();
                    const double cpu = cpuSeconds(RUSAGE_CHILDREN);
                    QProcess process;
                    process.setStandardOutputFile(QProcess::nullDevice());
                    process.setStandardErrorFile(QProcess::nullDevice());
                    process.start(tool, {QStringLiteral("import"), table, csv});
                    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
                        || process.exitCode() != 0)
                        throw std::runtime_error("pennadex-db import failed");
                    if (round >= 0) {
                        tools.push_back(clock.nsecsElapsed() / 1e9);
                        toolsCpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - cpu);
                    }
                }
                if (records(table) != std::uint64_t(count))
                    throw std::runtime_error("the table holds " + std::to_string(records(table)) + " records, not "
                                             + std::to_string(count));
            }
        }
        // The six copies: one warm-up, then REPS runs.
        for (int round = -1; round < reps; ++round) {
            freshTable(table);
            const double stall = longestStall(copies);
            if (round >= 0)
                stalls.push_back(stall);
            if (records(table) != std::uint64_t(6 * count))
                throw std::runtime_error("the table holds " + std::to_string(records(table)) + " records, not "
                                         + std::to_string(6 * count));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pennadex-bench-drop-import: %s\n", e.what());
        return 1;
    }
    QDir::setCurrent(QDir::tempPath());
    const double total = median(totals);
    const double anchor = median(tools);
    std::printf("| operation | contacts | median | CPU | anchor | anchor CPU | ratio (CPU) | ratio (wall) |\n"
                "|---|---|---|---|---|---|---|---|\n");
    std::printf(
        "| drop to the window's first answer | %d | %.3f s | | 0.5 s (goal) | | | |\n", count, median(firstAnswers));
    std::printf(
        "| Aggiungi tutti to its first answer | %d | %.3f s | | 0.5 s (goal) | | | |\n", count, median(addingAnswers));
    std::printf(
        "| drop import, reading and adding | %d | %.3f s | %.3f s | pennadex-db import %.3f s | %.3f s | %.2f | "
        "%.2f |\n",
        count,
        total,
        median(totalsCpu),
        anchor,
        median(toolsCpu),
        median(totalsCpu) / median(toolsCpu),
        total / anchor);
    std::printf("| longest GUI-thread stall, six copies dropped together, drop to window closed (worst of %d: %.0f ms) "
                "| 6 × %d | %.0f ms | | 100 ms (goal) | | | |\n",
                reps,
                *std::max_element(stalls.begin(), stalls.end()) * 1e3,
                count,
                median(stalls) * 1e3);
    return 0;
}
