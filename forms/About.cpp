// SPDX-License-Identifier: GPL-3.0-or-later
// TFormAbout: the About window, the product's name, its credit line and its version.
#include "forms/About.h"

#include "forms/FormDefinition.h"

#include <QKeyEvent>

TFormAbout* FormAbout = nullptr;

TFormAbout::TFormAbout(QWidget* owner)
    : QWidget(owner)
{
    setupUi(this);
    ApplyFormDefinition(this);
}

void TFormAbout::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if ((key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
