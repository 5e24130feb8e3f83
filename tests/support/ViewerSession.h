// SPDX-License-Identifier: GPL-3.0-or-later
// The setting of tests that drive the program's viewers: a folder ROOT/work to start from, beside ROOT/Pennadex where
// the contact table lives, and the windows closed again afterwards.
#ifndef PENNADEX_TESTS_SUPPORT_VIEWERSESSION_H
#define PENNADEX_TESTS_SUPPORT_VIEWERSESSION_H

#include "forms/Pennadex.h"
#include "forms/PennadexPrincipale.h"
#include "paradox/Table.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

// Makes ROOT/work and ROOT/Pennadex and works in ROOT/work, so that "..\Pennadex" is ROOT/Pennadex; false on failure.
inline bool enterViewerFolder(const QTemporaryDir& root)
{
    return root.isValid() && QDir(root.path()).mkpath(QStringLiteral("work"))
        && QDir(root.path()).mkpath(QStringLiteral("Pennadex"))
        && QDir::setCurrent(root.filePath(QStringLiteral("work")));
}

// Closes the search bar and every viewer, a pending change cancelled, and leaves the folder.
inline void closeViewerWindows()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* viewer = qobject_cast<TFormLista*>(window)) {
            if (viewer->TableLista->Active())
                viewer->TableLista->Cancel();
            delete viewer;
        } else if (qobject_cast<TFormPennadex*>(window)) {
            delete window;
        }
    }
    FormPennadex = nullptr;
    FormLista = nullptr;
    QDir::setCurrent(QDir::tempPath());
}

// The contact table's seven Alpha fields, unkeyed.
inline paradox::TableSpec contactTableDesign()
{
    paradox::TableSpec design;
    design.fields = {
        {"Nome", paradox::FieldType::Alpha, 20, false},
        {"Cognome", paradox::FieldType::Alpha, 30, false},
        {"Telefono", paradox::FieldType::Alpha, 20, false},
        {"TelefonoCell", paradox::FieldType::Alpha, 20, false},
        {"e-mail", paradox::FieldType::Alpha, 40, false},
        {"Note", paradox::FieldType::Alpha, 60, false},
        {"TelefonoAltro", paradox::FieldType::Alpha, 20, false},
    };
    return design;
}

#endif
