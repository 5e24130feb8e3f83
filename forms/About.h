// SPDX-License-Identifier: GPL-3.0-or-later
// TFormAbout: the About window, the product's name, its credit line and its version.
#ifndef PENNADEX_FORMS_ABOUT_H
#define PENNADEX_FORMS_ABOUT_H

#include "ui_About.h"

#include <QWidget>

class TFormAbout : public QWidget, public Ui::TFormAbout
{
    Q_OBJECT

public:
    explicit TFormAbout(QWidget* owner = nullptr);

protected:
    // Escape, Enter and Return close it, as they close a dialog.
    void keyPressEvent(QKeyEvent* event) override;
};

extern TFormAbout* FormAbout;

#endif
