// SPDX-License-Identifier: GPL-3.0-or-later
// TFormAbout: the About window, the product's name, its credit line and its version.
#include "forms/About.h"

#include "forms/FormDefinition.h"

TFormAbout* FormAbout = nullptr;

TFormAbout::TFormAbout(QWidget* owner)
    : QWidget(owner)
{
    setupUi(this);
    ApplyFormDefinition(this);
}
