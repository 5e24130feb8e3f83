// SPDX-License-Identifier: GPL-3.0-or-later
// The accessibility factory of the program's widgets.
#include "controls/Accessibility.h"

#include "controls/DBNavigator.h"

#include <QAccessibleWidget>

namespace {

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (className == QLatin1String(TDBNavigator::staticMetaObject.className()))
        return new QAccessibleWidget(widget, QAccessible::ToolBar);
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
