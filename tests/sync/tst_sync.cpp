// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-db sync against Radicale (HTTP and HTTPS) and Xandikos, with the CardDAV client as the server's other
// user: first synchronisations, changes on either side and on both, conflicts, deletions, dry runs, cards with
// properties the table has no place for, forgotten sync tokens, a second synchronisation at the same time, one
// stopped after each of its steps and run again, and cards the table cannot take.
#include "tests/carddav/DavServer.h"
#include "tests/sync/SyncContacts.h"
#include "tests/tools/ToolRun.h"

#include "contacts/sync/Card.h"
#include "contacts/sync/Error.h"
#include "contacts/sync/State.h"
#include "contacts/sync/Sync.h"

#include "contacts/Schema.h"
#include "contacts/VCard.h"
#include "contacts/carddav/Client.h"
#include "contacts/carddav/Error.h"
#include "contacts/carddav/Paths.h"

#include "paradox/Table.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

using contacts::ContactFields;

namespace {

// The names carry the scenario: the plain name is the contact as first synchronised, Here is the
// table's edit of it and There the server's. marioHere differs from mario in Telefono (06
// 7654321), marioThere in TelefonoCell (333 2222222), so each side's edit can be recognised by its
// number in the conflict tests.
const ContactFields mario = contact("Mario", "Rossi", "06 1234567", "333 1111111", "mario@example.org");
const ContactFields marioHere = contact("Mario", "Rossi", "06 7654321", "333 1111111", "mario@example.org");
const ContactFields marioThere = contact("Mario", "Rossi", "06 1234567", "333 2222222", "mario@example.org");
// Telephone and e-mail are empty here while later fields are set, so blanks in the middle of a
// contact go through both directions too.
const ContactFields anna = contact("Anna", "Bianchi", "", "347 5555555", "", "vicina di casa");
const ContactFields luca = contact("Luca", "Verdi", "02 999888");
// The server's edit of luca gains an e-mail where there was none, so it adds a property instead of
// replacing a value.
const ContactFields lucaThere = contact("Luca", "Verdi", "02 999888", "", "luca@example.org");
const ContactFields sara = contact("Sara", "Neri", "", "", "sara@example.org");
// Same names as sara with another e-mail. The row "an edit stays an edit" uses the pair to tell a
// card changed in place from one deleted and made anew.
const ContactFields sara2 = contact("Sara", "Neri", "", "", "sara.neri@example.org");
const ContactFields paolo = contact("Paolo", "Gialli", "011 224466");

using Contacts = std::vector<ContactFields>;

// Takes the list by value, so the caller's order is untouched. Neither the order of the table nor
// that of the server's listing matters to these tests, so both sides are sorted before comparing.
// Duplicates stay: two equal contacts against one still compare as different.
Contacts sorted(Contacts list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// Gives one line per contact with its fields joined by '|', so a failed QCOMPARE prints the
// contacts themselves. An empty field keeps its place between two bars. Nothing is sorted here, so
// callers with more than one contact pass lists already in order.
QString show(const Contacts& list)
{
    QStringList lines;
    for (const ContactFields& fields : list) {
        QStringList values;
        for (const std::string& value : fields)
            values << QString::fromStdString(value);
        lines << values.join(u'|');
    }
    return lines.join(u'\n');
}

// A card as another address book writes it: its own property order, its own types.
QByteArray otherCard(const QString& uid, const ContactFields& f)
{
    // The values go in as they are, without vCard escaping, so contacts given here must hold no
    // commas, semicolons, backslashes or line breaks. TelefonoAltro gets no line, so a contact
    // that has one cannot be found again by its fields after going through this card.
    QByteArray text = "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Other//EN\r\nUID:" + uid.toUtf8() + "\r\n";
    text += "FN:" + QByteArray::fromStdString(f[contacts::Nome] + " " + f[contacts::Cognome]) + "\r\n";
    // N puts the family name first, and its last three parts stay empty: Mario Rossi becomes
    // "N:Rossi;Mario;;;", while FN above reads "Mario Rossi".
    text += "N:" + QByteArray::fromStdString(f[contacts::Cognome] + ";" + f[contacts::Nome]) + ";;;\r\n";
    // An empty field writes no property at all, from here down to the note, so the card looks like
    // one whose owner never filled it in.
    if (!f[contacts::TelefonoCell].empty())
        text += "TEL;TYPE=CELL,VOICE:" + QByteArray::fromStdString(f[contacts::TelefonoCell]) + "\r\n";
    if (!f[contacts::Telefono].empty())
        text += "TEL;TYPE=HOME:" + QByteArray::fromStdString(f[contacts::Telefono]) + "\r\n";
    if (!f[contacts::Email].empty())
        text += "EMAIL;TYPE=INTERNET:" + QByteArray::fromStdString(f[contacts::Email]) + "\r\n";
    if (!f[contacts::Note].empty())
        text += "NOTE:" + QByteArray::fromStdString(f[contacts::Note]) + "\r\n";
    return text + "END:VCARD\r\n";
}

// Reads a card with the program's own vCard reader. A text that holds no card, or more than one,
// gives a blank contact, so it shows up in a comparison as an empty line and not as the first of
// its cards.
ContactFields cardFields(const QByteArray& card)
{
    const auto cards = contacts::readVCards(std::string_view(card.constData(), std::size_t(card.size())));
    return cards.size() == 1 ? cards.front().fields : ContactFields{};
}

// Finds the UID by the start of a line, without unfolding, so it suits the short UIDs used here;
// the first match wins and a card without one gives an empty string.
QString uidOf(const QByteArray& card)
{
    for (QByteArray line : card.split('\n')) {
        // Splitting at LF and trimming handles both CRLF cards and those whose line ends came back
        // as LF.
        line = line.trimmed();
        if (line.startsWith("UID:"))
            return QString::fromUtf8(line.mid(4));
    }
    return {};
}

// A file that cannot be opened gives the same empty bytes as an empty file, so a test for which
// the difference matters checks that the file exists as well.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Thrown from an afterStep callback to end synchronize() at a chosen step. It is a type of its own
// so that the tests can tell the stop they asked for from a real error of the run.
class StopHere : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace

// One table in a folder of its own and one new address book on one server, with both sides reachable directly.
class Fixture
{
public:
    // Creates an empty contact table and an address book called "sync" plus NUMBER. The servers
    // are shared by all tests of the run, so NUMBER must not repeat on one server. A failure
    // leaves as an exception, which TestSync::fixture() turns into a failed test.
    Fixture(DavServer& server, int number)
        : m_server(server)
        , m_table((m_dir.path() + "/" + contacts::tableFileName).toStdString())
    {
        paradox::Table::create(m_table, contacts::tableSpec());
        // The client starts from the server's root because the book does not exist yet: discover()
        // finds the home under which it is created, and the URL the creation returns is the one
        // both sides use from then on.
        m_client = std::make_unique<carddav::Client>(account(server.root()));
        const carddav::Discovery found = m_client->discover();
        m_book
            = m_client->createAddressBook(found.home, QStringLiteral("sync%1").arg(number), QStringLiteral("Sync")).url;
    }

    // Account for the tests' own client, which acts as the server's other user. It takes the URL
    // as a parameter so that accountSetUp() can reach other books of the same server.
    carddav::Account account(const QUrl& url) const
    {
        carddav::Account a;
        a.url = url;
        a.user = m_server.user();
        // The password is set for Radicale alone; for Xandikos the account carries just the user
        // name.
        if (m_server.kind() == DavServer::Kind::Radicale)
            a.password = m_server.password();
        // Over https the client must be told which authority to accept, since the test server's
        // certificate is checked against that file.
        if (m_server.root().scheme() == u"https")
            a.caFile = m_server.caFile();
        // Thirty seconds, in milliseconds.
        a.timeoutMs = 30'000;
        return a;
    }

    const std::filesystem::path& table() const { return m_table; }
    QString folder() const { return m_dir.path(); }
    QUrl book() const { return m_book; }
    carddav::Client& client() { return *m_client; }

    // pennadex-db sync with the account's options (and the password on standard input) and EXTRA.
    tooltest::Result sync(const QStringList& extra = {})
    {
        // The order matters to the command line built here: the password switch stands before the
        // command, the options after it, EXTRA after those so that a test can add to them, and the
        // table last.
        pennadexdb::Args args{"--password-stdin",
                              "sync",
                              "--url",
                              m_book.toString().toStdString(),
                              "--user",
                              m_server.user().toStdString()};
        if (m_server.root().scheme() == u"https")
            args.insert(args.end(), {"--ca-file", m_server.caFile().toStdString()});
        for (const QString& arg : extra)
            args.push_back(arg.toStdString());
        args.push_back(m_table.string());
        // The password goes in as one line of standard input, which --password-stdin asks for, and
        // so does not appear among the arguments.
        return tooltest::runTool(args, m_server.password().toStdString() + "\n");
    }

    // The same account as sync() uses, for calling contactsync::synchronize() inside the test.
    // That way a test can hook into the steps with afterStep, settle single conflicts and look at
    // the Result, none of which the command line's output gives.
    contactsync::Options options()
    {
        contactsync::Options o;
        o.url = m_book.toString().toStdString();
        o.user = m_server.user().toStdString();
        o.password = m_server.password().toStdString();
        if (m_server.root().scheme() == u"https")
            o.caFile = m_server.caFile().toStdString();
        return o;
    }

    // The table's side.
    void add(const ContactFields& fields)
    {
        // The helpers of the table's side open the table afresh and keep no handle in the fixture,
        // so they can be called between runs and also from an afterStep callback in the middle of
        // one.
        const auto t = paradox::Table::open(m_table);
        t->insert(values(*t, fields));
    }
    // Changes the first record, in table order, that equals FROM in every contact field; further
    // duplicates stay as they are. When nothing matches, QVERIFY2 marks the test as failed but
    // returns from this helper alone, so the calling test goes on.
    void edit(const ContactFields& from, const ContactFields& to)
    {
        const auto t = paradox::Table::open(m_table);
        const auto row = find(*t, from);
        QVERIFY2(row, "no such contact in the table");
        // update() is handed the record as it was before the change along with the new values. The
        // bytes are copied first, so they do not depend on what record() returned while the table
        // is being written.
        const auto bytes = t->record(*row);
        const std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
        t->update(*row, copy, values(*t, to));
    }
    // Deletes one matching record, so removing mario from a table with two of him leaves one. As
    // in edit(), the old bytes are copied and passed along, and a missing contact fails the test
    // without ending its caller.
    void remove(const ContactFields& fields)
    {
        const auto t = paradox::Table::open(m_table);
        const auto row = find(*t, fields);
        QVERIFY2(row, "no such contact in the table");
        const auto bytes = t->record(*row);
        const std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
        t->remove(*row, copy);
    }
    // Walks the table from its first record to its last and returns what is in the file now,
    // sorted for comparison with remote() or an expected list.
    Contacts local()
    {
        const auto t = paradox::Table::open(m_table);
        Contacts list;
        for (auto row = t->first(); row; row = t->next(*row))
            list.push_back(fieldsOf(*t, *row));
        return sorted(list);
    }

    // The server's side.
    QList<carddav::Card> cards()
    {
        // Lists the book and then fetches the texts of what was listed, so the result comes from
        // the server and not from the state file under test. The URL and etag of a card are what
        // editThere() and removeThere() need to write to it.
        QList<QUrl> urls;
        for (const carddav::Resource& resource : m_client->listResources(m_book))
            urls << resource.url;
        return m_client->multiget(m_book, urls).cards;
    }
    // The server's contacts in the same form and order as local(). A card that does not read as
    // exactly one contact takes part as a blank one, so it is not silently dropped.
    Contacts remote()
    {
        Contacts list;
        for (const carddav::Card& card : cards())
            list.push_back(cardFields(card.data));
        return sorted(list);
    }
    // Adds a contact as another program would, in the style of otherCard().
    void put(const ContactFields& fields)
    {
        // The counter is shared by all fixtures of the process, so the UIDs other-1, other-2 and
        // so on do not repeat, even between books of one server.
        static int count = 0;
        const QString uid = QStringLiteral("other-%1").arg(++count);
        QCOMPARE(m_client->create(m_book, uid, otherCard(uid, fields)).status, carddav::WriteResult::Status::Done);
    }
    // Stores TEXT just as given, for cards that otherCard() cannot write, such as one with a photo
    // or an address. UID is passed beside it and should be the one in the text.
    void putText(const QString& uid, const QByteArray& text)
    {
        QCOMPARE(m_client->create(m_book, uid, text).status, carddav::WriteResult::Status::Done);
    }
    // Fetches the whole book and returns the first card whose contact equals FIELDS, with its
    // current URL and etag. Tests also use an empty answer as a sign that a card no longer has its
    // old contents.
    std::optional<carddav::Card> cardOf(const ContactFields& fields)
    {
        for (const carddav::Card& card : cards()) {
            if (cardFields(card.data) == fields)
                return card;
        }
        return std::nullopt;
    }
    // Replaces the whole card with a new one from otherCard(), so properties that function does
    // not write are lost. The etag just read goes with the update, and a card changed in between
    // gives a status other than Done and fails here.
    void editThere(const ContactFields& from, const ContactFields& to)
    {
        const auto card = cardOf(from);
        QVERIFY2(card, "no such card on the server");
        // The UID is carried over, so the server sees a new version of the same card and not
        // another contact.
        const QString uid = uidOf(card->data);
        QCOMPARE(m_client->update(card->url, card->etag, otherCard(uid, to)).status,
                 carddav::WriteResult::Status::Done);
    }
    // Deletes the card under the etag it has just been read with, so the deletion applies to the
    // version that was found.
    void removeThere(const ContactFields& fields)
    {
        const auto card = cardOf(fields);
        QVERIFY2(card, "no such card on the server");
        QCOMPARE(m_client->remove(card->url, card->etag).status, carddav::WriteResult::Status::Done);
    }

private:
    // Turns a contact into a full record. The fields are looked up by name, so their order in the
    // table does not matter, and the values of other fields keep their default. The result of
    // findField() is used as an index unchecked: the table must have every contact field, as one
    // made from tableSpec() does.
    static std::vector<paradox::Value> values(const paradox::Table& t, const ContactFields& fields)
    {
        std::vector<paradox::Value> out(t.fields().size());
        for (int part = 0; part < contacts::ContactFieldCount; ++part) {
            const int field = t.findField(contacts::contactFieldName(part));
            out[std::size_t(field)] = paradox::parseValue(fields[std::size_t(part)], t.fields()[std::size_t(field)]);
        }
        return out;
    }
    // The reverse of values(): formats each contact field of a record as text, again found by
    // name. Comparisons in find() and local() therefore work on the text a user would see, not on
    // the stored bytes.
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
    // Compares whole contacts from the first record on, so a contact that differs in a single
    // field is not found, and of several equal ones the first is returned.
    static std::optional<paradox::RowId> find(paradox::Table& t, const ContactFields& fields)
    {
        for (auto row = t.first(); row; row = t.next(*row)) {
            if (fieldsOf(t, *row) == fields)
                return row;
        }
        return std::nullopt;
    }

    // Borrowed from TestSync, which must keep the server alive longer than the fixture.
    DavServer& m_server;
    // Declared before m_table, whose path is built from it in the constructor's initialiser list.
    // The folder, with the table and the state in it, goes when the fixture does.
    QTemporaryDir m_dir;
    std::filesystem::path m_table;
    std::unique_ptr<carddav::Client> m_client;
    QUrl m_book;
};

// A macro and not a function, so that a failure reports the line of the test and returns from the
// test itself. The message is all the tool wrote, output first and then errors.
#define CHECK_RUN(run, expected)                                                                                       \
    QVERIFY2((run).code == (expected), qPrintable(QString::fromStdString((run).out + (run).err)))

// Each test that synchronises asks fixture() for a table and a book of its own, so tests share
// servers but no contacts. Those with a _data() function run once per row, often with the server's
// name as a column. A null fixture means the result is already recorded and the test must just
// return.
class TestSync : public QObject
{
    Q_OBJECT

private:
    // Filled once in initTestCase() under the names that serverNames() gives and the rows use.
    std::map<QString, std::unique_ptr<DavServer>> m_servers;
    // Counts up for each fixture and for the extra book of accountSetUp(), whichever server they
    // are on, so that book names do not collide.
    int m_books = 0;

    // These must be keys of m_servers: server() looks them up with at(), which throws for a name
    // that is not there.
    static QStringList serverNames() { return {"radicale", "radicale-https", "xandikos"}; }

    // The row's server, or nullptr after QSKIP/QFAIL.
    DavServer* server(const QString& name)
    {
        // A server that is not running has two causes. When unavailable() gives a reason the test
        // is skipped with it; when it gives none, the server should have started and its own error
        // fails the test.
        DavServer* s = m_servers.at(name).get();
        if (s->running())
            return s;
        const QString why = DavServer::unavailable(s->kind());
        // qFail() and qSkip() are called directly because the macros QFAIL and QSKIP return
        // without a value, which a function with a result cannot do.
        if (why.isEmpty())
            QTest::qFail(qPrintable(s->error()), __FILE__, __LINE__);
        else
            QTest::qSkip(qPrintable(why), __FILE__, __LINE__);
        return nullptr;
    }

    // Makes the fixture for one test, or records a skip or a failure and returns nullptr.
    std::unique_ptr<Fixture> fixture(const QString& name)
    {
        DavServer* s = server(name);
        if (!s)
            return nullptr;
        // The constructor talks to the server and creates files, so it can throw. Caught here, the
        // reason becomes the test's failure message.
        try {
            return std::make_unique<Fixture>(*s, ++m_books);
        } catch (const std::exception& e) {
            QTest::qFail(e.what(), __FILE__, __LINE__);
            return nullptr;
        }
    }

    // The table and the server hold CONTACTS, and a further run finds nothing to do, asking the server once (for
    // the changes since its sync token).
    static void settled(Fixture& f, const Contacts& contacts)
    {
        // Comparing both sides with the same list shows that they agree with each other as well as
        // with the expectation.
        QCOMPARE(show(f.local()), show(sorted(contacts)));
        QCOMPARE(show(f.remote()), show(sorted(contacts)));
        // Nothing changed, so the state is not written again: it keeps a time set long ago.
        const std::filesystem::path state = contactsync::statePath(f.table());
        // A rewrite moments after the last one could carry the same time on a file system with
        // coarse times. Moved back by a day, the time shows any rewrite plainly.
        const auto longAgo = std::filesystem::last_write_time(state) - std::chrono::hours(24);
        std::filesystem::last_write_time(state, longAgo);
        const tooltest::Result again = f.sync({"--verbose"});
        CHECK_RUN(again, 0);
        QVERIFY(std::filesystem::last_write_time(state) == longAgo);
        const QString log = QString::fromStdString(again.err);
        // The text searched for is 24 characters long, so the number starts at AT + 24 and ends
        // before the next ';'. A log with "Requests to the server: 1; ..." gives 1. A run that
        // compared the cards one by one would need more requests.
        const qsizetype at = log.indexOf("Requests to the server: ");
        QVERIFY2(at >= 0, qPrintable(log));
        QVERIFY2(log.mid(at + 24).section(';', 0, 0).toInt() == 1, qPrintable(log));
        // The whole output is compared, not a part of it, so an additional line, such as a
        // conflict, fails too.
        QCOMPARE(QString::fromStdString(again.out),
                 QStringLiteral("Sent to the server: 0 new, 0 changed.\nReceived from the server: 0 new, 0 changed.\n"
                                "Deleted here: 0. Deleted on the server: 0.\nConflicts: 0.\n"));
    }

private slots:
    // The three servers live for the whole run, since starting one per test would be slow. Whether
    // each of them runs is looked at later, in server(), so one that is missing skips its own rows
    // and not the others.
    void initTestCase()
    {
        using Tls = DavServer::Tls;
        m_servers["radicale"] = std::make_unique<DavServer>(DavServer::Kind::Radicale, Tls::None);
        m_servers["radicale-https"] = std::make_unique<DavServer>(DavServer::Kind::Radicale, Tls::Authority);
        m_servers["xandikos"] = std::make_unique<DavServer>(DavServer::Kind::Xandikos, Tls::None);
    }
    // Ends the servers while the test object still exists. The fixtures that refer to them are
    // local to their tests and gone by now.
    void cleanupTestCase() { m_servers.clear(); }

    // Option values sync cannot use are a wrong command line (exit 2), said before anything is read or asked for.
    void wrongOptionValues_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("message");
        QTest::newRow("prefer") << QStringList{"--prefer", "both"} << "--prefer must be local or server, not 'both'";
        // The timeouts cover both ends and the form: 0 and -1 are too small, "soon" is no number,
        // "2s" has something after its number, and 90000 is above the limit of 86400, the seconds
        // in a day.
        for (const char* timeout : {"0", "-1", "soon", "2s", "90000"})
            QTest::newRow(qPrintable(QStringLiteral("timeout %1").arg(timeout)))
                << QStringList{"--timeout", timeout}
                << QStringLiteral("--timeout must be a number of seconds, more than 0 and at most 86400, not '%1'")
                       .arg(timeout);
    }
    void wrongOptionValues()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, message);
        QTemporaryDir dir;
        pennadexdb::Args args{"sync"};
        for (const QString& option : options)
            args.push_back(option.toStdString());
        // No table of this name exists in the fresh folder, and no address or password is given.
        // Exit 2 with the message about the option therefore shows that the option was looked at
        // first.
        args.push_back((dir.path() + "/T.DB").toStdString());
        const tooltest::Result run = tooltest::runTool(args);
        CHECK_RUN(run, 2);
        QVERIFY2(run.err.find(message.toStdString()) != std::string::npos, run.err.c_str());
    }

    // The first run: the table's contacts go up, the server's come down, and those on both sides are paired.
    void firstSync_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<Contacts>("here");
        QTest::addColumn<Contacts>("there");
        QTest::addColumn<QString>("summary");
        // The rows "up" and "down" fill one side each. In "overlap" anna is on both sides already,
        // so she counts neither as sent nor as received: mario goes up and luca comes down, one
        // new in each direction.
        for (const QString& name : serverNames()) {
            QTest::newRow(qPrintable(name + "/up")) << name << Contacts{mario, anna} << Contacts{}
                                                    << "Sent to the server: 2 new, 0 changed.\nReceived from the "
                                                       "server: 0 new, 0 changed.\n";
            QTest::newRow(qPrintable(name + "/down")) << name << Contacts{} << Contacts{mario, anna}
                                                      << "Sent to the server: 0 new, 0 changed.\nReceived from the "
                                                         "server: 2 new, 0 changed.\n";
            QTest::newRow(qPrintable(name + "/overlap")) << name << Contacts{mario, anna} << Contacts{anna, luca}
                                                         << "Sent to the server: 1 new, 0 changed.\nReceived from "
                                                            "the server: 1 new, 0 changed.\n";
        }
    }
    void firstSync()
    {
        QFETCH(QString, server);
        QFETCH(Contacts, here);
        QFETCH(Contacts, there);
        QFETCH(QString, summary);
        const auto f = fixture(server);
        if (!f)
            return;
        // Both sides are filled before any run, so there is no state yet and contacts on both
        // sides can be matched by their contents alone.
        for (const ContactFields& c : here)
            f->add(c);
        for (const ContactFields& c : there)
            f->put(c);
        const tooltest::Result run = f->sync();
        CHECK_RUN(run, 0);
        // The summary covers the first lines of the output; the counts of deletions and conflicts
        // that follow are left to settled().
        QVERIFY2(QString::fromStdString(run.out).startsWith(summary), run.out.c_str());
        // The expected contacts are those of the table plus the server's that the table lacks. For
        // "overlap", {mario, anna} and {anna, luca} give {mario, anna, luca}, so an anna sent or
        // taken down twice would show.
        Contacts all = here;
        for (const ContactFields& c : there) {
            if (std::find(here.begin(), here.end(), c) == here.end())
                all.push_back(c);
        }
        settled(*f, all);
        QVERIFY(QFile::exists(f->folder() + "/PennadexParadox.sync"));
        // The state lies beside the table in plain view, so it must not hold the password.
        QVERIFY(!readAll(f->folder() + "/PennadexParadox.sync").contains(f->options().password.c_str()));
    }

    // After a first run of BEFORE: CHANGE on either side or both, then a run ends with EXIT and the sides hold HERE
    // and THERE.
    void changes_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<Contacts>("before");
        QTest::addColumn<std::function<void(Fixture&)>>("change");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exit");
        QTest::addColumn<Contacts>("here");
        QTest::addColumn<Contacts>("there");
        using Change = std::function<void(Fixture&)>;
        // One scenario: BEFORE is synchronised first, CHANGE then acts on either side, and the
        // second run uses OPTIONS. HERE and THERE are what the sides hold afterwards; they differ
        // just in the row that ends in an unsettled conflict.
        struct Case
        {
            const char* name;
            Contacts before;
            Change change;
            QStringList options;
            int exit;
            Contacts here;
            Contacts there;
        };
        // Contacts are counted, not merged by their contents: with {mario, mario, anna}
        // synchronised, adding a third mario ends with three on both sides, and removing one of
        // two leaves one. In the rows for deletions, anna stays to show that the rest of the table
        // is not touched.
        const Case cases[] = {
            {"edit here",
             {mario, anna},
             [](Fixture& f) { f.edit(mario, marioHere); },
             {},
             0,
             {marioHere, anna},
             {marioHere, anna}},
            {"edit there",
             {mario, anna},
             [](Fixture& f) { f.editThere(mario, marioThere); },
             {},
             0,
             {marioThere, anna},
             {marioThere, anna}},
            {"delete here", {mario, anna}, [](Fixture& f) { f.remove(mario); }, {}, 0, {anna}, {anna}},
            {"delete there", {mario, anna}, [](Fixture& f) { f.removeThere(mario); }, {}, 0, {anna}, {anna}},
            {"new on both sides",
             {mario},
             [](Fixture& f) {
                 // One new contact on each side in the same run, so one goes up and the other
                 // comes down, and neither is taken for the other.
                 f.add(anna);
                 f.put(luca);
             },
             {},
             0,
             {mario, anna, luca},
             {mario, anna, luca}},
            {"edited alike",
             {mario, anna},
             [](Fixture& f) {
                 // Both sides changed since the last run but arrive at the same contact, so there
                 // is nothing to decide: exit 0, not 3.
                 f.edit(mario, marioHere);
                 f.editThere(mario, marioHere);
             },
             {},
             0,
             {marioHere, anna},
             {marioHere, anna}},
            {"edited on different contacts",
             {mario, luca},
             [](Fixture& f) {
                 // Both sides changed, but not the same contact. Conflicts are found per contact,
                 // so the run carries one edit in each direction and exits with 0.
                 f.edit(mario, marioHere);
                 f.editThere(luca, lucaThere);
             },
             {},
             0,
             {marioHere, lucaThere},
             {marioHere, lucaThere}},
            {"conflict",
             {mario, anna},
             [](Fixture& f) {
                 // The same contact is changed in different ways and no side is preferred: the run
                 // exits with 3 and leaves marioHere in the table and marioThere on the server.
                 // The changes are not merged, though they are in different fields.
                 f.edit(mario, marioHere);
                 f.editThere(mario, marioThere);
             },
             {},
             3,
             {marioHere, anna},
             {marioThere, anna}},
            {"conflict, prefer local",
             {mario, anna},
             [](Fixture& f) {
                 // The table's version wins as a whole. The result on both sides is marioHere with
                 // the old mobile number 333 1111111, so the server's new 333 2222222 is given up,
                 // not combined with the new Telefono.
                 f.edit(mario, marioHere);
                 f.editThere(mario, marioThere);
             },
             {"--prefer", "local"},
             0,
             {marioHere, anna},
             {marioHere, anna}},
            {"conflict, prefer server",
             {mario, anna},
             [](Fixture& f) {
                 // The opposite choice: marioThere on both sides, and the table's new 06 7654321
                 // is given up.
                 f.edit(mario, marioHere);
                 f.editThere(mario, marioThere);
             },
             {"--prefer", "server"},
             0,
             {marioThere, anna},
             {marioThere, anna}},
            {"edit here, delete there",
             {mario, anna},
             [](Fixture& f) {
                 // An edit beats a deletion without any option: the contact deleted on the server
                 // is sent there again with the table's changes, and the exit is 0.
                 f.edit(mario, marioHere);
                 f.removeThere(mario);
             },
             {},
             0,
             {marioHere, anna},
             {marioHere, anna}},
            {"delete here, edit there",
             {mario, anna},
             [](Fixture& f) {
                 // The mirror image: the contact deleted here comes back with the server's
                 // changes.
                 f.remove(mario);
                 f.editThere(mario, marioThere);
             },
             {},
             0,
             {marioThere, anna},
             {marioThere, anna}},
            // Written in a run that started from a sync token: the next run's token must cover the writes, or a
            // server that reports only what differs between two versions of the book never reports the deletions.
            {"made here in a later run, deleted there",
             {mario, anna},
             [](Fixture& f) {
                 // The run in the middle sends luca and the changed mario, starting from the token
                 // of the first run. When luca's card is then deleted on the server, its creation
                 // and deletion both lie after that first token.
                 f.add(luca);
                 f.edit(mario, marioHere);
                 CHECK_RUN(f.sync(), 0);
                 f.removeThere(luca);
                 // The dry run must already see the deletion. It writes nothing, so the run in
                 // changes() still finds it to do and takes luca out of the table.
                 const tooltest::Result dry = f.sync({"--dry-run"});
                 CHECK_RUN(dry, 0);
                 QVERIFY2(dry.out.find("Deleted here: 1.") != std::string::npos, dry.out.c_str());
             },
             {},
             0,
             {marioHere, anna},
             {marioHere, anna}},
            {"deleted on both sides",
             {mario, anna},
             [](Fixture& f) {
                 // With the contact gone on both sides there is nothing to carry over, and the run
                 // must neither fail on the missing card nor bring mario back.
                 f.remove(mario);
                 f.removeThere(mario);
             },
             {},
             0,
             {anna},
             {anna}},
            {"identical duplicates survive",
             {mario, mario, anna},
             [](Fixture& f) { f.add(mario); },
             {},
             0,
             {mario, mario, mario, anna},
             {mario, mario, mario, anna}},
            {"one of two duplicates deleted",
             {mario, mario, anna},
             [](Fixture& f) { f.remove(mario); },
             {},
             0,
             {mario, anna},
             {mario, anna}},
            {"an edit stays an edit",
             {sara, anna},
             [](Fixture& f) { f.edit(sara, sara2); },
             {},
             0,
             {sara2, anna},
             {sara2, anna}},
        };
        // Every scenario runs against both kinds of server, as they report changes in their own
        // ways. The https variant is left to the tests that take their rows from serverNames().
        for (const QString& name : {QStringLiteral("radicale"), QStringLiteral("xandikos")}) {
            for (const Case& c : cases)
                QTest::newRow(qPrintable(name + "/" + c.name))
                    << name << c.before << c.change << c.options << c.exit << c.here << c.there;
        }
    }
    void changes()
    {
        QFETCH(QString, server);
        QFETCH(Contacts, before);
        QFETCH(std::function<void(Fixture&)>, change);
        QFETCH(QStringList, options);
        QFETCH(int, exit);
        QFETCH(Contacts, here);
        QFETCH(Contacts, there);
        const auto f = fixture(server);
        if (!f)
            return;
        for (const ContactFields& c : before)
            f->add(c);
        // This run gives both sides the same contacts and writes the state against which the next
        // run tells what changed where.
        CHECK_RUN(f->sync(), 0);
        // Kept from before the change, for the check of the card's URL at the end.
        const QList<carddav::Card> cardsBefore = f->cards();
        change(*f);
        const tooltest::Result run = f->sync(options);
        CHECK_RUN(run, exit);
        QCOMPARE(show(f->local()), show(sorted(here)));
        QCOMPARE(show(f->remote()), show(sorted(there)));
        if (exit == 3) {
            QVERIFY2(run.out.find("Conflict: ") != std::string::npos, run.out.c_str());
            // The report must show both versions: 06 7654321 is the table's edit and 333 2222222
            // the server's.
            QVERIFY2(run.out.find("06 7654321") != std::string::npos
                         && run.out.find("333 2222222") != std::string::npos,
                     run.out.c_str());
            // An unsettled conflict must not be recorded as synchronised, or this run would pass
            // over it and end with 0.
            CHECK_RUN(f->sync(), 3); // still there, still untouched
            QCOMPARE(show(f->remote()), show(sorted(there)));
            // settled() cannot be used here: it expects both sides to hold the same contacts and a
            // run that ends with 0.
            return;
        }
        // In each row that ends with 0 the two expected lists are equal, so HERE serves for both
        // sides.
        settled(*f, here);
        // An edit here keeps the card's UID.
        if (QTest::currentDataTag() == QStringLiteral("radicale/an edit stays an edit")
            || QTest::currentDataTag() == QStringLiteral("xandikos/an edit stays an edit")) {
            // The edited contact must be found at a URL that was in the book before the edit.
            // Deleting the old card and creating a new one would give the same contacts, and the
            // comparisons above could not tell.
            const auto card = f->cardOf(sara2);
            QVERIFY(card);
            QVERIFY(std::any_of(cardsBefore.begin(), cardsBefore.end(), [&](const carddav::Card& old) {
                return carddav::paths::sameResource(old.url, card->url);
            }));
        }
    }

    // The account on the first run: --url and --user are needed; from the server's root, one of several address
    // books is chosen by --addressbook (by its last segment or display name), an unknown name creates one, and no
    // choice lists them. Later runs keep to the stored account.
    void accountSetUp()
    {
        // One table goes through the whole sequence, each step relying on the state the one before
        // left: no state, a refused run, a stored account, and the state removed again.
        DavServer* s = server("radicale");
        if (!s)
            return;
        const auto f = fixture("radicale");
        if (!f)
            return;
        f->add(mario);
        const std::string table = f->table().string();
        const std::string password = s->password().toStdString() + "\n";
        const std::string root = s->root().toString().toStdString();
        const std::string user = s->user().toStdString();
        // Unlike Fixture::sync() this adds no --url and no --user, so each call shows exactly
        // which of them it gives.
        const auto run = [&](pennadexdb::Args args) {
            args.insert(args.begin(), {"--password-stdin", "sync"});
            args.push_back(table);
            return tooltest::runTool(args, password);
        };

        const tooltest::Result noUrl = run({"--user", user});
        CHECK_RUN(noUrl, 1);
        QVERIFY2(noUrl.err.find("needs --url and --user") != std::string::npos, noUrl.err.c_str());

        // luca is in the fixture's book alone, so his arrival in the table later shows that the
        // right book was chosen.
        f->put(luca);
        // A second book makes the choice ambiguous when the run starts from the server's root.
        carddav::Client setup(f->account(s->root()));
        setup.createAddressBook(
            setup.discover().home, QStringLiteral("other%1").arg(++m_books), QStringLiteral("Other"));
        const tooltest::Result several = run({"--url", root, "--user", user});
        CHECK_RUN(several, 1);
        // The path ends with '/', which leaves an empty last piece, so the book's own name is the
        // second from the end: "/user/sync7/" gives "sync7".
        const std::string bookName = f->book().path().section('/', -2, -2).toStdString();
        QVERIFY2(several.err.find("several address books") != std::string::npos
                     && several.err.find("\n  " + bookName + " (Sync)") != std::string::npos,
                 several.err.c_str());
        // The refused run must leave no state, or the next one would count as a later run of an
        // account that was never settled.
        QVERIFY(!QFile::exists(f->folder() + "/PennadexParadox.sync"));

        // Now the name picks the book, and the run merges both sides: mario goes up and luca comes
        // down.
        const tooltest::Result chosen = run({"--url", root, "--user", user, "--addressbook", bookName});
        CHECK_RUN(chosen, 0);
        QCOMPARE(show(f->local()), show(sorted({mario, luca})));
        QCOMPARE(show(f->remote()), show(sorted({mario, luca})));

        // The state now belongs to the root's URL. The address given here is that of the very book
        // in use, yet it differs from the stored one and is refused, so a table cannot slip over
        // to another account unnoticed.
        const tooltest::Result other = run({"--url", f->book().toString().toStdString()});
        CHECK_RUN(other, 1);
        QVERIFY2(other.err.find("is synchronised with " + root + ", not with") != std::string::npos, other.err.c_str());
        // Without options the account and the book come from the state; the password is still
        // given on standard input.
        CHECK_RUN(run({}), 0);

        // A name no book has creates the book.
        QVERIFY(QFile::remove(f->folder() + "/PennadexParadox.sync"));
        // Built from the fixture's own book name, which is not used twice, so no book of this name
        // exists yet.
        const std::string fresh = "fresh" + bookName;
        CHECK_RUN(run({"--url", root, "--user", user, "--addressbook", fresh}), 0);
        carddav::Client client(f->account(s->root()));
        const carddav::Discovery found = client.discover();
        // The slashes on both sides of the name make it match a whole path segment, not the tail
        // of a longer name.
        const auto book = std::find_if(found.addressBooks.begin(), found.addressBooks.end(), [&](const auto& b) {
            return b.url.path().endsWith(QString::fromStdString("/" + fresh + "/"));
        });
        QVERIFY(book != found.addressBooks.end());
        // The table held mario and luca by then, and with the state removed both count as new for
        // the new book.
        QCOMPARE(client.listResources(book->url).size(), 2);
    }

    // The state file gives back every entry with its own card text, also when its texts are read only after a newer
    // state has replaced the file, the cards left alone and whether the server lists without sync-collection; and as
    // well from a state the previous release wrote (without those two) or the first releases wrote as JSON; one cut
    // anywhere, with bytes added, or of a version it does not know is refused as damaged.
    void stateFile_data()
    {
        // The code for what is done to the saved file: 0 nothing, 1 cut at AT, 2 a byte appended,
        // 3 replaced by JSON of version 1, 4 by JSON of version 2, 5 by JSON cut short, 6 by the
        // binary layout of version 2. Codes 0, 3 and 6 must load; the others must be refused.
        QTest::addColumn<int>("damage");
        QTest::addColumn<qsizetype>("at"); // where it is cut (from the end when negative), or what is added
        QTest::newRow("whole") << 0 << qsizetype(0);
        QTest::newRow("cut in the header") << 1 << qsizetype(10);
        QTest::newRow("cut in the entries") << 1 << qsizetype(120);
        QTest::newRow("cut in the texts") << 1 << qsizetype(-3);
        QTest::newRow("a byte added") << 2 << qsizetype(0);
        QTest::newRow("the first releases' JSON") << 3 << qsizetype(0);
        QTest::newRow("JSON of an unknown version") << 4 << qsizetype(0);
        QTest::newRow("JSON cut short") << 5 << qsizetype(0);
        QTest::newRow("the previous release's layout") << 6 << qsizetype(0);
    }
    void stateFile()
    {
        QFETCH(int, damage);
        QFETCH(qsizetype, at);
        QTemporaryDir dir;
        const std::filesystem::path table = std::filesystem::path(dir.path().toStdString()) / "T.DB";
        // The members are given in order: account URL, user, book URL, token, table digest, the
        // flag for a server without sync-collection, the cards left alone, and the entries, filled
        // in below. The flag is true so that a reader that dropped it would be noticed.
        contactsync::State saved{"http://h/",
                                 "u",
                                 "http://h/book/",
                                 "token-1",
                                 "digest-1",
                                 true,
                                 {{"/book/group.vcf", "\"g1\""}, {"/book/big.vcf", "\"b1\""}},
                                 {}};
        // The lengths are chosen for the edges: an ordinary card, an empty text, a single byte,
        // and 70,000 bytes, more than a 16-bit length can express. A wrong length or offset for
        // one would shift the texts after it.
        const std::vector<std::string> texts
            = {"BEGIN:VCARD\r\nFN:Mario\r\nEND:VCARD\r\n", "", "x", std::string(70'000, 'y')};
        for (std::size_t i = 0; i < texts.size(); ++i) {
            contactsync::Entry entry{"/book/" + std::to_string(i) + ".vcf",
                                     "\"e" + std::to_string(i) + "\"",
                                     "uid-" + std::to_string(i),
                                     {},
                                     contactsync::CardText(texts[i])};
            entry.fields[0] = "Nome " + std::to_string(i);
            // The last field set here is 0, 20, 40 and 60 characters long in turn, so entries
            // differ in size and a reader that assumed a fixed size would go astray.
            entry.fields[6] = std::string(i * 20, 'n');
            saved.entries.push_back(entry);
        }
        // This file is used as it is for damage 0 and is the material for 1 and 2; for the other
        // codes it is overwritten.
        contactsync::saveState(table, saved);
        const QString path = QString::fromStdString(contactsync::statePath(table).string());
        // The state as the first releases wrote it.
        const auto json = [&](int version) {
            // Each card is an object with its text inside it. There is no digest, no flag and no
            // list of cards left alone, which is why the checks below expect those empty or false.
            // VERSION is a parameter so that the same layout can also carry a number the reader
            // must refuse.
            QJsonArray cards;
            for (const contactsync::Entry& entry : saved.entries) {
                QJsonArray fields;
                for (const std::string& field : entry.fields)
                    fields.append(QString::fromStdString(field));
                cards.append(QJsonObject{{"href", QString::fromStdString(entry.href)},
                                         {"etag", QString::fromStdString(entry.etag)},
                                         {"uid", QString::fromStdString(entry.uid)},
                                         {"fields", fields},
                                         {"card", QString::fromStdString(std::string(entry.card.view()))}});
            }
            return QJsonDocument(QJsonObject{{"version", version},
                                             {"account", QString::fromStdString(saved.accountUrl)},
                                             {"user", QString::fromStdString(saved.user)},
                                             {"addressbook", QString::fromStdString(saved.bookUrl)},
                                             {"token", QString::fromStdString(saved.token)},
                                             {"cards", cards}})
                .toJson(QJsonDocument::Indented);
        };
        // The state as the previous release wrote it: version 2, without the flags and the cards left alone.
        const auto version2 = [&] {
            // Writes four bytes, lowest first: 300 becomes 2C 01 00 00. The shift binds tighter
            // than '&', so each round moves one byte down and then masks it.
            const auto number = [](QByteArray& out, std::size_t value) {
                for (int i = 0; i < 4; ++i)
                    out += char(value >> (8 * i) & 0xFF);
            };
            // A string is its length and then its bytes, with no terminator, so an empty one is
            // just four zero bytes.
            const auto text = [&](QByteArray& out, const std::string& value) {
                number(out, value.size());
                out += QByteArray::fromStdString(value);
            };
            // The head collects what describes the state and its entries, while the card texts are
            // gathered apart and follow it in one block.
            QByteArray head;
            for (const std::string& value :
                 {saved.accountUrl, saved.user, saved.bookUrl, saved.token, saved.tableDigest})
                text(head, value);
            number(head, saved.entries.size());
            QByteArray cardTexts;
            for (const contactsync::Entry& entry : saved.entries) {
                for (const std::string& value : {entry.href, entry.etag, entry.uid})
                    text(head, value);
                for (const std::string& field : entry.fields)
                    text(head, field);
                // Just the length of the text goes into the head. The texts are appended in the
                // order of the entries, so the place of each follows from the lengths before it.
                number(head, entry.card.view().size());
                cardTexts += QByteArray::fromStdString(std::string(entry.card.view()));
            }
            // The fixed part is 20 bytes: eight for the mark and three numbers of four. The last
            // number is where the card texts begin, counted from the start of the file, hence 20
            // plus the size of the head.
            QByteArray bytes = "PNDXSYNC";
            number(bytes, 2);
            number(bytes, contacts::ContactFieldCount);
            number(bytes, std::size_t(20 + head.size()));
            return bytes + head + cardTexts;
        };
        const bool old = damage == 3 || damage == 6; // no flags, no cards left alone
        // The two older layouts are valid files, so after the replacement the test goes on to the
        // checks of a good state. The QFile closes at the end of this block, which writes its
        // buffer out before anything is loaded.
        if (damage == 3 || damage == 6) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(damage == 3 ? json(1) : version2());
        } else if (damage != 0) {
            QByteArray bytes = readAll(path);
            // A positive AT keeps that many bytes from the start, so 10 leaves the first ten; a
            // negative one is added to the size, so -3 drops the last three.
            if (damage == 1)
                bytes.truncate(at >= 0 ? at : bytes.size() + at);
            else if (damage == 2)
                bytes.append('z');
            else if (damage == 4)
                bytes = json(2);
            else
                bytes = json(1).chopped(40);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
            // Closed by hand because the file is read in this same block, and bytes still in the
            // buffer would make it look shorter than intended.
            file.close();
            try {
                // The default reads the whole state. Another kind of exception is not caught here
                // and fails the test, as a damaged file must be reported as a SyncError with this
                // wording.
                contactsync::loadState(table);
                QFAIL("a damaged state was read");
            } catch (const contactsync::SyncError& e) {
                QVERIFY2(std::string(e.what()).find("is damaged or of another version") != std::string::npos, e.what());
            }
            return;
        }
        // The head alone gives the token, the digest, the flag and the cards left alone, but not
        // the entries.
        const std::optional<contactsync::State> head = contactsync::loadState(table, contactsync::StateParts::Head);
        QVERIFY(head);
        QCOMPARE(head->token, saved.token);
        QCOMPARE(head->tableDigest, damage == 3 ? std::string() : saved.tableDigest);
        QCOMPARE(head->withoutSyncCollection, !old);
        QCOMPARE(head->leftAlone.size(), old ? std::size_t(0) : saved.leftAlone.size());
        for (std::size_t i = 0; i < head->leftAlone.size(); ++i) {
            QCOMPARE(head->leftAlone[i].href, saved.leftAlone[i].href);
            QCOMPARE(head->leftAlone[i].etag, saved.leftAlone[i].etag);
        }
        // For the JSON file nothing is required of the entries here; for the binary layouts a read
        // of the head must leave them out.
        if (damage != 3)
            QVERIFY(head->entries.empty());
        // Loaded in full but not yet looked at: the card texts are first read after the file has
        // been replaced below.
        const std::optional<contactsync::State> loaded = contactsync::loadState(table);
        QVERIFY(loaded);
        // A newer state replaces the file before any text of the loaded one is read.
        contactsync::State newer = saved;
        // The newer state differs in its number of entries and in its first text, so a text
        // fetched from the wrong file would not match.
        newer.entries.resize(1);
        newer.entries[0].card = contactsync::CardText(std::string("BEGIN:VCARD\r\nFN:Other\r\nEND:VCARD\r\n"));
        contactsync::saveState(table, newer);
        QCOMPARE(loaded->accountUrl, saved.accountUrl);
        QCOMPARE(loaded->user, saved.user);
        QCOMPARE(loaded->bookUrl, saved.bookUrl);
        QCOMPARE(loaded->token, saved.token);
        // The first releases kept no digest of the table.
        QCOMPARE(loaded->tableDigest, damage == 3 ? std::string() : saved.tableDigest);
        QCOMPARE(loaded->entries.size(), saved.entries.size());
        // Goes by the original texts, and the card text is compared last: each must still be the
        // one that belonged to the loaded state, the empty and the very long one included.
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const contactsync::Entry& entry = loaded->entries[i];
            QCOMPARE(entry.href, saved.entries[i].href);
            QCOMPARE(entry.etag, saved.entries[i].etag);
            QCOMPARE(entry.uid, saved.entries[i].uid);
            QVERIFY(entry.fields == saved.entries[i].fields);
            QCOMPARE(std::string(entry.card.view()), texts[i]);
        }
        // A fresh load must in turn give the newer text. It is copied into a string at once, since
        // the loaded state is a temporary that ends with the statement.
        QCOMPARE(std::string(contactsync::loadState(table)->entries.at(0).card.view()),
                 std::string(newer.entries[0].card.view()));
    }

    // A state file that is not one (cut short, another version) stops the run before anything is written, and says
    // how to start anew; export refuses it the same way rather than inventing UIDs.
    void damagedState()
    {
        const auto f = fixture("radicale");
        if (!f)
            return;
        f->add(mario);
        CHECK_RUN(f->sync(), 0);
        const QString statePath = f->folder() + "/PennadexParadox.sync";
        const QByteArray state = readAll(statePath);
        QFile file(statePath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Half of a real state keeps a valid beginning, so the damage is found through what is
        // missing and not through a wrong start.
        file.write(state.left(state.size() / 2));
        file.close();
        // A new contact gives the run something to send, so a run that went on in spite of the
        // damage would show on the server.
        f->add(anna);
        const tooltest::Result run = f->sync();
        CHECK_RUN(run, 1);
        QVERIFY2(run.err.find("is damaged or of another version; move it away") != std::string::npos, run.err.c_str());
        QCOMPARE(show(f->remote()), show({mario}));
        // An export that ignored the state would hand out UIDs other than the server's for
        // contacts already synchronised, so it must fail as well.
        const tooltest::Result exported = tooltest::runTool({"export", "--format", "vcard", f->table().string()});
        QCOMPARE(exported.code, 1);
        // Moving the file away makes the next run a first one: mario, on both sides, is paired and
        // not doubled, and anna goes up.
        QVERIFY(QFile::remove(statePath));
        CHECK_RUN(f->sync(), 0);
        settled(*f, {mario, anna});
    }

    // Deleting most of one side's contacts needs --force; without it nothing changes anywhere.
    void massDeletion_data()
    {
        QTest::addColumn<bool>("here");
        QTest::newRow("deleted here") << true;
        QTest::newRow("deleted there") << false;
    }
    void massDeletion()
    {
        QFETCH(bool, here);
        const auto f = fixture("radicale");
        if (!f)
            return;
        Contacts all;
        // Six contacts with different names and numbers, so that each can be removed by itself and
        // none passes for a duplicate.
        for (int i = 0; i < 6; ++i)
            all.push_back(contact("Nome" + std::to_string(i), "Cognome", "0" + std::to_string(i)));
        for (const ContactFields& c : all)
            f->add(c);
        CHECK_RUN(f->sync(), 0);
        // Five of six go, clearly more than half, on the side the row names.
        for (int i = 0; i < 5; ++i) {
            if (here)
                f->remove(all[std::size_t(i)]);
            else
                f->removeThere(all[std::size_t(i)]);
        }
        // Taken after the deletions: the sides now differ, one contact against six, and the
        // refused run must leave both just so.
        const Contacts localBefore = f->local();
        const Contacts remoteBefore = f->remote();
        const tooltest::Result refused = f->sync();
        CHECK_RUN(refused, 1);
        QVERIFY2(refused.err.find("--force") != std::string::npos, refused.err.c_str());
        QCOMPARE(show(f->local()), show(localBefore));
        QCOMPARE(show(f->remote()), show(remoteBefore));
        // With --force the deletions are carried over, and the sixth contact is left on both
        // sides. The refusal must have kept the state as it was, or the deletions would be
        // forgotten and the contacts copied back.
        CHECK_RUN(f->sync({"--force"}), 0);
        settled(*f, {all[5]});
    }

    // A dry run lists what a run would do, change by change, and writes nothing: not the table, not the state, not the
    // server.
    void dryRun()
    {
        const auto f = fixture("radicale");
        if (!f)
            return;
        f->add(mario);
        f->add(anna);
        CHECK_RUN(f->sync(), 0);
        // Four kinds of change wait at once: an edit and a new contact to send, a new card to take
        // down and a deletion to repeat here.
        f->edit(mario, marioHere);
        f->add(luca);
        f->put(paolo);
        f->removeThere(anna);
        // The table and the state are compared byte for byte, so even a rewrite with the same
        // contacts but other bytes counts as a write.
        const auto files = [&] {
            QList<QByteArray> bytes;
            for (const char* name : {"/PennadexParadox.DB", "/PennadexParadox.sync"})
                bytes << readAll(f->folder() + name);
            return bytes;
        };
        // The etag is part of each line, so a card written again would show even with the same
        // contact in it. Sorting makes the order of the answer irrelevant.
        const auto listing = [&] {
            QStringList list;
            for (const carddav::Resource& r : f->client().listResources(f->book()))
                list << r.url.toString() + " " + r.etag;
            list.sort();
            return list;
        };
        const QList<QByteArray> filesBefore = files();
        const QStringList listingBefore = listing();
        const tooltest::Result dry = f->sync({"--dry-run"});
        CHECK_RUN(dry, 0);
        // The URLs depend on the server and the run, so they are looked up and put into the
        // expected text. Finding mario's card by his old contents shows at the same time that it
        // was not changed.
        const QString marioCard = f->cardOf(mario)->url.toString(QUrl::FullyEncoded);
        const QString paoloCard = f->cardOf(paolo)->url.toString(QUrl::FullyEncoded);
        QCOMPARE(QString::fromStdString(dry.out),
                 QStringLiteral("Dry run: nothing was written. The synchronisation would make these changes.\n"
                                "  Change the card %1 on the server to Nome=Mario; Cognome=Rossi; Telefono=06 7654321; "
                                "TelefonoCell=333 1111111; e-mail=mario@example.org.\n"
                                "  Send the new contact Nome=Luca; Cognome=Verdi; Telefono=02 999888 to the server.\n"
                                "  Delete the contact Nome=Anna; Cognome=Bianchi; TelefonoCell=347 5555555; "
                                "Note=vicina di casa here.\n"
                                "  Add the contact Nome=Paolo; Cognome=Gialli; Telefono=011 224466 from the card %2 "
                                "here.\n"
                                "Sent to the server: 1 new, 1 changed.\nReceived from the server: 1 new, 0 changed.\n"
                                "Deleted here: 1. Deleted on the server: 0.\nConflicts: 0.\n")
                     .arg(marioCard, paoloCard));
        QCOMPARE(files(), filesBefore);
        QCOMPARE(listing(), listingBefore);
        // The real run must then do what the dry run listed: the edit, luca and paolo are on both
        // sides, and anna is gone.
        CHECK_RUN(f->sync(), 0);
        settled(*f, {marioHere, luca, paolo});
    }

    // What the table has no field for stays on the server when the contact is edited here: only the changed
    // property's line differs, and the note, new here, is added. Xandikos keeps a card's text as it was sent, so there
    // every other line must come back byte for byte; Radicale writes cards out anew in its own order, so there each
    // property must come back.
    void unmappedPropertiesSurvive_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("keepsText");
        QTest::newRow("radicale") << "radicale" << false;
        QTest::newRow("xandikos") << "xandikos" << true;
    }
    void unmappedPropertiesSurvive()
    {
        QFETCH(QString, server);
        QFETCH(bool, keepsText);
        const auto f = fixture(server);
        if (!f)
            return;
        // The photo is folded as long vCard lines are: 40 characters on the first line, then
        // pieces of 70 that each begin with a space. The remaining 260 characters make three full
        // pieces and one of 50.
        const QByteArray photo = QByteArray(300, 'A');
        QByteArray foldedPhoto = "PHOTO;ENCODING=b;TYPE=JPEG:" + photo.left(40);
        for (qsizetype i = 40; i < photo.size(); i += 70)
            foldedPhoto += "\r\n " + photo.mid(i, 70);
        const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:unmapped-1\r\nFN:Mario Rossi\r\nN:Rossi;Mario;;;\r\n"
                                "TEL;TYPE=HOME:06 1234567\r\nTEL;TYPE=FAX:06 0000000\r\nBDAY:1970-01-01\r\n"
                                "ADR;TYPE=HOME:;;Via Roma 1;Roma;;00100;Italia\r\nORG:Rossi S.p.A.\r\n"
                                "X-CUSTOM;X-PARAM=1:kept\r\n"
            + foldedPhoto + "\r\nEND:VCARD\r\n";
        // Stored as text because otherCard() writes none of the properties this test is about.
        f->putText("unmapped-1", card);
        CHECK_RUN(f->sync(), 0);
        const ContactFields here = contact("Mario", "Rossi", "06 7654321", "", "", "nuovo numero");
        // The contact as it came down holds the names and the home number alone. edit() needs an
        // exact match, so this also shows that the fax number was not put into a field of the
        // table.
        f->edit(contact("Mario", "Rossi", "06 1234567"), here);
        CHECK_RUN(f->sync(), 0);
        const QList<carddav::Card> cards = f->cards();
        QCOMPARE(cards.size(), 1);
        QCOMPARE(show({cardFields(cards.front().data)}), show({here}));
        // The expected text is made from the original by the same two changes: the number in its
        // own line and the note added.
        QList<QByteArray> expected = card.split('\n');
        expected.replace(expected.indexOf("TEL;TYPE=HOME:06 1234567\r"), "TEL;TYPE=HOME:06 7654321\r");
        // The text ends with a line end, so the split leaves an empty last piece and END:VCARD is
        // the second from the end. Inserting at size - 2 puts the note just before it.
        expected.insert(expected.size() - 2, "NOTE:nuovo numero\r");
        if (keepsText) {
            // A report's XML normalises line ends to LF, so the card comes to us, and is changed, with LF only; the
            // lines come back as they were, in their order, with no line end of another kind among them.
            const std::optional<carddav::Card> stored = f->client().get(cards.front().url);
            QVERIFY(stored);
            QVERIFY(!stored->data.contains('\r'));
            for (QByteArray& line : expected)
                line.replace("\r", "");
            QCOMPARE(stored->data.split('\n'), expected);
            return;
        }
        // Continuation lines are joined for either kind of line end, so the photo can be looked
        // for as one line however the server folded it.
        const QByteArray unfolded = QByteArray(cards.front().data).replace("\r\n ", "").replace("\n ", "");
        // Looked for one at a time, since neither their order nor what else the server writes is
        // fixed.
        for (const QByteArray& line : {QByteArray("TEL;TYPE=FAX:06 0000000"),
                                       QByteArray("BDAY:1970-01-01"),
                                       QByteArray("ADR;TYPE=HOME:;;Via Roma 1;Roma;;00100;Italia"),
                                       QByteArray("ORG:Rossi S.p.A."),
                                       QByteArray("X-CUSTOM;X-PARAM=1:kept"),
                                       "PHOTO;ENCODING=b;TYPE=JPEG:" + photo})
            QVERIFY2(unfolded.contains(line), line.constData());
    }

    // A value longer than its field is cut here, with a warning, and stays whole on the server: it is not sent back
    // cut, neither by a run with nothing to do nor when another field of the contact is edited here.
    void longValuesStayWholeOnTheServer()
    {
        const auto f = fixture("radicale");
        if (!f)
            return;
        // 16 characters and 150 more make 166, while the table's Note takes 100.
        const std::string longNote = "Una nota lunga: " + std::string(150, 'x');
        const ContactFields there = contact("Mario", "Rossi", "06 1234567", "", "", longNote);
        f->put(there);
        const tooltest::Result first = f->sync();
        CHECK_RUN(first, 0);
        QVERIFY2(first.err.find("Note is cut to 100 characters here (the server keeps it whole)") != std::string::npos,
                 first.err.c_str());
        // What the table keeps: the 16 characters of the beginning and 84 of the x's.
        const ContactFields cut = contact("Mario", "Rossi", "06 1234567", "", "", longNote.substr(0, 100));
        QCOMPARE(show(f->local()), show({cut}));
        // The table's note now differs from the server's, yet it was not edited. A run that
        // compared the two directly would send the cut note up.
        CHECK_RUN(f->sync(), 0);
        QCOMPARE(show(f->remote()), show({there}));
        // Now the contact really is edited, but in another field, so the card is written again
        // while its note must not be.
        ContactFields edited = cut;
        edited[contacts::Telefono] = "06 7654321";
        f->edit(cut, edited);
        CHECK_RUN(f->sync(), 0);
        // The server ends with the new number and all 166 characters of the note; the table has
        // the new number and the cut note.
        ContactFields expected = there;
        expected[contacts::Telefono] = "06 7654321";
        QCOMPARE(show(f->remote()), show({expected}));
        QCOMPARE(show(f->local()), show({edited}));
    }

    // A card changed on the server while the run is writing (412 on its PUT) is not overwritten: the run says so and
    // leaves it, and the next run sees both changes.
    void changedMeanwhile()
    {
        const auto f = fixture("radicale");
        if (!f)
            return;
        f->add(mario);
        f->add(luca);
        CHECK_RUN(f->sync(), 0);
        const ContactFields lucaHere = contact("Luca", "Verdi", "02 111222");
        f->edit(mario, marioHere);
        f->edit(luca, lucaHere);
        contactsync::Options options = f->options();
        bool changed = false;
        // Called by synchronize() after each of its steps. After the first card written to the
        // server, the other one is changed there behind the run's back; the flag keeps this from
        // happening again after a later write.
        options.afterStep = [&](std::string_view step) {
            if (step != "server-write" || changed)
                return;
            changed = true;
            // The other card, not written yet, changes there.
            if (f->cardOf(mario))
                f->editThere(mario, marioThere);
            else
                f->editThere(luca, lucaThere);
        };
        const contactsync::Result result = contactsync::synchronize(f->table(), options);
        QCOMPARE(result.leftForNextRun, std::size_t(1));
        QCOMPARE(result.sentChanged, std::size_t(1)); // the one written, not the one refused
        QVERIFY(std::any_of(result.warnings.begin(), result.warnings.end(), [](const std::string& w) {
            return w.find("changed on the server meanwhile") != std::string::npos;
        }));
        // Either card may have been the first, so two outcomes are right: in each, one card holds
        // the table's edit and the other the server's.
        const Contacts remote = f->remote();
        QVERIFY2(remote == sorted({marioHere, lucaThere}) || remote == sorted({marioThere, lucaHere}),
                 qPrintable(show(remote)));
        // The card that was refused is not taken down in the same run either: the table keeps both
        // of its own edits.
        QCOMPARE(show(f->local()), show(sorted({marioHere, lucaHere})));
        // The contact left over is now changed on both sides since the last synchronised version,
        // so it is an ordinary conflict with exit 3, and nothing is written for it.
        const tooltest::Result next = f->sync();
        CHECK_RUN(next, 3);
        QCOMPARE(show(f->remote()), show(remote));
        // Preferring the table settles it, which also shows that the earlier runs left the state
        // fit to go on from.
        CHECK_RUN(f->sync({"--prefer", "local"}), 0);
        settled(*f, {marioHere, lucaHere});
    }

    // A contact changed here while a run is writing (as in the windows during a background synchronisation) is not
    // taken for synchronised: the next run, with nothing new on the server, still sends it.
    void changedHereMeanwhile()
    {
        const auto f = fixture("radicale");
        if (!f)
            return;
        f->add(mario);
        f->add(anna);
        CHECK_RUN(f->sync(), 0);
        // anna's edit gives the run something to write, so that it gets as far as the step at
        // which mario is changed.
        const ContactFields annaHere = contact("Anna", "Bianchi", "", "347 5555555", "anna@example.org");
        f->edit(anna, annaHere);
        contactsync::Options options = f->options();
        options.afterStep = [&](std::string_view step) {
            // By the step "table" the run has already worked out its changes, so mario's edit
            // comes too late for it.
            if (step == "table")
                f->edit(mario, marioHere);
        };
        const contactsync::Result result = contactsync::synchronize(f->table(), options);
        // One change sent, anna's; the server still has the old mario.
        QCOMPARE(result.sentChanged, std::size_t(1));
        QCOMPARE(show(f->remote()), show(sorted({mario, annaHere})));
        // Nothing has changed on the server since. If the run before had recorded the table as it
        // was at its end, it would have counted mario's edit as synchronised and this run would
        // send nothing.
        const tooltest::Result next = f->sync();
        CHECK_RUN(next, 0);
        QVERIFY2(next.out.find("Sent to the server: 0 new, 1 changed.") != std::string::npos, next.out.c_str());
        settled(*f, {marioHere, annaHere});
    }

    // A conflict settled by its card's URL takes the chosen side on both sides; another conflict of the same run is
    // left as it was and reported again.
    void settleOneConflict_data()
    {
        // Both choices are tried, with the contact that must then be on both sides.
        QTest::addColumn<contactsync::Prefer>("choice");
        QTest::addColumn<ContactFields>("winner");
        QTest::newRow("keep here") << contactsync::Prefer::Local << marioHere;
        QTest::newRow("keep server") << contactsync::Prefer::Server << marioThere;
    }
    void settleOneConflict()
    {
        QFETCH(contactsync::Prefer, choice);
        QFETCH(ContactFields, winner);
        const auto f = fixture("radicale");
        if (!f)
            return;
        f->add(mario);
        f->add(luca);
        CHECK_RUN(f->sync(), 0);
        // luca is put into conflict as well, to show that settling one contact does not decide for
        // another.
        const ContactFields lucaHere = contact("Luca", "Verdi", "02 111222");
        f->edit(mario, marioHere);
        f->editThere(mario, marioThere);
        f->edit(luca, lucaHere);
        f->editThere(luca, lucaThere);

        contactsync::Options options = f->options();
        const contactsync::Result first = contactsync::synchronize(f->table(), options);
        QCOMPARE(first.conflicts.size(), std::size_t(2));
        // The conflict is searched for by the table's version, as the order in which a run reports
        // them is not assumed.
        const auto marioConflict = std::find_if(first.conflicts.begin(),
                                                first.conflicts.end(),
                                                [](const contactsync::Conflict& c) { return c.here == marioHere; });
        QVERIFY(marioConflict != first.conflicts.end());
        QCOMPARE(marioConflict->server, marioThere);
        // The base is the contact as it was last synchronised, from which both edits started.
        QCOMPARE(marioConflict->base, mario);

        // The choice is stored under the card the conflict itself names, so it applies to that one
        // card alone.
        options.settle[marioConflict->card] = choice;
        const contactsync::Result second = contactsync::synchronize(f->table(), options);
        QCOMPARE(second.conflicts.size(), std::size_t(1));
        QCOMPARE(second.conflicts.front().here, lucaHere);
        QCOMPARE(second.conflicts.front().server, lucaThere);
        QCOMPARE(show(f->local()), show(sorted({winner, lucaHere})));
        QCOMPARE(show(f->remote()), show(sorted({winner, lucaThere})));

        // The settled card stays settled without the choice; the other is still a conflict.
        const contactsync::Result third = contactsync::synchronize(f->table(), f->options());
        QCOMPARE(third.conflicts.size(), std::size_t(1));
        QCOMPARE(third.conflicts.front().here, lucaHere);
        QCOMPARE(show(f->local()), show(sorted({winner, lucaHere})));
        QCOMPARE(show(f->remote()), show(sorted({winner, lucaThere})));
    }

    // A sync token the server does not know (forgotten, or never its own) falls back to comparing every card.
    void forgottenToken_data()
    {
        QTest::addColumn<QString>("server");
        for (const QString& name : serverNames())
            QTest::newRow(qPrintable(name)) << name;
    }
    void forgottenToken()
    {
        QFETCH(QString, server);
        const auto f = fixture(server);
        if (!f)
            return;
        f->add(mario);
        CHECK_RUN(f->sync(), 0);
        // The whole state is loaded, entries included, because it is saved again with just the
        // token changed.
        std::optional<contactsync::State> state = contactsync::loadState(f->table());
        QVERIFY(state);
        QVERIFY(!state->token.empty());
        // The invented token begins with the book's own URL, so it has the form of an address on
        // this server but names no version it ever gave out.
        state->token = f->book().toString().toStdString() + "bogus-token-1";
        contactsync::saveState(f->table(), *state);
        // One card is new there, one is changed there and one contact is new here. With the token
        // refused, the first two can be found just by comparing the book with the entries of the
        // state.
        f->put(luca);
        f->editThere(mario, marioThere);
        f->add(anna);
        const tooltest::Result run = f->sync();
        CHECK_RUN(run, 0);
        // settled() then asks for a run with a single request, so the run must also have replaced
        // the refused token by one the server accepts.
        settled(*f, {marioThere, luca, anna});
    }

    // While one synchronisation of a table runs, a second one says so and changes nothing.
    void concurrentSyncRefused()
    {
        const auto f = fixture("radicale");
        if (!f)
            return;
        f->add(mario);
        contactsync::Options options = f->options();
        tooltest::Result second;
        // The second run starts from inside the first, which has finished writing to the server
        // but has not ended. luca is added just before, so that the second run would have
        // something to take down if it were let in.
        options.afterStep = [&](std::string_view step) {
            if (step == "server") {
                f->put(luca);
                second = f->sync();
            }
        };
        contactsync::synchronize(f->table(), options);
        CHECK_RUN(second, 1);
        QVERIFY2(second.err.find("Another synchronisation of") != std::string::npos, second.err.c_str());
        QCOMPARE(show(f->local()), show({mario})); // the second one took nothing down
        // With the first run over, the way is free again and luca comes down.
        CHECK_RUN(f->sync(), 0);
        settled(*f, {mario, luca});
    }

    // A run stopped after any of its writing steps (by an exception, or by killing the process), then run again,
    // ends as a run that was not stopped: nothing duplicated, nothing lost.
    void stoppedAndRunAgain_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("step");
        // Which occurrence of the step ends the run, counted from 1; 0 lets it go through, as a
        // comparison for the stopped rows.
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<bool>("kill"); // the process killed there (else the step throws)
        for (const QString& name : {QStringLiteral("radicale"), QStringLiteral("xandikos")}) {
            QTest::newRow(qPrintable(name + "/first server write")) << name << "server-write" << 1 << false;
            QTest::newRow(qPrintable(name + "/third server write")) << name << "server-write" << 3 << false;
            QTest::newRow(qPrintable(name + "/server")) << name << "server" << 1 << false;
            QTest::newRow(qPrintable(name + "/table")) << name << "table" << 1 << false;
            QTest::newRow(qPrintable(name + "/state")) << name << "state" << 1 << false;
            QTest::newRow(qPrintable(name + "/not stopped")) << name << "" << 0 << false;
        }
        // The rows that kill the process cover what an exception cannot: no destructor runs, so
        // nothing is tidied up.
        QTest::newRow("radicale/killed after the second server write") << "radicale"
                                                                       << "server-write" << 2 << true;
        QTest::newRow("radicale/killed after the server") << "radicale"
                                                          << "server" << 1 << true;
        QTest::newRow("radicale/killed after the table") << "radicale"
                                                         << "table" << 1 << true;
    }
    void stoppedAndRunAgain()
    {
        QFETCH(QString, server);
        QFETCH(QString, step);
        QFETCH(int, occurrence);
        QFETCH(bool, kill);
        const auto f = fixture(server);
        if (!f)
            return;
        // Each of the six contacts stands for one kind of change, so whatever step the run stops
        // at, every kind is either done, half done or still to do.
        const ContactFields gone = contact("Dario", "Blu", "0123");
        const ContactFields keptHere = contact("Elena", "Rosa", "0456");
        const ContactFields keptHereEdited = contact("Elena", "Rosa", "0457");
        const ContactFields keptThere = contact("Franco", "Viola", "0789");
        const ContactFields keptThereEdited = contact("Franco", "Viola", "0788");
        for (const ContactFields& c : {mario, anna, luca, gone, keptHere, keptThere})
            f->add(c);
        CHECK_RUN(f->sync(), 0);
        f->edit(mario, marioHere); // edited here
        f->add(sara); // new here
        f->remove(anna); // deleted here
        f->editThere(luca, lucaThere); // edited there
        f->put(paolo); // new there
        f->removeThere(gone); // deleted there
        f->edit(keptHere, keptHereEdited); // edited here, deleted there
        f->removeThere(keptHere);
        f->remove(keptThere); // deleted here, edited there
        f->editThere(keptThere, keptThereEdited);
        // Both deletions are carried out, so anna and Dario are missing, while the edits of Elena
        // and Franco win over the deletions on the other side. The order is of no matter, as
        // settled() sorts.
        const Contacts expected{marioHere, sara, lucaThere, paolo, keptHereEdited, keptThereEdited};

        if (kill) {
            // The built program, killed where the row says: its lock file stays behind, with a process that is
            // gone, and must not keep the next run out.
            QProcess process;
            // The variable is added to a copy of the environment for the child alone, as step and
            // count: "server-write:2" kills it after the second server write.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("PENNADEX_SYNC_KILL_AFTER", step + ":" + QString::number(occurrence));
            process.setProcessEnvironment(environment);
            // A separate process is needed here, since the kill would otherwise take the test down
            // with it. The rows that kill use the plain http server, so no certificate file is
            // passed.
            process.start(PENNADEX_DB_TOOL,
                          {"--password-stdin",
                           "sync",
                           "--url",
                           f->book().toString(),
                           "--user",
                           m_servers.at(server)->user(),
                           QString::fromStdString(f->table().string())});
            process.write(m_servers.at(server)->password().toUtf8() + "\n");
            // After the password the input is closed, so the program cannot wait for more of it.
            process.closeWriteChannel();
            QVERIFY(process.waitForFinished(60'000));
            // Makes sure the process was really killed: had it run to its end, the rest of the
            // test would prove nothing about interruption.
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);
            QVERIFY(QFile::exists(f->folder() + "/PennadexParadox.sync.lock"));
        } else if (occurrence > 0) {
            contactsync::Options options = f->options();
            int seen = 0;
            options.afterStep = [&](std::string_view name) {
                // The count goes up just for the step asked for, thanks to the order of the two
                // conditions, so "server-write" with 3 throws after the third such write, whatever
                // other steps are reported.
                if (QString::fromUtf8(name.data(), qsizetype(name.size())) == step && ++seen == occurrence)
                    throw StopHere("stopped");
            };
            bool stopped = false;
            try {
                contactsync::synchronize(f->table(), options);
            } catch (const StopHere&) {
                stopped = true;
            }
            // A step that was not reached would let the run finish, and the test would pass
            // without having interrupted anything.
            QVERIFY(stopped);
        }
        // The second run starts from whatever the first left on the server, in the table and in
        // the state, and gets no hint that it was stopped.
        const tooltest::Result run = f->sync();
        CHECK_RUN(run, 0);
        settled(*f, expected);
    }

    // The first run stopped (no state written yet) and run again: the cards it sent and the contacts it took down
    // are found on both sides and paired, not doubled.
    void firstSyncStoppedAndRunAgain_data()
    {
        // The step "state" is missing on purpose: after it the state is written, and this test is
        // about a run that left none.
        QTest::addColumn<QString>("step");
        QTest::newRow("after a server write") << "server-write";
        QTest::newRow("after the server") << "server";
        QTest::newRow("after the table") << "table";
    }
    void firstSyncStoppedAndRunAgain()
    {
        QFETCH(QString, step);
        const auto f = fixture("radicale");
        if (!f)
            return;
        f->add(mario);
        f->add(anna);
        // anna twice, so the pairing has to count: each of the two contacts needs a card of its
        // own, however many were sent before the stop.
        f->add(anna);
        f->put(luca);
        contactsync::Options options = f->options();
        options.afterStep = [&](std::string_view name) {
            if (QString::fromUtf8(name.data(), qsizetype(name.size())) == step)
                throw StopHere("stopped");
        };
        QVERIFY_THROWS_EXCEPTION(StopHere, contactsync::synchronize(f->table(), options));
        // Without a state the next run is again a first one and has just the contents of both
        // sides to go by.
        QVERIFY(!QFile::exists(f->folder() + "/PennadexParadox.sync"));
        CHECK_RUN(f->sync(), 0);
        // Four contacts on each side: luca, who may already have come down, is not taken for a new
        // contact, and there are still two of anna.
        settled(*f, {mario, anna, anna, luca});
    }

    // Cards the table cannot take are named in a warning and left alone on the server; the rest is synchronised,
    // and the next run is consistent. A server may refuse some such cards itself (Radicale reads every card it
    // stores); those cannot reach the table anyway, and each server must let at least two kinds through.
    void hostileCards_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("radicale") << "radicale";
        QTest::newRow("xandikos") << "xandikos";
    }
    void hostileCards()
    {
        QFETCH(QString, server);
        const auto f = fixture(server);
        if (!f)
            return;
        // An ordinary card among the others, to show that they do not keep it from coming down.
        f->put(mario);
        // WARNING is a part of the message expected when the server accepts the card.
        struct Hostile
        {
            QString uid;
            QByteArray text;
            const char* warning;
        };
        // Four ways in which a card cannot become a contact: two cards in one resource, a version
        // the reader does not know, a UID that looks like a path, and a note of 400 KiB. Each
        // warning must name its own reason.
        const Hostile hostile[] = {
            {"two-cards",
             otherCard("two-cards", luca) + otherCard("two-cards-2", anna),
             "holds 2 cards instead of one"},
            {"version-5",
             QByteArray(otherCard("version-5", luca)).replace("VERSION:3.0", "VERSION:5.0"),
             "is not one pennadex-db reads"},
            {"../x", otherCard("../x", anna), "its UID ../x holds path characters"},
            {"huge-1",
             otherCard("huge-1", contact("Grande", "Carta", "", "", "", std::string(400 * 1024, 'n'))),
             "KB, more than a contact of the table can be"},
        };
        QStringList expectedWarnings;
        for (const Hostile& card : hostile) {
            try {
                // A warning is expected just for a card that the server stored; a refused one
                // never reaches the synchronisation.
                if (f->client().create(f->book(), card.uid, card.text).status == carddav::WriteResult::Status::Done)
                    expectedWarnings << card.warning;
            } catch (const carddav::Error& e) {
                // A refusal by the server is noted and is no failure, but the check below still
                // asks for two accepted cards, so the test cannot pass with nothing tested.
                qInfo("%s refuses the card %s: %s", qPrintable(server), qPrintable(card.uid), e.what());
            }
        }
        QVERIFY2(expectedWarnings.size() >= 2, qPrintable(expectedWarnings.join(", ")));
        // Counts mario's card and the accepted ones. After the run there must be one more, sara's,
        // so none of the others may have been deleted, replaced or sent a second time.
        const qsizetype cardsThere = f->cards().size();
        f->add(sara);
        const tooltest::Result run = f->sync();
        CHECK_RUN(run, 0);
        const QString err = QString::fromStdString(run.err);
        for (const QString& warning : expectedWarnings)
            QVERIFY2(err.contains(warning), qPrintable(err));
        // Neither a part of a refused card, such as the first of the two in one resource, nor a
        // cut version of the huge one may appear in the table.
        QCOMPARE(show(f->local()), show(sorted({mario, sara})));
        QCOMPARE(f->cards().size(), cardsThere + 1);
        // The cards left alone must not look like contacts deleted here on the next run, which
        // would remove them from the server.
        const tooltest::Result again = f->sync();
        CHECK_RUN(again, 0);
        QCOMPARE(show(f->local()), show(sorted({mario, sara})));
        QCOMPARE(f->cards().size(), cardsThere + 1);
    }

    // export gives every card a UID: the server's for a synchronised contact, otherwise one made from the contact
    // that stays the same while it does and tells identical contacts apart.
    void exportUids()
    {
        const auto f = fixture("radicale");
        if (!f)
            return;
        // Takes the UIDs from the exported vCard text, in the order in which the contacts are
        // written.
        const auto exportedUids = [&] {
            const tooltest::Result run = tooltest::runTool({"export", "--format", "vcard", f->table().string()});
            QStringList uids;
            for (const QString& line : QString::fromStdString(run.out).split("\r\n")) {
                if (line.startsWith("UID:"))
                    uids << line.mid(4);
            }
            return uids;
        };
        f->add(mario);
        f->add(mario);
        f->add(anna);
        const QStringList before = exportedUids();
        QCOMPARE(before.size(), 3);
        // mario is there twice with equal fields. Three different UIDs show that the second one is
        // told apart from the first.
        QCOMPARE(QSet<QString>(before.begin(), before.end()).size(), 3);
        // A second export of the same table must give the same UIDs in the same order, so they
        // cannot be random.
        QCOMPARE(exportedUids(), before);

        CHECK_RUN(f->sync(), 0);
        QStringList serverUids;
        for (const carddav::Card& card : f->cards())
            serverUids << uidOf(card.data);
        QStringList after = exportedUids();
        // Both lists are sorted because the server's listing need not follow the order of the
        // table. They are compared whole, so the two equal contacts must have got the UIDs of two
        // different cards.
        after.sort();
        serverUids.sort();
        QCOMPARE(after, serverUids);
    }
};

// Runs the tests with an application object that needs no display. The file included after it
// holds the meta-object code that Q_OBJECT asks for in a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSync)
#include "tst_sync.moc"
