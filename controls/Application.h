// SPDX-License-Identifier: GPL-3.0-or-later
// TApplication: the application object with its title, main window, message loop and the one catch of errors.
#ifndef PENNADEX_CONTROLS_APPLICATION_H
#define PENNADEX_CONTROLS_APPLICATION_H

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class TApplication : public QApplication
{
    Q_OBJECT

public:
    // The dynamic property of a form (set in its .ui) saying that the form shows itself at the end of its creation.
    static constexpr const char* VisibleProperty = "Visible";

    TApplication(int& argc, char** argv);
    // Destroys every form created through CreateForm, the last created first.
    ~TApplication() override;

    // Shown as the caption of every error box.
    QString Title() const;
    void SetTitle(const QString& title);

    // The first form created through CreateForm; nullptr before.
    QWidget* MainForm() const;

    // Creates a form the classic way: constructs T (no Qt parent: the application owns it and destroys it when the
    // application is destroyed), stores it in REFERENCE, runs its creation handler FormCreate (when T has one)
    // catching any error into the error box, then shows the form when its "Visible" property is true. The first
    // form created becomes the main form.
    template <class T> void CreateForm(T*& reference);

    // Shows the main form, runs the message loop until it ends and returns the exit code.
    int Run();

    // Connects SIGNAL of SENDER to HANDLER (a member function of RECEIVER or any callable) so that an exception
    // leaving the handler ends it and shows in the error box, and the message loop goes on. Every event handler of
    // the program is connected through this. A handler may take the signal's arguments or none.
    template <class Sender, class Signal, class Receiver, class Handler>
    static QMetaObject::Connection Connect(Sender* sender, Signal signal, Receiver* receiver, Handler handler);

    // Runs ACTION, showing an exception that leaves it in the error box. True when it finished without one.
    static bool Guard(const std::function<void()>& action);

    // Shows the error in the error box, in the windows' language (ErrorText: the engine's message as it stands, with
    // its operating-system error translated; a contacts library's failure translated).
    static void HandleException(const std::exception& error);

    // Backstop: an exception that escapes an event handler is shown in the error box and the event counts as handled.
    bool notify(QObject* receiver, QEvent* event) override;

private:
    void adoptForm(QWidget* form);
    void finishCreation(QWidget* form);

    QString m_title;
    QPointer<QWidget> m_mainForm;
    std::vector<QPointer<QWidget>> m_forms;
};

// The one application object; nullptr before it is constructed and after it is destroyed.
extern TApplication* Application;

template <class T> void TApplication::CreateForm(T*& reference)
{
    T* form = nullptr;
    if (!Guard([&form] { form = new T(nullptr); }))
        return;
    adoptForm(form);
    reference = form;
    if constexpr (requires(T & t) { t.FormCreate(); })
        Guard([form] { form->FormCreate(); });
    finishCreation(form);
}

template <class Sender, class Signal, class Receiver, class Handler>
QMetaObject::Connection TApplication::Connect(Sender* sender, Signal signal, Receiver* receiver, Handler handler)
{
    return QObject::connect(sender, signal, receiver, [receiver, handler](auto&&... args) {
        try {
            if constexpr (std::is_member_function_pointer_v<Handler>) {
                if constexpr (std::is_invocable_v<Handler, Receiver*, decltype(args)...>)
                    (receiver->*handler)(std::forward<decltype(args)>(args)...);
                else
                    (receiver->*handler)();
            } else {
                (void)receiver; // only the context of the connection
                if constexpr (std::is_invocable_v<Handler, decltype(args)...>)
                    handler(std::forward<decltype(args)>(args)...);
                else
                    handler();
            }
        } catch (const std::exception& error) {
            HandleException(error);
        }
    });
}

#endif
