// SPDX-License-Identifier: GPL-3.0-or-later
// The error box and the full-stop rule of its text.
#include "controls/ErrorBox.h"

#include "controls/Application.h"

#include <QMessageBox>
#include <QPointer>
#include <QScreen>

QString ErrorBoxText(const QString& message)
{
    if (message.isEmpty())
        return message;
    // The rule compares the last character's code as one unsigned byte with the full stop's (46); a character that
    // needs more than one byte is greater in any case.
    const char16_t last = message.back().unicode();
    if (last > 46)
        return message + u'.';
    return message;
}

std::function<void(const QString& text)>& ErrorBoxHook()
{
    static std::function<void(const QString& text)> hook;
    return hook;
}

void ShowErrorBox(const QString& message)
{
    const QString text = ErrorBoxText(message);
    if (ErrorBoxHook()) {
        ErrorBoxHook()(text);
        return;
    }
    const QString caption = Application ? Application->Title() : QCoreApplication::applicationName();
    QPointer<QWidget> active = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    // Screen readers announce the box with its text.
    box.setAccessibleDescription(text);
    if (active && active->screen())
        box.setScreen(active->screen());
    box.exec();
    if (active && active->isVisible()) {
        active->activateWindow();
        active->raise();
    }
}
