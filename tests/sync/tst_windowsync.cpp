// SPDX-License-Identifier: GPL-3.0-or-later
// The windows with the background synchronisation, against a Radicale the test starts and the CardDAV client as the
// server's other user: the synchronisation at start brings the server's changes into an open viewer, a change being
// typed survives one and reaches the server once posted, a server that went away shows in the status line (no box)
// and is tried again, the password is asked once and found in a real keyring next time when the user agreed, and the
// conflicts' dialog shows both versions and each choice ends on both sides.
//
// The keyring is a gnome-keyring-daemon on a private session bus the test starts (main below), with a keyring of its
// own in a temporary home.
#include "dataset/Table.h"
#include "tests/carddav/DavServer.h"
#include "tests/support/ViewerSession.h"

#include "contacts/Schema.h"
#include "contacts/VCard.h"
#include "contacts/carddav/Client.h"
#include "contacts/sync/State.h"
#include "contacts/sync/Sync.h"
#include "controls/Application.h"
#include "controls/DBGrid.h"
#include "controls/Dialogs.h"
#include "controls/ErrorBox.h"
#include "data/BackgroundSync.h"
#include "data/Keyring.h"
#include "dataset/Field.h"
#include "dataset/Table.h"
#include "forms/ConflittiSincronizzazione.h"
#include "forms/FormDefinition.h"
#include "forms/ImportaContatti.h"
#include "forms/PasswordSincronizzazione.h"
#include "forms/WindowSync.h"
#include "paradox/Table.h"
#include "tests/support/ContactTables.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QPointer>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

#include <csignal>

#include <sys/prctl.h>

using contacts::ContactFields;

namespace {

ContactFields contact(const std::string& nome,
                      const std::string& cognome,
                      const std::string& telefono,
                      const std::string& cell = {},
                      const std::string& note = {})
{
    ContactFields fields;
    fields[contacts::Nome] = nome;
    fields[contacts::Cognome] = cognome;
    fields[contacts::Telefono] = telefono;
    fields[contacts::TelefonoCell] = cell;
    fields[contacts::Note] = note;
    return fields;
}

const ContactFields mario = contact("Mario", "Rossi", "06 1234567", "333 1111111");
const ContactFields marioHere = contact("Mario", "Rossi", "06 7654321", "333 1111111");
const ContactFields marioThere = contact("Mario", "Rossi", "06 1234567", "333 2222222");
const ContactFields luca = contact("Luca", "Verdi", "02 999888");
const ContactFields lucaHere = contact("Luca", "Verdi", "02 111222");
const ContactFields lucaThere = contact("Luca", "Verdi", "02 999888", "", "collega");
const ContactFields anna = contact("Anna", "Bianchi", "", "347 5555555");
const ContactFields annaHere = contact("Anna", "Bianchi", "", "347 5555555", "vicina di casa");
const ContactFields annaThere = contact("Anna", "Bianchi", "", "347 6666666");

using Contacts = std::vector<ContactFields>;

QString show(Contacts list)
{
    std::sort(list.begin(), list.end());
    QStringList lines;
    for (const ContactFields& fields : list) {
        QStringList values;
        for (const std::string& value : fields)
            values << QString::fromStdString(value);
        lines << values.join(u'|');
    }
    return lines.join(u'\n');
}

QByteArray cardOf(const QString& uid, const ContactFields& f)
{
    QByteArray text = "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Other//EN\r\nUID:" + uid.toUtf8() + "\r\n";
    text += "FN:" + QByteArray::fromStdString(f[contacts::Nome] + " " + f[contacts::Cognome]) + "\r\n";
    text += "N:" + QByteArray::fromStdString(f[contacts::Cognome] + ";" + f[contacts::Nome]) + ";;;\r\n";
    if (!f[contacts::TelefonoCell].empty())
        text += "TEL;TYPE=CELL:" + QByteArray::fromStdString(f[contacts::TelefonoCell]) + "\r\n";
    if (!f[contacts::Telefono].empty())
        text += "TEL;TYPE=HOME:" + QByteArray::fromStdString(f[contacts::Telefono]) + "\r\n";
    if (!f[contacts::Note].empty())
        text += "NOTE:" + QByteArray::fromStdString(f[contacts::Note]) + "\r\n";
    return text + "END:VCARD\r\n";
}

ContactFields fieldsOfCard(const QByteArray& card)
{
    const auto cards = contacts::readVCards(std::string_view(card.constData(), std::size_t(card.size())));
    return cards.size() == 1 ? cards.front().fields : ContactFields{};
}

QString uidOf(const QByteArray& card)
{
    for (QByteArray line : card.split('\n')) {
        line = line.trimmed();
        if (line.startsWith("UID:"))
            return QString::fromUtf8(line.mid(4));
    }
    return {};
}

// The private session bus and the keyring on it; error() says why there is none.
class PrivateKeyring
{
public:
    static PrivateKeyring& instance()
    {
        static PrivateKeyring keyring;
        return keyring;
    }

    // Before the application object: the bus's address, so that nothing reaches the user's own bus.
    void prepare()
    {
        m_address = QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("bus"));
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    }

    // Starts the bus and the keyring daemon, its login keyring unlocked with a password of the test's.
    void start()
    {
        for (const char* program : {"dbus-daemon", "gnome-keyring-daemon"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
                m_error = QStringLiteral("%1 is not installed (Debian packages dbus-daemon, gnome-keyring)")
                              .arg(QString::fromLatin1(program));
                return;
            }
        }
        for (const char* folder : {"home", "data", "config", "run"})
            QDir(m_dir.path()).mkpath(QString::fromLatin1(folder));
        QFile::setPermissions(m_dir.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        for (QProcess* process : {&m_bus, &m_keyring}) {
            process->setProcessEnvironment(env);
            process->setProcessChannelMode(QProcess::MergedChannels);
            process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        }
        m_bus.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--address=") + m_address});
        QDeadlineTimer deadline(60'000);
        while (!QFileInfo::exists(m_dir.filePath(QStringLiteral("bus"))) && !deadline.hasExpired())
            QTest::qWait(20);
        if (!QFileInfo::exists(m_dir.filePath(QStringLiteral("bus")))) {
            m_error = QStringLiteral("dbus-daemon did not start: ") + QString::fromLocal8Bit(m_bus.readAll());
            return;
        }
        m_keyring.start(
            QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        m_keyring.write("keyring password of the test");
        m_keyring.closeWriteChannel();
        deadline = QDeadlineTimer(60'000);
        while (!deadline.hasExpired()) {
            const QDBusReply<bool> registered = QDBusConnection::sessionBus().interface()->isServiceRegistered(
                QStringLiteral("org.freedesktop.secrets"));
            if (registered.isValid() && registered.value())
                return;
            QTest::qWait(50);
        }
        m_error = QStringLiteral("gnome-keyring-daemon did not register on the bus: ")
            + QString::fromLocal8Bit(m_keyring.readAll());
    }

    QString error() const { return m_error; }

    ~PrivateKeyring()
    {
        for (QProcess* process : {&m_keyring, &m_bus}) {
            process->terminate();
            process->waitForFinished(5000);
        }
    }

private:
    QTemporaryDir m_dir;
    QString m_address;
    QProcess m_bus;
    QProcess m_keyring;
    QString m_error;
};

// A contact table in ROOT/Pennadex, ROOT/work the current folder, and an address book of its own on the server,
// synchronised once with CONTACTS so that the table has its account.
class Setting
{
public:
    Setting(DavServer& server, const QTemporaryDir& root, const QString& bookName)
        : m_server(server)
        , m_table(root.filePath(QStringLiteral("Pennadex/")).toStdString() + contacts::tableFileName)
    {
        paradox::Table::create(m_table, contacts::tableSpec());
        carddav::Account account;
        account.url = server.root();
        account.user = server.user();
        account.password = server.password();
        account.timeoutMs = 30'000;
        m_client = std::make_unique<carddav::Client>(account);
        m_book = m_client->createAddressBook(m_client->discover().home, bookName, bookName).url;
    }

    const std::filesystem::path& table() const { return m_table; }
    std::string url() const { return m_book.toString().toStdString(); }
    std::string user() const { return m_server.user().toStdString(); }

    void synchronise()
    {
        contactsync::Options options;
        options.url = url();
        options.user = user();
        options.password = m_server.password().toStdString();
        contactsync::synchronize(m_table, options);
    }

    void add(const ContactFields& fields)
    {
        const auto t = paradox::Table::open(m_table);
        t->insert(values(*t, fields));
    }
    void edit(const ContactFields& from, const ContactFields& to)
    {
        const auto t = paradox::Table::open(m_table);
        for (auto row = t->first(); row; row = t->next(*row)) {
            if (fieldsOf(*t, *row) == from) {
                const auto bytes = t->record(*row);
                t->update(*row, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), values(*t, to));
                return;
            }
        }
        QFAIL("no such contact in the table");
    }
    Contacts local()
    {
        const auto t = paradox::Table::open(m_table);
        Contacts list;
        for (auto row = t->first(); row; row = t->next(*row))
            list.push_back(fieldsOf(*t, *row));
        return list;
    }

    QList<carddav::Card> cards()
    {
        QList<QUrl> urls;
        for (const carddav::Resource& resource : m_client->listResources(m_book))
            urls << resource.url;
        return m_client->multiget(m_book, urls).cards;
    }
    Contacts remote()
    {
        Contacts list;
        for (const carddav::Card& card : cards())
            list.push_back(fieldsOfCard(card.data));
        return list;
    }
    void editThere(const ContactFields& from, const ContactFields& to)
    {
        for (const carddav::Card& card : cards()) {
            if (fieldsOfCard(card.data) == from) {
                QCOMPARE(m_client->update(card.url, card.etag, cardOf(uidOf(card.data), to)).status,
                         carddav::WriteResult::Status::Done);
                return;
            }
        }
        QFAIL("no such card on the server");
    }

private:
    static std::vector<paradox::Value> values(const paradox::Table& t, const ContactFields& fields)
    {
        std::vector<paradox::Value> out(t.fields().size());
        for (int part = 0; part < contacts::ContactFieldCount; ++part) {
            const int field = t.findField(contacts::contactFieldName(part));
            out[std::size_t(field)] = paradox::parseValue(fields[std::size_t(part)], t.fields()[std::size_t(field)]);
        }
        return out;
    }
    static ContactFields fieldsOf(paradox::Table& t, paradox::RowId row)
    {
        const auto values = t.values(t.record(row));
        ContactFields fields;
        for (int part = 0; part < contacts::ContactFieldCount; ++part) {
            const int field = t.findField(contacts::contactFieldName(part));
            fields[std::size_t(part)]
                = paradox::formatValue(values[std::size_t(field)], t.fields()[std::size_t(field)]);
        }
        return fields;
    }

    DavServer& m_server;
    std::filesystem::path m_table;
    std::unique_ptr<carddav::Client> m_client;
    QUrl m_book;
};

// Answers the modal dialog of type DIALOG each time one comes up, from the event loop its exec() runs.
template <class Dialog> class Answer
{
public:
    explicit Answer(std::function<void(Dialog*)> answer)
        : m_answer(std::move(answer))
    {
        m_timer.setInterval(30);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog == m_last)
                return;
            m_last = dialog;
            ++m_count;
            m_answer(dialog);
            // A check that failed left the dialog open: close it, so that the test goes on to report it.
            if (QTest::currentTestFailed() && dialog->isVisible())
                dialog->reject();
        });
        m_timer.start();
    }
    int count() const { return m_count; }

private:
    std::function<void(Dialog*)> m_answer;
    QTimer m_timer;
    QPointer<Dialog> m_last;
    int m_count = 0;
};

// The widgets of WINDOW a screen reader would meet without a name (the window itself included).
QStringList unnamed(QWidget* window)
{
    QStringList names;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* widget : widgets) {
        // The views' own parts (headers, corner button, scroll bars) are described by the view.
        if (qobject_cast<QScrollBar*>(widget) || qobject_cast<QAbstractItemView*>(widget->parentWidget())
            || widget->objectName().startsWith(u"qt_"))
            continue;
        const bool named = widget == window || qobject_cast<QAbstractButton*>(widget)
            || qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractItemView*>(widget)
            || qobject_cast<QLabel*>(widget);
        if (!named)
            continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        if (!accessible || accessible->text(QAccessible::Name).isEmpty())
            names << widget->objectName() + u':' + QString::fromLatin1(widget->metaObject()->className());
    }
    return names;
}

QString artifactFolder()
{
    const QString folder = QStringLiteral(PENNADEX_TEST_ARTIFACTS);
    QDir().mkpath(folder);
    return folder;
}

} // namespace

class TestWindowSync : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DavServer> m_server;
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<Setting> m_setting;
    QStringList m_errors;
    int m_books = 0;

    // The table and a new address book, synchronised once with CONTACTS; nullptr after a skip or failure.
    Setting* makeSetting(const Contacts& contacts)
    {
        m_setting = std::make_unique<Setting>(*m_server, *m_root, QStringLiteral("book%1").arg(++m_books));
        for (const ContactFields& c : contacts)
            m_setting->add(c);
        m_setting->synchronise();
        return m_setting.get();
    }

    // The search bar and a viewer over every contact. With PASSWORD the synchronisation gets the server's password
    // without asking; otherwise it asks the keyring, then the user.
    void openWindows(bool password = true)
    {
        Application->CreateForm(FormPennadex);
        BackgroundSync* sync = BackgroundSync::instance();
        QVERIFY(sync);
        if (password) {
            const std::string secret = m_server->password().toStdString();
            sync->setPasswordSource([secret](const BackgroundSync::Account&, bool) { return secret; });
        }
        FormPennadex->show();
        FormPennadex->ButtonLista->click();
        QVERIFY(FormLista);
    }

    QString status() const
    {
        return FormLista->LabelSincronizzazione->isVisible() ? FormLista->LabelSincronizzazione->text() : QString();
    }

    // The viewer's rows, each field of the grid's columns joined with '|'.
    QStringList rows() const
    {
        const QAbstractItemModel* model = FormLista->DBGrid1->model();
        QStringList lines;
        for (int row = 0; row < model->rowCount(); ++row) {
            QStringList values;
            for (int column = 0; column < model->columnCount(); ++column)
                values << model->index(row, column).data().toString();
            lines << values.join(u'|');
        }
        return lines;
    }
    // How the grid shows CONTACT (Nome, Cognome, Telefono, TelefonoCell, e-mail, Note, TelefonoAltro).
    static QString row(const ContactFields& c)
    {
        QStringList values;
        for (int field : {contacts::Nome,
                          contacts::Cognome,
                          contacts::Telefono,
                          contacts::TelefonoCell,
                          contacts::Email,
                          contacts::Note,
                          contacts::TelefonoAltro})
            values << QString::fromStdString(c[std::size_t(field)]);
        return values.join(u'|');
    }

    void moveTo(const QString& nome)
    {
        TTable* table = FormLista->TableLista;
        for (table->First(); !table->Eof(); table->Next()) {
            if (table->FieldByName(QStringLiteral("Nome"))->AsString() == nome)
                return;
        }
        QFAIL(qPrintable(nome + QStringLiteral(" is not in the viewer")));
    }

    static bool succeeded(const QString& text)
    {
        return text.startsWith(QStringLiteral("Sincronizzazione riuscita alle "));
    }

private slots:
    void initTestCase()
    {
        if (const QString why = DavServer::unavailable(DavServer::Kind::Radicale); !why.isEmpty())
            QSKIP(qPrintable(why));
        m_server = std::make_unique<DavServer>(DavServer::Kind::Radicale, DavServer::Tls::None);
        QVERIFY2(m_server->running(), qPrintable(m_server->error()));
        BackgroundSync::Timing& timing = WindowSync::Timing();
        timing.afterPostMs = 300;
        timing.periodMs = 10 * 60'000; // only what a test asks for runs
        timing.firstRetryMs = 300;
        timing.longestRetryMs = 1'000;
        timing.busyRetryMs = 200;
        timing.timeoutMs = 30'000; // a local server: only a loaded machine is slower than a moment
    }

    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(enterViewerFolder(*m_root));
        m_errors.clear();
        ErrorBoxHook() = [this](const QString& message) { m_errors << message; };
    }

    void cleanup()
    {
        closeViewerWindows();
        WindowSync::Stop();
        ErrorBoxHook() = nullptr;
        m_setting.reset();
        m_root.reset();
    }

    // A table never synchronised has no status line and starts nothing.
    void noAccountNoSync()
    {
        paradox::Table::create(m_root->filePath(QStringLiteral("Pennadex/")).toStdString() + contacts::tableFileName,
                               contacts::tableSpec());
        Application->CreateForm(FormPennadex);
        QVERIFY(!BackgroundSync::instance());
        FormPennadex->ButtonLista->click();
        QVERIFY(FormLista);
        QVERIFY(FormLista->LabelSincronizzazione->isHidden());
        QVERIFY(FormLista->ButtonConflitti->isHidden());
    }

    // The synchronisation at start brings what changed on the server into the open viewer.
    void startBringsServerChanges()
    {
        Setting* s = makeSetting({mario, anna});
        s->editThere(mario, marioThere);
        openWindows();
        QTRY_VERIFY_WITH_TIMEOUT(rows().contains(row(marioThere)), 60'000);
        QVERIFY2(!rows().contains(row(mario)), qPrintable(rows().join(u'\n')));
        // The status line says so once the viewer has the change, not necessarily at the same moment.
        QTRY_VERIFY2_WITH_TIMEOUT(succeeded(status()), qPrintable(status()), 60'000);
        QCOMPARE(show(s->local()), show({marioThere, anna}));
        QVERIFY(m_errors.isEmpty());
    }

    // A protected table is synchronised with the password the user gave when the list opened it: the server's
    // changes come in, and those made here go out.
    void protectedTable()
    {
        Setting* s = makeSetting({mario, anna});
        fixture::protectTable(QString::fromStdString(s->table().string()), "segreta");
        s->editThere(mario, marioThere);
        AskPasswordHook() = [](const QString&) -> std::optional<QString> { return QStringLiteral("segreta"); };
        openWindows();
        AskPasswordHook() = nullptr;
        QVERIFY(FormLista->TableLista->Active());
        QTRY_VERIFY_WITH_TIMEOUT(rows().contains(row(marioThere)), 60'000);
        QTRY_VERIFY_WITH_TIMEOUT(succeeded(status()), 60'000);
        moveTo(QStringLiteral("Anna"));
        TTable* table = FormLista->TableLista;
        table->Edit();
        table->FieldByName(QStringLiteral("Note"))->SetAsString(QStringLiteral("vicina di casa"));
        table->Post();
        QTRY_COMPARE_WITH_TIMEOUT(show(s->remote()), show({marioThere, annaHere}), 60'000);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    // A change being typed when the server's changes arrive stays as typed, and the viewer shows the server's
    // changes once it is posted; the posted change reaches the server after the pause.
    void editInProgressSurvivesAndIsSent()
    {
        Setting* s = makeSetting({mario, anna});
        openWindows();
        QTRY_VERIFY_WITH_TIMEOUT(succeeded(status()), 60'000);
        moveTo(QStringLiteral("Anna"));
        TTable* table = FormLista->TableLista;
        table->Edit();
        table->FieldByName(QStringLiteral("Note"))->SetAsString(QStringLiteral("vicina di casa"));

        s->editThere(mario, marioThere);
        QSignalSpy changed(BackgroundSync::instance(), &BackgroundSync::tableChanged);
        BackgroundSync::instance()->start();
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() == 1, 60'000);
        QCOMPARE(show(s->local()), show({marioThere, anna}));
        QCOMPARE(table->State(), TDataSetState::dsEdit);
        QCOMPARE(table->FieldByName(QStringLiteral("Note"))->AsString(), QStringLiteral("vicina di casa"));
        QVERIFY2(rows().contains(row(mario)), qPrintable(rows().join(u'\n'))); // not read again yet

        table->Post();
        QTRY_VERIFY_WITH_TIMEOUT(rows().contains(row(marioThere)), 60'000);
        QVERIFY2(rows().contains(row(annaHere)), qPrintable(rows().join(u'\n')));
        QTRY_COMPARE_WITH_TIMEOUT(show(s->remote()), show({marioThere, annaHere}), 60'000);
        QCOMPARE(show(s->local()), show({marioThere, annaHere}));
        QVERIFY(m_errors.isEmpty());
    }

    // A contact deleted in a viewer leaves the server after the same short pause as a posted change, with no other
    // change to carry it.
    void deleteInViewerIsSent()
    {
        Setting* s = makeSetting({mario, anna});
        openWindows();
        QTRY_VERIFY_WITH_TIMEOUT(succeeded(status()), 60'000);
        moveTo(QStringLiteral("Anna"));
        FormLista->TableLista->Delete();
        QTRY_COMPARE_WITH_TIMEOUT(show(s->remote()), show({mario}), 60'000);
        QCOMPARE(show(s->local()), show({mario}));
        QVERIFY(m_errors.isEmpty());
    }

    // Contacts added by a dropped file's import reach the server after the short pause too.
    void importedContactsAreSent()
    {
        Setting* s = makeSetting({mario});
        openWindows();
        QTRY_VERIFY_WITH_TIMEOUT(succeeded(status()), 60'000);
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("nuovi.vcf"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(cardOf(QStringLiteral("nuovo-1"), luca) + cardOf(QStringLiteral("nuovo-2"), anna));
        out.close();
        auto* import = new TFormImporta(FormLista);
        import->Importa({file});
        QTRY_VERIFY_WITH_TIMEOUT(import->isVisible() && import->StackImporta->currentWidget() == import->PageScelta,
                                 60'000);
        import->ButtonAggiungiTuttiClick();
        QTRY_COMPARE_WITH_TIMEOUT(show(s->remote()), show({mario, luca, anna}), 60'000);
        QCOMPARE(show(s->local()), show({mario, luca, anna}));
        QVERIFY(m_errors.isEmpty());
    }

    // A server that went away shows in the status line, with no box and no dialog; the retry succeeds once it is
    // back.
    void failingServerIsRetried()
    {
        Setting* s = makeSetting({mario});
        s->editThere(mario, marioThere);
        m_server->stop();
        openWindows();
        QTRY_VERIFY_WITH_TIMEOUT(status().startsWith(QStringLiteral("Sincronizzazione non riuscita: ")), 60'000);
        QVERIFY2(status().contains(QStringLiteral("; nuovo tentativo alle ")), qPrintable(status()));
        QVERIFY(m_errors.isEmpty());
        QVERIFY(!QApplication::activeModalWidget());

        QCOMPARE(m_server->restart(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(succeeded(status()), 60'000);
        QTRY_VERIFY_WITH_TIMEOUT(rows().contains(row(marioThere)), 60'000);
        QVERIFY(m_errors.isEmpty());
    }

    // A status line longer than the viewer is wide wraps, so that the time of the next try is not cut off, and its
    // whole text is the line's tooltip and accessible description.
    void longStatusLineWraps()
    {
        makeSetting({mario});
        m_server->stop();
        openWindows();
        SetOuterWidth(FormLista, 300);
        QTRY_VERIFY_WITH_TIMEOUT(status().contains(QStringLiteral("; nuovo tentativo alle ")), 20'000);
        QLabel* line = FormLista->LabelSincronizzazione;
        const QString text = line->text();
        QCOMPARE(line->toolTip(), text);
        QCOMPARE(line->accessibleDescription(), text);
        const QFontMetrics metrics(line->font());
        QVERIFY2(metrics.horizontalAdvance(text) > line->contentsRect().width(), "the text is wider than the line");
        const QRect needed
            = metrics.boundingRect(QRect(0, 0, line->contentsRect().width(), 10'000), Qt::TextWordWrap, text);
        QTRY_VERIFY2(needed.height() <= line->contentsRect().height(),
                     qPrintable(QStringLiteral("%1 pixels high for %2 of text")
                                    .arg(line->contentsRect().height())
                                    .arg(needed.height())));
        QCOMPARE(m_server->restart(), QString());
    }

    // While another program synchronises the table (its lock held), the windows only try again later: no failure
    // shown, and the server's change comes once the lock is free.
    void busyTableIsRetried()
    {
        Setting* s = makeSetting({mario});
        s->editThere(mario, marioThere);
        std::filesystem::path lockPath = contactsync::statePath(s->table());
        lockPath += ".lock";
        auto lock = std::make_unique<QLockFile>(QString::fromStdString(lockPath.string()));
        QVERIFY(lock->tryLock(0));
        openWindows();
        QStringList statuses;
        QObject::connect(BackgroundSync::instance(), &BackgroundSync::statusChanged, FormLista, [&] {
            statuses << BackgroundSync::instance()->statusText();
        });
        // Two tries found the table busy (each one "in corso", then the status before it).
        QTRY_VERIFY_WITH_TIMEOUT(statuses.count(QString()) >= 2, 60'000);
        QVERIFY2(rows().contains(row(mario)), qPrintable(rows().join(u'\n')));
        lock.reset();
        QTRY_VERIFY_WITH_TIMEOUT(rows().contains(row(marioThere)), 60'000);
        QTRY_VERIFY2_WITH_TIMEOUT(succeeded(status()), qPrintable(status()), 60'000);
        for (const QString& text : statuses)
            QVERIFY2(!text.contains(QStringLiteral("non riuscita")), qPrintable(text));
        QVERIFY(m_errors.isEmpty());
    }

    // Without a password in the keyring the dialog asks once; with "Ricorda" the next start finds it there and
    // asks nothing, without it the next start asks again.
    void passwordAskedOnce_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::newRow("remembered") << true;
        QTest::newRow("not remembered") << false;
    }
    void passwordAskedOnce()
    {
        QFETCH(bool, remember);
        if (!PrivateKeyring::instance().error().isEmpty())
            QSKIP(qPrintable(PrivateKeyring::instance().error()));
        Setting* s = makeSetting({mario});
        QVERIFY(Keyring::available());
        QVERIFY(!Keyring::lookup(s->url(), s->user()));

        const QString password = m_server->password();
        Answer<TFormPasswordSincronizzazione> answer([&](TFormPasswordSincronizzazione* dialog) {
            QVERIFY2(unnamed(dialog).isEmpty(), qPrintable(unnamed(dialog).join(u' ')));
            QVERIFY(dialog->CheckRicorda->isVisibleTo(dialog));
            QVERIFY(dialog->LabelAccount->text().contains(m_server->user()));
            if (remember)
                dialog->grab().save(artifactFolder() + QStringLiteral("/password-dialog.png"));
            dialog->EditPassword->setText(password);
            dialog->CheckRicorda->setChecked(remember);
            dialog->ButtonOK->click();
        });
        openWindows(false);
        QTRY_VERIFY_WITH_TIMEOUT(succeeded(status()), 60'000);
        QCOMPARE(answer.count(), 1);
        if (remember)
            QCOMPARE(Keyring::lookup(s->url(), s->user()), std::optional<std::string>(password.toStdString()));
        else
            QVERIFY(!Keyring::lookup(s->url(), s->user()));

        // The next start: another session of the program.
        WindowSync::Stop();
        WindowSync::Start();
        QTRY_VERIFY_WITH_TIMEOUT(succeeded(status()), 60'000);
        QCOMPARE(answer.count(), remember ? 1 : 2);
        QVERIFY(m_errors.isEmpty());
    }

    // The dialog shows each conflict's two versions, the differing fields marked; "Tieni questa versione" on
    // either side ends with that version on both sides, "Decidi dopo" leaves the conflict as it was.
    void conflictsSettledInTheDialog()
    {
        Setting* s = makeSetting({mario, luca, anna});
        s->edit(mario, marioHere);
        s->editThere(mario, marioThere);
        s->edit(luca, lucaHere);
        s->editThere(luca, lucaThere);
        s->edit(anna, annaHere);
        s->editThere(anna, annaThere);
        openWindows();
        QTRY_VERIFY_WITH_TIMEOUT(status().endsWith(QStringLiteral("; 3 conflitti da risolvere")), 60'000);
        QVERIFY(FormLista->ButtonConflitti->isVisible());
        QVERIFY2(unnamed(FormLista->LabelSincronizzazione).isEmpty(),
                 qPrintable(unnamed(FormLista->LabelSincronizzazione).join(u' ')));
        QVERIFY2(unnamed(FormLista->ButtonConflitti).isEmpty(),
                 qPrintable(unnamed(FormLista->ButtonConflitti).join(u' ')));

        QStringList shown;
        Answer<TFormConflitti> answer([&](TFormConflitti* dialog) {
            dialog->grab().save(artifactFolder() + QStringLiteral("/conflict-dialog.png"));
            QVERIFY2(unnamed(dialog).isEmpty(), qPrintable(unnamed(dialog).join(u' ')));
            for (int step = 0; step < 3; ++step) {
                const QTableWidget* versions = dialog->TableVersioni;
                const QString nome = versions->item(0, 0)->text();
                shown << nome;
                const std::map<QString, std::pair<ContactFields, ContactFields>> expected
                    = {{"Mario", {marioHere, marioThere}},
                       {"Luca", {lucaHere, lucaThere}},
                       {"Anna", {annaHere, annaThere}}};
                QVERIFY2(expected.count(nome), qPrintable(nome));
                const auto& [here, there] = expected.at(nome);
                const QStringList hereRow = row(here).split(u'|');
                const QStringList thereRow = row(there).split(u'|');
                for (int r = 0; r < versions->rowCount(); ++r) {
                    QCOMPARE(versions->item(r, 0)->text(), hereRow[r]);
                    QCOMPARE(versions->item(r, 1)->text(), thereRow[r]);
                    const bool differs = hereRow[r] != thereRow[r];
                    QCOMPARE(versions->item(r, 0)->font().bold(), differs);
                    QCOMPARE(versions->item(r, 1)->font().bold(), differs);
                }
                if (nome == u"Mario")
                    dialog->ButtonTieniQui->click();
                else if (nome == u"Luca")
                    dialog->ButtonTieniServer->click();
                else
                    dialog->ButtonDecidiDopo->click();
            }
            QVERIFY(!dialog->isVisible());
        });
        FormLista->ButtonConflitti->click();
        QCOMPARE(answer.count(), 1);
        shown.sort();
        QCOMPARE(shown, QStringList({"Anna", "Luca", "Mario"}));

        QTRY_VERIFY_WITH_TIMEOUT(status().endsWith(QStringLiteral("; 1 conflitto da risolvere")), 60'000);
        QCOMPARE(show(s->local()), show({marioHere, lucaThere, annaHere}));
        QCOMPARE(show(s->remote()), show({marioHere, lucaThere, annaThere}));
        QTRY_VERIFY_WITH_TIMEOUT(rows().contains(row(lucaThere)), 60'000);
        QVERIFY(m_errors.isEmpty());
    }
};

int main(int argc, char** argv)
{
    PrivateKeyring::instance().prepare();
    TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("Pennadex"));
    PrivateKeyring::instance().start();
    if (!PrivateKeyring::instance().error().isEmpty())
        qWarning("no keyring: %s", qPrintable(PrivateKeyring::instance().error()));
    TestWindowSync test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowsync.moc"
