// SPDX-License-Identifier: GPL-3.0-or-later
// The delete confirmation, the table password dialog and the notice of a table another program holds.
#include "controls/Dialogs.h"

#include "dataset/Table.h"
#include "paradox/Error.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Puts a dialog in the middle of the screen of the active window (the primary screen when there is none).
void centreOnScreen(QWidget* dialog)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (QWidget* active = QApplication::activeWindow(); active && active->screen())
        screen = active->screen();
    if (!screen)
        return;
    // The screen is set before adjustSize() so that the size is worked out for the screen the
    // dialog will open on.
    dialog->setScreen(screen);
    dialog->adjustSize();
    QRect frame = dialog->frameGeometry();
    // The available area leaves out task bars and docks. With 1920 x 1040 available from (0, 0)
    // and a 400 x 200 dialog, the centre is (959, 519) and the top left corner comes to (760,
    // 420).
    frame.moveCenter(screen->availableGeometry().center());
    dialog->move(frame.topLeft());
}

} // namespace

std::function<bool()>& ConfirmDeleteHook()
{
    // Made on the first call and handed out by reference, so assigning to the result installs a
    // hook, and assigning an empty function brings the dialog back. The other hooks below work the
    // same way.
    static std::function<bool()> hook;
    return hook;
}

bool ConfirmDelete()
{
    if (ConfirmDeleteHook())
        return ConfirmDeleteHook()();
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("Delete record?"));
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    // Esc and the window's close button count as a click on Cancel, so clickedButton() below is
    // then not OK.
    box.setEscapeButton(cancel);
    // Screen readers announce the box with its question.
    box.setAccessibleDescription(box.text());
    box.setWindowModality(Qt::ApplicationModal);
    centreOnScreen(&box);
    box.exec();
    // The clicked button is compared because exec() gives no standard button code for buttons
    // added with their own text.
    return box.clickedButton() == ok;
}

std::function<std::optional<QString>(const QString& tableName)>& AskPasswordHook()
{
    static std::function<std::optional<QString>(const QString& tableName)> hook;
    return hook;
}

std::optional<QString> AskPassword(const QString& tableName)
{
    if (AskPasswordHook())
        return AskPasswordHook()(tableName);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Enter password"));
    dialog.setWindowModality(Qt::ApplicationModal);
    // The dialog lives on the stack and is the parent of its layout and widgets, which go with it
    // when the function returns.
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(QStringLiteral("Password della tabella %1:").arg(tableName), &dialog);
    auto* edit = new QLineEdit(&dialog);
    edit->setEchoMode(QLineEdit::Password);
    edit->setAccessibleName(QStringLiteral("Password"));
    label->setBuddy(edit);
    dialog.setAccessibleDescription(label->text());
    auto* buttons = new QDialogButtonBox(&dialog);
    // As the default button, OK is also pressed by Enter in the password field.
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Annulla"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    centreOnScreen(&dialog);
    // Annulla, Esc and closing the window all end here. OK on an empty field returns an empty
    // string instead, which the caller must tell apart from nullopt.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return edit->text();
}

std::function<QString(const QString& caption, const QString& suggested, const QString& filter)>& AskSaveFileNameHook()
{
    static std::function<QString(const QString& caption, const QString& suggested, const QString& filter)> hook;
    return hook;
}

QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& suggested, const QString& filter)
{
    if (AskSaveFileNameHook())
        return AskSaveFileNameHook()(caption, suggested, filter);
    return QFileDialog::getSaveFileName(parent, caption, suggested, filter);
}

std::function<void(const QString& text)>& HeldByOtherProgramHook()
{
    static std::function<void(const QString& text)> hook;
    return hook;
}

void TellHeldByOtherProgram(const TTable& table)
{
    if (table.OtherProgramLock().isEmpty())
        return;
    // Made absolute so that the key below and the path shown to the user do not depend on the
    // current directory.
    const QString lock = QFileInfo(table.OtherProgramLock()).absoluteFilePath();
    static QStringList told;
    // The key joins the lock file's directory and the table's name: a lock file in /data/a and a
    // table T give "/data/a/T". Tables of the same name in different directories are therefore
    // told separately.
    const QString key = QFileInfo(lock).absolutePath() + u'/' + table.TableName();
    if (told.contains(key))
        return;
    // Noted before the box is shown, because exec() runs an event loop: a second call for this
    // table from inside it returns above instead of opening another box.
    told.append(key);
    const QString text = QStringLiteral("Un altro programma Paradox sta usando la tabella dei contatti, che Pennadex "
                                        "apre quindi in sola lettura.");
    const QString details
        = QStringLiteral("Il programma tiene aperto il file di blocco %1.\n\nSi possono cercare, vedere ed esportare i "
                         "contatti, ma non cambiarli. Per modificarli chiudi l'altro programma, poi chiudi e riapri "
                         "Pennadex.")
              .arg(QDir::toNativeSeparators(lock));
    // The hook stands after the once-only check, so it too gets one notice for each table.
    if (HeldByOtherProgramHook()) {
        HeldByOtherProgramHook()(text + u'\n' + details);
        return;
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("Pennadex"), text);
    box.setInformativeText(details);
    box.setAccessibleName(QStringLiteral("Tabella in sola lettura"));
    box.setAccessibleDescription(text + u' ' + details);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setWindowModality(Qt::ApplicationModal);
    centreOnScreen(&box);
    box.exec();
}

void OpenWithPassword(TTable& table)
{
    // The loop has three ways out: the table opens, an error other than a missing password is
    // thrown, or the user declines to give one. Each password given leads to one more attempt,
    // with no limit on their number.
    for (;;) {
        try {
            table.Open();
            return;
        } catch (const paradox::Error& error) {
            if (error.code() != paradox::ErrorCode::PasswordRequired)
                throw;
            const std::optional<QString> password = AskPassword(table.TableName());
            // A bare throw passes on the very refusal caught above, so the caller sees the
            // engine's own error and code.
            if (!password)
                throw;
            // A static call: the password joins a list that belongs to no single table, and the
            // next turn's Open() tries again with it.
            TTable::AddPassword(*password);
        }
    }
}
