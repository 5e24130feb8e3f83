// SPDX-License-Identifier: GPL-3.0-or-later
// The accessibility factory of the program's widgets.
#include "controls/Accessibility.h"

#include "controls/DBNavigator.h"

#include <QAbstractButton>
#include <QAccessibleWidget>

namespace {

// A navigator button pressed through its action clicks once the caller has its answer: the operation may ask first
// (the delete confirmation) or fail into the error box, and a screen reader or automation tool must not wait for the
// user to answer that.
class NavigatorButton : public QAccessibleWidget
{
public:
    explicit NavigatorButton(QAbstractButton* button)
        : QAccessibleWidget(button, QAccessible::Button)
    { }

    // A disabled button offers nothing to do, as Qt's buttons.
    QStringList actionNames() const override
    {
        if (!widget()->isEnabled())
            return QAccessibleWidget::actionNames();
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& actionName) override
    {
        auto* button = static_cast<QAbstractButton*>(widget());
        if (actionName != pressAction()) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        if (button->isEnabled())
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    }
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (className == QLatin1String(TDBNavigator::staticMetaObject.className()))
        return new QAccessibleWidget(widget, QAccessible::ToolBar);
    if (auto* button = qobject_cast<QAbstractButton*>(widget);
        button && qobject_cast<TDBNavigator*>(widget->parentWidget()) && className == QLatin1String("QToolButton"))
        return new NavigatorButton(button);
    // Asked for the QWidget level, Qt describes a window as a blank pane; the forms are windows.
    if (className == QLatin1String(QWidget::staticMetaObject.className()) && widget->isWindow()
        && widget->metaObject()->superClass() == &QWidget::staticMetaObject)
        return new QAccessibleWidget(widget,
                                     widget->windowType() == Qt::Dialog ? QAccessible::Dialog : QAccessible::Window);
    return nullptr;
}

} // namespace

void InstallAccessibleFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

std::function<void(QAccessibleEvent* event)>& AccessibleEventHook()
{
    static std::function<void(QAccessibleEvent * event)> hook;
    return hook;
}

bool AccessibleReporting()
{
    return AccessibleEventHook() || QAccessible::isActive();
}

void ReportAccessibleEvent(QAccessibleEvent* event)
{
    if (AccessibleEventHook())
        AccessibleEventHook()(event);
    else
        QAccessible::updateAccessibility(event);
}
