#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Sync scenarios end to end: the contact table synced by `pennadex-db sync` with an address book on a real server,
and a phone (vdirsyncer + khard) changing the same address book. Every scenario runs against each server kind.

    scenarios.py --tool PATH/TO/pennadex-db [--server radicale-http|radicale-https|xandikos|sabredav] [unittest options]
"""

import argparse
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (SERVER_KINDS, Phone, Server, Table, card_contact, card_lines, card_uid,  # noqa: E402
                     contact, kill, missing_programs, run, summary, unfold)

TOOL = None

ANNA = contact("Anna", "Bianchi", "050111", "333111", "", "anna@example.org", "amica")
BRUNO = contact("Bruno", "Verdi", "050222", "", "", "bruno@example.org", "")
CARLA = contact("Carla", "Neri", "", "333333", "", "", "collega")
DARIO = contact("Dario", "Gallo", "", "333444", "", "dario@example.org", "")


def replaced(values, **changes):
    fields = dict(zip(("nome", "cognome", "telefono", "cell", "altro", "email", "note"), values))
    fields.update(changes)
    return contact(**fields)


class Scenarios:
    """The scenarios; a subclass per server kind sets KIND."""

    KIND = None

    @classmethod
    def setUpClass(cls):
        cls.server = Server(cls.KIND)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sync-e2e-")
        self.book = self.server.new_book()
        os.makedirs(os.path.join(self.dir, "table"))
        os.makedirs(os.path.join(self.dir, "phone"))
        self.table = Table(TOOL, os.path.join(self.dir, "table"), self.server, self.book)
        self.phone = Phone(os.path.join(self.dir, "phone"), self.server, self.book)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    # -- helpers

    def assertSummary(self, result, **expected):
        """The sync's summary gives the EXPECTED counts, and zero for every other count."""
        counts = summary(result.stdout)
        wanted = {"sent": (0, 0), "received": (0, 0), "deleted_here": 0, "deleted_on_server": 0, "conflicts": 0}
        wanted.update(expected)
        self.assertEqual(counts, wanted, result.stdout)

    def server_contacts(self):
        return sorted(card_contact(card) for card in self.server.cards(self.book).values())

    def assertEverywhere(self, expected):
        """The table, the server and (after its sync) the phone all hold exactly EXPECTED, each once."""
        expected = sorted(expected)
        self.assertEqual(self.table.contacts(), expected, "the table")
        self.assertEqual(self.server_contacts(), expected, "the server")
        self.phone.sync()
        self.assertEqual(self.phone.contacts(), expected, "the phone")

    def start_from(self, *contacts):
        """Both sides in step on CONTACTS: added to the table, synced up, pulled by the phone."""
        self.table.add(*contacts)
        self.table.sync(first=True)
        self.phone.sync()
        self.assertEqual(self.phone.contacts(), sorted(contacts))

    # -- first syncs

    def test_first_sync_up(self):
        self.table.add(ANNA, BRUNO, CARLA)
        self.assertSummary(self.table.sync(first=True), sent=(3, 0))
        self.assertEverywhere([ANNA, BRUNO, CARLA])
        uids = [card_uid(card) for card in self.phone.cards()]
        self.assertEqual(len(set(uids)), 3, "each card has its own UID: %r" % uids)
        # Nothing changed since: a second sync sends and receives nothing.
        before = self.server.cards(self.book)
        self.assertSummary(self.table.sync())
        self.assertEqual(self.server.cards(self.book), before)
        self.assertEqual(self.table.contacts(), sorted([ANNA, BRUNO, CARLA]))

    def test_first_sync_down(self):
        self.phone.new(ANNA)
        self.phone.new(DARIO)
        self.phone.sync()
        self.assertEqual(self.server.count(self.book), 2)
        self.assertSummary(self.table.sync(first=True), received=(2, 0))
        self.assertEverywhere([ANNA, DARIO])

    def test_first_sync_pairs_equal_contacts(self):
        # Both sides hold Bruno and Carla already; each has one the other lacks.
        self.table.add(ANNA, BRUNO, CARLA)
        for values in (BRUNO, CARLA, DARIO):
            self.phone.new(values)
        self.phone.sync()
        self.assertSummary(self.table.sync(first=True), sent=(1, 0), received=(1, 0))
        self.assertEverywhere([ANNA, BRUNO, CARLA, DARIO])

    def test_identical_duplicates_survive(self):
        self.table.add(ANNA, ANNA, BRUNO)
        self.table.sync(first=True)
        self.assertEverywhere([ANNA, ANNA, BRUNO])
        self.table.sync()
        self.assertEverywhere([ANNA, ANNA, BRUNO])

    # -- changes after the first sync

    def test_changes_on_each_side(self):
        self.start_from(ANNA, BRUNO, CARLA)
        # The table changes one, adds one, and the phone sees it.
        anna = replaced(ANNA, cell="333999")
        self.table.update(ANNA, TelefonoCell="333999")
        self.table.add(DARIO)
        self.assertSummary(self.table.sync(), sent=(1, 1))
        self.assertEverywhere([anna, BRUNO, CARLA, DARIO])
        # The phone changes one, adds one, and the table sees it.
        bruno = replaced(BRUNO, email="bruno@work.example.org")
        self.phone.edit(BRUNO, {"bruno@example.org": "bruno@work.example.org"})
        eva = contact("Eva", "Conti", cell="333555")
        self.phone.new(eva)
        self.phone.sync()
        self.assertSummary(self.table.sync(), received=(1, 1))
        self.assertEverywhere([anna, bruno, CARLA, DARIO, eva])

    def test_changes_on_both_sides_in_one_sync(self):
        self.start_from(ANNA, BRUNO, CARLA)
        anna = replaced(ANNA, note="vicina")
        self.table.update(ANNA, Note="vicina")
        self.table.add(DARIO)
        carla = replaced(CARLA, cell="333000")
        self.phone.edit(CARLA, {"333333": "333000"})
        self.phone.remove(BRUNO)
        eva = contact("Eva", "Conti", cell="333555")
        self.phone.new(eva)
        self.phone.sync()
        self.assertSummary(self.table.sync(), sent=(1, 1), received=(1, 1), deleted_here=1)
        self.assertEverywhere([anna, carla, DARIO, eva])

    def test_both_sides_make_the_same_edit(self):
        self.start_from(ANNA, BRUNO)
        anna = replaced(ANNA, cell="333777")
        self.table.update(ANNA, TelefonoCell="333777")
        self.phone.edit(ANNA, {"333111": "333777"})
        self.phone.sync()
        self.table.sync()  # equal on both sides: no conflict
        self.assertEverywhere([anna, BRUNO])

    def test_deletes_on_each_side(self):
        self.start_from(ANNA, BRUNO, CARLA, DARIO)
        self.table.delete(ANNA)
        self.phone.remove(BRUNO)
        self.phone.sync()
        self.assertSummary(self.table.sync(), deleted_here=1, deleted_on_server=1)
        self.assertEverywhere([CARLA, DARIO])

    def test_edit_against_delete_keeps_the_edit(self):
        # The table edits Anna while the phone deletes her; the phone edits Bruno while the table deletes him.
        self.start_from(ANNA, BRUNO, CARLA, DARIO)
        anna = replaced(ANNA, note="trasferita")
        self.table.update(ANNA, Note="trasferita")
        self.phone.remove(ANNA)
        bruno = replaced(BRUNO, cell="333222")
        self.phone.edit(BRUNO, {"Phone:\n": "Phone:\n    cell: '333222'\n"})
        self.table.delete(BRUNO)
        self.phone.sync()
        self.table.sync()
        self.assertEverywhere([anna, bruno, CARLA, DARIO])

    # -- conflicts

    def make_conflict(self):
        """Anna edited differently on both sides; returns (the table's version, the phone's version)."""
        self.start_from(ANNA, BRUNO)
        local = replaced(ANNA, cell="333001")
        remote = replaced(ANNA, cell="333002")
        self.table.update(ANNA, TelefonoCell="333001")
        self.phone.edit(ANNA, {"333111": "333002"})
        self.phone.sync()
        return local, remote

    def test_conflict_left_for_the_user(self):
        local, remote = self.make_conflict()
        table_before = self.table.export()
        server_before = self.server.cards(self.book)
        result = self.table.sync(expect=3)
        self.assertSummary(result, conflicts=1)
        # Both versions are reported, and neither side changed.
        self.assertIn("333001", result.stdout + result.stderr)
        self.assertIn("333002", result.stdout + result.stderr)
        self.assertEqual(self.table.export(), table_before)
        self.assertEqual(self.server.cards(self.book), server_before)
        self.assertEqual(self.table.contacts(), sorted([local, BRUNO]))
        self.assertEqual(self.server_contacts(), sorted([remote, BRUNO]))
        # Still a conflict on the next run: nothing was recorded as settled.
        self.table.sync(expect=3)
        self.assertEqual(self.table.export(), table_before)

    def test_conflict_settled_by_preference(self):
        for prefer, winner in (("local", 0), ("server", 1)):
            with self.subTest(prefer=prefer):
                self.tearDown()
                self.setUp()
                versions = self.make_conflict()
                self.table.sync("--prefer", prefer)
                self.assertEverywhere([versions[winner], BRUNO])
                self.table.sync()  # settled: the next sync has nothing to do
                self.assertEverywhere([versions[winner], BRUNO])

    # -- the mass-deletion guard

    def test_mass_deletion_needs_force(self):
        people = [contact("Nome%d" % i, "Cognome%d" % i, cell="3330%02d" % i) for i in range(10)]
        for side in ("table", "phone"):
            with self.subTest(deleted_on=side):
                self.tearDown()
                self.setUp()
                self.start_from(*people)
                for values in people[:8]:
                    if side == "table":
                        self.table.delete(values)
                    else:
                        self.phone.remove(values)
                self.phone.sync()
                table_before = self.table.export()
                server_before = self.server.cards(self.book)
                result = self.table.sync(expect=None)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn("--force", result.stdout + result.stderr)
                self.assertEqual(self.table.export(), table_before, "nothing deleted in the table")
                self.assertEqual(self.server.cards(self.book), server_before, "nothing deleted on the server")
                self.table.sync("--force")
                self.assertEverywhere(people[8:])

    # -- interruptions and a server's lost memory

    def test_interrupted_sync_resumed(self):
        # Killed halfway through its writes to the server, then run again with the same command line: the end is
        # what one uninterrupted sync gives, with no contact twice, none lost and no conflict with itself.
        people = [contact("Nome%d" % i, "Cognome%d" % i, cell="33%05d" % i, email="n%d@example.org" % i)
                  for i in range(150)]
        edited = [replaced(values, note="modificata") for values in people]
        for stage in ("first upload", "upload of edits"):
            with self.subTest(interrupted=stage):
                self.tearDown()
                self.setUp()
                self.table.add(*people)
                first = stage == "first upload"
                if not first:
                    self.table.sync(first=True)
                    run([TOOL, "update", self.table.path, "[Nome] = 'Nome*'", "Note=modificata"])
                    self.assertEqual(self.table.contacts(), sorted(edited))
                before = self.server.etags(self.book)
                # Killed from outside, at whatever it is doing once the server has answered its tenth write (which
                # --verbose reports, one line a request, as each answer comes).
                process = self.table.sync_in_background("--verbose", first=first)
                puts = 0
                for line in process.stderr:
                    puts += line.startswith("PUT")
                    if puts == 10:
                        break
                if puts < 10:
                    process.wait()
                    self.fail("the sync ended (exit %d) before it could be interrupted: %s"
                              % (process.returncode, process.stdout.read()))
                kill(process)
                now = self.server.etags(self.book)
                written = len([href for href in now if before.get(href) != now[href]])
                self.assertGreater(written, 0)
                self.assertLess(written, len(people), "the kill came after the writes ended")
                self.assertEqual(summary(self.table.sync(first=first).stdout)["conflicts"], 0)
                self.assertEverywhere(people if first else edited)
                uids = [card_uid(card) for card in self.phone.cards()]
                self.assertEqual(len(set(uids)), len(people))
                self.assertSummary(self.table.sync())

    def test_killed_after_each_step(self):
        # Changes on both sides, and the sync killed (the tool's own hook: SIGKILL after the named step) after its
        # first and second write to the server, after all of them, after the table's transaction, after the state;
        # then run again: the end is the uninterrupted sync's, without conflicts.
        eva = contact("Eva", "Conti", cell="333555")
        franco = contact("Franco", "Riva", telefono="050666")
        anna = replaced(ANNA, note="vicina")
        bruno = replaced(BRUNO, cell="333222")
        for step in ("server-write:1", "server-write:2", "server", "table", "state"):
            with self.subTest(killed_after=step):
                self.tearDown()
                self.setUp()
                self.start_from(ANNA, BRUNO, CARLA, DARIO)
                self.table.update(ANNA, Note="vicina")
                self.table.add(eva)
                self.table.delete(CARLA)
                self.phone.edit(BRUNO, {"Phone:\n": "Phone:\n    cell: '333222'\n"})
                self.phone.new(franco)
                self.phone.remove(DARIO)
                self.phone.sync()
                killed = self.table.sync(expect=None, env={"PENNADEX_SYNC_KILL_AFTER": step})
                self.assertEqual(killed.returncode, -9, "not killed after %s:\n%s%s"
                                 % (step, killed.stdout, killed.stderr))
                self.assertEqual(summary(self.table.sync().stdout)["conflicts"], 0)
                self.assertEverywhere([anna, bruno, eva, franco])
                self.assertSummary(self.table.sync())

    def test_forgotten_sync_token(self):
        # The token the state holds is one the server never gave, or one the server has since forgotten (Radicale
        # keeps them in files of its own; Xandikos's are commits of the book's history and cannot be forgotten).
        for how in ("bogus in the state", "wiped on the server"):
            with self.subTest(token=how):
                if how == "wiped on the server" and self.KIND == "xandikos":
                    continue
                self.tearDown()
                self.setUp()
                self.start_from(ANNA, BRUNO, CARLA)
                bruno = replaced(BRUNO, note="nuovo numero")
                self.phone.edit(BRUNO, {"Note:": "Note: nuovo numero"})
                self.phone.remove(CARLA)
                self.phone.sync()
                states = self.table.state_files()
                self.assertEqual(len(states), 1, "one sync state beside the table: %r" % states)
                state = os.path.join(self.table.dir, states[0])
                token = self.table.state_token(state)
                self.assertTrue(token, "the state keeps the server's sync token")
                if how == "bogus in the state":
                    self.table.set_state_token(state, token[:-8] + "deadbeef")
                    self.assertEqual(self.table.state_token(state), token[:-8] + "deadbeef")
                else:
                    self.server.forget_sync_tokens(self.book)
                self.assertSummary(self.table.sync(), received=(0, 1), deleted_here=1)
                self.assertEverywhere([ANNA, bruno])
                self.assertSummary(self.table.sync())

    # -- what the table cannot hold stays on the server

    def test_birthday_and_address_survive_an_edit_in_the_table(self):
        self.start_from(ANNA, BRUNO)
        self.phone.edit(ANNA, {"Birthday:": "Birthday: 1980-05-17",
                               "        Street:": "        Street: Via Roma 1",
                               "        City:": "        City: Pisa"})
        self.phone.sync()
        self.table.sync()
        self.assertEqual(self.table.contacts(), sorted([ANNA, BRUNO]), "the phone's edit touched no table field")
        anna = replaced(ANNA, cell="333123")
        self.table.update(ANNA, TelefonoCell="333123")
        self.table.sync()
        self.assertEverywhere([anna, BRUNO])
        card = self.phone.card_of(anna)
        self.assertEqual([value for _, value in card_lines(card, "BDAY")], ["1980-05-17"], card)
        self.assertEqual([value for _, value in card_lines(card, "ADR")], [";;Via Roma 1;Pisa;;;"], card)
        self.assertEqual([value for _, value in card_lines(card, "TEL") if value.startswith("333")], ["333123"],
                         card)

    def test_names_the_table_cannot_hold_stay_whole(self):
        # Names the table shows cut or with "?" (its code page has no Ł, no Chinese): the half edited here goes up,
        # the other half stays as the phone wrote it, in N and in FN; a contact whose name is not edited keeps both.
        long_surname = "Montgomery-Featherstonehaugh-Cholmondeley-Smythe"
        phones = {"jan": ("Jan", "Łukasiewicz", "333101"), "long": ("Piero", long_surname, "333102"),
                  "wang": ("小明", "王", "333103")}
        for first, last, cell in phones.values():
            self.phone.new(contact(first, last, cell=cell))
        self.phone.sync()
        self.table.sync(first=True)
        here = {row[3]: row for row in self.table.contacts()}
        self.assertEqual(here["333101"][:2], ("Jan", "?ukasiewicz"))
        self.assertEqual(here["333102"][:2], ("Piero", long_surname[:30]))
        self.assertEqual(here["333103"][:2], ("??", "?"))
        self.table.update(here["333101"], Nome="Janek")
        self.table.update(here["333102"], Nome="Pietro")
        self.table.update(here["333103"], TelefonoCell="333999")
        self.assertSummary(self.table.sync(), sent=(0, 3))
        self.phone.sync()
        cards = {card_lines(card, "TEL")[0][1]: card for card in self.phone.cards()}
        for cell, (n, fn) in {"333101": ("Łukasiewicz;Janek;;;", "Janek Łukasiewicz"),
                              "333102": (long_surname + ";Pietro;;;", "Pietro " + long_surname),
                              "333999": ("王;小明;;;", None)}.items():
            card = cards[cell]
            self.assertEqual([value for _, value in card_lines(card, "N")], [n], card)
            if fn is not None:
                self.assertEqual([value for _, value in card_lines(card, "FN")], [fn], card)
        wang = [card for card in self.phone.cards() if "王" in card]
        self.assertEqual(len(wang), 1)
        self.assertEqual([v for _, v in card_lines(wang[0], "FN")], ["小明 王"], wang[0])

    def test_companies_are_named_and_groups_left_alone(self):
        # A company card (its name only in FN and ORG, N empty) is a named row; group cards, in vCard 4.0's KIND and
        # in Apple's X-ADDRESSBOOKSERVER-KIND, are no contacts: never rows, and never changed or deleted from here.
        base = self.book
        company = ("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:acme-1\r\nN:;;;;\r\nFN:Acme S.p.A.\r\nORG:Acme S.p.A.;\r\n"
                   "X-ABShowAs:COMPANY\r\nTEL;TYPE=WORK:050123342\r\nEND:VCARD\r\n")
        groups = {
            "group-4.vcf": "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:group-4\r\nKIND:group\r\nFN:Famiglia\r\n"
                           "MEMBER:urn:uuid:acme-1\r\nEND:VCARD\r\n",
            "group-apple.vcf": "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:group-apple\r\nN:Colleghi;;;;\r\nFN:Colleghi\r\n"
                               "X-ADDRESSBOOKSERVER-KIND:group\r\nX-ADDRESSBOOKSERVER-MEMBER:urn:uuid:acme-1\r\n"
                               "END:VCARD\r\n"}
        for name, text in [("acme-1.vcf", company)] + list(groups.items()):
            status, answer = self.server.request("PUT", base + name, text,
                                                 {"Content-Type": "text/vcard; charset=utf-8"})
            self.assertIn(status, (200, 201, 204), answer)
        self.table.add(ANNA)
        self.assertSummary(self.table.sync(first=True), sent=(1, 0), received=(1, 0))
        acme = contact("", "Acme S.p.A.", altro="050123342")
        self.assertEqual(self.table.contacts(), sorted([ANNA, acme]))
        stored = {href.rsplit("/", 1)[-1]: text for href, text in self.server.cards(self.book).items()}
        # The company, edited and then deleted here, goes the way of a contact; the groups stay as they are.
        acme_here = replaced(acme, altro="050999")
        self.table.update(acme, TelefonoAltro="050999")
        self.assertSummary(self.table.sync(), sent=(0, 1))
        card = self.server.cards(self.book)[next(h for h in self.server.cards(self.book) if "acme-1" in h)]
        self.assertEqual([v for _, v in card_lines(card, "FN")], ["Acme S.p.A."], card)
        self.assertEqual([v.rstrip(";") for _, v in card_lines(card, "ORG")], ["Acme S.p.A."], card)
        self.table.delete(acme_here)
        self.table.delete(ANNA)
        self.assertSummary(self.table.sync(), deleted_on_server=2)
        now = {href.rsplit("/", 1)[-1]: text for href, text in self.server.cards(self.book).items()}
        self.assertEqual(sorted(now), sorted(groups))
        for name in groups:
            self.assertEqual(now[name], stored[name], "the group %s changed" % name)
        self.assertEqual(self.table.contacts(), [])
        self.assertSummary(self.table.sync())

    def test_card_versions_kept(self):
        # A vCard 4.0 card stays 4.0 after an edit here, on a server that hands out 3.0 unless asked for 4.0 as on
        # one that keeps cards as they came; a 3.0 card stays 3.0 on a server that would hand it out as 4.0.
        cards = {
            "four.vcf": ("BEGIN:VCARD\r\nVERSION:4.0\r\nPRODID:-//Phone 4//EN\r\nUID:four\r\nFN:Anna Bianchi\r\n"
                         "N:Bianchi;Anna;;;\r\nBDAY:--0415\r\nANNIVERSARY:20100601\r\n"
                         "EMAIL;PREF=1:anna@example.org\r\nTEL;VALUE=uri;TYPE=cell:tel:333111\r\n"
                         "PHOTO:data:image/png;base64,iVBORw0KGgo=\r\nEND:VCARD\r\n", "4.0"),
            "three.vcf": ("BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Phone 3//EN\r\nUID:three\r\nFN:Bruno Verdi\r\n"
                          "N:Verdi;Bruno;;;\r\nBDAY;X-APPLE-OMIT-YEAR=1604:1604-03-02\r\n"
                          "EMAIL;TYPE=INTERNET,PREF:bruno@example.org\r\nTEL;TYPE=CELL:333222\r\nEND:VCARD\r\n",
                          "3.0"),
        }
        for name, (text, _) in cards.items():
            status, answer = self.server.request("PUT", self.book + name, text,
                                                 {"Content-Type": "text/vcard; charset=utf-8"})
            self.assertIn(status, (200, 201, 204), answer)
        self.table.sync(first=True)
        anna = contact("Anna", "Bianchi", cell="333111", email="anna@example.org")
        bruno = contact("Bruno", "Verdi", cell="333222", email="bruno@example.org")
        self.assertEqual(self.table.contacts(), sorted([anna, bruno]))

        def stored(name, version):
            status, text = self.server.request("GET", self.book + name, None,
                                               {"Accept": "text/vcard; version=%s" % version})
            self.assertEqual(status, 200)
            return text

        # As the server keeps them, in their own versions (a server may have written them out anew on the way in).
        before = {name: stored(name, version) for name, (_, version) in cards.items()}
        for name, (_, version) in cards.items():
            self.assertIn("VERSION:%s" % version, before[name])
        self.table.update(anna, TelefonoCell="333000")
        self.table.update(bruno, TelefonoCell="333999")
        self.assertSummary(self.table.sync(), sent=(0, 2))
        for name, (_, version) in cards.items():
            expected = before[name].replace("333111", "333000").replace("333222", "333999")
            # In any order: a server may write a card out anew in an order of its own (Radicale does).
            self.assertEqual(sorted(unfold(stored(name, version))), sorted(unfold(expected)),
                             "the card %s as the server keeps it" % name)


def main():
    global TOOL
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--server", choices=SERVER_KINDS, action="append")
    options, rest = parser.parse_known_args()
    TOOL = os.path.abspath(options.tool)
    missing = missing_programs(options.server or SERVER_KINDS)
    if missing:
        print("skipped: not installed: %s" % ", ".join(missing))
        return 77
    suite = unittest.TestSuite()
    loader = unittest.TestLoader()
    names = [a for a in rest if not a.startswith("-")]
    for kind in options.server or SERVER_KINDS:
        case = type("Scenarios_" + kind.replace("-", "_"), (Scenarios, unittest.TestCase), {"KIND": kind})
        if names:
            suite.addTests(case(name) for name in names)
        else:
            suite.addTests(loader.loadTestsFromTestCase(case))
    verbosity = 2 if "-v" in rest else 1
    result = unittest.TextTestRunner(verbosity=verbosity, failfast="-f" in rest).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
