// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: owns the forms, runs the message loop and shows the errors that leave event handlers.
#include "controls/Application.h"

#include "controls/Accessibility.h"
#include "controls/ErrorBox.h"

#include <QCloseEvent>
#include <QFileInfo>

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
    , m_title(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName())
{
    Application = this;
    // The program ends when its main form closes, whatever other windows are still open.
    setQuitOnLastWindowClosed(false);
    InstallAccessibleFactory();
}

TApplication::~TApplication()
{
    while (!m_forms.empty()) {
        delete m_forms.back().data();
        m_forms.pop_back();
    }
    if (Application == this)
        Application = nullptr;
}

QString TApplication::Title() const
{
    return m_title;
}

void TApplication::SetTitle(const QString& title)
{
    m_title = title;
}

QWidget* TApplication::MainForm() const
{
    return m_mainForm;
}

int TApplication::Run()
{
    if (m_mainForm)
        m_mainForm->show();
    else
        return 0;
    return exec();
}

bool TApplication::Guard(const std::function<void()>& action)
{
    try {
        action();
        return true;
    } catch (const std::exception& error) {
        HandleException(error);
    }
    return false;
}

void TApplication::HandleException(const std::exception& error)
{
    ShowErrorBox(QString::fromUtf8(error.what()));
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        const bool handled = QApplication::notify(receiver, event);
        // Closing the main form ends the message loop, once the form has agreed to close. The other windows get no
        // close request: they are destroyed with the application.
        if (event->type() == QEvent::Close && receiver == m_mainForm && event->isAccepted())
            exit(0);
        return handled;
    } catch (const std::exception& error) {
        HandleException(error);
    }
    return true;
}

void TApplication::adoptForm(QWidget* form)
{
    m_forms.emplace_back(form);
    if (!m_mainForm)
        m_mainForm = form;
}

void TApplication::finishCreation(QWidget* form)
{
    if (form->property(VisibleProperty).toBool())
        form->show();
}
