// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-launcher [TABLE]: what the desktop menu (the Start menu on Windows) starts. It gives the address book a home
// under the user's data directory, creates an empty contact table there on the first start, and starts pennadex in
// that home's work folder; given an existing contact table (or its folder "Pennadex"), it starts pennadex on it. A
// contact table that cannot be read because it is damaged is offered for repair first. When the launcher cannot go on,
// it says why in the program's error box (and on its error output).
#include "app/launcher/Home.h"

#include "contacts/Schema.h"
#include "controls/Application.h"
#include "controls/Dialogs.h"
#include "controls/ErrorBox.h"
#include "dataset/Texts.h"

#include "app/Version.h"

#include <QMessageBox>
#include <QPushButton>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace {

std::unique_ptr<TApplication> startApplication(int& argc, char** argv)
{
    auto application = std::make_unique<TApplication>(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral(PENNADEX_APP_ID));
    Application->SetTitle(QStringLiteral("Pennadex"));
    return application;
}

// Asks whether to repair the damaged table. True when the user agrees.
bool offerRepair(const launcher::Damage& damage)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Pennadex"), QString::fromStdString(damage.offer()));
    box.setInformativeText(
        QStringLiteral("Pennadex può ripararla, recuperando tutti i contatti ancora leggibili. Prima di cambiare "
                       "qualcosa salva una copia della tabella com'è, accanto ad essa."));
    box.setAccessibleName(QStringLiteral("Riparare la tabella dei contatti?"));
    QPushButton* repair = box.addButton(QStringLiteral("&Ripara"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("&Esci"), QMessageBox::RejectRole);
    box.setDefaultButton(repair);
    box.exec();
    return box.clickedButton() == repair;
}

void tell(const launcher::RepairResult& result)
{
    const QMessageBox::Icon icon = !result.opens ? QMessageBox::Critical
        : result.droppedSomething                ? QMessageBox::Warning
                                                 : QMessageBox::Information;
    QMessageBox box(icon, QStringLiteral("Pennadex"), QString::fromStdString(result.message));
    box.setAccessibleName(result.opens ? QStringLiteral("Tabella dei contatti riparata")
                                       : QStringLiteral("Tabella dei contatti non riparata"));
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

} // namespace

int main(int argc, char** argv)
{
    std::unique_ptr<TApplication> application;
    try {
        const std::filesystem::path folder = launcher::ownFolder();
        // A table given on the command line (opened with the launcher, or dropped on its shortcut) is used where it
        // is; otherwise the user's own home.
        const launcher::Home home
            = argc > 1 ? launcher::homeOfTable(launcher::argumentPath(argv, 1)) : launcher::userHome();
        launcher::prepare(home);
        if (const std::optional<launcher::Damage> damage = launcher::damage(home.table())) {
            std::cerr << "pennadex-launcher: " << damage->engineMessage << '\n';
            application = startApplication(argc, argv);
            if (!offerRepair(*damage))
                return EXIT_FAILURE;
            // A protected table whose header is damaged needs its password to be repaired; a plain one is never
            // asked for one.
            const launcher::RepairResult result = launcher::repairTable(home.table(), [] {
                std::optional<QString> password = AskPassword(QString::fromStdString(contacts::tableFileName));
                return password ? std::optional<std::string>(password->toStdString()) : std::nullopt;
            });
            std::cerr << "pennadex-launcher: " << result.message << '\n';
            tell(result);
            if (!result.opens)
                return EXIT_FAILURE;
        }
        launcher::startProgram(home, launcher::programIn(folder, "pennadex"));
    } catch (const std::exception& error) {
        std::cerr << "pennadex-launcher: " << error.what() << '\n';
        if (!application)
            application = startApplication(argc, argv);
        const auto* launch = dynamic_cast<const launcher::LaunchError*>(&error);
        if (launch && launch->systemError())
            ShowErrorBox(QString::fromStdString(launch->head()) + SystemErrorText(launch->systemError()));
        else
            TApplication::HandleException(error);
        return EXIT_FAILURE;
    }
}
