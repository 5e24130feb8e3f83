// SPDX-License-Identifier: GPL-3.0-or-later
// Pennadex: start-up, the search bar as main window, and the message loop.
#include "controls/Application.h"
#include "forms/PennadexPrincipale.h"

#include "app/Version.h"

// The version record, readable in the binary (`strings pennadex | grep FileVersion`) as on other platforms in the
// executable's version resource.
[[gnu::used]] static const char versionRecord[] = PENNADEX_VERSION_RECORD;

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral(PENNADEX_APP_ID));
    QCoreApplication::setApplicationVersion(QStringLiteral(PENNADEX_FILE_VERSION));
    Application->SetTitle(QStringLiteral("Pennadex"));
    Application->CreateForm(FormPennadex);
    return Application->Run();
}
