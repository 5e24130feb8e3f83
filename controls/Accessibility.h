// SPDX-License-Identifier: GPL-3.0-or-later
// How the program's own widgets describe themselves to screen readers and automation where Qt's defaults fall short.
#ifndef PENNADEX_CONTROLS_ACCESSIBILITY_H
#define PENNADEX_CONTROLS_ACCESSIBILITY_H

#include <functional>

class QAccessibleEvent;

// Installs the accessibility factory of the program's widgets: the navigator is a tool bar whose buttons, pressed
// through their action, click after the caller has its answer; a window whose class derives straight from QWidget
// (a form) is a window, or a dialog when its window type is Qt::Dialog, instead of a nameless pane. Installing it
// again does nothing. The application object installs it.
void InstallAccessibleFactory();

// Whether anyone listens to what the controls report beyond Qt's own reports: assistive technology, or a test's hook.
bool AccessibleReporting();
// Reports EVENT to assistive technology, or to the hook when one is set.
void ReportAccessibleEvent(QAccessibleEvent* event);
// For tests: when set, receives the controls' own reports (Qt reports only while assistive technology listens).
std::function<void(QAccessibleEvent* event)>& AccessibleEventHook();

#endif
