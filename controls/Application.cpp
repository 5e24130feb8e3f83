// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: owns the forms, runs the message loop and shows the errors that leave event handlers.
#include "controls/Application.h"

#include "controls/Accessibility.h"
#include "controls/ErrorBox.h"
#include "dataset/Texts.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QTranslator>

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
    , m_title(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName())
{
    Application = this;
    // The program ends when its main form closes, whatever other windows are still open.
    setQuitOnLastWindowClosed(false);
    InstallAccessibleFactory();
    // The windows speak Italian whatever the desktop's language: Qt's own dialogs, menus and buttons, the texts of
    // the libraries below the windows, and the numbers they show. The catalogues are in the program's resources
    // (app/CMakeLists.txt); a program built without them stays in the texts' own language.
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    for (const char* catalogue : {"qtbase_it", "pennadex_it"}) {
        auto* translator = new QTranslator(this);
        if (translator->load(QStringLiteral(":/translations/%1.qm").arg(QLatin1String(catalogue))))
            installTranslator(translator);
        else
            delete translator;
    }
    // Every window carries the program's icon.
    QIcon icon;
    for (const char* size : {"48x48", "256x256"})
        icon.addFile(QStringLiteral(":/icons/%1/org.pennadex.Pennadex.png").arg(QLatin1String(size)));
    if (!icon.availableSizes().isEmpty())
        setWindowIcon(icon);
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
    ShowErrorBox(ErrorText(error));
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
