// SPDX-License-Identifier: GPL-3.0-or-later
// A drag source for the end-to-end tests, as a file manager is one: a small window that, pressed and dragged with the
// mouse, drags the files named on its command line as file URLs (text/uri-list). It prints a line for each step the
// test waits for (drag-file.py): "pressed", "dragging" once the drag has started, "accepted" when the window under
// the pointer has said it takes the files, then the drop's outcome, "copied" or "refused". The drop's target may ask
// for the files after the drag has ended here: so this program ends once it has answered a question after the drop,
// or a minute after its start.
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

void say(const char* step)
{
    std::printf("%s\n", step);
    std::fflush(stdout);
}

// The dragged files, ending the program when they are asked for after the drop.
class Files : public QMimeData
{
public:
    bool dropped = false;

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override
    {
        if (dropped)
            QTimer::singleShot(0, qApp, &QApplication::quit);
        return QMimeData::retrieveData(format, type);
    }
};

class Source : public QLabel
{
public:
    explicit Source(QList<QUrl> urls)
        : QLabel(QStringLiteral("trascina"))
        , m_urls(std::move(urls))
    {
        setWindowTitle(QStringLiteral("drag-source %1").arg(QApplication::applicationPid()));
        setAlignment(Qt::AlignCenter);
        resize(160, 100);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        m_pressed = event->position().toPoint();
        say("pressed");
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!(event->buttons() & Qt::LeftButton)
            || (event->position().toPoint() - m_pressed).manhattanLength() < QApplication::startDragDistance())
            return;
        auto* drag = new QDrag(this);
        auto* urls = new Files;
        urls->setUrls(m_urls);
        drag->setMimeData(urls);
        QObject::connect(drag, &QDrag::actionChanged, [](Qt::DropAction action) {
            if (action == Qt::CopyAction)
                say("accepted");
        });
        say("dragging");
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        say(action == Qt::CopyAction ? "copied" : "refused");
        if (action == Qt::CopyAction)
            urls->dropped = true;
        else
            QApplication::quit();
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
    QTimer::singleShot(60000, &application, &QApplication::quit);
    return application.exec();
}
