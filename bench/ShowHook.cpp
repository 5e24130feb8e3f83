// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into a Qt program by the benchmarks: reports when its first window is painted, and optionally clicks a
// button and reports when the window that opens is painted. The program itself carries no benchmark code.
//
// Environment:
//   PENNADEX_BENCH_REPORT  file that receives one line: "<shown> <clicked> <painted> <opened>", times in
//                          CLOCK_MONOTONIC nanoseconds (0 for a step not taken), then the object name of the window
//                          the click opened ("-" when none); the process then ends at once, with exit code 0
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

long long now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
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
                finish();
            });
        }
        return false;
    }

private:
    void firstShown()
    {
        m_shown = now();
        if (m_click.isEmpty()) {
            finish();
            return;
        }
        for (QWidget* widget : QApplication::allWidgets()) {
            if (widget->objectName().toUtf8() == m_click) {
                if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                    m_clicked = now();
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
                         "%lld %lld %lld %s\n",
                         m_shown,
                         m_clicked,
                         m_painted > 0 ? m_painted : 0,
                         m_opened.isEmpty() ? "-" : m_opened.constData());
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
