#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""How `pennadex-db sync` compares with vdirsyncer against the same Radicale on 127.0.0.1 (HTTP, password):

  (a) the first upload of N contacts to an empty address book: our sync of a table of N contacts, and vdirsyncer
      syncing a folder of the same N cards (the table's own vCard export, one file a card);
  (b) a sync with nothing changed on either side: the requests it makes (counted in the server's log) and the time
      it takes, and for our tool the time spent outside waiting on the server (from its --verbose report).

Each figure is the median of several runs. The goals printed beside them are judged, never tuned: a figure that
misses its goal is a finding about the sync, reported as it is.

    bench/sync/sync-bench.py --tool build/tools/pennadex-db/pennadex-db [--contacts 10000] [--runs 3] [--smoke]
        [--unchanged-only | --upload-only [--server xandikos] [--client ours|vdirsyncer]]

A large first upload takes the server hours (its cost per PUT grows with the address book): `--client` measures one
client alone, so the two can run at once, each against its own server, on a machine with a core for each server.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "sync-e2e"))
from harness import FIELDS, Server, card_uid, run, summary  # noqa: E402

FIRST = ["Anna", "Bruno", "Carla", "Dario", "Elena", "Fabio", "Giulia", "Luca", "Marta", "Niccolò", "Paola", "Sara"]
UPLOAD_LIMIT = 6 * 3600  # seconds a client's sync may take: 10,000 first uploads take the server hours
LAST = ["Rossi", "Bianchi", "Verdi", "Neri", "Gallo", "Conti", "D'Angelo", "Dell'Acqua", "Cantù", "Ferrari"]


def contacts(n):
    """N distinct contacts, the same on every run."""
    for i in range(n):
        yield (FIRST[i % len(FIRST)], "%s %d" % (LAST[(i // len(FIRST)) % len(LAST)], i),
               "050%07d" % i if i % 3 else "", "33%08d" % (i * 7919 % 10**8), "",
               "c%d@example.org" % i if i % 5 < 3 else "", "nota %d" % i if i % 10 < 3 else "")


def requests_in(server, since):
    """The requests the server logged after offset SINCE of its log."""
    return [line for line in server.log()[since:].splitlines() if " request for " in line]


class Bench:
    def __init__(self, tool, n, server="radicale-http"):
        self.tool = tool
        self.n = n
        self.dir = tempfile.mkdtemp(prefix="sync-bench-")
        self.server = Server(server)
        with open(os.path.join(self.dir, "password"), "w") as f:
            f.write(self.server.password)
        # The table, made once and copied fresh (without any sync state) for each run.
        self.table = os.path.join(self.dir, "table", "PennadexParadox.DB")
        os.makedirs(os.path.dirname(self.table))
        csv_path = os.path.join(self.dir, "contacts.csv")
        import csv
        with open(csv_path, "w", newline="", encoding="utf-8") as f:
            writer = csv.writer(f)
            writer.writerow(FIELDS)
            writer.writerows(contacts(n))
        run([tool, "create", self.table])
        run([tool, "import", self.table, csv_path], timeout=600)
        # The same contacts as cards, one file each, for vdirsyncer.
        self.cards = os.path.join(self.dir, "cards")
        os.makedirs(self.cards)
        export = run([tool, "export", "--format", "vcard", self.table], timeout=600).stdout
        for card in re.findall(r"BEGIN:VCARD.*?END:VCARD\r?\n?", export, re.S):
            with open(os.path.join(self.cards, card_uid(card) + ".vcf"), "w", encoding="utf-8", newline="") as f:
                f.write(card)
        if len(os.listdir(self.cards)) != n:
            raise SystemExit("the export gave %d cards with distinct UIDs for %d contacts"
                             % (len(os.listdir(self.cards)), n))

    def close(self):
        self.server.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def our_table(self, run_dir):
        os.makedirs(run_dir)
        path = os.path.join(run_dir, "PennadexParadox.DB")
        shutil.copy(self.table, path)
        return path

    def our_sync(self, table, book=None, verbose=False):
        args = [self.tool, "sync", "--password-stdin"]
        if book:
            args += ["--url", book, "--user", self.server.user]
        if verbose:
            args.append("--verbose")
        start = time.perf_counter()
        result = run(args + [table], input=self.server.password + "\n", timeout=UPLOAD_LIMIT)
        return time.perf_counter() - start, result

    def vdirsyncer_setup(self, run_dir, book, with_cards):
        os.makedirs(run_dir)
        vdir = os.path.join(run_dir, "vdir")
        if with_cards:
            shutil.copytree(self.cards, vdir)
        else:
            os.makedirs(vdir)
        config = os.path.join(run_dir, "config")
        with open(config, "w") as f:
            f.write('[general]\nstatus_path = "%s/status/"\n[pair bench]\na = "local"\nb = "remote"\n'
                    'collections = null\n[storage local]\ntype = "filesystem"\npath = "%s"\nfileext = ".vcf"\n'
                    '[storage remote]\ntype = "carddav"\nurl = "%s"\nusername = "%s"\n'
                    'password.fetch = ["command", "cat", "%s"]\n'
                    % (run_dir, vdir, book, self.server.user, os.path.join(self.dir, "password")))
        run(["vdirsyncer", "-c", config, "discover"], input="y\n" * 5)
        return config

    def vdirsyncer_sync(self, config):
        start = time.perf_counter()
        run(["vdirsyncer", "-c", config, "sync"], timeout=UPLOAD_LIMIT)
        return time.perf_counter() - start

    def check_count(self, book, who):
        limit, self.server.timeout = self.server.timeout, 1800  # listing 10,000 cards may take the server minutes
        try:
            count = self.server.count(book)
        finally:
            self.server.timeout = limit
        if count != self.n:
            raise SystemExit("after %s's upload the address book holds %d cards, not %d" % (who, count, self.n))

    def first_upload(self, runs, clients=("ours", "vdirsyncer")):
        ours, theirs, ours_own = [], [], []
        table = ours_book = config = None
        for i in range(runs):
            if "ours" in clients:
                ours_book = self.server.new_book()
                table = self.our_table(os.path.join(self.dir, "ours-%d" % i))
                seconds, result = self.our_sync(table, ours_book, verbose=True)
                self.check_count(ours_book, "pennadex-db")
                ours.append(seconds)
                report = parse_verbose(result.stdout + result.stderr)
                if report is not None and report["waiting"] is not None:
                    ours_own.append(seconds - report["waiting"])
            if "vdirsyncer" in clients:
                book = self.server.new_book()
                config = self.vdirsyncer_setup(os.path.join(self.dir, "theirs-%d" % i), book, True)
                theirs.append(self.vdirsyncer_sync(config))
                self.check_count(book, "vdirsyncer")
            print("  first upload run %d: pennadex-db %s s (%s s not waiting on the server), vdirsyncer %s s"
                  % (i + 1, "%.2f" % ours[-1] if ours else "-", "%.2f" % ours_own[-1] if ours_own else "?",
                     "%.2f" % theirs[-1] if theirs else "-"), file=sys.stderr)
            # The last run's two address books, in step with their clients, serve the unchanged syncs.
            self.in_step = (table, ours_book, config)
        self.upload_own = statistics.median(ours_own) if ours_own else None
        return (statistics.median(ours) if ours else None), (statistics.median(theirs) if theirs else None)

    def seed(self):
        """Both clients in step with their own address book of N cards without uploading them: the cards are written
        straight into the server's storage (Radicale keeps one file a card and reads its folder on each request), then
        each client's first sync pairs its contacts with them. For sizes whose upload takes too long here: a PUT's
        cost grows with the address book in Radicale."""
        def seeded_book():
            book = self.server.new_book()
            folder = os.path.join(self.server.storage, "collection-root",
                                  urllib.parse.urlsplit(book).path.strip("/"))
            for name in os.listdir(self.cards):
                shutil.copy(os.path.join(self.cards, name), folder)
            # Radicale reads the new files into its cache on the first request: more than a client waits for.
            self.server.timeout = 1800
            self.check_count(book, "the seeding")
            self.server.timeout = 60
            return book

        ours_book = seeded_book()
        table = self.our_table(os.path.join(self.dir, "seeded-ours"))
        _, result = self.our_sync(table, ours_book)
        self.check_count(ours_book, "pennadex-db's pairing")
        counts = summary(result.stdout)
        if counts["sent"] != (0, 0) or counts["received"] != (0, 0):
            raise SystemExit("the first sync against the seeded address book did not pair every contact:\n"
                             + result.stdout)
        config = self.vdirsyncer_setup(os.path.join(self.dir, "seeded-theirs"), seeded_book(), True)
        self.vdirsyncer_sync(config)
        self.in_step = (table, ours_book, config)
        print("  seeded %d cards; our pairing sync: %s" % (self.n, " ".join(result.stdout.split())), file=sys.stderr)

    def unchanged(self, runs):
        """Both clients, in step with their own address book of N cards since the first upload, synced again RUNS
        times each."""
        table, ours_book, config = self.in_step
        ours, theirs = {"wall": [], "own": [], "outside": [], "requests": [], "reported": []}, {"wall": [], "requests": []}
        for _ in range(runs):
            mark = len(self.server.log())
            seconds, result = self.our_sync(table, verbose=True)
            ours["wall"].append(seconds)
            ours["requests"].append(len(requests_in(self.server, mark)))
            report = parse_verbose(result.stdout + result.stderr)
            if report is None:
                raise SystemExit("pennadex-db sync --verbose reported no requests and times:\n%s%s"
                                 % (result.stdout, result.stderr))
            ours["reported"].append(report["requests"])
            ours["own"].append(report["own"])
            if report["waiting"] is not None:
                ours["outside"].append(seconds - report["waiting"])
            mark = len(self.server.log())
            theirs["wall"].append(self.vdirsyncer_sync(config))
            theirs["requests"].append(len(requests_in(self.server, mark)))
        self.check_count(ours_book, "pennadex-db")
        if ours["requests"] != ours["reported"]:
            print("  MISMATCH: the server logged %r requests, the tool reported %r"
                  % (ours["requests"], ours["reported"]), file=sys.stderr)
        return ours, theirs


def parse_verbose(text):
    """The request count and own time (s) that `sync --verbose` reports, or None when it reports neither.
    It may give the own time itself, or the total and the time waiting on the server."""
    # The total ("Requests to the server: N"), not a line's count for one kind of request ("REPORT ...: 1 request").
    requests = re.search(r"requests to the server:\s*(\d+)", text, re.I) or re.search(r"(\d+)\s+requests?\b", text, re.I)
    if requests is None:
        return None

    def seconds(pattern):
        m = re.search(pattern + r"\D{0,40}?([\d.]+)\s*(ms|s)\b", text, re.I)
        return None if m is None else float(m.group(1)) / (1000 if m.group(2) == "ms" else 1)

    own = seconds(r"own")
    if own is None:
        total, waiting = seconds(r"total"), seconds(r"wait\w*")
        if total is None or waiting is None:
            return None
        own = total - waiting
    return {"requests": int(requests.group(1)), "own": own, "waiting": seconds(r"wait\w*")}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--contacts", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--smoke", action="store_true", help="200 contacts, one run: checks that it all runs")
    parser.add_argument("--unchanged-only", action="store_true",
                        help="skip the first upload: seed the address books on the server's disk instead")
    parser.add_argument("--upload-only", action="store_true", help="the first upload alone")
    parser.add_argument("--server", choices=["radicale-http", "xandikos"], default="radicale-http",
                        help="the server both clients talk to; the unchanged syncs count requests in Radicale's log")
    parser.add_argument("--client", choices=["ours", "vdirsyncer"],
                        help="with --upload-only: measure this client alone (the other may run at the same time)")
    options = parser.parse_args()
    n, runs = (200, 1) if options.smoke else (options.contacts, options.runs)
    if options.upload_only and options.unchanged_only:
        raise SystemExit("--upload-only and --unchanged-only leave nothing to measure")
    if options.unchanged_only and options.server != "radicale-http":
        raise SystemExit("--unchanged-only seeds Radicale's storage; it needs --server radicale-http")
    if not options.upload_only and options.server != "radicale-http":
        raise SystemExit("the unchanged syncs count requests in Radicale's log; use --upload-only with %s"
                         % options.server)
    if options.client and not options.upload_only:
        raise SystemExit("--client measures one client's first upload: it needs --upload-only")
    for program in (options.server.split("-")[0], "vdirsyncer"):
        if shutil.which(program) is None:
            raise SystemExit("%s is not installed" % program)
    bench = Bench(os.path.abspath(options.tool), n, options.server)
    ours = None
    try:
        print("  %d contacts, %d runs each, %s over HTTP on 127.0.0.1" % (n, runs, options.server.split("-")[0]),
              file=sys.stderr)
        if options.unchanged_only:
            ours_up = theirs_up = None
            bench.seed()
        else:
            ours_up, theirs_up = bench.first_upload(runs, (options.client,) if options.client else ("ours", "vdirsyncer"))
        if not options.upload_only:
            ours, theirs = bench.unchanged(max(runs, 3))
    finally:
        bench.close()
    median = statistics.median
    print("| %d contacts (median of runs) | pennadex-db sync | vdirsyncer | goal | met |" % n)
    print("|---|---|---|---|---|")
    if ours_up is not None and theirs_up is not None:
        print("| first upload, s | %.2f | %.2f | no slower than vdirsyncer | %s |"
              % (ours_up, theirs_up, "yes" if ours_up <= theirs_up else "NO"))
    elif ours_up is not None or theirs_up is not None:
        print("| first upload, s | %s | %s | no slower than vdirsyncer (the other client's run) | |"
              % ("%.2f" % ours_up if ours_up is not None else "-", "%.2f" % theirs_up if theirs_up is not None else "-"))
        if bench.upload_own is not None:
            print("| first upload: pennadex-db's time not waiting on the server, s | %.2f | | | |" % bench.upload_own)
    if ours is None:
        return 0
    own_ms = median(ours["own"]) * 1000
    print("| unchanged sync: requests, most of the runs (server log; tool's own count) | %d; %d | %d | ≤ 2 | %s |"
          % (max(ours["requests"]), max(ours["reported"]), max(theirs["requests"]),
             "yes" if max(ours["requests"] + ours["reported"]) <= 2 else "NO"))
    print("| unchanged sync: wall time, ms | %.0f | %.0f | | |" % (median(ours["wall"]) * 1000,
                                                                   median(theirs["wall"]) * 1000))
    print("| unchanged sync: own time (not waiting on the server), ms | %.1f | | ≤ 50 | %s |"
          % (own_ms, "yes" if own_ms <= 50 else "NO"))
    if ours["outside"]:
        # The whole process, start-up and exit included, less the waiting the tool reported.
        outside_ms = median(ours["outside"]) * 1000
        print("| unchanged sync: process wall time less waiting on the server, ms | %.1f | | ≤ 50 | %s |"
              % (outside_ms, "yes" if outside_ms <= 50 else "NO"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
