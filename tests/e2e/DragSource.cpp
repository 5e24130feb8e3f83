// SPDX-License-Identifier: GPL-3.0-or-later
// A drag source for the end-to-end tests, as a file manager is one: a small window that, pressed and dragged with the
// mouse, drags the files named on its command line as file URLs (text/uri-list). It prints the drop's outcome,
// "copied" or "refused", and ends a little later.
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

class Source : public QLabel
{
public:
    explicit Source(QList<QUrl> urls)
        : QLabel(QStringLiteral("trascina"))
        , m_urls(std::move(urls))
    {
        setWindowTitle(QStringLiteral("drag-source"));
        setAlignment(Qt::AlignCenter);
        resize(160, 100);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { m_pressed = event->position().toPoint(); }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!(event->buttons() & Qt::LeftButton)
            || (event->position().toPoint() - m_pressed).manhattanLength() < QApplication::startDragDistance())
            return;
        auto* drag = new QDrag(this);
        auto* urls = new QMimeData;
        urls->setUrls(m_urls);
        drag->setMimeData(urls);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("%s\n", action == Qt::CopyAction ? "copied" : "refused");
        std::fflush(stdout);
        // The target asks for the data after the drop: stay a moment to answer it.
        QTimer::singleShot(3000, qApp, &QApplication::quit);
    }

private:
    QList<QUrl> m_urls;
    QPoint m_pressed;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i)
        urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
    Source source(urls);
    source.move(900, 700);
    source.show();
    return application.exec();
}
