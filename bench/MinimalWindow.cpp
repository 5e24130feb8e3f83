// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-bench-minimal: the least a Qt Widgets program can do to show the search bar's four controls, the anchor
// of the program's start-up time and memory.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window(nullptr, Qt::Tool);
    window.setWindowTitle(QStringLiteral("Pennadex"));
    window.setFixedSize(342, 42);
    auto* edit = new QLineEdit(&window);
    edit->setGeometry(8, 8, 121, 21);
    auto* search = new QPushButton(QStringLiteral("Cerca"), &window);
    search->setGeometry(144, 8, 75, 25);
    search->setDefault(true);
    auto* list = new QPushButton(QStringLiteral("Lista"), &window);
    list->setGeometry(224, 8, 75, 25);
    auto* about = new QPushButton(QStringLiteral("?"), &window);
    about->setGeometry(304, 8, 25, 25);
    window.move(129, 646);
    window.show();
    return application.exec();
}
