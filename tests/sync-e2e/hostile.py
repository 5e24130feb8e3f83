#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""pennadex-db sync against a server of the test's own on 127.0.0.1 that misbehaves in one way per case: answers
that never end (chunked, without a length, compressed), a list of changes cut short for ever, a card that is not
UTF-8, entity tags that change on every listing, cards too large, two cards with one UID, no sync-collection, broken
XML, entity declarations, an answer dripping a byte at a time, redirects in a loop or to another host, Digest only,
a server error halfway through an upload, a header line of hundreds of megabytes, hrefs leaving the address book.

Every case checks the exit status, the message, the time the run took, its peak memory (the kernel's count of the
process's largest resident set), and that the table and the state are untouched where the run fails (and changed as
expected where it does not). One server serves every case, each under its own path, in this process.

    hostile.py --tool PATH/TO/pennadex-db [--sanitized] [unittest options] [CASE ...]

--sanitized: the tool is built with the sanitizers, whose own memory would be counted as the run's: the peak memory
is then not checked.
"""

import argparse
import hashlib
import os
import re
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Table, contact, run, summary  # noqa: E402

TOOL = None
SANITIZED = False

# The client's limit on one answer, and what a run may take beyond it: the process itself (Qt, the table) and one
# copy of the answer while it is read. A run over it holds what the server sends rather than what the limit allows.
ANSWER_LIMIT = 64 << 20
PEAK_LIMIT_MB = 2 * (ANSWER_LIMIT >> 20) + 48
# What the server sends of an endless answer before it gives up: far past the limit, so that a client that does not
# stop at the limit shows it in its memory.
ENDLESS_BYTES = 512 << 20
# Seconds a run may take where the server answers at once; the slow cases have their own.
QUICK_SECONDS = 30


def xml_text(data):
    return data.replace(b"&", b"&amp;").replace(b"<", b"&lt;").replace(b">", b"&gt;").replace(b"\r", b"&#13;")


def card(uid, nome, cognome, tel="", extra=b""):
    text = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%s\r\nFN:%s %s\r\nN:%s;%s;;;\r\n" % (uid, nome, cognome, cognome, nome)
    if tel:
        text += "TEL;TYPE=CELL:%s\r\n" % tel
    return text.encode() + extra + b"END:VCARD\r\n"


def response(status, body=b"", headers=()):
    head = "HTTP/1.1 %s\r\n" % status
    for name, value in headers:
        head += "%s: %s\r\n" % (name, value)
    head += "Content-Length: %d\r\n\r\n" % len(body)
    return head.encode() + body


def multistatus(responses, token=None):
    body = b'<?xml version="1.0" encoding="utf-8"?>\n<d:multistatus xmlns:d="DAV:" ' \
           b'xmlns:c="urn:ietf:params:xml:ns:carddav">' + b"".join(responses)
    if token is not None:
        body += b"<d:sync-token>" + token.encode() + b"</d:sync-token>"
    body += b"</d:multistatus>"
    return response("207 Multi-Status", body, [("Content-Type", "application/xml; charset=utf-8")])


def prop_response(href, props, status="200 OK"):
    return (b"<d:response><d:href>" + href.encode() + b"</d:href><d:propstat><d:prop>" + props
            + b"</d:prop><d:status>HTTP/1.1 " + status.encode() + b"</d:status></d:propstat></d:response>")


def status_response(href, status):
    return (b"<d:response><d:href>" + href.encode() + b"</d:href><d:status>HTTP/1.1 " + status.encode()
            + b"</d:status></d:response>")


class Request:
    def __init__(self, method, path, headers, body):
        self.method = method
        self.path = path
        self.headers = headers
        self.body = body

    def header(self, name):
        return self.headers.get(name.lower(), "")

    def is_sync_report(self):
        return re.search(rb"<(\w+:)?sync-collection[\s>]", self.body) is not None

    def kind(self):
        """What the request asks for, as the case logs it: "REPORT sync-collection", "PROPFIND 1", "GET"."""
        if self.method == "REPORT":
            return "REPORT " + ("sync-collection" if self.is_sync_report() else "multiget")
        if self.method == "PROPFIND":
            return "PROPFIND " + (self.header("depth") or "0")
        return self.method


class Case:
    """A well-behaved address book at /NAME/book/ (sync tokens from a change log, conditional writes); each case
    changes what it must. The requests it got are logged as (kind, path, body)."""

    name = None
    sync_collection = True

    def __init__(self):
        self.book = "/%s/book/" % self.name
        self.cards = {}  # member name -> [etag, text]
        self.version = 0
        self.changes = []  # (version, member name)
        self.requests = []
        self.lock = threading.Lock()
        self.setup()

    def setup(self):
        pass

    def store(self, name, text):
        self.version += 1
        self.cards[name] = ['"%s"' % hashlib.sha1(text).hexdigest()[:16], text]
        self.changes.append((self.version, name))

    def unstore(self, name):
        self.version += 1
        del self.cards[name]
        self.changes.append((self.version, name))

    def href(self, name):
        return self.book + name

    def member(self, path):
        return path[len(self.book):] if path.startswith(self.book) and "/" not in path[len(self.book):] else None

    # -- the answers, one method a request kind

    def answer(self, request):
        self.requests.append((request.kind(), request.path, request.body))
        handler = {"PROPFIND": self.propfind, "REPORT": self.report, "GET": self.get, "PUT": self.put,
                   "DELETE": self.delete, "OPTIONS": lambda r: response("200 OK")}.get(request.method)
        if handler is None:
            return response("405 Method Not Allowed")
        return handler(request)

    def book_props(self):
        reports = b"<d:supported-report><d:report><c:addressbook-multiget/></d:report></d:supported-report>"
        if self.sync_collection:
            reports += b"<d:supported-report><d:report><d:sync-collection/></d:report></d:supported-report>"
        return (b"<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype><d:displayname>" + self.name.encode()
                + b"</d:displayname><d:supported-report-set>" + reports + b"</d:supported-report-set>")

    def listed_etag(self, name):
        return self.cards[name][0]

    def propfind(self, request):
        if request.path.rstrip("/") != self.book.rstrip("/"):
            return response("404 Not Found")
        responses = [prop_response(self.book, self.book_props())]
        if request.header("depth") == "1":
            for name in sorted(self.cards):
                responses.append(prop_response(self.href(name), b"<d:getetag>" + xml_text(
                    self.listed_etag(name).encode()) + b"</d:getetag>"))
        return multistatus(responses)

    def report(self, request):
        if request.is_sync_report():
            return self.sync_report(request)
        return self.multiget(request)

    def sync_report(self, request):
        if not self.sync_collection:
            return response("403 Forbidden", b'<?xml version="1.0"?><d:error xmlns:d="DAV:"><d:supported-report/>'
                            b'</d:error>', [("Content-Type", "application/xml")])
        found = re.search(rb"<d:sync-token>(.*?)</d:sync-token>", request.body)
        token = found.group(1).decode() if found else ""
        since = int(token[4:]) if token.startswith("tok-") else 0
        names = sorted({name for version, name in self.changes if version > since})
        return multistatus(self.sync_entries(names), "tok-%d" % self.version)

    def sync_entries(self, names):
        entries = []
        for name in names:
            if name in self.cards:
                entries.append(prop_response(self.href(name), b"<d:getetag>" + xml_text(
                    self.listed_etag(name).encode()) + b"</d:getetag>"))
            else:
                entries.append(status_response(self.href(name), "404 Not Found"))
        return entries

    def multiget(self, request):
        responses = []
        for href in re.findall(rb"<d:href>(.*?)</d:href>", request.body):
            name = self.member(href.decode())
            if name in self.cards:
                responses.append(prop_response(href.decode(), self.card_props(name)))
            else:
                responses.append(status_response(href.decode(), "404 Not Found"))
        return multistatus(responses)

    def card_props(self, name):
        return (b"<d:getetag>" + xml_text(self.listed_etag(name).encode()) + b"</d:getetag><c:address-data>"
                + xml_text(self.cards[name][1]) + b"</c:address-data>")

    def get(self, request):
        name = self.member(request.path)
        if name not in self.cards:
            return response("404 Not Found")
        etag, text = self.cards[name]
        return response("200 OK", text, [("Content-Type", "text/vcard; charset=utf-8"), ("ETag", etag)])

    def put(self, request):
        name = self.member(request.path)
        if name is None:
            return response("403 Forbidden")
        match, none_match = request.header("if-match"), request.header("if-none-match")
        if none_match == "*" and name in self.cards:
            return response("412 Precondition Failed")
        if match and (name not in self.cards or self.cards[name][0] != match):
            return response("412 Precondition Failed")
        created = name not in self.cards
        self.store(name, request.body)
        return response("201 Created" if created else "204 No Content", b"", [("ETag", self.cards[name][0])])

    def delete(self, request):
        name = self.member(request.path)
        if name not in self.cards:
            return response("404 Not Found")
        if request.header("if-match") and self.cards[name][0] != request.header("if-match"):
            return response("412 Precondition Failed")
        self.unstore(name)
        return response("204 No Content")

    def requests_since(self, mark):
        return self.requests[mark:]


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    """One listening socket on 127.0.0.1; the first path segment names the case that answers. An answer is either
    bytes (the connection stays open for the next request) or an iterator of bytes (written, then the connection
    closes)."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, cases):
        self.cases = {case.name: case for case in cases}
        super().__init__(("127.0.0.1", 0), Connection)
        self.port = self.server_address[1]
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self, case):
        return "http://127.0.0.1:%d%s" % (self.port, case.book)


class Connection(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        buffer = b""
        while True:
            while b"\r\n\r\n" not in buffer:
                data = sock.recv(65536)
                if not data:
                    return
                buffer += data
            head, buffer = buffer.split(b"\r\n\r\n", 1)
            lines = head.decode("latin-1").split("\r\n")
            method, path, _ = lines[0].split(" ", 2)
            headers = {}
            for line in lines[1:]:
                key, _, value = line.partition(":")
                headers[key.strip().lower()] = value.strip()
            length = int(headers.get("content-length", "0"))
            while len(buffer) < length:
                data = sock.recv(65536)
                if not data:
                    return
                buffer += data
            body, buffer = buffer[:length], buffer[length:]
            case = self.server.cases.get(path.split("/")[1] if path.count("/") > 1 else "")
            if case is None:
                sock.sendall(response("404 Not Found"))
                continue
            with case.lock:
                answer = case.answer(Request(method, path, headers, body))
            try:
                if isinstance(answer, bytes):
                    sock.sendall(answer)
                    continue
                for piece in answer:
                    sock.sendall(piece)
            except OSError:
                pass  # the client hung up: what these cases are about
            return


# ---------------------------------------------------------------------------------------------------- the cases


def endless(first, piece, total):
    """FIRST, then PIECE over and over until TOTAL bytes are out."""
    yield first
    sent = 0
    while sent < total:
        yield piece
        sent += len(piece)


class ChunkedEndless(Case):
    name = "chunked-endless"

    def propfind(self, request):
        chunk = b" " * (1 << 20)
        return endless(b"HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nTransfer-Encoding: chunked"
                       b"\r\n\r\n1e\r\n<d:multistatus xmlns:d=\"DAV:\">\r\n",
                       b"%x\r\n" % len(chunk) + chunk + b"\r\n", ENDLESS_BYTES)


class UnsizedEndless(Case):
    name = "unsized-endless"

    def propfind(self, request):
        return endless(b"HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nConnection: close\r\n\r\n"
                       b"<d:multistatus xmlns:d=\"DAV:\">", b" " * (1 << 20), ENDLESS_BYTES)


class CompressedEndless(Case):
    """An answer compressed although the client asked for none, that would inflate to far past the limit."""
    name = "compressed-endless"

    def propfind(self, request):
        def body():
            yield (b"HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nContent-Encoding: gzip\r\n"
                   b"Connection: close\r\n\r\n")
            packer = zlib.compressobj(9, zlib.DEFLATED, 31)
            yield packer.compress(b"<d:multistatus xmlns:d=\"DAV:\">")
            spaces = b" " * (1 << 20)
            for _ in range(ENDLESS_BYTES >> 20):
                yield packer.compress(spaces)
            yield packer.flush()
        return body()


class TruncatedForever(Case):
    """Every sync-collection says the list is cut short (507 on the book itself) and gives nothing more; the book
    itself lists well with PROPFIND."""
    name = "truncated-forever"

    def setup(self):
        self.store("a.vcf", card("a", "Anna", "Bianchi", "333111"))
        self.store("b.vcf", card("b", "Bruno", "Verdi", "333222"))

    def sync_report(self, request):
        return multistatus([status_response(self.book, "507 Insufficient Storage")], "tok-1")


class TruncatedWithProgress(Case):
    """Every sync-collection says the list is cut short, and names one card more each time, for ever."""
    name = "truncated-with-progress"

    def setup(self):
        self.rounds = 0
        self.store("a.vcf", card("a", "Anna", "Bianchi", "333111"))

    def sync_report(self, request):
        self.rounds += 1
        entry = prop_response(self.href("more-%d.vcf" % self.rounds), b'<d:getetag>"m"</d:getetag>')
        return multistatus([entry, status_response(self.book, "507 Insufficient Storage")], "tok-%d" % self.rounds)


class ConvertsUnmarked(Case):
    """Hands out each card in the vCard version asked for, converting the other, with the converter's PRODID on both
    forms (a card the converting library wrote itself): which version it keeps cannot be told."""
    name = "converts-unmarked"

    def setup(self):
        self.four = (b"BEGIN:VCARD\r\nVERSION:4.0\r\nPRODID:-//Sabre//Sabre VObject 4.5.9//EN\r\nUID:a\r\n"
                     b"FN:Anna Bianchi\r\nN:Bianchi;Anna;;;\r\nBDAY:--0415\r\nTEL;TYPE=cell:333111\r\nEND:VCARD\r\n")
        self.three = self.four.replace(b"VERSION:4.0", b"VERSION:3.0").replace(
            b"BDAY:--0415", b"BDAY;X-APPLE-OMIT-YEAR=1604:1604-04-15")
        self.store("a.vcf", self.four)

    def get(self, request):
        if "version=3.0" in request.header("accept") and "a.vcf" in self.cards:
            etag = self.cards["a.vcf"][0]
            return response("200 OK", self.three, [("Content-Type", "text/vcard; charset=utf-8"), ("ETag", etag)])
        return super().get(request)


class NotUtf8(Case):
    """One card holds a byte that is not UTF-8: the multiget answer that carries it is not well-formed XML."""
    name = "not-utf8"

    def setup(self):
        self.store("a.vcf", card("a", "Anna", "Bianchi", "333111"))
        self.store("b.vcf", card("b", "Ren\xe9", "Duval", "333222").replace("Ren\xe9".encode(), b"Ren\xe9"))
        self.store("c.vcf", card("c", "Carla", "Neri", "333333"))


class EtagChurn(Case):
    """The entity tag a listing gives for a card changes on every listing (sync-collection, PROPFIND, multiget),
    while the card stays as it is; a write is taken only with the card's own tag, the one GET gives."""
    name = "etag-churn"

    def setup(self):
        self.listings = 0
        self.store("a.vcf", card("a", "Anna", "Bianchi", "333111"))

    def answer(self, request):
        if request.method in ("PROPFIND", "REPORT"):
            self.listings += 1
        return super().answer(request)

    def listed_etag(self, name):
        return self.cards[name][0][:-1] + '-%d"' % self.listings


class Oversized(Case):
    name = "oversized"

    def setup(self):
        self.store("a.vcf", card("a", "Anna", "Bianchi", "333111"))
        self.store("big.vcf", card("big", "Grande", "Carta", "", b"NOTE:" + b"n" * (300 << 10) + b"\r\n"))


class DuplicateUid(Case):
    name = "duplicate-uid"

    def setup(self):
        self.store("a.vcf", card("same", "Anna", "Bianchi", "333111"))
        self.store("b.vcf", card("same", "Bruno", "Verdi", "333222"))


class NoSyncCollection(Case):
    name = "no-sync-collection"
    sync_collection = False

    def setup(self):
        self.store("a.vcf", card("a", "Anna", "Bianchi", "333111"))


class Answering(Case):
    """Answers the first request of every run (PROPFIND on the book) with one answer: the case's ANSWER(request)."""

    def __init__(self, name, answer):
        self.name = name
        self.answer_for = answer
        super().__init__()

    def propfind(self, request):
        return self.answer_for(request)


def drip(request):
    """Headers, then one byte of the body every tenth of a second, for longer than any run may wait."""
    yield b"HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nContent-Length: 100000\r\n\r\n"
    for _ in range(100000):
        time.sleep(0.1)
        yield b" "


ENTITIES = b'<!ENTITY a0 "ha">' + b"".join(b'<!ENTITY a%d "%s">' % (i, b"&a%d;" % (i - 1) * 10) for i in range(1, 10))
ANSWERING = [
    Answering("malformed-xml", lambda request: response(
        "207 Multi-Status", b"<html><body>Sign in</body>", [("Content-Type", "application/xml")])),
    Answering("entity-bomb", lambda request: response(
        "207 Multi-Status", b'<?xml version="1.0"?><!DOCTYPE d:multistatus [' + ENTITIES
        + b']><d:multistatus xmlns:d="DAV:">&a9;</d:multistatus>', [("Content-Type", "application/xml")])),
    Answering("slow-drip", drip),
    Answering("redirect-loop", lambda request: response("301 Moved Permanently", b"", [("Location", request.path)])),
    Answering("redirect-elsewhere", lambda request: response(
        "302 Found", b"", [("Location", "http://192.0.2.7/dav/book/")])),
    Answering("digest-only", lambda request: response(
        "401 Unauthorized", b"", [("WWW-Authenticate", 'Digest realm="dav", nonce="1", qop="auth"')])),
]


class ErrorMidUpload(Case):
    """The second card sent is answered with a server error; later runs find the server mended."""
    name = "error-mid-upload"

    def setup(self):
        self.puts = 0
        self.mended = False

    def put(self, request):
        self.puts += 1
        if self.puts == 2 and not self.mended:
            return response("500 Internal Server Error", b"database locked")
        return super().put(request)


class HugeHeader(Case):
    name = "huge-header"

    def propfind(self, request):
        return endless(b"HTTP/1.1 207 Multi-Status\r\nX-Padding: ", b"a" * (1 << 20), ENDLESS_BYTES)


class DotDotHrefs(Case):
    """The list of changes names members outside the book, in every spelling; only the one inside is a card."""
    name = "dotdot-hrefs"

    def setup(self):
        self.store("a.vcf", card("a", "Anna", "Bianchi", "333111"))

    def sync_entries(self, names):
        escape = [prop_response(href, b'<d:getetag>"x"</d:getetag>') for href in (
            self.book + "../other/x.vcf", "../../etc/passwd", self.book + "%2e%2e/%2e%2e/y.vcf",
            "/%s/other/evil.vcf" % self.name, "http://192.0.2.7%sz.vcf" % self.book)]
        return escape + super().sync_entries(names)


CASES = [ChunkedEndless, UnsizedEndless, CompressedEndless, HugeHeader, TruncatedForever, TruncatedWithProgress,
         ConvertsUnmarked, NotUtf8, EtagChurn, Oversized, DuplicateUid, NoSyncCollection, ErrorMidUpload, DotDotHrefs]

# The runs that end with an error: the case, the message (a regular expression; %s is the book's URL), the options,
# and the seconds the run may take.
ENDING = [
    ("chunked-endless", r"The answer to PROPFIND %%s is larger than %d bytes and was cut off" % ANSWER_LIMIT, (),
     QUICK_SECONDS),
    ("unsized-endless", r"The answer to PROPFIND %%s is larger than %d bytes and was cut off" % ANSWER_LIMIT, (),
     QUICK_SECONDS),
    ("compressed-endless", r"The server answered PROPFIND %s in an encoding that was not asked for \(gzip\)", (),
     QUICK_SECONDS),
    ("huge-header", r"The answer to PROPFIND %s has a header longer than 65536 bytes", (), QUICK_SECONDS),
    ("slow-drip", r"No complete answer to PROPFIND %s within 2 seconds", ("--timeout", "2"), 12),
    ("redirect-loop", r"The server redirected PROPFIND %s more than 5 times", (), QUICK_SECONDS),
    ("redirect-elsewhere", r"The server redirected %s to http://192\.0\.2\.7/dav/book/, another address; it is not "
     r"followed", (), QUICK_SECONDS),
    ("malformed-xml", r"The server's answer to PROPFIND %s is not valid XML: ", (), QUICK_SECONDS),
    ("entity-bomb", r"The server's answer to PROPFIND %s is not valid XML: it declares a DTD", (), QUICK_SECONDS),
    ("digest-only", r"The server at %s asks for an authentication other than Basic \(Digest\), which is not "
     r"supported", (), QUICK_SECONDS),
]


# ---------------------------------------------------------------------------------------------------- the runs


class Account:
    """What harness.Table needs of a server: the account to sync as."""
    user = "tester"
    password = "s3cret"
    ca_file = None


# Runs the command after the result file's name, and writes its exit status and peak resident memory (kilobytes) to
# that file. A small process of its own, so that the peak counted is the command's: a child's count starts from what
# its parent held when it was made, and this test's server holds a lot after the cases that send a lot.
MEASURE = """
import os, subprocess, sys
child = subprocess.Popen(sys.argv[2:])
_, status, usage = os.wait4(child.pid, 0)
with open(sys.argv[1], "w") as f:
    f.write("%d %d" % (os.waitstatus_to_exitcode(status), usage.ru_maxrss))
"""


class Run:
    """One pennadex-db sync: its exit status, output, wall time and peak resident memory."""

    def __init__(self, args, password, hard_limit, dir):
        measured = os.path.join(dir, "measured")
        start = time.monotonic()
        process = subprocess.Popen([sys.executable, "-c", MEASURE, measured] + args, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        # A run past the hard limit is stopped: it would otherwise run for as long as the server keeps talking.
        killer = threading.Timer(hard_limit, lambda: os.killpg(process.pid, signal.SIGKILL))
        killer.start()
        out, err = process.communicate((password + "\n").encode())
        killer.cancel()
        self.seconds = time.monotonic() - start
        self.out = self.stdout = out.decode("utf-8", "replace")
        self.err = self.stderr = err.decode("utf-8", "replace")
        try:
            with open(measured) as f:
                code, peak = f.read().split()
            os.remove(measured)
            self.code, self.peak_mb = int(code), int(peak) / 1024
        except FileNotFoundError:
            self.code, self.peak_mb = -9, 0.0  # killed at the hard limit

    def __str__(self):
        return "exit %d after %.1f s, peak %.0f MB\nstdout:\n%s\nstderr:\n%s" % (
            self.code, self.seconds, self.peak_mb, self.out, self.err)


class Hostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cases = {case.name: case() for case in CASES}
        cls.cases.update({case.name: case for case in ANSWERING})
        cls.server = Server(cls.cases.values())

    runs = []  # (test, case, seconds, peak MB) of every run, printed at the end

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        print("\n%-48s %-24s %8s %8s" % ("test", "case", "seconds", "peak MB"), file=sys.stderr)
        for test, case, seconds, peak in cls.runs:
            print("%-48s %-24s %8.1f %8.0f" % (test, case, seconds, peak), file=sys.stderr)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sync-hostile-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    # -- helpers

    def table(self, case, *contacts):
        folder = tempfile.mkdtemp(dir=self.dir)
        table = Table(TOOL, folder, Account(), self.server.url(case))
        if contacts:
            table.add(*contacts)
        return table

    def files(self, table):
        """The bytes of the table's files and of its state, by name."""
        found = {}
        for name in sorted(os.listdir(table.dir)):
            if name.upper().endswith((".DB", ".PX", ".MB", ".SYNC")):
                with open(os.path.join(table.dir, name), "rb") as f:
                    found[name] = f.read()
        return found

    def sync(self, table, *options, first=True, seconds=QUICK_SECONDS):
        args = table.sync_command(*options, first=first)
        result = Run(args, Account.password, seconds * 3, self.dir)
        Hostile.runs.append((self._testMethodName, table.book.split("/")[3], result.seconds, result.peak_mb))
        self.assertLessEqual(result.seconds, seconds, "the run took too long: %s" % result)
        if not SANITIZED:
            self.assertLessEqual(result.peak_mb, PEAK_LIMIT_MB, "the run held too much memory: %s" % result)
        return result

    def fails(self, name, message, *options, seconds=QUICK_SECONDS, contacts=()):
        """A first run against the case NAME ends with exit 1 and MESSAGE (a regular expression, %s the book's URL),
        within SECONDS and the memory limit, with the table and its state as they were."""
        case = self.cases[name]
        table = self.table(case, *contacts)
        before = self.files(table)
        result = self.sync(table, *options, seconds=seconds)
        self.assertEqual(result.code, 1, str(result))
        expected = message.replace("%s", re.escape(self.server.url(case)))
        self.assertRegex(result.err, expected, str(result))
        self.assertEqual(self.files(table), before, "the table or its state changed")
        return case, table, result

    # -- answers that end the run

    def test_answers_that_end_the_run(self):
        for name, message, options, seconds in ENDING:
            with self.subTest(case=name):
                self.fails(name, message, *options, seconds=seconds)

    # -- loops over the server's answers

    def test_list_cut_short_for_ever(self):
        case = self.cases[TruncatedForever.name]
        table = self.table(case)
        result = self.sync(table)
        self.assertEqual(result.code, 0, str(result))
        self.assertRegex(result.err, r"warning: the server at %s keeps saying that its list of changes is cut short "
                         r"without giving more of it; the address book is listed in full instead"
                         % re.escape(self.server.url(case)), str(result))
        self.assertEqual(table.contacts(), sorted([contact("Anna", "Bianchi", cell="333111"),
                                                   contact("Bruno", "Verdi", cell="333222")]))
        self.assertLessEqual(len(case.requests), 12, case.requests)

    def test_list_cut_short_with_a_card_more_each_time(self):
        case = self.cases[TruncatedWithProgress.name]
        table = self.table(case)
        result = self.sync(table, seconds=90)
        self.assertEqual(result.code, 0, str(result))
        self.assertRegex(result.err, r"warning: the server at %s cut its list of changes short 1000 times without ending it; "
                         r"the address book is listed in full instead" % re.escape(self.server.url(case)), str(result))
        self.assertEqual(table.contacts(), [contact("Anna", "Bianchi", cell="333111")])
        self.assertLessEqual(case.rounds, 1000)

    def test_hrefs_outside_the_book(self):
        case = self.cases[DotDotHrefs.name]
        table = self.table(case)
        result = self.sync(table)
        self.assertEqual(result.code, 0, str(result))
        self.assertEqual(table.contacts(), [contact("Anna", "Bianchi", cell="333111")])
        for kind, path, body in case.requests:
            self.assertTrue(path.startswith(case.book), "%s %s" % (kind, path))
            for href in re.findall(rb"<d:href>(.*?)</d:href>", body):
                self.assertEqual(href.decode(), case.book + "a.vcf", "the multiget asks for %r" % href)

    # -- cards the table cannot take, and what is learnt about them

    def test_card_not_utf8(self):
        case = self.cases[NotUtf8.name]
        table = self.table(case)
        result = self.sync(table)
        self.assertEqual(result.code, 0, str(result))
        self.assertIn("warning: the card %sb.vcf is left alone: the server does not give it as UTF-8 text"
                      % self.server.url(case), result.err)
        self.assertEqual(table.contacts(), sorted([contact("Anna", "Bianchi", cell="333111"),
                                                   contact("Carla", "Neri", cell="333333")]))
        # Known now: the next run asks for it no more, and warns no more.
        mark = len(case.requests)
        again = self.sync(table, first=False)
        self.assertEqual(again.code, 0, str(again))
        self.assertNotIn("b.vcf", again.err)
        self.assertFalse([r for r in case.requests_since(mark) if b"b.vcf" in r[2] or r[1].endswith("b.vcf")])

    def test_oversized_card(self):
        case = self.cases[Oversized.name]
        table = self.table(case)
        result = self.sync(table)
        self.assertEqual(result.code, 0, str(result))
        self.assertRegex(result.err, r"warning: the card %sbig\.vcf is left alone: it is 30\d KB, more than a contact "
                         r"of the table can be" % re.escape(self.server.url(case)))
        self.assertEqual(table.contacts(), [contact("Anna", "Bianchi", cell="333111")])
        for first in (False, False):
            mark = len(case.requests)
            again = self.sync(table, first=first)
            self.assertEqual(again.code, 0, str(again))
            self.assertFalse([r for r in case.requests_since(mark) if b"big.vcf" in r[2] or r[1].endswith("big.vcf")],
                             "the card too large is asked for again: %r" % case.requests_since(mark))
        # Changed on the server, it is looked at again.
        case.store("big.vcf", card("big", "Piccola", "Carta", "333999"))
        again = self.sync(table, first=False)
        self.assertEqual(again.code, 0, str(again))
        self.assertEqual(table.contacts(), sorted([contact("Anna", "Bianchi", cell="333111"),
                                                   contact("Piccola", "Carta", cell="333999")]))

    def test_two_cards_with_one_uid(self):
        case = self.cases[DuplicateUid.name]
        table = self.table(case)
        result = self.sync(table)
        self.assertEqual(result.code, 0, str(result))
        self.assertEqual(table.contacts(), sorted([contact("Anna", "Bianchi", cell="333111"),
                                                   contact("Bruno", "Verdi", cell="333222")]))
        exported = run([TOOL, "export", "--format", "vcard", table.path]).stdout
        uids = re.findall(r"^UID:(.*?)\r?$", exported, re.M)
        self.assertEqual(len(uids), 2, exported)
        self.assertEqual(len(set(uids)), 2, "one UID for two contacts: %s" % exported)
        self.assertIn("same", uids)

    def test_no_sync_collection(self):
        case = self.cases[NoSyncCollection.name]
        table = self.table(case)
        result = self.sync(table)
        self.assertEqual(result.code, 0, str(result))
        self.assertEqual(table.contacts(), [contact("Anna", "Bianchi", cell="333111")])
        for _ in range(2):
            mark = len(case.requests)
            again = self.sync(table, "--verbose", first=False)
            self.assertEqual(again.code, 0, str(again))
            kinds = [kind for kind, _, _ in case.requests_since(mark)]
            self.assertEqual(kinds, ["PROPFIND 1"], "an unchanged run on a server without sync-collection")

    # -- entity tags that change on every listing

    def test_etag_churn(self):
        case = self.cases[EtagChurn.name]
        table = self.table(case)
        self.assertEqual(self.sync(table).code, 0)
        anna = contact("Anna", "Bianchi", cell="333111")
        self.assertEqual(table.contacts(), [anna])
        table.update(anna, TelefonoCell="333000")
        result = self.sync(table, first=False)
        self.assertEqual(result.code, 0, str(result))
        self.assertEqual(summary(result.stdout)["sent"], (0, 1), str(result))
        self.assertNotIn("left for the next synchronisation", result.err + result.out)
        self.assertIn(b"TEL;TYPE=CELL:333000", case.cards["a.vcf"][1])
        again = self.sync(table, first=False)
        self.assertEqual(summary(again.stdout)["sent"], (0, 0), str(again))
        self.assertEqual(table.contacts(), [contact("Anna", "Bianchi", cell="333000")])

    # -- a server converting between vCard versions

    def test_version_kept_cannot_be_told(self):
        case = self.cases[ConvertsUnmarked.name]
        table = self.table(case)
        self.assertEqual(self.sync(table).code, 0)
        anna = contact("Anna", "Bianchi", cell="333111")
        self.assertEqual(table.contacts(), [anna])
        table.update(anna, TelefonoCell="333000")
        result = self.sync(table, first=False)
        self.assertEqual(result.code, 0, str(result))
        self.assertIn("warning: the card %sa.vcf is not changed: the server hands it out in vCard 3.0 and 4.0 alike "
                      "and does not show which of them it keeps, and the card's own version is kept"
                      % self.server.url(case), result.err)
        self.assertIn("Left for the next synchronisation: 1.", result.out)
        self.assertEqual(case.cards["a.vcf"][1], case.four)
        self.assertEqual(table.contacts(), [contact("Anna", "Bianchi", cell="333000")])

    # -- a server failing halfway through

    def test_server_error_halfway_through_an_upload(self):
        people = [contact("Nome%d" % i, "Cognome", cell="33300%d" % i) for i in range(4)]
        case, table, result = self.fails(ErrorMidUpload.name, r"The server answered PUT %s\S+ with HTTP 500",
                                         contacts=people)
        self.assertEqual(len(case.cards), 1)
        case.mended = True
        again = self.sync(table)
        self.assertEqual(again.code, 0, str(again))
        self.assertEqual(summary(again.stdout)["sent"], (3, 0), str(again))
        self.assertEqual(len(case.cards), 4)
        self.assertEqual(table.contacts(), sorted(people))


def main():
    global TOOL, SANITIZED
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sanitized", action="store_true")
    options, rest = parser.parse_known_args()
    TOOL = os.path.abspath(options.tool)
    SANITIZED = options.sanitized
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
