# SPDX-License-Identifier: GPL-3.0-or-later
"""The pieces of a sync scenario: an address book server started for the test, a "phone" (vdirsyncer keeping a
folder of .vcf files in step with one address book, khard editing that folder) and the contact table with the
pennadex-db tool that syncs it."""

import csv
import io
import ctypes
import os
import re
import select
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
import uuid
import xml.etree.ElementTree as ET

FIELDS = ("Nome", "Cognome", "Telefono", "TelefonoCell", "TelefonoAltro", "e-mail", "Note")
PASSWORD = "s3cret pass:word"
SERVER_KINDS = ("radicale-http", "radicale-https", "xandikos", "sabredav")
# SabreDAV 4.7.1 (the library under Nextcloud, ownCloud and Baikal), kept beside the project; PENNADEX_SABREDAV names
# another copy.
SABREDAV = os.environ.get("PENNADEX_SABREDAV") or os.path.normpath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "servers", "sabredav"))


def missing_programs(kinds=SERVER_KINDS):
    """What the scenarios on the server KINDS need that is not installed: the only reason to skip them."""
    programs = ["vdirsyncer", "khard", "openssl"]
    programs += [p for p, kind in (("radicale", "radicale-http"), ("radicale", "radicale-https"),
                                   ("xandikos", "xandikos"), ("php", "sabredav"), ("sqlite3", "sabredav"))
                 if kind in kinds]
    missing = sorted({p for p in programs if shutil.which(p) is None})
    if "sabredav" in kinds and not os.path.isfile(os.path.join(SABREDAV, "server.php")):
        missing.append("SabreDAV in %s" % SABREDAV)
    return missing


def run(args, *, input=None, check=True, timeout=300, env=None, cwd=None):
    result = subprocess.run(args, input=input, capture_output=True, text=True, timeout=timeout, env=env, cwd=cwd)
    if check and result.returncode != 0:
        raise AssertionError("%s exited %d\nstdout:\n%s\nstderr:\n%s"
                             % (" ".join(map(str, args)), result.returncode, result.stdout, result.stderr))
    return result


def contact(nome="", cognome="", telefono="", cell="", altro="", email="", note=""):
    """A contact as the table holds it: the seven field values in FIELDS order."""
    return (nome, cognome, telefono, cell, altro, email, note)


def _end_with_parent():
    """In a child about to start a server: it gets SIGTERM when the process that started it ends, however that ends
    (a test killed at its time limit cannot stop its server itself)."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# ---------------------------------------------------------------------------------------------------- vCard text


def unfold(text):
    lines = []
    for line in text.replace("\r\n", "\n").split("\n"):
        if line.startswith((" ", "\t")) and lines:
            lines[-1] += line[1:]
        elif line:
            lines.append(line)
    return lines


def unescape(value):
    out, i = [], 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            out.append("\n" if value[i + 1] in "nN" else value[i + 1])
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)


def properties(card):
    """(NAME, {PARAM: [values]}, raw value) for each line of CARD."""
    result = []
    for line in unfold(card):
        head, _, value = line.partition(":")
        parts = head.split(";")
        params = {}
        for part in parts[1:]:
            key, eq, val = part.partition("=")
            if eq:
                params.setdefault(key.upper(), []).extend(v.lower() for v in val.strip('"').split(","))
            else:  # vCard 2.1's bare TYPE
                params.setdefault("TYPE", []).append(key.lower())
        result.append((parts[0].split(".")[-1].upper(), params, value))
    return result


def card_contact(card):
    """The seven table values a card maps to (home, cell and work TEL; the first EMAIL; NOTE; N)."""
    values = dict.fromkeys(FIELDS, "")
    for name, params, value in properties(card):
        types = params.get("TYPE", [])
        if name == "N":
            parts = value.split(";") + ["", ""]
            values["Cognome"], values["Nome"] = unescape(parts[0]), unescape(parts[1])
        elif name == "TEL":
            field = "TelefonoCell" if "cell" in types else "TelefonoAltro" if "work" in types else "Telefono"
            values[field] = values[field] or unescape(value)
        elif name == "EMAIL":
            values["e-mail"] = values["e-mail"] or unescape(value)
        elif name == "NOTE":
            values["Note"] = unescape(value)
    return tuple(values[f] for f in FIELDS)


def card_uid(card):
    return next((value for name, _, value in properties(card) if name == "UID"), None)


def card_lines(card, name):
    return [(params, value) for n, params, value in properties(card) if n == name]


# ---------------------------------------------------------------------------------------------------- the server


class ServerOutput:
    """A server's output, copied into its log file as it comes. READY is set when a line matching PATTERN (the
    server's own word that it listens) has come, or the output has ended; flush() copies what the server has written
    so far, so that the log read after it holds every line of the requests made before."""

    def __init__(self, path, pattern):
        self.fd, self.write_end = os.pipe()
        os.set_blocking(self.fd, False)
        self.file = open(path, "ab")
        self.pattern = re.compile(pattern)
        self.lock = threading.Lock()
        self.ready = threading.Event()
        self.wrote = threading.Event()
        self.ended = False
        self.tail = b""
        threading.Thread(target=self._copy, daemon=True).start()

    def started(self):
        """The server's process has its own copy of the pipe's writing end now."""
        os.close(self.write_end)

    def _drain(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return
            if not data:
                self.ended = True
                self.ready.set()
                return
            self.file.write(data)
            self.file.flush()
            self.wrote.set()
            self.tail = (self.tail + data)[-4096:]
            if self.pattern.search(self.tail.decode("utf-8", "replace")):
                self.ready.set()

    def _copy(self):
        while not self.ended:
            select.select([self.fd], [], [])
            with self.lock:
                self._drain()
        os.close(self.fd)
        self.file.close()

    def flush(self):
        with self.lock:
            if not self.ended:
                self._drain()


class Server:
    """Radicale (password from an htpasswd file; over HTTP or over HTTPS with a certificate issued by a CA the test
    makes), Xandikos (no authentication of its own) or SabreDAV (PHP's own web server, users and cards in an SQLite
    database), on 127.0.0.1 on a free port with storage in a temporary folder."""

    def __init__(self, kind):
        self.kind = kind
        self.dir = tempfile.mkdtemp(prefix="sync-e2e-server-")
        self.process = None
        self.https = kind == "radicale-https"
        self.user = "user" if kind == "xandikos" else "alice"
        self.password = PASSWORD
        self.ca_file = os.path.join(self.dir, "ca.pem") if self.https else None
        self._books = 0
        self.timeout = 60  # seconds a request of the test's own may take
        if self.https:
            self._make_certificates()
        error = ""
        for _ in range(3):  # another program may take the probed port before the server binds it
            self.port = free_port()
            self._start()
            error = self._wait()
            if not error:
                return
        self.stop()
        raise RuntimeError(error)

    def _make_certificates(self):
        key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"]
        with open(os.path.join(self.dir, "server.ext"), "w") as ext:
            ext.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
                      "extendedKeyUsage=serverAuth\n")
        run(["openssl", "req", "-x509", *key, "-subj", "/CN=sync-test-ca", "-keyout", "ca.key", "-out", "ca.pem",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
            cwd=self.dir)
        run(["openssl", "req", *key, "-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out", "server.csr"],
            cwd=self.dir)
        run(["openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
             "-days", "2", "-extfile", "server.ext", "-out", "server.pem"], cwd=self.dir)

    def _start(self):
        self.storage = os.path.join(self.dir, "storage")
        # Each server says when it listens: Radicale and Xandikos "Listening on", PHP's web server "started".
        self.output = ServerOutput(os.path.join(self.dir, "server.log"),
                                   r"Listening on|Development Server \(http://[^)]*\) started")
        env = None
        if self.kind == "xandikos":
            args = ["xandikos", "-d", self.storage, "-l", "127.0.0.1", "-p", str(self.port),
                    "--current-user-principal", "/user/", "--defaults"]
        elif self.kind == "sabredav":
            database = os.path.join(self.dir, "db.sqlite")
            if not os.path.exists(database):
                run([os.path.join(SABREDAV, "newdb.sh"), database, self.user, self.password])
            # Its database without fsync: the test's folder goes with the test anyway.
            env = {**os.environ, "SABRE_DB": database, "SABRE_FAST": "1"}
            args = ["php", "-S", "127.0.0.1:%d" % self.port, os.path.join(SABREDAV, "server.php")]
        else:
            with open(os.path.join(self.dir, "users"), "w") as users:
                users.write("%s:%s\n" % (self.user, self.password))
            config = "[server]\nhosts = 127.0.0.1:%d\n" % self.port
            if self.https:
                config += "ssl = True\ncertificate = %s\nkey = %s\n" % (
                    os.path.join(self.dir, "server.pem"), os.path.join(self.dir, "server.key"))
            config += ("[auth]\ntype = htpasswd\nhtpasswd_filename = %s\nhtpasswd_encryption = plain\ndelay = 0\n"
                       "[storage]\nfilesystem_folder = %s\n[rights]\ntype = owner_only\n[web]\ntype = none\n"
                       "[logging]\nlevel = info\nmask_passwords = True\n"
                       % (os.path.join(self.dir, "users"), self.storage))
            with open(os.path.join(self.dir, "config"), "w") as f:
                f.write(config)
            args = ["radicale", "--config", os.path.join(self.dir, "config")]
        self.process = subprocess.Popen(args, stdout=self.output.write_end, stderr=subprocess.STDOUT,
                                        start_new_session=True, preexec_fn=_end_with_parent, env=env)
        self.output.started()
        self.root = "%s://127.0.0.1:%d/" % ("https" if self.https else "http", self.port)

    def _wait(self):
        """Waits for the server to say it listens, then for its answer (Xandikos says it a moment before it binds
        its port): an empty string, or why it did not start."""
        if not self.output.ready.wait(30):
            return "%s does not say it listens on port %d" % (self.kind, self.port)
        deadline = time.monotonic() + 30
        while True:
            if self.output.ended or self.process.poll() is not None:
                self.process.wait()
                with open(os.path.join(self.dir, "server.log"), errors="replace") as log:
                    return "%s ended: %s" % (self.kind, log.read()[-2000:])
            try:
                self.request("OPTIONS", self.root)
                return ""
            except (urllib.error.URLError, ConnectionError, OSError) as error:
                if time.monotonic() > deadline:
                    return "%s does not answer on port %d: %s" % (self.kind, self.port, error)
            # The next attempt when the server writes something, or after a moment.
            self.output.wrote.wait(0.05)
            self.output.wrote.clear()

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def log(self):
        self.output.flush()
        with open(os.path.join(self.dir, "server.log"), errors="replace") as log:
            return log.read()

    # -- plain HTTP, the test's own view of the server, independent of both clients

    def request(self, method, url, body=None, headers=None):
        request = urllib.request.Request(url, data=body.encode() if isinstance(body, str) else body, method=method)
        for key, value in (headers or {}).items():
            request.add_header(key, value)
        if self.kind != "xandikos":
            import base64
            token = base64.b64encode(("%s:%s" % (self.user, self.password)).encode()).decode()
            request.add_header("Authorization", "Basic " + token)
        context = ssl.create_default_context(cafile=self.ca_file) if self.https else None
        try:
            with urllib.request.urlopen(request, context=context, timeout=self.timeout) as response:
                return response.status, response.read().decode("utf-8", "replace")
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode("utf-8", "replace")

    def new_book(self):
        """A new, empty address book for one scenario; its URL."""
        self._books += 1
        home = {"xandikos": "/user/contacts/", "sabredav": "/addressbooks/%s/" % self.user}.get(
            self.kind, "/%s/" % self.user)
        url = "%s%sbook%d-%s/" % (self.root.rstrip("/"), home, self._books, uuid.uuid4().hex[:6])
        body = ('<?xml version="1.0" encoding="utf-8"?>\n'
                '<D:mkcol xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav"><D:set><D:prop>'
                '<D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>'
                '<D:displayname>Scenario %d</D:displayname></D:prop></D:set></D:mkcol>' % self._books)
        status, text = self.request("MKCOL", url, body, {"Content-Type": "application/xml; charset=utf-8"})
        if status not in (200, 201):
            raise AssertionError("MKCOL %s answered %d: %s" % (url, status, text))
        return url

    def cards(self, book):
        """{href: card text} of every card in BOOK, read with PROPFIND and GET."""
        status, text = self.request("PROPFIND", book, '<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:prop>'
                                    '<D:getetag/></D:prop></D:propfind>', {"Depth": "1",
                                                                          "Content-Type": "application/xml"})
        if status != 207:
            raise AssertionError("PROPFIND %s answered %d: %s" % (book, status, text))
        base = urllib.parse.urlsplit(book).path
        hrefs = [e.text for e in ET.fromstring(text).iter("{DAV:}href")]
        cards = {}
        for href in hrefs:
            if urllib.parse.unquote(href).rstrip("/") == urllib.parse.unquote(base).rstrip("/"):
                continue
            status, card = self.request("GET", urllib.parse.urljoin(book, href))
            if status != 200:
                raise AssertionError("GET %s answered %d" % (href, status))
            cards[href] = card
        return cards

    def etags(self, book):
        """{href: ETag} of every card in BOOK."""
        status, text = self.request("PROPFIND", book, '<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:prop>'
                                    '<D:getetag/></D:prop></D:propfind>', {"Depth": "1",
                                                                          "Content-Type": "application/xml"})
        if status != 207:
            raise AssertionError("PROPFIND %s answered %d: %s" % (book, status, text))
        base = urllib.parse.unquote(urllib.parse.urlsplit(book).path).rstrip("/")
        result = {}
        for response in ET.fromstring(text).iter("{DAV:}response"):
            href = response.findtext("{DAV:}href")
            if urllib.parse.unquote(href).rstrip("/") != base:
                result[href] = response.findtext(".//{DAV:}getetag")
        return result

    def count(self, book):
        status, text = self.request("PROPFIND", book, None, {"Depth": "1"})
        if status != 207:
            return -1
        return len([e for e in ET.fromstring(text).iter("{DAV:}response")]) - 1

    def forget_sync_tokens(self, book):
        """Makes the server forget the sync tokens it gave out for BOOK, where it keeps them in files it owns
        (Radicale). Returns whether it could."""
        if self.kind == "xandikos":
            return False  # its tokens are commits of the book's history: they cannot be forgotten
        if self.kind == "sabredav":
            return False  # its tokens are rows of the book's change log, which it needs to answer at all
        path = os.path.join(self.storage, "collection-root", urllib.parse.urlsplit(book).path.strip("/"),
                            ".Radicale.cache", "sync-token")
        if not os.path.isdir(path):
            raise AssertionError("no sync tokens at %s" % path)
        shutil.rmtree(path)
        return True


# ---------------------------------------------------------------------------------------------------- the phone


class Phone:
    """A folder of .vcf files kept in step with one address book by vdirsyncer and edited with khard, as a
    phone's contact app would."""

    def __init__(self, dir, server, book):
        self.dir = dir
        self.vdir = os.path.join(dir, "vdir")
        os.makedirs(self.vdir)
        self.config = os.path.join(dir, "vdirsyncer.conf")
        self.khard_config = os.path.join(dir, "khard.conf")
        with open(os.path.join(dir, "password"), "w") as f:
            f.write(server.password)
        remote = 'type = "carddav"\nurl = "%s"\n' % book
        if server.kind != "xandikos":
            remote += 'username = "%s"\npassword.fetch = ["command", "cat", "%s"]\n' % (
                server.user, os.path.join(dir, "password"))
        if server.ca_file:
            remote += 'verify = "%s"\n' % server.ca_file
        with open(self.config, "w") as f:
            f.write('[general]\nstatus_path = "%s"\n\n[pair phone]\na = "phone_local"\nb = "phone_remote"\n'
                    'collections = null\nconflict_resolution = "b wins"\n\n'
                    '[storage phone_local]\ntype = "filesystem"\npath = "%s"\nfileext = ".vcf"\n\n'
                    '[storage phone_remote]\n%s'
                    % (os.path.join(dir, "vdirsyncer-status"), self.vdir, remote))
        with open(self.khard_config, "w") as f:
            f.write("[addressbooks]\n[[phone]]\npath = %s\n[general]\neditor = /bin/false\nmerge_editor = /bin/false\n"
                    "default_action = list\n[contact table]\npreferred_version = 3.0\n" % self.vdir)
        run(["vdirsyncer", "-c", self.config, "discover"], input="y\n" * 10)

    def sync(self, force_delete=False):
        """vdirsyncer's sync; FORCE_DELETE lets it empty a side (it refuses that on its own otherwise)."""
        run(["vdirsyncer", "-c", self.config, "sync", *(["--force-delete", "phone"] if force_delete else [])])

    def khard(self, *args, input=None):
        return run(["khard", "-c", self.khard_config, *args], input=input)

    def files(self):
        return sorted(f for f in os.listdir(self.vdir) if f.endswith(".vcf"))

    def cards(self):
        """[card text] of every file in the folder."""
        result = []
        for name in self.files():
            with open(os.path.join(self.vdir, name), encoding="utf-8") as f:
                result.append(f.read())
        return result

    def contacts(self):
        return sorted(card_contact(card) for card in self.cards())

    def card_of(self, values):
        matches = [card for card in self.cards() if card_contact(card) == values]
        if len(matches) != 1:
            raise AssertionError("%d cards on the phone hold %r; it has %r" % (len(matches), values, self.contacts()))
        return matches[0]

    def new(self, values, extra=""):
        """A new contact made with khard from its YAML template."""
        nome, cognome, telefono, cell, altro, email, note = values
        yaml = "First name : %s\nLast name : %s\n" % (nome, cognome)
        phones = [(t, v) for t, v in (("home", telefono), ("cell", cell), ("work", altro)) if v]
        if phones:
            yaml += "Phone :\n" + "".join("    %s : '%s'\n" % p for p in phones)
        if email:
            yaml += "Email :\n    home : %s\n" % email
        if note:
            yaml += "Note : %s\n" % note
        yaml += extra
        self.khard("new", "-a", "phone", input=yaml)

    def edit(self, values, change):
        """Edits the contact holding VALUES with khard's own YAML editing: CHANGE maps a text of the YAML (a value,
        or a key such as "Birthday:") to its new text."""
        uid = card_uid(self.card_of(values))
        yaml = self.khard("show", "--format", "yaml", "uid:" + uid).stdout
        yaml = "".join(line for line in yaml.splitlines(True) if not line.lstrip().startswith("#"))
        for old, new in change.items():
            if old not in yaml:
                raise AssertionError("khard's YAML has no %r:\n%s" % (old, yaml))
            yaml = yaml.replace(old, new, 1)
        path = os.path.join(self.dir, "edit.yaml")
        with open(path, "w") as f:
            f.write(yaml)
        self.khard("edit", "-i", path, "uid:" + uid, input="y\n")

    def remove(self, values):
        uid = card_uid(self.card_of(values))
        self.khard("remove", "--force", "uid:" + uid)


# ---------------------------------------------------------------------------------------------------- the table


class Table:
    """The contact table and the pennadex-db tool that reads, changes and syncs it."""

    def __init__(self, tool, dir, server, book):
        self.tool = tool
        self.dir = dir
        self.path = os.path.join(dir, "PennadexParadox.DB")
        self.server = server
        self.book = book
        run([tool, "create", self.path])

    def add(self, *contacts):
        path = os.path.join(self.dir, "add.csv")
        with open(path, "w", newline="", encoding="utf-8") as f:
            writer = csv.writer(f)
            writer.writerow(FIELDS)
            writer.writerows(contacts)
        run([self.tool, "import", self.path, path])

    def export(self):
        return run([self.tool, "export", "--format", "csv", self.path]).stdout

    def contacts(self):
        rows = list(csv.reader(io.StringIO(self.export())))
        header, rows = rows[0], rows[1:]
        order = [header.index(f) for f in FIELDS]
        return sorted(tuple(row[i] for i in order) for row in rows)

    @staticmethod
    def _where(values):
        return " and ".join("[%s] = '%s'" % (f, v) for f, v in zip(FIELDS, values) if v)

    def update(self, values, **changes):
        assignments = ["%s=%s" % ({"email": "e-mail"}.get(k, k), v) for k, v in changes.items()]
        run([self.tool, "update", self.path, self._where(values), *assignments])

    def delete(self, values):
        run([self.tool, "delete", self.path, self._where(values)])

    def sync_command(self, *options, first=False):
        args = [self.tool, "sync", "--password-stdin"]
        if first:
            args += ["--url", self.book, "--user", self.server.user]
        if self.server.ca_file:
            args += ["--ca-file", self.server.ca_file]
        return args + list(options) + [self.path]

    def sync(self, *options, first=False, expect=0, env=None):
        result = run(self.sync_command(*options, first=first), input=self.server.password + "\n", check=False,
                     env=None if env is None else {**os.environ, **env})
        if expect is not None and result.returncode != expect:
            raise AssertionError("%s exited %d, not %d\nstdout:\n%s\nstderr:\n%s"
                                 % (" ".join(result.args), result.returncode, expect, result.stdout, result.stderr))
        return result

    def state_files(self):
        return sorted(f for f in os.listdir(self.dir) if f.lower().endswith(".sync"))

    @staticmethod
    def _state_head(data):
        """The account, user, address book and token of a state file's bytes, and where they end. The file starts
        "PNDXSYNC", version, field count and the length of its head (32-bit little-endian), then those four strings,
        each its length and its bytes."""
        if data[:8] != b"PNDXSYNC":
            raise AssertionError("not a sync state: %r" % data[:16])
        at, strings = 20, []
        for _ in range(4):
            (size,) = struct.unpack_from("<I", data, at)
            strings.append(data[at + 4:at + 4 + size].decode("utf-8"))
            at += 4 + size
        return strings, at

    def state_token(self, state):
        """The sync token the state file STATE keeps."""
        with open(state, "rb") as f:
            return self._state_head(f.read())[0][3]

    def set_state_token(self, state, token):
        """Writes TOKEN into the state file STATE in place of the one it keeps."""
        with open(state, "rb") as f:
            data = f.read()
        strings, end = self._state_head(data)
        strings[3] = token
        head = b"".join(struct.pack("<I", len(s.encode("utf-8"))) + s.encode("utf-8") for s in strings)
        (length,) = struct.unpack_from("<I", data, 16)
        length += len(head) - (end - 20)
        with open(state, "wb") as f:
            f.write(data[:16] + struct.pack("<I", length) + head + data[end:])

    def sync_in_background(self, *options, first=False):
        process = subprocess.Popen(self.sync_command(*options, first=first), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        process.stdin.write(self.server.password + "\n")
        process.stdin.flush()
        return process


SUMMARY = {
    "sent": r"Sent to the server: (\d+) new, (\d+) changed",
    "received": r"Received from the server: (\d+) new, (\d+) changed",
    "deleted_here": r"Deleted here: (\d+)",
    "deleted_on_server": r"Deleted on the server: (\d+)",
    "conflicts": r"Conflicts: (\d+)",
}


def summary(output):
    """The counts of a sync's summary: {"sent": (new, changed), "received": (new, changed), "deleted_here": n,
    "deleted_on_server": n, "conflicts": n}."""
    counts = {}
    for key, pattern in SUMMARY.items():
        found = re.search(pattern, output)
        if found is None:
            raise AssertionError("no %r in the summary:\n%s" % (key, output))
        numbers = tuple(int(n) for n in found.groups())
        counts[key] = numbers if len(numbers) > 1 else numbers[0]
    return counts


def kill(process):
    os.killpg(process.pid, signal.SIGKILL)
    process.wait()
