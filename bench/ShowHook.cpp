// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into a Qt program by the benchmarks: reports when its first window is painted, and optionally clicks a
// button and reports when the window that opens is painted. The program itself carries no benchmark code.
//
// Environment:
//   PENNADEX_BENCH_REPORT  file that receives one line: "<shown> <clicked> <painted> <opened> <shown cpu>
//                          <clicked cpu> <painted cpu> <peak kB>": CLOCK_MONOTONIC nanoseconds (0 for a step not
//                          taken), the object name of the window the click opened ("-" when none), the process's
//                          processor time in nanoseconds at the same moments, and its peak resident size (VmHWM);
//                          the process then ends at once, with exit code 0
//   PENNADEX_BENCH_CLICK   object name of a push button to click once the first window is painted (optional)
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long long now(clockid_t clock = CLOCK_MONOTONIC)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

long long cpuNow()
{
    return now(CLOCK_PROCESS_CPUTIME_ID);
}

// The peak resident size of this program's own memory. (ru_maxrss would also count the memory of the process that
// started it when that one spawned it through a vfork, as posix_spawn does.)
long long peakKb()
{
    long long kb = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmHWM: %lld kB", &kb) == 1)
                break;
        std::fclose(status);
    }
    return kb;
}

class ShowHook : public QObject
{
public:
    ShowHook(QByteArray report, QByteArray click)
        : m_report(std::move(report))
        , m_click(std::move(click))
    { }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A QWidgetWindow paints its widget while it handles the expose event; the zero timer fires after that.
        if (event->type() != QEvent::Expose || !watched->isWindowType())
            return false;
        auto* window = static_cast<QWindow*>(watched);
        if (m_first == nullptr) {
            m_first = window;
            QTimer::singleShot(0, this, [this] { firstShown(); });
        } else if (window != m_first && m_clicked != 0 && m_painted == 0) {
            m_painted = -1;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->windowHandle() == window)
                    m_opened = widget->objectName().toUtf8();
            QTimer::singleShot(0, this, [this] {
                m_painted = now();
                m_paintedCpu = cpuNow();
                finish();
            });
        }
        return false;
    }

private:
    void firstShown()
    {
        m_shown = now();
        m_shownCpu = cpuNow();
        if (m_click.isEmpty()) {
            finish();
            return;
        }
        for (QWidget* widget : QApplication::allWidgets()) {
            if (widget->objectName().toUtf8() == m_click) {
                if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                    m_clicked = now();
                    m_clickedCpu = cpuNow();
                    button->click();
                    return;
                }
            }
        }
        std::fprintf(stderr, "bench hook: no button named %s\n", m_click.constData());
        std::_Exit(3);
    }

    void finish()
    {
        if (FILE* out = std::fopen(m_report.constData(), "w")) {
            std::fprintf(out,
                         "%lld %lld %lld %s %lld %lld %lld %lld\n",
                         m_shown,
                         m_clicked,
                         m_painted > 0 ? m_painted : 0,
                         m_opened.isEmpty() ? "-" : m_opened.constData(),
                         m_shownCpu,
                         m_clickedCpu,
                         m_paintedCpu,
                         peakKb());
            std::fclose(out);
        }
        std::fflush(nullptr);
        std::_Exit(0);
    }

    QByteArray m_report;
    QByteArray m_click;
    QWindow* m_first = nullptr;
    long long m_shown = 0;
    long long m_clicked = 0;
    long long m_painted = 0;
    QByteArray m_opened; // object name of the window the click opened
    long long m_shownCpu = 0; // processor time of the process at the same moments
    long long m_clickedCpu = 0;
    long long m_paintedCpu = 0;
};

void installShowHook()
{
    const QByteArray report = qgetenv("PENNADEX_BENCH_REPORT");
    if (report.isEmpty() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QCoreApplication::instance()->installEventFilter(new ShowHook(report, qgetenv("PENNADEX_BENCH_CLICK")));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installShowHook)
