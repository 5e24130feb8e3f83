// SPDX-License-Identifier: GPL-3.0-or-later
// The setting of tests that drive the program's viewers: a folder ROOT/work to start from, beside ROOT/Pennadex where
// the contact table lives, and the windows closed again afterwards.
#ifndef PENNADEX_TESTS_SUPPORT_VIEWERSESSION_H
#define PENNADEX_TESTS_SUPPORT_VIEWERSESSION_H

#include "forms/Pennadex.h"
#include "forms/PennadexPrincipale.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>

// Makes ROOT/work and ROOT/Pennadex and works in ROOT/work, so that "..\Pennadex" is ROOT/Pennadex; false on failure.
inline bool enterViewerFolder(const QTemporaryDir& root)
{
    return root.isValid() && QDir(root.path()).mkpath(QStringLiteral("work"))
        && QDir(root.path()).mkpath(QStringLiteral("Pennadex"))
        && QDir::setCurrent(root.filePath(QStringLiteral("work")));
}

// Closes the search bar and every viewer, a pending change cancelled, and leaves the folder. A window the viewers
// own (an import window still open) goes with them.
inline void closeViewerWindows()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        windows << window;
    for (QWidget* window : windows) {
        if (!window)
            continue;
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

#endif
