// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-launcher: what the desktop menu starts. It gives the address book a home under the user's data directory,
// creates an empty contact table there on the first start, and starts pennadex in that home's work folder. When it
// cannot, it says why in the program's error box (and on its error output).
#include "app/launcher/Home.h"

#include "controls/Application.h"

#include "app/Version.h"

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv)
{
    try {
        const std::filesystem::path folder = launcher::ownFolder();
        const launcher::Home home = launcher::homeFor(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
        launcher::prepare(home);
        launcher::startProgram(home, folder / "pennadex");
    } catch (const std::exception& error) {
        std::cerr << "pennadex-launcher: " << error.what() << '\n';
        TApplication application(argc, argv);
        QGuiApplication::setDesktopFileName(QStringLiteral(PENNADEX_APP_ID));
        Application->SetTitle(QStringLiteral("Pennadex"));
        TApplication::HandleException(error);
        return EXIT_FAILURE;
    }
}
