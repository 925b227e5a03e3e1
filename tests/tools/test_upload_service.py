"""Tests of the reference upload service (tools/upload-service/upload_service.py).

The service runs as a separate process on a free loopback port; the tests speak to it with
raw sockets, writing requests byte for byte the way the program encodes them.
"""

import json
import os
import random
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE_DIR = os.path.join(HERE, "..", "..", "tools", "upload-service")
SERVICE = os.path.join(SERVICE_DIR, "upload_service.py")
sys.path.insert(0, SERVICE_DIR)
import upload_service  # noqa: E402  (for the checksum)

USER, PASSWORD = "test@example.com", "secret"
CHUNK = 32768


def reference_checksum(data):
    """The checksum exactly as described: byte by byte, 16-bit sums, blocks of 256."""
    a, b = 1, 0
    for start in range(0, len(data), 256):
        for byte in data[start:start + 256]:
            a = (a + byte) % 65536
            b = (b + a) % 65536
        a %= 65521
        b %= 65521
    return (b << 16) | a


def signed(value):
    return value - (1 << 32) if value >= (1 << 31) else value


def url_encode(text):
    # The program keeps ASCII letters and digits and escapes every other byte.
    raw = text if isinstance(text, bytes) else str(text).encode("utf-8")
    return "".join(chr(c) if chr(c).isalnum() and c < 128 else "%%%02x" % c for c in raw)


def form_body(params):
    pairs = list(params) + [("PartnerID", "LMRL"), ("PartnerSubID", "ABO8")]
    return "&".join("%s=%s" % (url_encode(n), url_encode(v)) for n, v in pairs).encode()


def multipart_body(boundary, fields, data_name=None, data=b""):
    out = b""
    for name, value in fields:
        out += (boundary + "\r\nContent-Disposition:form-data; name=\"%s\"\r\n"
                "Content-Type: text/plain; charset=\"us-ascii\"\r\n\r\n%s\r\n"
                % (name, value)).encode()
    if data_name:
        out += (boundary + "\r\nContent-Disposition:form-data; name=\"%s\" filename=\"none\"\r\n"
                "Content-Type: image/jpeg\r\n\r\n" % data_name).encode() + data + b"\r\n"
    out += (boundary + "\r\n").encode()
    out += b"&PartnerID=LMRL&PartnerSubID=ABO8"
    return out


def render(method, command, body, content_type="application/x-www-form-urlencoded"):
    return (("%s /%s HTTP/1.1\r\nMime-Version: 1.0\r\nContent-Type: %s\r\n"
             "Content-Length: %d\r\n\r\n") % (method, command, content_type, len(body))).encode() + body


def parse_pairs(body):
    pairs = {}
    for line in body.decode("utf-8", "replace").split("\n")[:-1]:
        if line and not line.startswith("<") and "=" in line:
            name, _, value = line.partition("=")
            pairs.setdefault(name, value)
    return pairs


class Response:
    def __init__(self, status_line, headers, body, chunks):
        self.status_line = status_line
        self.headers = headers
        self.body = body
        self.chunks = chunks
        self.pairs = parse_pairs(body)

    @property
    def code(self):
        return int(self.status_line.split()[1])


def part_request(auth, upload_id, seq, data, checksum=None, size=None, boundary=None):
    boundary = boundary or "-" * 15 + "".join(random.choice("abcXYZ019") for _ in range(25))
    fields = [("AuthenticationID", auth), ("Image.UploadID", upload_id),
              ("Image.Resolution", "Raw"), ("Image.SequenceNum", seq),
              ("Image.PartChecksum", signed(reference_checksum(data)) if checksum is None
               else checksum),
              ("Image.PartSize", len(data) if size is None else size)]
    body = multipart_body(boundary, fields, "Image.Data", data)
    return render("POST", "UploadPart", body, "multipart/form-data; boundary=\"%s\"" % boundary)


def header_params(auth, client_id, upload_id, data, name="photo.jpg", extra=(), file_sum=None):
    size = len(data)
    return [("ProtocolVersion", "1.0"), ("AuthenticationID", auth), ("ClientID", client_id),
            ("Image.UploadID", upload_id), ("Image.LocationSpec", "/home/u/" + name),
            ("Image.ChunkSize", CHUNK), ("Image.Name", name)] + list(extra) + [
            ("Image.UploadTime", "2024-05-01 10:00:00Z"),
            ("Image.Raw.NumParts", (size + CHUNK - 1) // CHUNK),
            ("Image.Raw.Checksum",
             signed(reference_checksum(data)) if file_sum is None else file_sum),
            ("Image.Raw.Size", size)]


class Client:
    """One connection, one request at a time, as the program's connection engine uses it."""

    def __init__(self, port, timeout=5.0, sock=None):
        self.sock = sock or socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = b""

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data)

    def recv(self):
        chunk = self.sock.recv(65536)
        self.buf += chunk
        return chunk

    def read_response(self):
        chunks = 0
        while b"\r\n\r\n" not in self.buf:
            if not self.recv():
                raise EOFError("connection closed, %d bytes: %r" % (len(self.buf), self.buf))
            chunks += 1
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        if "content-length" in headers:
            length = int(headers["content-length"])
            while len(self.buf) < length:
                if not self.recv():
                    raise EOFError("closed inside the body")
                chunks += 1
            body, self.buf = self.buf[:length], self.buf[length:]
        else:
            while self.recv():
                chunks += 1
            body, self.buf = self.buf, b""
        return Response(lines[0], headers, body, chunks)

    def is_closed(self, wait=2.0):
        self.sock.settimeout(wait)
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def form(self, method, command, *params):
        self.send(render(method, command, form_body(params)))
        return self.read_response()

    def part(self, auth, upload_id, seq, data, checksum=None, size=None, boundary=None):
        self.send(part_request(auth, upload_id, seq, data, checksum, size, boundary))
        return self.read_response()

    def details(self, auth, upload_id):
        return self.form("POST", "RetrieveUploadDetails", ("ProtocolVersion", "1.0"),
                         ("AuthenticationID", auth), ("UploadID", upload_id))

    def outstanding(self, auth):
        r = self.form("POST", "RetrieveOutstandingUploads", ("ProtocolVersion", "1.0"),
                      ("AuthenticationID", auth))
        return [r.pairs["UploadID%d" % i] for i in range(int(r.pairs["NumElements"]))]


class ServiceProcess:
    def __init__(self, *extra):
        self.dir = tempfile.TemporaryDirectory(prefix="upsvc-")
        self.store = os.path.join(self.dir.name, "store")
        port_file = os.path.join(self.dir.name, "port")
        self.log = os.path.join(self.dir.name, "service.log")
        self.proc = subprocess.Popen(
            [sys.executable, SERVICE, "--host", "127.0.0.1", "--port", "0", "--port-file",
             port_file, "--store", self.store, "--log", self.log] + list(extra),
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.banner = self.proc.stdout.readline().strip()
        # The port file is renamed into place complete, so its presence is enough.
        deadline = time.time() + 10
        while not os.path.exists(port_file):
            if time.time() > deadline or self.proc.poll() is not None:
                raise RuntimeError("service did not start: %s" % self.banner)
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.dir.cleanup()

    def client(self):
        return Client(self.port)

    def control(self, query):
        c = self.client()
        try:
            c.send(("GET /_control?%s HTTP/1.1\r\n\r\n" % query).encode())
            return c.read_response()
        finally:
            c.close()

    def log_entries(self):
        with open(os.path.join(self.store, "log.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f]


class ServiceTest(unittest.TestCase):
    """Most tests share one service; every test resets the fault switches first."""

    @classmethod
    def setUpClass(cls):
        cls.svc = ServiceProcess("--account", "other@example.com:pw2")
        cls.port = cls.svc.port

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()

    users = 0

    def setUp(self):
        self.assertEqual(self.svc.control("reset=1").code, 200)
        # Each test logs in as a user of its own, so that uploads other tests leave
        # unfinished do not show up in its lists.
        ServiceTest.users += 1
        self.user, self.password = "user%d@example.com" % ServiceTest.users, "pw%d" % self.users
        self.svc.control("account=%s:%s" % (self.user, self.password))
        self.mark = len(self.svc.log_entries())
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()

    def client(self):
        c = self.svc.client()
        self.clients.append(c)
        return c

    def new_entries(self):
        return self.svc.log_entries()[self.mark:]

    def login(self, c, user=None, password=None):
        user, password = user or self.user, password or self.password
        client_id = c.form("GET", "ClientID").pairs["ClientID"]
        r = c.form("POST", "GetAuthenticationID", ("EmailID", user), ("Password", password))
        self.assertEqual(r.pairs["Status"], "ok", r.body)
        return client_id, r.pairs["AuthenticationID"]

    def header(self, c, auth, client_id, upload_id, data, name="photo.jpg", extra=(),
               file_sum=None):
        return c.form("POST", "ImageHeader",
                      *header_params(auth, client_id, upload_id, data, name, extra, file_sum))

    def start_upload(self, c, data, user=None, password=None, **kw):
        client_id, auth = self.login(c, user, password)
        base = c.form("POST", "UploadIDBlock", ("AuthenticationID", auth),
                      ("ClientID", client_id)).pairs["UploadIDBlock"]
        upload_id = base + "000.UPD"
        r = self.header(c, auth, client_id, upload_id, data, **kw)
        self.assertEqual(r.pairs["Status"], "ok", r.body)
        return auth, client_id, base, upload_id

    def send_parts(self, c, auth, upload_id, data):
        answers = []
        for i, start in enumerate(range(0, len(data), CHUNK)):
            answers.append(c.part(auth, upload_id, i + 1, data[start:start + CHUNK]))
        return answers


class ChecksumTest(unittest.TestCase):
    def test_vectors(self):
        cases = [(b"abc", 0x024D0127), (b"\xff" * 256, 0x0080FF01), (b"\xff" * 300, 0xAECE2AD5)]
        for data, expected in cases:
            self.assertEqual(reference_checksum(data), expected)
            self.assertEqual(upload_service.checksum(data), expected)
        self.assertEqual(signed(0xAECE2AD5), -1362220331)

    def test_pieces_of_any_size_match_the_whole(self):
        rng = random.Random(7)
        data = bytes(rng.getrandbits(8) for _ in range(70000)) + b"\xff" * 5000
        whole = reference_checksum(data)
        self.assertEqual(upload_service.checksum(data), whole)
        sums = upload_service.Adler16()
        pos = 0
        for size in [1, 255, 256, 1000, 32768, 7, 40000]:
            sums.update(data[pos:pos + size])
            pos += size
        sums.update(data[pos:])
        self.assertEqual(sums.value(), whole)


class ProtocolTest(ServiceTest):
    def test_first_batch_on_one_connection(self):
        """The whole conversation of a first upload, on one kept-alive connection."""
        c = self.client()
        r = c.form("POST", "GetPartnerPath", ("Page", "SignUp"))
        self.assertEqual((r.code, r.pairs), (200, {"Status": "ok", "Path": "/signup"}))
        self.assertEqual(r.status_line, "HTTP/1.1 200 OK")
        self.assertEqual(r.headers["content-length"], str(len(r.body)))
        self.assertEqual(c.form("POST", "GetPartnerPath", ("Page", "ForgotPassword")).pairs["Path"],
                         "/forgot-password")
        client_id = c.form("GET", "ClientID").pairs["ClientID"]
        self.assertTrue(client_id)
        self.assertEqual(c.form("GET", "ClientID", ("ClientID", client_id)).pairs["ClientID"],
                         client_id)
        r = c.form("POST", "GetAuthenticationID", ("EmailID", self.user.upper()),
                   ("Password", self.password))
        auth = r.pairs["AuthenticationID"]
        r = c.form("POST", "GetPartnerPath", ("Page", "UploadedPhotos"), ("AuthenticationID", auth))
        self.assertEqual(r.pairs["Path"], "/albums/" + self.user)
        r = c.form("POST", "RetrieveOutstandingUploads", ("ProtocolVersion", "1.0"),
                   ("AuthenticationID", auth))
        self.assertEqual(r.pairs, {"Status": "ok", "NumElements": "0"})
        server = c.form("GET", "ServerID").pairs["ServerID"]
        self.assertEqual(server, "127.0.0.1:%d" % self.port)
        base = c.form("POST", "UploadIDBlock", ("AuthenticationID", auth),
                      ("ClientID", client_id)).pairs["UploadIDBlock"]
        upload_id = base + "007.UPD"

        # NULs, CR LF and boundary-looking text inside the data must survive.
        rng = random.Random(1)
        data = bytes(rng.getrandbits(8) for _ in range(69000)) + b"\r\n" + b"-" * 40 + b"\0" * 998
        self.assertEqual(len(data), 70040)
        props = [("Image.ViewProperties.Crop", "0.1 0.2 0.9 0.8"),
                 ("Image.ViewProperties.CropShape", 0), ("Image.ViewProperties.PrintOrient", 1),
                 ("Image.ViewProperties.rotation", 1), ("Image.ViewProperties.Title", "A & B"),
                 ("Image.ViewProperties.BackPrint", "line one\nline two"),
                 ("Image.AlbumName", "Trip 2024")]
        r = self.header(c, auth, client_id, upload_id, data, name="beach.jpg", extra=props)
        self.assertEqual(r.pairs, {"Status": "ok", "Server": server})
        answers = self.send_parts(c, auth, upload_id, data)
        self.assertEqual([a.pairs.get("Received") for a in answers], ["32768", "65536", "70040"])
        self.assertEqual(answers[-1].pairs.get("Complete"), "1")
        r = c.form("POST", "GetPartnerPath", ("Page", "UploadedPhotos"), ("AuthenticationID", auth),
                   ("AlbumName", "Trip 2024"))
        self.assertEqual(r.pairs["Path"], "/albums/%s/Trip_2024" % self.user)

        entries = self.new_entries()
        self.assertEqual([e["command"] for e in entries], [
            "GetPartnerPath", "GetPartnerPath", "ClientID", "ClientID", "GetAuthenticationID",
            "GetPartnerPath", "RetrieveOutstandingUploads", "ServerID", "UploadIDBlock",
            "ImageHeader", "UploadPart", "UploadPart", "UploadPart", "GetPartnerPath"])
        self.assertEqual(len({e["conn"] for e in entries}), 1)
        self.assertEqual(entries[0]["request_line"], "POST /GetPartnerPath HTTP/1.1")
        self.assertEqual(entries[0]["headers"], [
            ["Mime-Version", "1.0"], ["Content-Type", "application/x-www-form-urlencoded"],
            ["Content-Length", "44"]])
        self.assertEqual(entries[0]["body"], "Page=SignUp&PartnerID=LMRL&PartnerSubID=ABO8")
        self.assertNotIn(self.password, json.dumps(entries[4]))
        self.assertEqual(entries[4]["params"]["Password"], "******")
        self.assertEqual(entries[10]["encoding"], "multipart")
        self.assertEqual(entries[10]["data"], {"Image.Data": 32768})
        self.assertEqual(entries[10]["params"]["PartnerSubID"], "ABO8")

        folder = os.path.join(self.svc.store, self.user, "Trip_2024")
        images = sorted(f for f in os.listdir(folder) if not f.endswith(".json"))
        self.assertEqual(images, ["0001-beach.jpg"])
        with open(os.path.join(folder, images[0]), "rb") as f:
            self.assertEqual(f.read(), data)
        with open(os.path.join(folder, images[0] + ".json"), encoding="utf-8") as f:
            meta = json.load(f)
        expected = {"title": "A & B", "backprint_lines": ["line one", "line two"],
                    "album": "Trip 2024", "rotation": 1, "crop": [0.1, 0.2, 0.9, 0.8],
                    "crop_shape_name": "4x6", "print_orient_name": "portrait",
                    "upload_id": upload_id, "name": "beach.jpg", "size": 70040,
                    "checksum": signed(reference_checksum(data)), "num_parts": 3,
                    "client_id": client_id, "upload_time": "2024-05-01 10:00:00Z"}
        self.assertEqual({k: meta[k] for k in expected}, expected)

        # The gallery page shows it, and serves the bytes.
        page = c.form("GET", "albums/%s/Trip_2024" % self.user)
        self.assertEqual(page.code, 200)
        text = page.body.decode()
        self.assertIn("A &amp; B", text)
        src = re.search(r'<img src="([^"]+)"', text).group(1)
        c.send(("GET %s HTTP/1.1\r\n\r\n" % src).encode())
        img = c.read_response()
        self.assertEqual((img.code, img.headers["content-type"], img.body),
                         (200, "image/jpeg", data))
        # The same upload id cannot be used again.
        r = self.header(c, auth, client_id, upload_id, data)
        self.assertEqual(r.pairs["ErrCode"], "19")

    def test_empty_file(self):
        c = self.client()
        auth, _, _, upload_id = self.start_upload(c, b"", name="empty.jpg")
        # The program still sends one empty part after the header of an empty file.
        self.assertEqual(c.part(auth, upload_id, 1, b"").pairs["Status"], "ok")

    def test_refusals(self):
        c = self.client()
        data = bytes(range(256)) * 200  # 51200 bytes, two parts
        auth, client_id, base, upload_id = self.start_upload(c, data)
        first, second = data[:CHUNK], data[CHUNK:]
        cases = [
            ("wrong password", lambda: c.form("POST", "GetAuthenticationID",
                                              ("EmailID", self.user), ("Password", "wrong")),
             "31"),
            ("default account's password", lambda: c.form("POST", "GetAuthenticationID",
                                                          ("EmailID", self.user),
                                                          ("Password", PASSWORD)), "31"),
            ("unknown user", lambda: c.form("POST", "GetAuthenticationID",
                                            ("EmailID", "nobody@example.com"),
                                            ("Password", PASSWORD)), "31"),
            ("other user's password", lambda: c.form("POST", "GetAuthenticationID",
                                                     ("EmailID", "other@example.com"),
                                                     ("Password", PASSWORD)), "31"),
            ("unknown auth id", lambda: c.form("POST", "RetrieveOutstandingUploads",
                                               ("ProtocolVersion", "1.0"),
                                               ("AuthenticationID", "nope")), "11"),
            ("unknown client id", lambda: c.form("POST", "UploadIDBlock",
                                                 ("AuthenticationID", auth),
                                                 ("ClientID", "never-issued")), "12"),
            ("unknown page", lambda: c.form("POST", "GetPartnerPath", ("Page", "Nope")), "13"),
            ("id from no block", lambda: self.header(c, auth, client_id, "XYZ000.UPD", data),
             "19"),
            ("id not in block form", lambda: self.header(c, auth, client_id, base + "7.UPD", data),
             "19"),
            ("part checksum", lambda: c.part(auth, upload_id, 1, first,
                                             checksum=signed(reference_checksum(first) ^ 1)),
             "23"),
            ("part size field", lambda: c.part(auth, upload_id, 1, first, size=100), "22"),
            ("short middle part", lambda: c.part(auth, upload_id, 1, first[:100]), "22"),
            ("second part first", lambda: c.part(auth, upload_id, 2, second), "21"),
            ("unknown upload", lambda: c.part(auth, base + "999.UPD", 1, first), "20"),
            ("unknown command", lambda: c.form("POST", "NoSuchCommand"), "1"),
        ]
        for what, call, code in cases:
            with self.subTest(what):
                r = call()
                self.assertEqual((r.pairs.get("Status"), r.pairs.get("ErrCode")), ("err", code),
                                 r.body)
                self.assertTrue(r.pairs.get("ErrMsg"))
        # None of those spoilt the upload, nor the connection.
        answers = self.send_parts(c, auth, upload_id, data)
        self.assertEqual(answers[-1].pairs.get("Complete"), "1")

    def test_empty_partner_fields(self):
        c = self.client()
        c.send(render("GET", "ServerID", b"PartnerID=&PartnerSubID="))
        r = c.read_response()
        self.assertEqual((r.pairs["Status"], r.pairs["ErrCode"]), ("err", "10"))

    def test_whole_file_checksum_mismatch_discards_the_upload(self):
        c = self.client()
        data = b"\x01" * 1000
        auth, _, _, upload_id = self.start_upload(c, data, file_sum=12345)
        r = c.part(auth, upload_id, 1, data)
        self.assertEqual(r.pairs["ErrCode"], "24")
        r = c.form("POST", "RetrieveOutstandingUploads", ("AuthenticationID", auth))
        self.assertNotIn(upload_id, r.pairs.values())

    def test_repeated_part_and_header_are_idempotent(self):
        """A request resent after its answer was lost is accepted once."""
        c = self.client()
        data = bytes(range(256)) * 140
        auth, client_id, _, upload_id = self.start_upload(c, data)
        self.assertEqual(c.part(auth, upload_id, 1, data[:CHUNK]).pairs["Received"], "32768")
        self.assertEqual(c.part(auth, upload_id, 1, data[:CHUNK]).pairs["Received"], "32768")
        self.assertEqual(c.part(auth, upload_id, 2, data[CHUNK:]).pairs["Complete"], "1")
        self.assertEqual(c.part(auth, upload_id, 2, data[CHUNK:]).pairs["Complete"], "1")
        # A header resent while the upload runs starts it over.
        data2 = b"\x07" * 40000
        auth, client_id, base, upload_id = self.start_upload(c, data2)
        c.part(auth, upload_id, 1, data2[:CHUNK])
        self.assertEqual(self.header(c, auth, client_id, upload_id, data2).pairs["Status"], "ok")
        answers = self.send_parts(c, auth, upload_id, data2)
        self.assertEqual(answers[-1].pairs.get("Complete"), "1")

    def test_outstanding_uploads_and_cancel(self):
        c = self.client()
        data = b"\x05" * 40000
        auth, client_id, _, upload_id = self.start_upload(c, data)
        c.part(auth, upload_id, 1, data[:CHUNK])
        self.assertEqual(self.svc.control("stale=1&user=" + self.user).code, 200)
        self.assertEqual(self.svc.control("stale=1&client=&user=" + self.user).code, 200)
        r = c.form("POST", "RetrieveOutstandingUploads", ("ProtocolVersion", "1.0"),
                   ("AuthenticationID", auth))
        self.assertEqual(r.pairs["NumElements"], "3")
        ids = c.outstanding(auth)
        self.assertIn(upload_id, ids)
        for i in range(3):
            self.assertRegex(r.pairs["HeaderDate%d" % i], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ$")
            self.assertTrue(r.pairs["ServerID%d" % i])
        # Ours, an injected one of another installation, and one listed without a client id.
        self.assertEqual([r.pairs.get("ClientID%d" % i) for i in range(3)],
                         [client_id, "STALECLIENT", None])
        # Another user sees none of them.
        other = self.client()
        _, other_auth = self.login(other, "other@example.com", "pw2")
        self.assertEqual(other.outstanding(other_auth), [])
        self.assertEqual(other.form("POST", "CancelUpload", ("AuthenticationID", other_auth),
                                    ("Image.UploadID", ids[0])).pairs["Cancelled"], "0")
        for uid in ids:
            r = c.form("POST", "CancelUpload", ("AuthenticationID", auth), ("Image.UploadID", uid))
            self.assertEqual((r.pairs["Status"], r.pairs["Cancelled"]), ("ok", "1"))
        r = c.form("POST", "CancelUpload", ("AuthenticationID", auth), ("Image.UploadID", ids[0]))
        self.assertEqual((r.pairs["Status"], r.pairs["Cancelled"]), ("ok", "0"))
        self.assertEqual(c.outstanding(auth), [])
        # A cancelled upload takes no more parts.
        self.assertEqual(c.part(auth, upload_id, 2, data[CHUNK:]).pairs["ErrCode"], "20")


    def test_details_and_a_resume_on_a_new_connection(self):
        c = self.client()
        data = bytes(range(256)) * 300  # 76800 bytes, three parts
        auth, _, base, upload_id = self.start_upload(c, data, name="resume.jpg")
        self.assertEqual(c.part(auth, upload_id, 1, data[:CHUNK]).pairs["Status"], "ok")
        held = {"Status": "ok", "Image.LocationSpec": "/home/u/resume.jpg",
                "Image.Raw.Parts": "1", "Image.Thumbnail.Parts": "0", "Image.Screen.Parts": "0",
                "Image.Raw.NumParts": "3", "Complete": "0"}
        self.assertEqual(c.details(auth, upload_id).pairs, held)
        # The program dies; the next run logs in again on a new connection, finds the upload
        # still outstanding and sends the parts that are missing.
        c.close()
        c2 = self.client()
        client2, auth2 = self.login(c2)
        self.assertIn(upload_id, c2.outstanding(auth2))
        self.assertEqual(c2.details(auth2, upload_id).pairs["Image.Raw.Parts"], "1")
        answers = [c2.part(auth2, upload_id, 2, data[CHUNK:2 * CHUNK]),
                   c2.part(auth2, upload_id, 3, data[2 * CHUNK:])]
        self.assertEqual([a.pairs.get("Received") for a in answers], ["65536", "76800"])
        self.assertEqual(answers[-1].pairs.get("Complete"), "1")
        self.assertEqual(c2.details(auth2, upload_id).pairs,
                         dict(held, **{"Image.Raw.Parts": "3", "Complete": "1"}))
        self.assertNotIn(upload_id, c2.outstanding(auth2))
        folder = os.path.join(self.svc.store, self.user, "_no_album")
        self.assertEqual(sorted(os.listdir(folder)), ["0001-resume.jpg", "0001-resume.jpg.json"])
        with open(os.path.join(folder, "0001-resume.jpg"), "rb") as f:
            self.assertEqual(f.read(), data)

        # Unknown: an id never used, a cancelled upload, another user's upload.
        cancelled = base + "001.UPD"
        self.assertEqual(self.header(c2, auth2, client2, cancelled, data).pairs["Status"], "ok")
        c2.form("POST", "CancelUpload", ("AuthenticationID", auth2), ("Image.UploadID", cancelled))
        other = self.client()
        _, other_auth = self.login(other, "other@example.com", "pw2")
        for what, conn, auth_id, uid in [("never used", c2, auth2, base + "002.UPD"),
                                         ("cancelled", c2, auth2, cancelled),
                                         ("another user's", other, other_auth, upload_id)]:
            with self.subTest(what):
                r = conn.details(auth_id, uid)
                self.assertEqual((r.pairs["Status"], r.pairs["ErrCode"]), ("err", "20"))

    def test_current_version(self):
        r = self.client().form("POST", "CurrentVersion", ("ClientType", "linux"))
        self.assertEqual((r.pairs["Status"], r.pairs["VersionSpec"]), ("ok", "1.0.0"))


class WireFormatTest(ServiceTest):
    """Whatever the program would not write byte for byte is refused with error 3 naming
    the broken rule, unprocessed and logged, so that a change in the program's encoding
    cannot pass unnoticed."""

    def test_the_programs_own_forms_pass(self):
        c = self.client()
        data = b"\xfe" * 300
        client_id, auth = self.login(c)
        self.assertEqual(c.form("GET", "ClientID", ("ClientID", client_id)).pairs["Status"], "ok")
        r = c.form("POST", "GetPartnerPath", ("Page", "UploadedPhotos"), ("AlbumName", "Été 1.5"))
        self.assertEqual(r.pairs["Status"], "ok", r.body)
        base = c.form("POST", "UploadIDBlock", ("AuthenticationID", auth),
                      ("ClientID", client_id)).pairs["UploadIDBlock"]
        props = [("Image.ViewProperties.Crop", "1e-05 0 1 0.333333"),
                 ("Image.ViewProperties.CropShape", 1), ("Image.ViewProperties.PrintOrient", 0),
                 ("Image.ViewProperties.rotation", 3),
                 ("Image.ViewProperties.Title", bytes(range(1, 256))),
                 ("Image.ViewProperties.BackPrint", "a\nb"), ("Image.AlbumName", "")]
        r = self.header(c, auth, client_id, base + "000.UPD", data, extra=props)
        self.assertEqual(r.pairs["Status"], "ok", r.body)
        self.assertEqual(c.part(auth, base + "000.UPD", 1, data).pairs.get("Complete"), "1")
        square = [("Image.ViewProperties.Crop", "0 0 1 1"), ("Image.ViewProperties.CropShape", 3)]
        r = self.header(c, auth, client_id, base + "001.UPD", data, extra=square)
        self.assertEqual(r.pairs["Status"], "ok", r.body)
        self.assertEqual([e for e in self.new_entries() if "wire" in e], [])

    def test_deviations_are_refused_naming_the_rule(self):
        c = self.client()
        data = bytes(range(256)) * 130  # a whole part and a short one
        auth, client_id, base, upload_id = self.start_upload(c, data)
        first = data[:CHUNK]
        boundary = ("-" * 15 + "a1B2c3D4e5" * 3)[:40]
        b = boundary.encode()
        part = part_request(auth, upload_id, 1, first, boundary=boundary)
        part_head, _, part_body = part.partition(b"\r\n\r\n")
        part_type = "multipart/form-data; boundary=\"%s\"" % boundary

        def form(command, *params, method="POST"):
            return render(method, command, form_body(params))

        def part_with(body):
            return render("POST", "UploadPart", body, part_type)

        sid = form("ServerID", method="GET")
        path_body = form_body([("Page", "UploadedPhotos"), ("AuthenticationID", auth),
                               ("AlbumName", "My Trip 1.5")])
        other_id = base + "001.UPD"
        header_body = form_body(header_params(auth, client_id, other_id, data))
        crop = ("Image.ViewProperties.Crop", "0.1 0.2 0.9 0.8")

        def header(*extra, **kw):
            return form("ImageHeader", *header_params(auth, client_id, other_id, data,
                                                      extra=extra, **kw))

        def fields(order):
            named = dict([("AuthenticationID", auth), ("Image.UploadID", upload_id),
                          ("Image.Resolution", "Raw"), ("Image.SequenceNum", 1),
                          ("Image.PartChecksum", signed(reference_checksum(first))),
                          ("Image.PartSize", len(first))])
            return [(n, named[n]) for n in order]

        cases = [
            ("query string", sid.replace(b"/ServerID ", b"/ServerID?PartnerID=LMRL "),
             "request-line"),
            ("POST for a GET command", sid.replace(b"GET ", b"POST ", 1), "request-line"),
            ("HTTP/1.0", sid.replace(b"HTTP/1.1", b"HTTP/1.0"), "request-line"),
            ("empty line before the request", b"\r\n" + sid, "request-line"),
            ("extra Host header", sid.replace(b"Mime-Version", b"Host: 127.0.0.1\r\nMime-Version"),
             "header-set-and-order"),
            ("headers in another order",
             sid.replace(b"Mime-Version: 1.0\r\nContent-Type: application/x-www-form-urlencoded",
                         b"Content-Type: application/x-www-form-urlencoded\r\nMime-Version: 1.0"),
             "header-set-and-order"),
            ("no Mime-Version", sid.replace(b"Mime-Version: 1.0\r\n", b""),
             "header-set-and-order"),
            ("header name in other letter case", sid.replace(b"Content-Length", b"Content-length"),
             "header-set-and-order"),
            ("two spaces after a colon", sid.replace(b"Mime-Version: ", b"Mime-Version:  "),
             "header-set-and-order"),
            ("LF line ends", sid.replace(b"\r\n", b"\n"), "header-set-and-order"),
            ("length with a leading zero", sid.replace(b"Content-Length: ", b"Content-Length: 0"),
             "header-set-and-order"),
            ("charset on the form type", sid.replace(b"urlencoded", b"urlencoded; charset=utf-8"),
             "header-set-and-order"),
            ("part sent with the form type", part.replace(part_type.encode(),
                                                          b"application/x-www-form-urlencoded"),
             "header-set-and-order"),
            ("unquoted boundary", part.replace(b'boundary="%s"' % b, b"boundary=%s" % b),
             "header-set-and-order"),
            ("'+' for a space", render("POST", "GetPartnerPath",
                                       path_body.replace(b"%20", b"+")), "url-encoding",
             "'+' found"),
            ("unescaped '.' in a value", render("POST", "GetPartnerPath",
                                                path_body.replace(b"1%2e5", b"1.5")),
             "url-encoding", "'.' (0x2e) left unescaped"),
            ("unescaped '.' in a name", render("POST", "ImageHeader", header_body.replace(
                b"Image%2eName", b"Image.Name")), "url-encoding"),
            ("upper-case hex digits", render("POST", "GetPartnerPath",
                                             path_body.replace(b"%2e", b"%2E")), "url-encoding",
             "%2E has upper-case"),
            ("escaped letter", render("POST", "GetPartnerPath",
                                      path_body.replace(b"Page=", b"P%61ge=")), "url-encoding",
             "%61 escapes the letter"),
            ("raw UTF-8", render("POST", "GetPartnerPath",
                                 path_body.replace(b"My%20", b"\xc3\xa9")), "url-encoding"),
            ("leading '&'", render("GET", "ServerID", b"&" + form_body([])), "url-encoding"),
            ("swapped EmailID and Password", form("GetAuthenticationID",
                                                  ("Password", self.password),
                                                  ("EmailID", self.user)), "parameter-order"),
            ("missing ProtocolVersion", form("RetrieveOutstandingUploads",
                                             ("AuthenticationID", auth)), "parameter-order"),
            ("extra parameter", form("ServerID", ("Extra", "1"), method="GET"),
             "parameter-order"),
            ("partner fields swapped", render("GET", "ServerID",
                                              b"PartnerSubID=ABO8&PartnerID=LMRL"),
             "parameter-order"),
            ("no parameters at all", render("GET", "ServerID", b""), "parameter-order"),
            ("parameter twice", form("CancelUpload", ("AuthenticationID", auth),
                                     ("Image.UploadID", upload_id),
                                     ("Image.UploadID", upload_id)), "parameter-order"),
            ("details asked by Image.UploadID", form("RetrieveUploadDetails",
                                                     ("ProtocolVersion", "1.0"),
                                                     ("AuthenticationID", auth),
                                                     ("Image.UploadID", upload_id)),
             "parameter-order"),
            ("title before the crop box", header(("Image.ViewProperties.Title", "t"), crop,
                                                 ("Image.ViewProperties.CropShape", 3)),
             "parameter-order"),
            ("crop shape without a crop box", header(("Image.ViewProperties.CropShape", 3)),
             "parameter-order"),
            ("print orientation with a square crop",
             header(crop, ("Image.ViewProperties.CropShape", 3),
                    ("Image.ViewProperties.PrintOrient", 0)), "parameter-order"),
            ("no print orientation with a 4x6 crop",
             header(crop, ("Image.ViewProperties.CropShape", 0)), "parameter-order"),
            ("part fields in another order", part_with(multipart_body(boundary, fields([
                "Image.UploadID", "AuthenticationID", "Image.Resolution", "Image.SequenceNum",
                "Image.PartChecksum", "Image.PartSize"]), "Image.Data", first)),
             "parameter-order"),
            ("number with a plus sign", render("POST", "ImageHeader", header_body.replace(
                b"ChunkSize=32768", b"ChunkSize=%2b32768")), "value-format"),
            ("number with a leading zero", render("POST", "ImageHeader", header_body.replace(
                b"ChunkSize=32768", b"ChunkSize=032768")), "value-format"),
            ("rotation 0 sent", header(("Image.ViewProperties.rotation", 0)), "value-format"),
            ("crop box not as %g writes it", header(("Image.ViewProperties.Crop",
                                                     "0.10 0.2 0.9 0.8"),
                                                    ("Image.ViewProperties.CropShape", 3)),
             "value-format"),
            ("protocol version 1.1", form("RetrieveOutstandingUploads", ("ProtocolVersion", "1.1"),
                                          ("AuthenticationID", auth)), "value-format"),
            ("upload time with a T", render("POST", "ImageHeader", header_body.replace(
                b"01%2010", b"01T10")), "value-format"),
            ("part size in hex", part_request(auth, upload_id, 1, first, size="0x8000"),
             "value-format"),
            ("unsigned file checksum", header(file_sum=(1 << 31) + 5), "signed-checksum"),
            ("unsigned part checksum", part_request(auth, upload_id, 1, first,
                                                    checksum=(1 << 32) - 7), "signed-checksum"),
            ("'--' delimiter lines", part_with(part_body.replace(b, b"--" + b)),
             "multipart-layout"),
            ("space after 'Content-Disposition:'", part_with(part_body.replace(
                b"Content-Disposition:form-data", b"Content-Disposition: form-data")),
             "multipart-layout"),
            ("boundary of another form", part_request(auth, upload_id, 1, first,
                                                      boundary="simple-boundary"),
             "multipart-layout"),
            ("partner fields without '&'", part_with(part_body.replace(b"\r\n&PartnerID",
                                                                       b"\r\nPartnerID")),
             "multipart-layout"),
            ("no closing line", part_with(part_body.replace(b"\r\n" + b + b"\r\n&",
                                                            b"\r\n&")), "multipart-layout"),
            ("data sent as a text part", part_with(part_body.replace(
                b'"Image.Data" filename="none"\r\nContent-Type: image/jpeg',
                b'"Image.Data"\r\nContent-Type: text/plain; charset="us-ascii"')),
             "multipart-layout"),
            ("another file name", part_with(part_body.replace(b'filename="none"',
                                                              b'filename="x.jpg"')),
             "multipart-layout"),
        ]
        deviations = int(self.svc.control("").pairs["Deviations"])
        for what, request, rule, *detail in cases:
            with self.subTest(what):
                conn = self.svc.client()
                try:
                    conn.send(request)
                    r = conn.read_response()
                finally:
                    conn.close()
                self.assertEqual((r.code, r.pairs.get("Status"), r.pairs.get("ErrCode")),
                                 (400, "err", "3"), r.body)
                self.assertIn("rule '%s' broken" % rule, r.pairs["ErrMsg"])
                for needle in detail:
                    self.assertIn(needle, r.pairs["ErrMsg"])
        logged = [e["wire"]["rule"] for e in self.new_entries() if "wire" in e]
        self.assertEqual(logged, [case[2] for case in cases])
        self.assertEqual(int(self.svc.control("").pairs["Deviations"]),
                         deviations + len(cases))
        # Nothing refused was acted upon: the header of the second id was never accepted,
        # and the upload still waits for its first part.
        self.assertEqual(c.details(auth, other_id).pairs["ErrCode"], "20")
        self.assertEqual(c.part(auth, upload_id, 2, data[CHUNK:]).pairs["ErrCode"], "21")
        self.assertEqual(self.send_parts(c, auth, upload_id, data)[-1].pairs.get("Complete"), "1")


class FaultTest(ServiceTest):
    def server_id(self, c):
        return c.form("GET", "ServerID")

    def test_close_next(self):
        self.svc.control("close_next=2")
        for _ in range(2):
            c = self.client()
            c.send(render("GET", "ServerID", form_body([])))
            self.assertTrue(c.is_closed())
        self.assertEqual(self.server_id(self.client()).pairs["Status"], "ok")
        entries = self.new_entries()
        self.assertEqual([e.get("faults") for e in entries], [["close_next"]] * 2 + [None])
        self.assertIsNone(entries[0]["answer"])

    def test_close_next_for_one_command(self):
        self.svc.control("close_next=1:UploadPart")
        c = self.client()
        data = b"\x02" * 100
        auth, _, _, upload_id = self.start_upload(c, data)  # unaffected
        c.send(render("GET", "ServerID", form_body([])))
        c.read_response()
        with self.assertRaises(EOFError):
            c.part(auth, upload_id, 1, data)
        # The dropped part was not processed: sending it again completes the upload.
        self.assertEqual(self.client().part(auth, upload_id, 1, data).pairs["Complete"], "1")

    def test_http10_answer(self):
        self.svc.control("http10=1")
        c = self.client()
        r = self.server_id(c)  # read to the end of the connection
        self.assertTrue(r.status_line.startswith("HTTP/1.0 200"))
        self.assertNotIn("content-length", r.headers)
        self.assertEqual(r.pairs["Status"], "ok")

    def test_bad_status_line(self):
        self.svc.control("bad_status=1")
        c = self.client()
        c.send(render("GET", "ServerID", form_body([])))
        data = b""
        while True:
            chunk = c.sock.recv(4096)
            if not chunk:
                break
            data += chunk
        self.assertFalse(data.startswith(b"HTTP/1."))
        self.assertIn(b"Status=ok", data)

    def test_split_writes(self):
        self.svc.control("split_writes=1")
        c = self.client()
        r = self.server_id(c)
        self.assertEqual(r.pairs["ServerID"], "127.0.0.1:%d" % self.port)
        self.assertGreater(r.chunks, 1)
        self.assertEqual(self.server_id(c).pairs["Status"], "ok")
        self.assertEqual([e.get("faults") for e in self.new_entries()], [["split_writes"], None])

    def test_extra_body(self):
        self.svc.control("extra_body=1")
        c = self.client()
        r = self.server_id(c)
        self.assertEqual(r.pairs["Status"], "ok")
        c.sock.settimeout(1)
        while len(c.buf) < len(b"Extra="):
            c.recv()
        self.assertTrue(c.buf.startswith(b"Extra="), c.buf)
        self.assertFalse(c.is_closed(0.1))

    def test_reject_header_then_accept(self):
        c = self.client()
        client_id, auth = self.login(c)
        base = c.form("POST", "UploadIDBlock", ("AuthenticationID", auth),
                      ("ClientID", client_id)).pairs["UploadIDBlock"]
        self.svc.control("reject_header=1")
        data = b"\x03" * 10
        r = self.header(c, auth, client_id, base + "000.UPD", data)
        self.assertEqual((r.pairs["Status"], r.pairs["ErrCode"]), ("err", "19"))
        base = c.form("POST", "UploadIDBlock", ("AuthenticationID", auth),
                      ("ClientID", client_id)).pairs["UploadIDBlock"]
        self.assertEqual(self.header(c, auth, client_id, base + "000.UPD", data).pairs["Status"],
                         "ok")

    def test_stall_until_released_and_for_a_time(self):
        self.svc.control("stall=1")
        c = self.client()
        c.send(render("GET", "ServerID", form_body([])))
        c.sock.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            c.recv()
        # The request is logged before the answer is held.
        self.assertEqual(self.new_entries()[-1]["faults"], ["stall"])
        # Other connections go on meanwhile.
        self.assertEqual(self.server_id(self.client()).pairs["Status"], "ok")
        self.svc.control("release=1")
        c.sock.settimeout(5)
        self.assertEqual(c.read_response().pairs["Status"], "ok")

        self.svc.control("stall=1&stall_seconds=0.3")
        start = time.monotonic()
        self.assertEqual(self.server_id(c).pairs["Status"], "ok")
        self.assertGreaterEqual(time.monotonic() - start, 0.25)

    def test_store_no_answer_on_the_last_part_and_drop_held(self):
        """The crash window: the last part is stored and the upload complete, but the
        program never hears of it."""
        self.svc.control("store_no_answer=1:LastPart")
        c = self.client()
        data = b"\x07" * 40000
        auth, _, _, upload_id = self.start_upload(c, data, name="window.jpg")
        self.assertEqual(c.part(auth, upload_id, 1, data[:CHUNK]).pairs["Received"], "32768")
        c.send(part_request(auth, upload_id, 2, data[CHUNK:]))
        c.sock.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            c.recv()
        entry = self.new_entries()[-1]
        self.assertEqual((entry["faults"], entry["answer"]["Complete"]), (["store_no_answer"], 1))
        self.assertEqual(self.svc.control("").pairs["Held"], "1")
        # Another connection (the program after a restart) finds the upload complete.
        other = self.client()
        r = other.details(auth, upload_id)
        self.assertEqual((r.pairs["Image.Raw.Parts"], r.pairs["Complete"]), ("2", "1"))
        folder = os.path.join(self.svc.store, self.user, "_no_album")
        self.assertEqual(sorted(os.listdir(folder)), ["0001-window.jpg", "0001-window.jpg.json"])
        # Dropping the held connection looks like a connection lost before the answer; the
        # resent last part is answered and not stored twice.
        self.svc.control("drop_held=1")
        self.assertTrue(c.is_closed())
        self.assertEqual(self.svc.control("").pairs["Held"], "0")
        self.assertEqual(other.part(auth, upload_id, 2, data[CHUNK:]).pairs["Complete"], "1")
        self.assertEqual(len(os.listdir(folder)), 2)

        # close_next with LastPart drops the last part unprocessed, and no other part.
        self.svc.control("close_next=1:LastPart")
        auth, _, _, upload_id = self.start_upload(other, data, name="dropped.jpg")
        self.assertEqual(other.part(auth, upload_id, 1, data[:CHUNK]).pairs["Status"], "ok")
        other.send(part_request(auth, upload_id, 2, data[CHUNK:]))
        self.assertTrue(other.is_closed())
        again = self.client()
        self.assertEqual(again.details(auth, upload_id).pairs["Image.Raw.Parts"], "1")
        self.assertEqual(again.part(auth, upload_id, 2, data[CHUNK:]).pairs["Complete"], "1")

    def test_fail_injection(self):
        self.svc.control("fail=ServerID:77")
        c = self.client()
        r = self.server_id(c)
        self.assertEqual((r.pairs["Status"], r.pairs["ErrCode"]), ("err", "77"))
        self.assertEqual(self.server_id(c).pairs["Status"], "ok")

    def test_control_reports_and_refuses(self):
        r = self.svc.control("close_next=2:UploadPart&fail=ServerID:5:3")
        self.assertEqual(r.pairs["close_next"], "2:UploadPart")
        self.assertEqual(r.pairs["fail"], "ServerID:5:3")
        for bad in ["close_next=x", "nosuch=1", "fail=", "stall_seconds=-1", "stale=y"]:
            with self.subTest(bad):
                self.assertEqual(self.svc.control(bad).code, 400)
        self.assertEqual(self.svc.control("").pairs["Status"], "ok")


class RobustnessTest(ServiceTest):
    def test_malformed_requests_get_http_errors(self):
        cases = [
            ("garbage line", b"\x00\x01\x02 hello\r\n\r\n", 400),
            ("no version", b"GET /ServerID\r\n\r\n", 400),
            ("HTTP/2", b"GET /ServerID HTTP/2.0\r\n\r\n", 505),
            ("bad length", b"POST /ServerID HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400),
            ("two lengths", b"POST /ServerID HTTP/1.1\r\nContent-Length: 1\r\n"
                            b"Content-Length: 2\r\n\r\nab", 400),
            ("chunked", b"POST /ServerID HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
             501),
            ("huge body", b"POST /UploadPart HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n", 413),
            ("header flood", b"GET / HTTP/1.1\r\n" + b"X-A: b\r\n" * 200 + b"\r\n", 431),
            ("endless header", b"GET / HTTP/1.1\r\nX: " + b"a" * 70000, 431),
        ]
        for what, data, code in cases:
            with self.subTest(what):
                c = self.client()
                c.send(data)
                r = c.read_response()
                self.assertEqual(r.code, code)
                self.assertTrue(c.is_closed())
        self.assertEqual(self.client().form("GET", "ServerID").pairs["Status"], "ok")


    def test_connection_kept_or_closed_as_the_request_asks(self):
        for what, request, closed in [
                ("HTTP/1.1", b"GET / HTTP/1.1\r\n\r\n", False),
                ("HTTP/1.1 close", b"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", True),
                ("HTTP/1.0", b"GET / HTTP/1.0\r\n\r\n", True),
                ("HTTP/1.0 keep-alive", b"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
                 False)]:
            with self.subTest(what):
                c = self.client()
                c.send(request)
                self.assertEqual(c.read_response().code, 200)
                self.assertEqual(c.is_closed(0.3), closed)
    def test_connection_closed_mid_request(self):
        c = self.client()
        c.send(b"POST /ImageHeader HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc")
        c.sock.shutdown(socket.SHUT_WR)
        self.assertEqual(c.read_response().code, 400)
        self.assertEqual(self.client().form("GET", "ServerID").pairs["Status"], "ok")

    def test_pages_and_paths(self):
        c = self.client()
        for path, code, needle in [("/", 200, b"/signup"), ("/signup", 200, b"<form"),
                                   ("/forgot-password", 200, b"<form"), ("/albums", 200, b"Albums"),
                                   ("/photos/../../etc/passwd", 404, b""),
                                   ("/photos/%2e%2e/x/y", 404, b""),
                                   ("/albums/..%2f..%2f/x", 404, b""),
                                   ("/albums/nobody", 404, b""), ("/favicon.ico", 404, b"")]:
            with self.subTest(path):
                c.send(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode())
                r = c.read_response()
                self.assertEqual(r.code, code)
                self.assertIn(needle, r.body)
        body = b"email=new%40example.com&password=pw"
        c.send(b"POST /signup HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.assertEqual(c.read_response().code, 200)
        self.login(c, "new@example.com", "pw")


class ProcessTest(unittest.TestCase):
    def test_command_line_switches_and_clean_stop(self):
        svc = ServiceProcess("--account", "a@b.c:pw", "--stale", "2", "--stale-user", "a@b.c",
                             "--close-next", "1", "--server-id", "upload.example",
                             "--store-no-answer", "2:LastPart")
        try:
            self.assertEqual(svc.banner, "listening on 127.0.0.1:%d" % svc.port)
            self.assertEqual(svc.control("").pairs["store_no_answer"], "2:LastPart")
            first = svc.client()
            first.send(render("GET", "ServerID", form_body([])))
            self.assertTrue(first.is_closed())
            first.close()
            c = svc.client()
            self.assertEqual(c.form("GET", "ServerID").pairs["ServerID"], "upload.example")
            c.form("GET", "ClientID")
            r = c.form("POST", "GetAuthenticationID", ("EmailID", USER), ("Password", PASSWORD))
            self.assertEqual(r.pairs["Status"], "ok")  # the default account is always there
            auth = c.form("POST", "GetAuthenticationID", ("EmailID", "A@B.C"),
                          ("Password", "pw")).pairs["AuthenticationID"]
            self.assertEqual(len(c.outstanding(auth)), 2)
            # An idle kept-alive connection and a held answer do not delay the stop.
            svc.control("stall=1")
            held = svc.client()
            held.send(render("GET", "ServerID", form_body([])))
            time.sleep(0.2)
            start = time.monotonic()
            svc.proc.send_signal(signal.SIGTERM)
            self.assertEqual(svc.proc.wait(10), 0)
            self.assertLess(time.monotonic() - start, 3)
            c.close()
            held.close()
        finally:
            svc.stop()

    def test_lenient_accepts_other_forms_but_logs_them(self):
        svc = ServiceProcess("--lenient")
        try:
            c = svc.client()
            client_id = c.form("GET", "ClientID").pairs["ClientID"]
            auth = c.form("POST", "GetAuthenticationID", ("EmailID", USER),
                          ("Password", PASSWORD)).pairs["AuthenticationID"]
            base = c.form("POST", "UploadIDBlock", ("AuthenticationID", auth),
                          ("ClientID", client_id)).pairs["UploadIDBlock"]
            data = b"\0\r\n--x\r\n" * 10
            upload_id = base + "000.UPD"
            c.send(render("POST", "ImageHeader", form_body(
                header_params(auth, client_id, upload_id, data)).replace(b"%2e", b".")))
            self.assertEqual(c.read_response().pairs["Status"], "ok")
            # The usual "--boundary" multipart form, with fields in the query string.
            body = ("--simple\r\nContent-Disposition: form-data; name=\"AuthenticationID\"\r\n\r\n"
                    "%s\r\n--simple\r\nContent-Disposition: form-data; name=\"Image.Data\"; "
                    "filename=\"x\"\r\n\r\n" % auth).encode() + data + b"\r\n--simple--\r\n"
            query = urllib.parse.urlencode({"Image.UploadID": upload_id, "Image.SequenceNum": 1,
                                            "Image.PartSize": len(data), "PartnerID": "LMRL",
                                            "PartnerSubID": "ABO8",
                                            "Image.PartChecksum": reference_checksum(data)})
            c.send(render("POST", "UploadPart?" + query, body,
                          "multipart/form-data; boundary=simple"))
            self.assertEqual(c.read_response().pairs.get("Complete"), "1")
            entries = svc.log_entries()
            self.assertEqual([e.get("wire", {}).get("rule") for e in entries[-2:]],
                             ["url-encoding", "request-line"])
            self.assertEqual(entries[-1]["encoding"], "multipart-dashed")
            self.assertEqual(svc.control("").pairs["Deviations"], "2")
            c.close()
        finally:
            svc.stop()

    def test_bad_options(self):
        with tempfile.TemporaryDirectory() as d:
            for args, message in [(["--account", "nopass"], "USER:PASS"),
                                  (["--tls-key", os.path.join(d, "k")], "--tls-cert"),
                                  (["--tls-cert", os.path.join(d, "missing.pem")], "missing.pem")]:
                with self.subTest(args):
                    r = subprocess.run([sys.executable, SERVICE, "--store", d, "--port-file",
                                        os.path.join(d, "port")] + args,
                                       capture_output=True, text=True, timeout=10)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn(message, r.stderr)


@unittest.skipUnless(shutil.which("openssl"), "openssl is needed to make a certificate")
class TLSTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="upsvc-tls-")
        cls.cert = os.path.join(cls.dir.name, "cert.pem")
        key = os.path.join(cls.dir.name, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                        cls.cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                        "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost"],
                       check=True, capture_output=True, timeout=30)
        cls.svc = ServiceProcess("--tls-cert", cls.cert, "--tls-key", key)

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()
        cls.dir.cleanup()

    def tls_client(self, context=None):
        context = context or ssl.create_default_context(cafile=self.cert)
        raw = socket.create_connection(("127.0.0.1", self.svc.port), timeout=5)
        return Client(self.svc.port, sock=context.wrap_socket(raw, server_hostname="127.0.0.1"))

    def test_upload_over_tls_and_clear_text_refused(self):
        c = self.tls_client()
        client_id = c.form("GET", "ClientID").pairs["ClientID"]
        auth = c.form("POST", "GetAuthenticationID", ("EmailID", USER),
                      ("Password", PASSWORD)).pairs["AuthenticationID"]
        base = c.form("POST", "UploadIDBlock", ("AuthenticationID", auth),
                      ("ClientID", client_id)).pairs["UploadIDBlock"]
        data = bytes(range(256)) * 200
        upload_id = base + "000.UPD"
        r = c.form("POST", "ImageHeader", *header_params(auth, client_id, upload_id, data))
        self.assertEqual(r.pairs["Status"], "ok")
        self.assertEqual(c.part(auth, upload_id, 1, data[:CHUNK]).pairs["Status"], "ok")
        self.assertEqual(c.part(auth, upload_id, 2, data[CHUNK:]).pairs["Complete"], "1")
        c.close()
        entries = self.svc.log_entries()
        self.assertEqual({e["tls"] for e in entries}, {True})
        self.assertEqual(len({e["conn"] for e in entries}), 1)

        # Clear text: refused and logged for a protocol command, served for /_control.
        plain = self.svc.client()
        plain.send(render("GET", "ServerID", form_body([])))
        r = plain.read_response()
        self.assertEqual((r.code, r.pairs["ErrCode"]), (403, "4"))
        self.assertTrue(plain.is_closed())
        plain.close()
        self.assertEqual(self.svc.log_entries()[-1]["tls"], False)
        self.assertEqual(self.svc.control("").pairs["Status"], "ok")

        # A client that does not trust the certificate, and a broken handshake, change
        # nothing for the next client.
        with self.assertRaises(ssl.SSLCertVerificationError):
            self.tls_client(ssl.create_default_context())
        broken = socket.create_connection(("127.0.0.1", self.svc.port), timeout=5)
        broken.sendall(b"\x16\x03\x01\x00\x05hello")
        broken.settimeout(5)
        self.assertIn(broken.recv(100)[:1], (b"", b"\x15"))  # closed, or a TLS alert
        broken.close()
        c = self.tls_client()
        self.assertEqual(c.form("GET", "ServerID").pairs["Status"], "ok")
        c.close()


if __name__ == "__main__":
    unittest.main()
