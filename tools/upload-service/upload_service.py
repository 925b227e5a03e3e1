#!/usr/bin/env python3
"""Reference Lumiroll upload service for developing and testing Sendrift.

Speaks the upload protocol over HTTP/1.1 with persistent connections, keeps the
accounts, ids and unfinished uploads in memory, stores every completed photo with
its properties under the --store folder and serves small web pages (sign-up,
forgotten password, the albums gallery).  Faults can be switched on from the
command line or at run time through GET /_control so that tests can check how
the client copes with a misbehaving server.

Python 3 standard library only.  See README.md beside this file.
"""

import argparse
import datetime
import html
import itertools
import json
import os
import re
import secrets
import select
import signal
import socket
import ssl
import sys
import threading
import time
import traceback
import urllib.parse

DEFAULT_ACCOUNT = ("test@example.com", "secret")
DEFAULT_VERSION_SPEC = "1.0.0"
DEFAULT_STALE_CLIENT = "STALECLIENT"

# Limits that keep a broken or hostile client from exhausting the service.
MAX_HEADER_BYTES = 64 * 1024
MAX_HEADER_LINES = 100
MAX_FIELDS = 200
DEFAULT_MAX_BODY = 8 * 1024 * 1024
DEFAULT_MAX_FILE = 256 * 1024 * 1024
DEFAULT_MAX_CONNECTIONS = 200
DEFAULT_IDLE_TIMEOUT = 0.0
DEFAULT_REQUEST_TIMEOUT = 60.0

# Error codes.  31 and 19 are the two the client reacts to; the others only need
# to be distinct so that a log or a test can tell the causes apart.
ERR_UNKNOWN_COMMAND = 1
ERR_MALFORMED = 2
ERR_WIRE = 3
ERR_PLAIN = 4
ERR_PARAMETER = 10
ERR_AUTH = 11
ERR_CLIENT = 12
ERR_PAGE = 13
ERR_UPLOAD_ID = 19
ERR_NO_UPLOAD = 20
ERR_SEQUENCE = 21
ERR_PART_SIZE = 22
ERR_PART_CHECKSUM = 23
ERR_FILE_CHECKSUM = 24
ERR_TOO_LARGE = 25
ERR_STORE = 26
ERR_LOGIN = 31
ERR_INJECTED = 99

CROP_SHAPES = ["4x6", "5x7", "8x10", "square", "whole", "art", "free", "locked"]
PRINT_ORIENTS = ["landscape", "portrait"]
ROTATIONS = ["none", "right", "180", "left"]

INT_RE = re.compile(r"^[+-]?[0-9]{1,12}$")
UPLOAD_ID_RE = re.compile(r"^(.+)([0-9]{3})\.UPD$")
CLIENT_ID_RE = re.compile(r"^[A-Za-z0-9._-]{1,64}$")


# ---------------------------------------------------------------------------
# Checksum


class Adler16:
    """The protocol's Adler-32 variant: 16-bit running sums, reduced modulo 65521
    after every 256-byte block.

    Blocks are counted from the first byte fed, so the data may arrive in pieces of
    any size and still gives the value the client computes from its reads of 32768
    bytes (a multiple of the block size).  Within a block the 16-bit wrap of each
    step equals one wrap of the block's total, which lets a block be summed at once.
    """

    MOD = 65521
    BLOCK = 256

    def __init__(self):
        self.a = 1
        self.b = 0
        self.fill = 0

    def update(self, data):
        a, b, fill = self.a, self.b, self.fill
        pos, n = 0, len(data)
        while pos < n:
            take = min(self.BLOCK - fill, n - pos)
            block = data[pos:pos + take]
            b = (b + take * a + sum(itertools.accumulate(block))) & 0xFFFF
            a = (a + sum(block)) & 0xFFFF
            fill += take
            pos += take
            if fill == self.BLOCK:
                a %= self.MOD
                b %= self.MOD
                fill = 0
        self.a, self.b, self.fill = a, b, fill
        return self

    def value(self):
        a, b = self.a, self.b
        if self.fill:
            a %= self.MOD
            b %= self.MOD
        return (b << 16) | a


def checksum(data):
    return Adler16().update(data).value()


def signed32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


# ---------------------------------------------------------------------------
# Small helpers


def utc_now_text():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%SZ")


def parse_int(text):
    if text is None or not INT_RE.match(text):
        return None
    return int(text)


def safe_name(text, fallback):
    """A single path component made of harmless characters (the originals are
    kept in the sidecar file)."""
    out = re.sub(r"[^A-Za-z0-9._@+-]", "_", text or "")
    out = out.lstrip(".")[:100]
    return out or fallback


def store_login_dir(login):
    return safe_name(login.lower(), "_user")


def store_album_dir(album):
    return safe_name(album, "_no_album")


class BadRequest(Exception):
    """A request the service cannot read at all: answered with an HTTP error."""

    def __init__(self, code, reason, message, close=False):
        Exception.__init__(self, message)
        self.code = code
        self.reason = reason
        self.message = message
        self.close = close


class Request:
    def __init__(self, method, target, version, raw_headers, body, raw_head=b"",
                 separator=b"\r\n\r\n", stray=0):
        self.method = method
        self.target = target
        self.version = version
        self.raw_headers = raw_headers  # (name, value) as received
        self.headers = [(n.lower(), v) for n, v in raw_headers]
        self.body = body
        self.path, _, self.query = target.partition("?")
        # The bytes exactly as they came, for the wire-format check: the request line and
        # header lines without the empty line, what ended the header block, and how many
        # blank-line bytes came before the request line.
        self.raw_head = raw_head
        self.separator = separator
        self.stray = stray

    def header(self, name):
        for key, value in self.headers:
            if key == name:
                return value
        return None

    def wants_close(self):
        conn = (self.header("connection") or "").lower()
        if self.version == "HTTP/1.0":
            return "keep-alive" not in conn
        return "close" in conn


# ---------------------------------------------------------------------------
# Request bodies


def parse_form(text, params):
    try:
        pairs = urllib.parse.parse_qsl(text, keep_blank_values=True, encoding="utf-8",
                                       errors="replace", max_num_fields=MAX_FIELDS)
    except ValueError as exc:
        raise BadRequest(400, "Bad Request", "form: %s" % exc)
    for name, value in pairs:
        params.setdefault(name, value)


def parse_multipart(body, boundary, params, data):
    """Accepts the client's bare delimiter lines (the boundary with no "--" around
    it, partner fields after the closing line) and the usual "--boundary" form."""
    if body.startswith(boundary + b"\r\n"):
        delim = boundary
    elif body.startswith(b"--" + boundary):
        delim = b"--" + boundary
    else:
        raise BadRequest(400, "Bad Request", "multipart: body does not begin with the boundary")
    bare = delim == boundary
    pos = len(delim)
    count = 0
    while True:
        if body.startswith(b"--", pos):
            trailer = body[pos + 2:]
            break
        if not body.startswith(b"\r\n", pos):
            raise BadRequest(400, "Bad Request", "multipart: delimiter line not ended by CR LF")
        pos += 2
        nxt = body.find(b"\r\n" + delim, pos)
        if nxt < 0:
            trailer = body[pos:]
            break
        count += 1
        if count > MAX_FIELDS:
            raise BadRequest(400, "Bad Request", "multipart: too many parts")
        parse_part(body[pos:nxt], params, data)
        pos = nxt + 2 + len(delim)
    trailer = trailer.strip(b"\r\n").lstrip(b"&")
    if trailer:
        parse_form(trailer.decode("latin-1"), params)
    return bare


def parse_part(raw, params, data):
    head, sep, content = raw.partition(b"\r\n\r\n")
    if not sep:
        raise BadRequest(400, "Bad Request", "multipart: part without a header block")
    name = None
    filename = None
    ctype = None
    for line in head.split(b"\r\n"):
        key, colon, value = line.partition(b":")
        if not colon:
            raise BadRequest(400, "Bad Request", "multipart: malformed part header")
        key = key.strip().lower()
        value = value.strip().decode("latin-1")
        if key == b"content-disposition":
            m = re.search(r'(?:^|[;\s])name="([^"]*)"', value)
            if m:
                name = m.group(1)
            m = re.search(r'filename="([^"]*)"', value)
            if m:
                filename = m.group(1)
        elif key == b"content-type":
            ctype = value
    if not name:
        raise BadRequest(400, "Bad Request", "multipart: part without a field name")
    if filename is not None or name == "Image.Data":
        if name not in data:
            data[name] = {"bytes": bytes(content), "filename": filename, "content_type": ctype}
    else:
        params.setdefault(name, content.decode("utf-8", errors="replace"))


def parse_parameters(req):
    """Returns (params, data parts, encoding) from the query string and the body."""
    params = {}
    data = {}
    if req.query:
        parse_form(req.query, params)
    ctype = req.header("content-type") or ""
    encoding = "none"
    if ctype.lower().startswith("multipart/form-data"):
        m = re.search(r'boundary=(?:"([^"]+)"|([^;\s]+))', ctype, re.I)
        if not m:
            raise BadRequest(400, "Bad Request", "multipart: no boundary")
        boundary = (m.group(1) or m.group(2)).encode("latin-1")
        bare = parse_multipart(req.body, boundary, params, data)
        encoding = "multipart" if bare else "multipart-dashed"
    elif req.body:
        parse_form(req.body.decode("latin-1"), params)
        encoding = "form"
    return params, data, encoding


# ---------------------------------------------------------------------------
# Wire format
#
# The program renders every request the same way, byte for byte.  Anything else is
# refused, so that a change in the program's encoding makes every test that talks to
# this service fail at once instead of passing unnoticed.

REQUIRED, OPTIONAL = True, False
PARTNER_FIELDS = [("PartnerID", REQUIRED), ("PartnerSubID", REQUIRED)]
FORM_TYPE = b"application/x-www-form-urlencoded"
TEXT_PART_TAIL = b'"\r\nContent-Type: text/plain; charset="us-ascii"\r\n\r\n'
DATA_PART_TAIL = b'" filename="none"\r\nContent-Type: image/jpeg\r\n\r\n'
PART_HEAD = b'Content-Disposition:form-data; name="'
DATA_FIELDS = {"Image.Data"}
BOUNDARY_RE = re.compile(rb"^-{15}[A-Za-z0-9]{25}$")
ENCODED_RE = re.compile(rb"^(?:[A-Za-z0-9]|%[0-9a-f]{2})*$")
DECIMAL_RE = re.compile(r"^-?(?:0|[1-9][0-9]{0,9})$")
UPLOAD_TIME_RE = re.compile(r"^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}Z$")

# Method, body encoding and parameters (in sending order, before the partner fields) of
# every command.  In the image header "%s" stands for the resolution.
WIRE_COMMANDS = {
    "ClientID": ("GET", "form", [("ClientID", OPTIONAL)]),
    "GetAuthenticationID": ("POST", "form", [("EmailID", REQUIRED), ("Password", REQUIRED)]),
    "CurrentVersion": ("POST", "form", [("ClientType", REQUIRED)]),
    "RetrieveOutstandingUploads": ("POST", "form", [("ProtocolVersion", REQUIRED),
                                                    ("AuthenticationID", REQUIRED)]),
    "GetPartnerPath": ("POST", "form", [("Page", REQUIRED), ("AuthenticationID", OPTIONAL),
                                        ("AlbumName", OPTIONAL)]),
    "RetrieveUploadDetails": ("POST", "form", [("ProtocolVersion", REQUIRED),
                                               ("AuthenticationID", REQUIRED),
                                               ("UploadID", REQUIRED)]),
    "UploadIDBlock": ("POST", "form", [("AuthenticationID", REQUIRED), ("ClientID", REQUIRED)]),
    "ServerID": ("GET", "form", []),
    "ImageHeader": ("POST", "form", [
        ("ProtocolVersion", REQUIRED), ("AuthenticationID", REQUIRED), ("ClientID", REQUIRED),
        ("Image.UploadID", REQUIRED), ("Image.LocationSpec", REQUIRED),
        ("Image.ChunkSize", REQUIRED), ("Image.Name", REQUIRED),
        ("Image.ViewProperties.Crop", OPTIONAL), ("Image.ViewProperties.CropShape", OPTIONAL),
        ("Image.ViewProperties.PrintOrient", OPTIONAL),
        ("Image.ViewProperties.rotation", OPTIONAL), ("Image.ViewProperties.Title", OPTIONAL),
        ("Image.ViewProperties.BackPrint", OPTIONAL), ("Image.AlbumName", OPTIONAL),
        ("Image.UploadTime", REQUIRED), ("Image.%s.NumParts", REQUIRED),
        ("Image.%s.Checksum", REQUIRED), ("Image.%s.Size", REQUIRED)]),
    "UploadPart": ("POST", "multipart", [
        ("AuthenticationID", REQUIRED), ("Image.UploadID", REQUIRED),
        ("Image.Resolution", REQUIRED), ("Image.SequenceNum", REQUIRED),
        ("Image.PartChecksum", REQUIRED), ("Image.PartSize", REQUIRED),
        ("Image.Data", REQUIRED)]),
    "CancelUpload": ("POST", "form", [("AuthenticationID", REQUIRED),
                                      ("Image.UploadID", REQUIRED)]),
}

# Numbers the program writes with "%d"; the checksums among them as signed 32-bit values.
DECIMAL_FIELDS = {"Image.ChunkSize", "Image.ViewProperties.CropShape",
                  "Image.ViewProperties.PrintOrient", "Image.ViewProperties.rotation",
                  "Image.%s.NumParts", "Image.%s.Size", "Image.SequenceNum", "Image.PartSize",
                  "Image.%s.Checksum", "Image.PartChecksum"}
CHECKSUM_FIELDS = {"Image.%s.Checksum", "Image.PartChecksum"}


class Deviation(Exception):
    """A request that the program would never send: answered with error 3 naming the
    rule it breaks."""

    def __init__(self, rule, detail):
        Exception.__init__(self, "%s: %s" % (rule, detail))
        self.rule = rule
        self.detail = detail


def shown(raw, limit=80):
    """Bytes quoted for a message: printable ASCII as it is, the rest escaped."""
    if isinstance(raw, str):
        raw = raw.encode("utf-8", "replace")
    text = raw[:limit].decode("latin-1").encode("unicode_escape").decode("ascii")
    return "'%s'%s" % (text.replace("'", "\\'"), "..." if len(raw) > limit else "")


def check_encoded(token, what):
    """`token` must be exactly what the program's URL encoder makes: ASCII letters and
    digits as they are, every other byte as "%" and two lower-case hex digits."""
    if ENCODED_RE.match(token):
        for m in re.finditer(rb"%([0-9a-f]{2})", token):
            byte = int(m.group(1), 16)
            if chr(byte).isascii() and chr(byte).isalnum():
                raise Deviation("url-encoding", "%s: %s escapes the letter or digit '%c'; only "
                                "other bytes are escaped" % (what, m.group(0).decode(), byte))
        return
    pos = 0
    while pos < len(token):
        c = token[pos:pos + 1]
        if c == b"%":
            esc = token[pos:pos + 3]
            if re.match(rb"^%[0-9a-f]{2}$", esc):
                pos += 3
                continue
            if re.match(rb"^%[0-9A-Fa-f]{2}$", esc):
                raise Deviation("url-encoding", "%s: escape %s has upper-case hex digits; "
                                "they are written in lower case" % (what, esc.decode()))
            raise Deviation("url-encoding", "%s: '%%' not followed by two hex digits at %s"
                            % (what, shown(token[pos:pos + 10])))
        if not (c.isalnum() and c.isascii()):
            if c == b"+":
                raise Deviation("url-encoding", "%s: '+' found; a space is sent as %%20 and a "
                                "plus sign as %%2b" % what)
            raise Deviation("url-encoding", "%s: byte %s (0x%02x) left unescaped; only ASCII "
                            "letters and digits stay as they are" % (what, shown(c), c[0]))
        pos += 1


def decode_text(raw):
    return raw.decode("utf-8", errors="replace")


def parse_form_strict(body, what):
    """A form body as the program writes it: name=value pairs joined by "&", both sides
    URL-encoded.  Returns the decoded (name, value) pairs in order."""
    pairs = []
    for i, piece in enumerate(body.split(b"&")):
        name, eq, value = piece.partition(b"=")
        if not eq or not name:
            raise Deviation("url-encoding", "%s: pair %d %s is not name=value"
                            % (what, i + 1, shown(piece)))
        check_encoded(name, "%s: name %s" % (what, shown(name)))
        decoded = decode_text(urllib.parse.unquote_to_bytes(name))
        check_encoded(value, "%s: value of %s" % (what, decoded))
        pairs.append((decoded, decode_text(urllib.parse.unquote_to_bytes(value))))
    return pairs


def parse_multipart_strict(body, boundary):
    """The program's multipart layout: every part opens with the bare boundary line, the
    data part comes last, one more boundary line closes the parts and the form-encoded
    partner fields follow it.  Returns (text pairs in order, data parts)."""
    delim = boundary + b"\r\n"
    closing = body.rfind(b"\r\n" + delim)
    if closing >= 0:
        region, trailer = body[:closing + 2], body[closing + 2 + len(delim):]
    elif body.startswith(delim):
        region, trailer = b"", body[len(delim):]
    else:
        raise Deviation("multipart-layout", "no closing line (the boundary exactly as announced, "
                        "without '--', then CR LF) before the partner fields")
    names = []
    pairs = []
    data = {}
    pos = 0
    number = 0
    while pos < len(region):
        number += 1
        if not region.startswith(delim, pos):
            raise Deviation("multipart-layout", "part %d does not open with the bare boundary line "
                            "and CR LF; found %s" % (number, shown(region[pos:pos + 60])))
        pos += len(delim)
        if not region.startswith(PART_HEAD, pos):
            line_end = region.find(b"\r\n", pos)
            raise Deviation("multipart-layout", "part %d header %s; expected "
                            "'Content-Disposition:form-data; name=\"...\"' (no space after "
                            "the colon)" % (number, shown(region[pos:line_end if line_end >= 0
                                                               else pos + 80])))
        pos += len(PART_HEAD)
        quote = region.find(b'"', pos)
        if quote < 0:
            raise Deviation("multipart-layout", "part %d: field name not closed" % number)
        name = decode_text(region[pos:quote])
        names.append(name)
        if region.startswith(TEXT_PART_TAIL, quote):
            if name in DATA_FIELDS:
                raise Deviation("multipart-layout", "%s must be a data part (filename \"none\", "
                                "Content-Type: image/jpeg)" % name)
            start = quote + len(TEXT_PART_TAIL)
            end = region.find(b"\r\n" + delim, start)
            if end < 0:
                end = len(region) - 2
            pairs.append((name, decode_text(region[start:end])))
            pos = end + 2
        elif region.startswith(DATA_PART_TAIL, quote):
            if name not in DATA_FIELDS:
                raise Deviation("multipart-layout", "%s must be a text part (Content-Type: "
                                "text/plain; charset=\"us-ascii\")" % name)
            start = quote + len(DATA_PART_TAIL)
            # The data part is the last one, so its bytes run to the closing line whatever
            # they hold.
            data[name] = {"bytes": bytes(region[start:len(region) - 2]), "filename": "none",
                          "content_type": "image/jpeg"}
            pos = len(region)
        else:
            line_end = region.find(b"\r\n\r\n", quote)
            raise Deviation("multipart-layout", "part %d (%s) header %s; expected the text-part "
                            "or data-part header lines exactly" % (
                                number, name, shown(region[quote:line_end if line_end >= 0
                                                           else quote + 80])))
    if not trailer.startswith(b"&"):
        raise Deviation("multipart-layout", "the closing line must be followed by "
                        "'&PartnerID=...&PartnerSubID=...', found %s" % shown(trailer[:40]))
    tail = parse_form_strict(trailer[1:], "partner fields after the closing line")
    return names + [n for n, _ in tail], pairs + tail, data


def check_order(command, names, order):
    """The parameters must be exactly the command's, in its order; optional ones may be
    left out but never moved."""
    expected = order + PARTNER_FIELDS
    listing = ", ".join(n for n, _ in expected)
    i = 0
    for name, required in expected:
        if i < len(names) and names[i] == name:
            i += 1
        elif required:
            got = names[i] if i < len(names) else "the end of the parameters"
            raise Deviation("parameter-order", "%s: expected %s as parameter %d, got %s "
                            "(order: %s)" % (command, name, i + 1, got, listing))
    if i < len(names):
        raise Deviation("parameter-order", "%s: unexpected %s as parameter %d (order: %s)"
                        % (command, names[i], i + 1, listing))


def check_values(command, params, resolution):
    def template(name):
        if resolution:
            m = re.match(r"^Image\.(.+)\.(NumParts|Checksum|Size)$", name)
            if m and m.group(1) == resolution:
                return "Image.%s." + m.group(2)
        return name

    for name, value in params.items():
        field = template(name)
        if field in DECIMAL_FIELDS:
            if not DECIMAL_RE.match(value) or value == "-0":
                raise Deviation("value-format", "%s: %s=%s is not a decimal as '%%d' writes it"
                                % (command, name, shown(value)))
            number = int(value)
            if field in CHECKSUM_FIELDS and (1 << 31) <= number < (1 << 32):
                raise Deviation("signed-checksum", "%s: %s=%s is unsigned; checksums are sent "
                                "as signed 32-bit decimals (%d)" % (command, name, value,
                                                                   signed32(number)))
            if not -(1 << 31) <= number < (1 << 31):
                raise Deviation("value-format", "%s: %s=%s is out of the 32-bit range"
                                % (command, name, value))
    if params.get("ProtocolVersion", "1.0") != "1.0":
        raise Deviation("value-format", "%s: ProtocolVersion=%s; the program sends 1.0"
                        % (command, shown(params["ProtocolVersion"])))
    if command != "ImageHeader":
        return
    crop = params.get("Image.ViewProperties.Crop")
    if crop is not None:
        fields = crop.split(" ")
        try:
            good = len(fields) == 4 and all("%g" % float(f) == f for f in fields)
        except ValueError:
            good = False
        if not good:
            raise Deviation("value-format", "ImageHeader: Image.ViewProperties.Crop=%s is not "
                            "four numbers as '%%g %%g %%g %%g' writes them" % shown(crop))
    shape = params.get("Image.ViewProperties.CropShape")
    if (crop is None) != (shape is None):
        raise Deviation("parameter-order", "ImageHeader: Image.ViewProperties.Crop and "
                        "Image.ViewProperties.CropShape are sent together or not at all")
    orient_expected = crop is not None and shape not in ("3", "4")
    if ("Image.ViewProperties.PrintOrient" in params) != orient_expected:
        raise Deviation("parameter-order", "ImageHeader: Image.ViewProperties.PrintOrient is "
                        "sent with a crop box whose shape is neither square (3) nor whole (4), "
                        "and only then")
    if params.get("Image.ViewProperties.rotation") == "0":
        raise Deviation("value-format", "ImageHeader: Image.ViewProperties.rotation=0 is never "
                        "sent (no rotation leaves the parameter out)")
    when = params.get("Image.UploadTime", "")
    if not UPLOAD_TIME_RE.match(when):
        raise Deviation("value-format", "ImageHeader: Image.UploadTime=%s is not "
                        "'YYYY-MM-DD hh:mm:ssZ'" % shown(when))


def check_wire(req, command):
    """Checks a protocol request against the program's encoding and returns its
    (parameters, data parts, encoding); raises Deviation naming the broken rule."""
    method, kind, order = WIRE_COMMANDS[command]
    if req.stray:
        raise Deviation("request-line", "%d bytes of empty lines before the request line"
                        % req.stray)
    lines = req.raw_head.split(b"\r\n")
    if req.separator != b"\r\n\r\n" or any(b"\r" in line or b"\n" in line for line in lines):
        raise Deviation("header-set-and-order", "the request line and every header line end "
                        "with CR LF, and an empty line (CR LF) ends the header block")
    request_line = ("%s /%s HTTP/1.1" % (method, command)).encode()
    if lines[0] != request_line:
        raise Deviation("request-line", "%s; expected %s" % (shown(lines[0]), shown(request_line)))
    headers = lines[1:]
    names = [h.partition(b":")[0].decode("latin-1") for h in headers]
    expected_names = ["Mime-Version", "Content-Type", "Content-Length"]
    if names != expected_names:
        raise Deviation("header-set-and-order", "headers %s; exactly %s are sent, in that order"
                        % (", ".join(names) or "none", ", ".join(expected_names)))
    if headers[0] != b"Mime-Version: 1.0":
        raise Deviation("header-set-and-order", "%s; expected 'Mime-Version: 1.0'"
                        % shown(headers[0]))
    boundary = None
    if kind == "form":
        if headers[1] != b"Content-Type: " + FORM_TYPE:
            raise Deviation("header-set-and-order", "%s: %s; expected 'Content-Type: %s'"
                            % (command, shown(headers[1]), FORM_TYPE.decode()))
    else:
        m = re.match(rb'^Content-Type: multipart/form-data; boundary="([^"]*)"$', headers[1])
        if not m:
            raise Deviation("header-set-and-order", "%s: %s; expected 'Content-Type: "
                            "multipart/form-data; boundary=\"...\"'" % (command, shown(headers[1])))
        boundary = m.group(1)
        if not BOUNDARY_RE.match(boundary):
            raise Deviation("multipart-layout", "boundary %s is not 15 hyphens and 25 letters "
                            "and digits" % shown(boundary))
    if headers[2] != b"Content-Length: %d" % len(req.body):
        raise Deviation("header-set-and-order", "%s; expected 'Content-Length: %d'"
                        % (shown(headers[2]), len(req.body)))

    data = {}
    if kind == "form":
        if not req.body:
            raise Deviation("parameter-order", "%s: no parameters; PartnerID and PartnerSubID "
                            "end every request" % command)
        pairs = parse_form_strict(req.body, command)
        names = [n for n, _ in pairs]
        encoding = "form"
    else:
        names, pairs, data = parse_multipart_strict(req.body, boundary)
        encoding = "multipart"
    resolution = None
    if command == "ImageHeader":
        for name in names:
            m = re.match(r"^Image\.(.+)\.NumParts$", name)
            if m:
                resolution = m.group(1)
                break
        order = [(n % (resolution or "Raw") if "%s" in n else n, r) for n, r in order]
    check_order(command, names, order)
    params = dict(pairs)
    check_values(command, params, resolution)
    return params, data, encoding


# ---------------------------------------------------------------------------
# Faults


class Faults:
    """Run-time fault switches.  Counting switches hold (count, command or None);
    each request that a switch applies to uses one count.  Besides a command name a
    switch may name "LastPart": an UploadPart carrying the last part its upload's header
    announced."""

    COUNTED = ["close_next", "http10", "bad_status", "split_writes", "extra_body",
               "reject_header", "stall", "store_no_answer"]

    def __init__(self):
        self.lock = threading.Condition()
        self.counted = {}
        self.fail = {}  # command -> [code, count]
        self.stall_seconds = 0.0
        self.release_generation = 0

    @staticmethod
    def parse_counted(value):
        count, _, command = value.partition(":")
        n = parse_int(count)
        if n is None or n < 0:
            raise ValueError("expected N or N:Command, got %r" % value)
        return n, (command or None)

    def set_counted(self, kind, value):
        n, command = self.parse_counted(value)
        with self.lock:
            if n:
                self.counted[kind] = [n, command]
            else:
                self.counted.pop(kind, None)

    def set_fail(self, value):
        fields = value.split(":")
        if len(fields) not in (1, 2, 3) or not fields[0]:
            raise ValueError("expected Command[:Code[:N]], got %r" % value)
        code = parse_int(fields[1]) if len(fields) > 1 and fields[1] else ERR_INJECTED
        count = parse_int(fields[2]) if len(fields) > 2 else 1
        if code is None or count is None or count < 0:
            raise ValueError("expected Command[:Code[:N]], got %r" % value)
        with self.lock:
            if count:
                self.fail[fields[0]] = [code, count]
            else:
                self.fail.pop(fields[0], None)

    def set_stall_seconds(self, value):
        seconds = float(value)
        if not (0 <= seconds <= 3600):
            raise ValueError("stall seconds out of range")
        with self.lock:
            self.stall_seconds = seconds

    def take(self, kind, command, aliases=()):
        with self.lock:
            entry = self.counted.get(kind)
            if not entry or (entry[1] is not None and entry[1] != command
                             and entry[1] not in aliases):
                return False
            entry[0] -= 1
            if entry[0] <= 0:
                del self.counted[kind]
            return True

    def take_fail(self, command):
        with self.lock:
            entry = self.fail.get(command)
            if not entry:
                return None
            entry[1] -= 1
            if entry[1] <= 0:
                del self.fail[command]
            return entry[0]

    def reset(self):
        with self.lock:
            self.counted.clear()
            self.fail.clear()
            self.stall_seconds = 0.0
            self.release_generation += 1
            self.lock.notify_all()

    def release(self):
        with self.lock:
            self.release_generation += 1
            self.lock.notify_all()

    def stall(self, stopping):
        """Holds the caller for the stall time, or until released when it is 0."""
        with self.lock:
            generation = self.release_generation
            deadline = time.monotonic() + self.stall_seconds if self.stall_seconds else None
            while generation == self.release_generation and not stopping.is_set():
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    break
                self.lock.wait(0.2 if left is None else min(left, 0.2))

    def describe(self):
        with self.lock:
            lines = []
            for kind in self.COUNTED:
                entry = self.counted.get(kind)
                if entry:
                    lines.append("%s=%d%s" % (kind, entry[0], ":" + entry[1] if entry[1] else ""))
            for command, (code, count) in sorted(self.fail.items()):
                lines.append("fail=%s:%d:%d" % (command, code, count))
            lines.append("stall_seconds=%g" % self.stall_seconds)
            return lines


# ---------------------------------------------------------------------------
# Service state


class Upload:
    def __init__(self, upload_id, login, client_id, params, resolution, size, chunk,
                 num_parts, file_checksum, stale=False):
        self.upload_id = upload_id
        self.login = login
        self.client_id = client_id
        self.params = params
        self.resolution = resolution
        self.size = size
        self.chunk = chunk
        self.num_parts = num_parts
        self.file_checksum = file_checksum
        self.stale = stale
        self.header_date = utc_now_text()
        self.data = bytearray()
        self.sum = Adler16()
        self.parts = 0
        self.last_part = None  # (sequence, checksum, length) of the last accepted part
        self.stored = None


class Answer:
    def __init__(self, pairs, http_status=200, reason="OK"):
        self.pairs = pairs
        self.http_status = http_status
        self.reason = reason

    def body(self):
        out = []
        for name, value in self.pairs:
            # A line feed inside a value would start a new pair on the client side.
            value = str(value).replace("\r", " ").replace("\n", " ")
            out.append("%s=%s\n" % (name, value))
        return "".join(out).encode("utf-8")


def ok(*pairs):
    return Answer([("Status", "ok")] + list(pairs))


def err(code, message, http_status=200, reason="OK"):
    return Answer([("Status", "err"), ("ErrCode", code), ("ErrMsg", message)], http_status, reason)


class Service:
    def __init__(self, args):
        self.args = args
        self.store = os.path.abspath(args.store)
        self.lock = threading.RLock()
        self.faults = Faults()
        self.stopping = threading.Event()
        self.accounts = {}
        for login, password in [DEFAULT_ACCOUNT] + [self.split_account(a) for a in args.account]:
            self.accounts[login.lower()] = (login, password)
        self.client_ids = set()
        self.auth_ids = {}  # authentication id -> login (lower case)
        self.blocks = {}  # id block base -> (login, client id)
        self.uploads = {}  # upload id -> Upload, unfinished
        self.finished = {}  # upload id -> Upload, completed
        self.request_number = 0
        self.deviations = 0
        self.held = set()  # connections holding a request that is never answered
        self.tls_context = None  # set by main with --tls-cert
        self.server_id = args.server_id
        self.log_lock = threading.Lock()
        self.text_log = None
        os.makedirs(self.store, exist_ok=True)
        self.jsonl = open(os.path.join(self.store, "log.jsonl"), "w", encoding="utf-8")
        if args.log:
            self.text_log = open(args.log, "a", encoding="utf-8")
        self.apply_switches(args)

    @staticmethod
    def split_account(text):
        login, colon, password = text.partition(":")
        if not colon or not login or not password:
            raise ValueError("--account needs USER:PASS, got %r" % text)
        return login, password

    def apply_switches(self, args):
        for kind in Faults.COUNTED:
            value = getattr(args, kind)
            if value is not None:
                self.faults.set_counted(kind, value)
        for value in args.fail:
            self.faults.set_fail(value)
        if args.stall_seconds is not None:
            self.faults.set_stall_seconds(args.stall_seconds)
        if args.stale:
            self.add_stale(args.stale_user, args.stale, args.stale_client)

    def say(self, text):
        line = "%s %s\n" % (time.strftime("%H:%M:%S"), text)
        with self.log_lock:
            stream = self.text_log or (None if self.args.quiet else sys.stderr)
            if stream:
                stream.write(line)
                stream.flush()

    def record(self, entry):
        with self.log_lock:
            self.jsonl.write(json.dumps(entry, ensure_ascii=False) + "\n")
            self.jsonl.flush()

    def add_stale(self, login, count, client_id=DEFAULT_STALE_CLIENT):
        with self.lock:
            for _ in range(count):
                base = "STALE" + secrets.token_hex(4).upper()
                upload_id = base + "000.UPD"
                up = Upload(upload_id, login.lower(), client_id, {}, "Raw", 0, 32768, 0, 1,
                            stale=True)
                self.uploads[upload_id] = up

    # -- protocol ------------------------------------------------------------

    def authenticated(self, params):
        auth = params.get("AuthenticationID")
        return self.auth_ids.get(auth) if auth else None

    def cmd_client_id(self, params):
        given = params.get("ClientID")
        if given and CLIENT_ID_RE.match(given):
            client_id = given
        else:
            client_id = "C" + secrets.token_hex(8).upper()
        self.client_ids.add(client_id)
        return ok(("ClientID", client_id))

    def cmd_authentication_id(self, params):
        email = (params.get("EmailID") or "").strip()
        password = params.get("Password") or ""
        account = self.accounts.get(email.lower())
        if not account or not email or account[1] != password:
            return err(ERR_LOGIN, "Invalid e-mail address or password")
        auth = secrets.token_hex(16)
        self.auth_ids[auth] = email.lower()
        return ok(("AuthenticationID", auth))

    def cmd_current_version(self, params):
        return ok(("VersionSpec", DEFAULT_VERSION_SPEC))

    def cmd_outstanding(self, params):
        login = self.authenticated(params)
        if not login:
            return err(ERR_AUTH, "Unknown authentication id")
        mine = [u for u in self.uploads.values() if u.login == login]
        pairs = [("NumElements", len(mine))]
        for i, up in enumerate(mine):
            pairs += [("UploadID%d" % i, up.upload_id), ("ServerID%d" % i, self.server_id)]
            if up.client_id:  # an injected record may come without one
                pairs.append(("ClientID%d" % i, up.client_id))
            pairs.append(("HeaderDate%d" % i, up.header_date))
        return ok(*pairs)

    def cmd_partner_path(self, params):
        page = (params.get("Page") or "").lower()
        auth = params.get("AuthenticationID")
        login = None
        if auth:
            login = self.auth_ids.get(auth)
            if not login:
                return err(ERR_AUTH, "Unknown authentication id")
        album = params.get("AlbumName")
        if page == "signup":
            path = "/signup"
        elif page == "forgotpassword":
            path = "/forgot-password"
        elif page in ("uploadedphotos", "albums"):
            path = "/albums"
            if login:
                path += "/" + urllib.parse.quote(store_login_dir(login), safe="@+")
                if album:
                    path += "/" + urllib.parse.quote(store_album_dir(album), safe="@+")
        elif page == "home":
            path = "/"
        else:
            return err(ERR_PAGE, "Unknown page '%s'" % params.get("Page", ""))
        return ok(("Path", path))

    def cmd_upload_details(self, params):
        login = self.authenticated(params)
        if not login:
            return err(ERR_AUTH, "Unknown authentication id")
        upload_id = params.get("UploadID") or params.get("Image.UploadID")
        up = self.uploads.get(upload_id) or self.finished.get(upload_id)
        if not up or up.login != login:
            return err(ERR_NO_UPLOAD, "Unknown upload '%s'" % (upload_id or ""))
        pairs = [("Image.LocationSpec", up.params.get("Image.LocationSpec", ""))]
        for res in ("Raw", "Thumbnail", "Screen"):
            pairs.append(("Image.%s.Parts" % res, up.parts if res == up.resolution else 0))
        # Beyond the four values the program reads: enough for a test to tell a finished
        # upload from one that merely holds every part.
        pairs += [("Image.%s.NumParts" % up.resolution, up.num_parts),
                  ("Complete", 1 if upload_id in self.finished else 0)]
        return ok(*pairs)

    def cmd_id_block(self, params):
        login = self.authenticated(params)
        if not login:
            return err(ERR_AUTH, "Unknown authentication id")
        client_id = params.get("ClientID")
        if not client_id:
            return err(ERR_PARAMETER, "Missing ClientID")
        if client_id not in self.client_ids:
            return err(ERR_CLIENT, "Unknown client id '%s'" % client_id)
        while True:
            base = "U" + secrets.token_hex(5).upper()
            if base not in self.blocks:
                break
        self.blocks[base] = (login, client_id)
        return ok(("UploadIDBlock", base))

    def cmd_server_id(self, params):
        return ok(("ServerID", self.server_id))

    def cmd_image_header(self, params):
        login = self.authenticated(params)
        if not login:
            return err(ERR_AUTH, "Unknown authentication id")
        client_id = params.get("ClientID")
        upload_id = params.get("Image.UploadID")
        name = params.get("Image.Name")
        for key, value in (("ClientID", client_id), ("Image.UploadID", upload_id),
                           ("Image.Name", name), ("Image.ChunkSize", params.get("Image.ChunkSize"))):
            if not value:
                return err(ERR_PARAMETER, "Missing %s" % key)
        if client_id not in self.client_ids:
            return err(ERR_CLIENT, "Unknown client id '%s'" % client_id)
        m = UPLOAD_ID_RE.match(upload_id)
        block = self.blocks.get(m.group(1)) if m else None
        if not block or block[0] != login:
            return err(ERR_UPLOAD_ID, "Upload id '%s' was not issued to this user" % upload_id)
        if upload_id in self.finished:
            return err(ERR_UPLOAD_ID, "Upload id '%s' has been used already" % upload_id)
        running = self.uploads.get(upload_id)
        if running and (running.login != login or running.stale):
            return err(ERR_UPLOAD_ID, "Upload id '%s' is in use" % upload_id)
        resolution = None
        for key in params:
            rm = re.match(r"^Image\.([A-Za-z]+)\.NumParts$", key)
            if rm:
                resolution = rm.group(1)
                break
        if not resolution:
            return err(ERR_PARAMETER, "Missing Image.<resolution>.NumParts")
        chunk = parse_int(params.get("Image.ChunkSize"))
        num_parts = parse_int(params.get("Image.%s.NumParts" % resolution))
        size = parse_int(params.get("Image.%s.Size" % resolution))
        file_sum = parse_int(params.get("Image.%s.Checksum" % resolution))
        if chunk is None or chunk <= 0:
            return err(ERR_PARAMETER, "Bad Image.ChunkSize")
        if size is None or size < 0:
            return err(ERR_PARAMETER, "Bad Image.%s.Size" % resolution)
        if file_sum is None or not (-(1 << 31) <= file_sum < (1 << 32)):
            return err(ERR_PARAMETER, "Bad Image.%s.Checksum" % resolution)
        if num_parts != (size + chunk - 1) // chunk:
            return err(ERR_PARAMETER, "Image.%s.NumParts does not match size and chunk size"
                       % resolution)
        if size > self.args.max_file_size:
            return err(ERR_TOO_LARGE, "File too large (%d bytes)" % size)
        problem = self.check_view_properties(params)
        if problem:
            return err(ERR_PARAMETER, problem)
        up = Upload(upload_id, login, client_id, dict(params), resolution, size, chunk, num_parts,
                    file_sum & 0xFFFFFFFF)
        self.uploads[upload_id] = up
        if size == 0:
            answer = self.complete(up)
            if answer:
                return answer
        return ok(("Server", self.server_id))

    @staticmethod
    def check_view_properties(params):
        crop = params.get("Image.ViewProperties.Crop")
        if crop is not None:
            try:
                values = [float(v) for v in crop.split()]
            except ValueError:
                values = []
            if len(values) != 4:
                return "Bad Image.ViewProperties.Crop"
        for key, count in (("Image.ViewProperties.CropShape", len(CROP_SHAPES)),
                           ("Image.ViewProperties.PrintOrient", len(PRINT_ORIENTS)),
                           ("Image.ViewProperties.rotation", len(ROTATIONS))):
            value = params.get(key)
            if value is not None:
                n = parse_int(value)
                if n is None or not 0 <= n < count:
                    return "Bad %s" % key
        return None

    def cmd_upload_part(self, params, data):
        login = self.authenticated(params)
        if not login:
            return err(ERR_AUTH, "Unknown authentication id")
        upload_id = params.get("Image.UploadID")
        seq = parse_int(params.get("Image.SequenceNum"))
        part_size = parse_int(params.get("Image.PartSize"))
        part_sum = parse_int(params.get("Image.PartChecksum"))
        piece = data.get("Image.Data")
        if not upload_id:
            return err(ERR_PARAMETER, "Missing Image.UploadID")
        if seq is None or part_size is None or part_sum is None or piece is None:
            return err(ERR_PARAMETER, "Missing or bad Image.SequenceNum, Image.PartSize, "
                       "Image.PartChecksum or Image.Data")
        blob = piece["bytes"]
        up = self.uploads.get(upload_id)
        done = self.finished.get(upload_id)
        if up is None and done is not None and done.login == login:
            # A resend of the last part after its answer was lost, or the empty part
            # that follows the header of an empty file.
            if (done.last_part == (seq, part_sum & 0xFFFFFFFF, len(blob))
                    or (done.size == 0 and seq == 1 and not blob)):
                return ok(("Received", done.size), ("Complete", 1))
            return err(ERR_NO_UPLOAD, "Upload '%s' is already complete" % upload_id)
        if up is None or up.login != login or up.stale:
            return err(ERR_NO_UPLOAD, "Unknown upload '%s'" % upload_id)
        resolution = params.get("Image.Resolution")
        if resolution and resolution != up.resolution:
            return err(ERR_PARAMETER, "Image.Resolution '%s' differs from the header's '%s'"
                       % (resolution, up.resolution))
        if part_size != len(blob):
            return err(ERR_PART_SIZE, "Image.PartSize %d but %d bytes received"
                       % (part_size, len(blob)))
        actual = checksum(blob)
        if (part_sum & 0xFFFFFFFF) != actual:
            return err(ERR_PART_CHECKSUM, "Part %d checksum %d does not match the data (%d)"
                       % (seq, part_sum, signed32(actual)))
        if up.last_part == (seq, actual, len(blob)):
            return ok(("Received", len(up.data)))
        if seq != up.parts + 1:
            return err(ERR_SEQUENCE, "Part %d received, part %d expected" % (seq, up.parts + 1))
        after = len(up.data) + len(blob)
        if not blob or len(blob) > up.chunk or after > up.size or (after < up.size
                                                                    and len(blob) != up.chunk):
            return err(ERR_PART_SIZE, "Part %d of %d bytes does not fit a file of %d bytes in "
                       "parts of %d" % (seq, len(blob), up.size, up.chunk))
        up.data += blob
        up.sum.update(blob)
        up.parts = seq
        up.last_part = (seq, actual, len(blob))
        if len(up.data) < up.size:
            return ok(("Received", len(up.data)))
        answer = self.complete(up)
        return answer or ok(("Received", up.size), ("Complete", 1))

    def complete(self, up):
        """Checks the whole file and stores it; returns an error answer or None."""
        del self.uploads[up.upload_id]
        total = up.sum.value()
        if total != up.file_checksum or len(up.data) != up.size:
            return err(ERR_FILE_CHECKSUM, "File checksum %d does not match the data (%d); "
                       "upload discarded" % (signed32(up.file_checksum), signed32(total)))
        try:
            up.stored = self.store_image(up)
        except OSError as exc:
            return err(ERR_STORE, "Could not store the image: %s" % exc)
        self.finished[up.upload_id] = up
        up.data = bytearray()
        return None

    def store_image(self, up):
        params = up.params
        album = params.get("Image.AlbumName") or ""
        folder = os.path.join(self.store, store_login_dir(up.login), store_album_dir(album))
        os.makedirs(folder, exist_ok=True)
        number = 1
        for entry in os.listdir(folder):
            m = re.match(r"^([0-9]+)-", entry)
            if m:
                number = max(number, int(m.group(1)) + 1)
        name = safe_name(params.get("Image.Name"), "image")
        if not re.search(r"\.jpe?g$", name, re.I):
            name += ".jpg"
        base = "%04d-%s" % (number, name)
        image_path = os.path.join(folder, base)
        tmp = image_path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(up.data)
        os.replace(tmp, image_path)
        back = params.get("Image.ViewProperties.BackPrint")
        lines = back.split("\n", 1) if back is not None else []
        shape = parse_int(params.get("Image.ViewProperties.CropShape"))
        orient = parse_int(params.get("Image.ViewProperties.PrintOrient"))
        rotation = parse_int(params.get("Image.ViewProperties.rotation") or "0")
        crop = params.get("Image.ViewProperties.Crop")
        sidecar = {
            "file": base,
            "login": up.login,
            "album": params.get("Image.AlbumName"),
            "title": params.get("Image.ViewProperties.Title"),
            "backprint": back,
            "backprint_lines": lines,
            "rotation": rotation,
            "rotation_name": ROTATIONS[rotation],
            "crop": [float(v) for v in crop.split()] if crop else None,
            "crop_shape": shape,
            "crop_shape_name": CROP_SHAPES[shape] if shape is not None else None,
            "print_orient": orient,
            "print_orient_name": PRINT_ORIENTS[orient] if orient is not None else None,
            "upload_id": up.upload_id,
            "client_id": up.client_id,
            "name": params.get("Image.Name"),
            "location_spec": params.get("Image.LocationSpec"),
            "upload_time": params.get("Image.UploadTime"),
            "resolution": up.resolution,
            "chunk_size": up.chunk,
            "num_parts": up.num_parts,
            "parts_received": up.parts,
            "size": up.size,
            "checksum": signed32(up.file_checksum),
            "received_at": utc_now_text(),
            "params": {k: v for k, v in params.items() if k != "AuthenticationID"},
        }
        meta = image_path + ".json"
        with open(meta + ".tmp", "w", encoding="utf-8") as f:
            json.dump(sidecar, f, indent=1, ensure_ascii=False)
            f.write("\n")
        os.replace(meta + ".tmp", meta)
        return image_path

    def cmd_cancel(self, params):
        login = self.authenticated(params)
        if not login:
            return err(ERR_AUTH, "Unknown authentication id")
        upload_id = params.get("Image.UploadID")
        if not upload_id:
            return err(ERR_PARAMETER, "Missing Image.UploadID")
        up = self.uploads.get(upload_id)
        if up and up.login == login:
            del self.uploads[upload_id]
            return ok(("Cancelled", 1))
        # Cancelling twice (a resend) or something already gone is not an error.
        return ok(("Cancelled", 0))

    COMMANDS = {
        "ClientID": "cmd_client_id",
        "GetAuthenticationID": "cmd_authentication_id",
        "CurrentVersion": "cmd_current_version",
        "RetrieveOutstandingUploads": "cmd_outstanding",
        "GetPartnerPath": "cmd_partner_path",
        "RetrieveUploadDetails": "cmd_upload_details",
        "UploadIDBlock": "cmd_id_block",
        "ServerID": "cmd_server_id",
        "ImageHeader": "cmd_image_header",
        "UploadPart": "cmd_upload_part",
        "CancelUpload": "cmd_cancel",
    }

    def is_last_part(self, command, params):
        """Whether an UploadPart carries the last part announced by its upload's header."""
        if command != "UploadPart":
            return False
        upload_id = params.get("Image.UploadID")
        with self.lock:
            up = self.uploads.get(upload_id) or self.finished.get(upload_id)
            seq = parse_int(params.get("Image.SequenceNum"))
            return up is not None and seq is not None and seq == up.num_parts

    def drop_held(self):
        # Taken out of the set here, not when their threads notice: the count that
        # /_control reports right after must not still name them.
        with self.lock:
            held = list(self.held)
            self.held.clear()
        for conn in held:
            conn.drop()
        return len(held)

    def run_command(self, command, params, data):
        if not params.get("PartnerID") or not params.get("PartnerSubID"):
            return err(ERR_PARAMETER, "Missing PartnerID or PartnerSubID")
        if command == "ImageHeader" and self.faults.take("reject_header", command):
            return err(ERR_UPLOAD_ID, "Upload id rejected")
        code = self.faults.take_fail(command)
        if code is not None:
            return err(code, "Injected failure")
        method = getattr(self, self.COMMANDS[command])
        with self.lock:
            if command == "UploadPart":
                return method(params, data)
            return method(params)

    # -- control -------------------------------------------------------------

    def control(self, query):
        try:
            pairs = urllib.parse.parse_qsl(query, keep_blank_values=True,
                                           max_num_fields=MAX_FIELDS)
            user = DEFAULT_ACCOUNT[0]
            stale_client = DEFAULT_STALE_CLIENT
            for name, value in pairs:
                if name == "user":
                    user = value
                elif name == "client":
                    stale_client = value
            for name, value in pairs:
                if name in Faults.COUNTED:
                    self.faults.set_counted(name, value)
                elif name == "fail":
                    self.faults.set_fail(value)
                elif name == "stall_seconds":
                    self.faults.set_stall_seconds(value)
                elif name == "release":
                    self.faults.release()
                elif name == "drop_held":
                    self.drop_held()
                elif name == "reset":
                    self.faults.reset()
                elif name == "stale":
                    n = parse_int(value)
                    if n is None or not 0 <= n <= 1000:
                        raise ValueError("stale needs a count")
                    self.add_stale(user, n, stale_client)
                elif name == "account":
                    login, password = self.split_account(value)
                    with self.lock:
                        self.accounts[login.lower()] = (login, password)
                elif name not in ("user", "client"):
                    raise ValueError("unknown switch %r" % name)
        except ValueError as exc:
            return err(ERR_PARAMETER, str(exc), 400, "Bad Request")
        with self.lock:
            outstanding = len(self.uploads)
            stored = len(self.finished)
            held = len(self.held)
        pairs = [("Status", "ok")] + [tuple(l.split("=", 1)) for l in self.faults.describe()]
        pairs += [("Outstanding", outstanding), ("Completed", stored),
                  ("Requests", self.request_number), ("Deviations", self.deviations),
                  ("Held", held)]
        return Answer(pairs)

    # -- web pages -----------------------------------------------------------

    def page(self, req):
        """Returns (status, reason, content type, body bytes)."""
        path = urllib.parse.unquote(req.path)
        segments = [s for s in path.split("/") if s]
        form = {}
        if req.method == "POST":
            parse_form(req.body.decode("latin-1"), form)
        if not segments:
            return self.html_page("Lumiroll", "<p>Welcome to the Lumiroll test service.</p><ul>"
                                  '<li><a href="/signup">Sign up</a></li>'
                                  '<li><a href="/forgot-password">Forgot password</a></li>'
                                  '<li><a href="/albums">Albums</a></li></ul>')
        if segments == ["signup"]:
            return self.signup_page(req.method, form)
        if segments == ["forgot-password"]:
            if req.method == "POST":
                return self.html_page("Forgot password", "<p>If an account exists for %s, a "
                                      "reminder has been sent.</p>"
                                      % html.escape(form.get("email", "")))
            return self.html_page("Forgot password", '<form method="post" action="/forgot-password">'
                                  '<p>E-mail: <input name="email"></p>'
                                  '<p><input type="submit" value="Send reminder"></p></form>')
        if segments[0] == "albums" and len(segments) <= 3:
            return self.gallery_page(segments[1:])
        if segments[0] == "photos" and len(segments) == 4:
            return self.photo_file(segments[1:])
        return 404, "Not Found", "text/plain", b"Not found\n"

    def html_page(self, title, content, status=200, reason="OK"):
        text = ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%s</title></head>\n"
                "<body><h1>%s</h1>\n%s\n</body></html>\n"
                % (html.escape(title), html.escape(title), content))
        return status, reason, "text/html; charset=utf-8", text.encode("utf-8")

    def signup_page(self, method, form):
        if method == "POST":
            email = form.get("email", "").strip()
            password = form.get("password", "")
            if not email or not password:
                return self.html_page("Sign up", "<p>E-mail address and password are both "
                                      "needed.</p>", 400, "Bad Request")
            with self.lock:
                if email.lower() in self.accounts:
                    return self.html_page("Sign up", "<p>That account exists already.</p>",
                                          409, "Conflict")
                self.accounts[email.lower()] = (email, password)
            return self.html_page("Sign up", "<p>Account %s created.</p>" % html.escape(email))
        return self.html_page("Sign up", '<form method="post" action="/signup">'
                              '<p>E-mail: <input name="email"></p>'
                              '<p>Password: <input name="password" type="password"></p>'
                              '<p><input type="submit" value="Sign up"></p></form>')

    def inside_store(self, *names):
        for name in names:
            if not name or name.startswith(".") or "/" in name or "\0" in name:
                return None
        path = os.path.realpath(os.path.join(self.store, *names))
        root = os.path.realpath(self.store)
        if not path.startswith(root + os.sep):
            return None
        return path

    def gallery_page(self, names):
        q = urllib.parse.quote
        if not names:
            users = sorted(d for d in os.listdir(self.store)
                           if not d.startswith(".") and os.path.isdir(os.path.join(self.store, d)))
            items = "".join('<li><a href="/albums/%s">%s</a></li>' % (q(u), html.escape(u))
                            for u in users)
            return self.html_page("Albums", "<ul>%s</ul>" % items if items else
                                  "<p>No photos yet.</p>")
        folder = self.inside_store(*names)
        if not folder or not os.path.isdir(folder):
            return self.html_page("Albums", "<p>No photos yet.</p>", 404, "Not Found")
        if len(names) == 1:
            albums = sorted(d for d in os.listdir(folder) if os.path.isdir(os.path.join(folder, d)))
            items = "".join('<li><a href="/albums/%s/%s">%s</a></li>'
                            % (q(names[0]), q(a), html.escape(a)) for a in albums)
            return self.html_page("Albums of %s" % names[0], "<ul>%s</ul>" % items if items else
                                  "<p>No photos yet.</p>")
        cells = []
        for entry in sorted(os.listdir(folder)):
            if not entry.endswith(".json") or entry.endswith(".tmp"):
                continue
            try:
                with open(os.path.join(folder, entry), encoding="utf-8") as f:
                    meta = json.load(f)
            except (OSError, ValueError):
                continue
            image = entry[:-len(".json")]
            title = meta.get("title") or meta.get("name") or image
            src = "/photos/%s/%s/%s" % (q(names[0]), q(names[1]), q(image))
            cells.append('<div class="photo"><img src="%s" alt="%s" width="240">'
                         '<p class="title">%s</p></div>'
                         % (src, html.escape(title, quote=True), html.escape(title)))
        title = "Album %s" % names[1]
        return self.html_page(title, "\n".join(cells) if cells else "<p>No photos yet.</p>")

    def photo_file(self, names):
        path = self.inside_store(*names)
        if not path or not os.path.isfile(path) or names[2].endswith((".json", ".tmp")):
            return 404, "Not Found", "text/plain", b"Not found\n"
        with open(path, "rb") as f:
            return 200, "OK", "image/jpeg", f.read()


# ---------------------------------------------------------------------------
# Connections


class Connection:
    def __init__(self, service, sock, number):
        self.service = service
        self.sock = sock
        self.number = number
        self.buf = bytearray()
        self.tls = False
        self.plain_refused = False  # a clear-text connection to a TLS service
        self.dropped = False

    def recv_more(self):
        # A connection may rest between requests as long as the client likes (the
        # program keeps it for its next batch); a request once begun must go on.
        args = self.service.args
        if self.buf:
            self.sock.settimeout(args.request_timeout or None)
        else:
            self.sock.settimeout(args.idle_timeout or None)
        chunk = self.sock.recv(65536)
        if not chunk:
            return False
        self.buf += chunk
        return True

    def read_request(self):
        """Returns the next Request, or None when the peer has closed between requests."""
        stray = 0
        while True:
            while self.buf[:2] == b"\r\n" or self.buf[:1] == b"\n":
                skip = 2 if self.buf[:2] == b"\r\n" else 1
                del self.buf[:skip]
                stray += skip
            end = self.buf.find(b"\r\n\r\n")
            lf_end = self.buf.find(b"\n\n")
            if end >= 0 and (lf_end < 0 or end < lf_end):
                head_len, sep_len = end, 4
                break
            if lf_end >= 0:
                head_len, sep_len = lf_end, 2
                break
            if len(self.buf) > MAX_HEADER_BYTES:
                raise BadRequest(431, "Request Header Fields Too Large", "header block too large",
                                 close=True)
            started = bool(self.buf)
            if not self.recv_more():
                if started:
                    raise BadRequest(400, "Bad Request", "connection closed inside the header block",
                                     close=True)
                return None
        if head_len > MAX_HEADER_BYTES:
            raise BadRequest(431, "Request Header Fields Too Large", "header block too large",
                             close=True)
        raw_head = bytes(self.buf[:head_len])
        separator = bytes(self.buf[head_len:head_len + sep_len])
        head = raw_head.decode("latin-1")
        del self.buf[:head_len + sep_len]
        lines = head.replace("\r\n", "\n").split("\n")
        parts = lines[0].split(" ")
        if (len(parts) != 3 or not re.match(r"^[A-Z]{1,20}$", parts[0])
                or not parts[1].startswith("/") or len(parts[1]) > 8000):
            raise BadRequest(400, "Bad Request", "malformed request line", close=True)
        method, target, version = parts
        if version not in ("HTTP/1.1", "HTTP/1.0"):
            raise BadRequest(505, "HTTP Version Not Supported", "unsupported version", close=True)
        if len(lines) - 1 > MAX_HEADER_LINES:
            raise BadRequest(431, "Request Header Fields Too Large", "too many header lines",
                             close=True)
        headers = []
        for line in lines[1:]:
            name, colon, value = line.partition(":")
            if not colon or not name or name != name.strip() or line[:1] in (" ", "\t"):
                raise BadRequest(400, "Bad Request", "malformed header line", close=True)
            headers.append((name, value.strip()))
        if any(name.lower() == "transfer-encoding" for name, _ in headers):
            raise BadRequest(501, "Not Implemented", "Transfer-Encoding is not supported",
                             close=True)
        lengths = {value for name, value in headers if name.lower() == "content-length"}
        length = 0
        if lengths:
            if len(lengths) != 1 or not re.match(r"^[0-9]{1,12}$", next(iter(lengths))):
                raise BadRequest(400, "Bad Request", "bad Content-Length", close=True)
            length = int(next(iter(lengths)))
        if length > self.service.args.max_body:
            raise BadRequest(413, "Payload Too Large", "body of %d bytes is too large" % length,
                             close=True)
        while len(self.buf) < length:
            if not self.recv_more():
                raise BadRequest(400, "Bad Request", "connection closed inside the body",
                                 close=True)
        body = bytes(self.buf[:length])
        del self.buf[:length]
        return Request(method, target, version, headers, body, raw_head, separator, stray)

    def send(self, data, split=False):
        if not split:
            self.sock.sendall(data)
            return
        for i in range(len(data)):
            self.sock.sendall(data[i:i + 1])
            time.sleep(0.001)

    @staticmethod
    def render(status, reason, ctype, body, close, extra_headers=()):
        head = ["HTTP/1.1 %d %s" % (status, reason), "Content-Type: %s" % ctype,
                "Content-Length: %d" % len(body)]
        head += list(extra_headers)
        if close:
            head.append("Connection: close")
        return ("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body

    def start_tls(self):
        """With TLS on, the client's first byte tells a TLS handshake (a record of type
        22) from clear text; clear text is then served for /_control only, so that tests
        can still steer the service while a client that falls back to clear text fails
        loudly.  Returns False when the connection is to be closed."""
        svc = self.service
        self.sock.settimeout(svc.args.idle_timeout or None)
        first = self.sock.recv(1, socket.MSG_PEEK)
        if not first:
            return False
        if first != b"\x16":
            self.plain_refused = True
            return True
        self.sock.settimeout(svc.args.request_timeout or None)
        try:
            self.sock = svc.tls_context.wrap_socket(self.sock, server_side=True)
        except (ssl.SSLError, OSError) as exc:
            svc.say("conn %d: TLS handshake failed: %s" % (self.number, exc))
            return False
        self.tls = True
        return True

    def refuse_plain(self, req):
        svc = self.service
        name = req.path[1:]
        message = "This service speaks TLS only; clear-text requests are refused"
        answer = err(ERR_PLAIN, message, 403, "Forbidden")
        if name in Service.COMMANDS:
            with svc.lock:
                svc.request_number += 1
                number = svc.request_number
            svc.record({"n": number, "time": utc_now_text(), "conn": self.number,
                        "method": req.method, "command": name,
                        "request_line": "%s %s %s" % (req.method, req.target, req.version),
                        "headers": [list(h) for h in req.raw_headers], "tls": False,
                        "error": "clear text to a TLS service",
                        "answer": dict((k, v) for k, v in answer.pairs[:3])})
        svc.say("conn %d: clear-text %s %s refused" % (self.number, req.method, req.path))
        self.send(self.render(answer.http_status, answer.reason, "text/plain", answer.body(),
                              True))

    def serve(self):
        svc = self.service
        try:
            if svc.tls_context is not None and not self.start_tls():
                return
            while not svc.stopping.is_set():
                try:
                    req = self.read_request()
                except BadRequest as exc:
                    svc.say("conn %d: bad request: %s" % (self.number, exc.message))
                    body = err(ERR_MALFORMED, exc.message).body()
                    self.send(self.render(exc.code, exc.reason, "text/plain", body, True))
                    return
                if req is None:
                    return
                if not self.handle(req):
                    return
        except (OSError, socket.timeout):
            pass
        except Exception:  # never let one connection take the service down
            svc.say("conn %d: internal error:\n%s" % (self.number, traceback.format_exc()))
            try:
                self.send(self.render(500, "Internal Server Error", "text/plain",
                                      err(ERR_MALFORMED, "internal error").body(), True))
            except OSError:
                pass
        finally:
            self.finish()

    def finish(self):
        """Lingering close: closing with unread input would reset the connection and
        could destroy the answer just sent before the client has read it."""
        if self.tls:
            try:
                self.sock.settimeout(0.5)
                self.sock = self.sock.unwrap()  # close_notify, so the client sees a clean end
            except (OSError, ValueError):
                pass
        try:
            self.sock.shutdown(socket.SHUT_WR)
            self.sock.settimeout(0.5)
            deadline = time.monotonic() + 1.0
            while time.monotonic() < deadline and self.sock.recv(65536):
                pass
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass

    def handle(self, req):
        """Answers one request; returns whether the connection stays open."""
        svc = self.service
        close = req.wants_close()
        name = req.path[1:]
        if self.plain_refused and req.path != "/_control":
            self.refuse_plain(req)
            return False
        if req.path == "/_control":
            answer = svc.control(req.query)
            self.send(self.render(answer.http_status, answer.reason, "text/plain",
                                  answer.body(), close))
            return not close
        if name not in Service.COMMANDS:
            if req.method in ("GET", "HEAD", "POST") and not re.match(r"^[A-Z][A-Za-z]*$", name):
                try:
                    status, reason, ctype, body = svc.page(req)
                except BadRequest as exc:
                    status, reason, ctype = exc.code, exc.reason, "text/plain"
                    body = (exc.message + "\n").encode("utf-8")
                svc.say("conn %d: %s %s -> %d" % (self.number, req.method, req.path, status))
                out = self.render(status, reason, ctype, body, close)
                if req.method == "HEAD":
                    out = out[:len(out) - len(body)]
                self.send(out)
                return not close
        return self.handle_command(req, name, close)

    def refuse_deviation(self, req, entry, deviation, close):
        """Answers a request that the program would not have written so with error 3,
        unprocessed; what could be read of it is still logged."""
        svc = self.service
        try:
            params, data, encoding = parse_parameters(req)
        except BadRequest:
            params, data, encoding = {}, {}, None
        if "Password" in params:
            params["Password"] = "*" * 6
        answer = err(ERR_WIRE, "Wire format rule '%s' broken: %s"
                     % (deviation.rule, deviation.detail), 400, "Bad Request")
        entry.update({"encoding": encoding, "params": params,
                      "data": {k: len(v["bytes"]) for k, v in data.items()},
                      "answer": dict((k, v) for k, v in answer.pairs[:3])})
        svc.record(entry)
        self.send(self.render(answer.http_status, answer.reason, "text/plain", answer.body(),
                              close))
        return not close

    def hold(self):
        """Keeps the connection open without ever answering, until the client goes, the
        service stops or /_control?drop_held=1 closes it."""
        svc = self.service
        with svc.lock:
            svc.held.add(self)
        try:
            self.sock.settimeout(0.2)
            while not svc.stopping.is_set() and not self.dropped:
                try:
                    if not self.sock.recv(65536):
                        break
                except socket.timeout:
                    continue
                except (OSError, ValueError):
                    break
        finally:
            with svc.lock:
                svc.held.discard(self)

    def drop(self):
        self.dropped = True
        try:
            # The plain socket's shutdown, also under TLS: the reading thread keeps its
            # TLS state and simply sees the end of the connection.
            socket.socket.shutdown(self.sock, socket.SHUT_RDWR)
        except OSError:
            pass

    def handle_command(self, req, command, close):
        svc = self.service
        faults = svc.faults
        with svc.lock:
            svc.request_number += 1
            entry = {"n": svc.request_number, "time": utc_now_text(), "conn": self.number,
                     "method": req.method, "command": command,
                     "request_line": "%s %s %s" % (req.method, req.target, req.version),
                     "headers": [list(h) for h in req.raw_headers], "tls": self.tls}
        parsed = deviation = None
        if command in WIRE_COMMANDS:
            try:
                parsed = check_wire(req, command)
            except Deviation as exc:
                deviation = exc
                with svc.lock:
                    svc.deviations += 1
                entry["wire"] = {"rule": exc.rule, "detail": exc.detail}
                svc.say("conn %d: %s: wire format deviation: %s" % (self.number, command, exc))
        if deviation is not None and not svc.args.lenient:
            return self.refuse_deviation(req, entry, deviation, close)
        if parsed is not None:
            params, data, encoding = parsed
        else:
            try:
                params, data, encoding = parse_parameters(req)
            except BadRequest as exc:
                entry.update({"encoding": None, "params": {}, "error": exc.message,
                              "answer": {"Status": "err", "ErrCode": ERR_MALFORMED}})
                svc.record(entry)
                svc.say("conn %d: %s: %s" % (self.number, command, exc.message))
                self.send(self.render(exc.code, exc.reason, "text/plain",
                                      err(ERR_MALFORMED, exc.message).body(), close or exc.close))
                return not (close or exc.close)
        logged = dict(params)
        if "Password" in logged:
            logged["Password"] = "*" * 6
        entry.update({"encoding": encoding, "params": logged,
                      "data": {k: len(v["bytes"]) for k, v in data.items()}})
        if encoding == "form" and len(req.body) <= 8192:
            entry["body"] = re.sub(r"(^|&)(Password=)[^&]*", r"\1\2******",
                                   req.body.decode("latin-1"))
        applied = []
        aliases = ("LastPart",) if svc.is_last_part(command, params) else ()
        if faults.take("close_next", command, aliases):
            entry["faults"] = ["close_next"]
            entry["answer"] = None
            svc.record(entry)
            svc.say("conn %d: %s -> closed without answer" % (self.number, command))
            return False
        if command not in Service.COMMANDS:
            answer = err(ERR_UNKNOWN_COMMAND, "Unknown command '%s'" % command, 404, "Not Found")
        else:
            answer = svc.run_command(command, params, data)
        if faults.take("store_no_answer", command, aliases):
            applied.append("store_no_answer")
        else:
            for kind in ("stall", "http10", "bad_status", "extra_body", "split_writes"):
                if faults.take(kind, command, aliases):
                    applied.append(kind)
        if applied:
            entry["faults"] = applied
        entry["answer"] = dict((k, v) for k, v in answer.pairs[:3])
        svc.record(entry)
        svc.say("conn %d: %s -> %s%s" % (self.number, command,
                                         " ".join("%s=%s" % p for p in answer.pairs[:3]),
                                         " [%s]" % ",".join(applied) if applied else ""))
        if "store_no_answer" in applied:
            self.hold()
            return False
        if "stall" in applied:
            faults.stall(svc.stopping)
        body = answer.body()
        split = "split_writes" in applied
        if "http10" in applied:
            out = ("HTTP/1.0 %d %s\r\nContent-Type: text/plain\r\n\r\n"
                   % (answer.http_status, answer.reason)).encode("latin-1") + body
            self.send(out, split)
            return False
        if "bad_status" in applied:
            out = b"HTTX/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % (
                len(body)) + body
            self.send(out, split)
            return False
        out = self.render(answer.http_status, answer.reason, "text/plain", body, close)
        if "extra_body" in applied:
            out += b"Extra=past the content length\n"
        self.send(out, split)
        return not close


# ---------------------------------------------------------------------------
# Main


def parse_args(argv):
    p = argparse.ArgumentParser(description="Reference Lumiroll upload service for Sendrift tests.")
    p.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=0, help="port; 0 picks a free one (default)")
    p.add_argument("--port-file", help="write the port number to this file once listening")
    p.add_argument("--store", required=True, help="folder for received photos and log.jsonl")
    p.add_argument("--log", help="append one line per request to this file instead of stderr")
    p.add_argument("--quiet", action="store_true", help="no per-request lines on stderr")
    p.add_argument("--account", action="append", default=[], metavar="USER:PASS",
                   help="add an account (repeatable); test@example.com:secret always exists")
    p.add_argument("--server-id", help="ServerID answer (default HOST:PORT of this service)")
    p.add_argument("--max-body", type=int, default=DEFAULT_MAX_BODY,
                   help="largest request body accepted, bytes")
    p.add_argument("--max-file-size", type=int, default=DEFAULT_MAX_FILE,
                   help="largest image accepted by ImageHeader, bytes")
    p.add_argument("--max-connections", type=int, default=DEFAULT_MAX_CONNECTIONS)
    p.add_argument("--idle-timeout", type=float, default=DEFAULT_IDLE_TIMEOUT,
                   help="seconds a connection may rest between requests (default 0: forever)")
    p.add_argument("--request-timeout", type=float, default=DEFAULT_REQUEST_TIMEOUT,
                   help="seconds a begun request may take to arrive (default 60; 0: forever)")
    p.add_argument("--lenient", action="store_true",
                   help="accept requests that deviate from the program's wire format (still "
                        "logged as deviations) instead of answering error 3")
    p.add_argument("--tls-cert", metavar="FILE",
                   help="speak TLS with this PEM certificate (chain); clear text is then "
                        "served for /_control only")
    p.add_argument("--tls-key", metavar="FILE",
                   help="PEM private key of --tls-cert (default: in the certificate file)")
    g = p.add_argument_group("fault switches (N or N:Command: the next N requests, of that "
                             "command only when given)")
    g.add_argument("--close-next", dest="close_next", metavar="N[:CMD]",
                   help="close the connection without answering")
    g.add_argument("--http10", metavar="N[:CMD]",
                   help="answer HTTP/1.0 without Content-Length and close to end the body")
    g.add_argument("--bad-status", dest="bad_status", metavar="N[:CMD]",
                   help="answer with a malformed status line, then close")
    g.add_argument("--split-writes", dest="split_writes", metavar="N[:CMD]",
                   help="write the answer one byte at a time")
    g.add_argument("--extra-body", dest="extra_body", metavar="N[:CMD]",
                   help="send more body bytes than Content-Length announces")
    g.add_argument("--reject-header", dest="reject_header", metavar="N",
                   help="answer error 19 to the next N ImageHeader requests")
    g.add_argument("--stall", metavar="N[:CMD]",
                   help="hold the answer for --stall-seconds, or until released")
    g.add_argument("--store-no-answer", dest="store_no_answer", metavar="N[:CMD]",
                   help="process and store the request, then never answer it (the connection "
                        "stays open until the client closes it or drop_held=1)")
    g.add_argument("--stall-seconds", dest="stall_seconds", metavar="S",
                   help="how long a stalled answer is held; 0 (default) until released")
    g.add_argument("--fail", action="append", default=[], metavar="CMD[:CODE[:N]]",
                   help="answer Status=err with CODE (default 99) to the next N (default 1) "
                        "requests of CMD")
    g.add_argument("--stale", type=int, default=0, metavar="N",
                   help="start with N unfinished uploads listed for --stale-user")
    g.add_argument("--stale-user", default=DEFAULT_ACCOUNT[0], metavar="USER")
    g.add_argument("--stale-client", default=DEFAULT_STALE_CLIENT, metavar="ID",
                   help="client id of the --stale uploads (default %s); empty: listed without "
                        "one" % DEFAULT_STALE_CLIENT)
    return p.parse_args(argv)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind((args.host, args.port))
    except OSError as exc:
        sys.stderr.write("upload_service: cannot listen on %s:%d: %s\n" % (args.host, args.port, exc))
        return 1
    listener.listen(16)
    port = listener.getsockname()[1]
    if not args.server_id:
        host = args.host if args.host not in ("0.0.0.0", "::", "") else "127.0.0.1"
        args.server_id = "%s:%d" % (host, port)
    try:
        service = Service(args)
        if args.tls_cert or args.tls_key:
            if not args.tls_cert:
                raise ValueError("--tls-key needs --tls-cert")
            service.tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            try:
                service.tls_context.load_cert_chain(args.tls_cert, args.tls_key)
            except (OSError, ssl.SSLError) as exc:
                raise ValueError("cannot use the TLS certificate %s%s: %s" % (
                    args.tls_cert, " with the key %s" % args.tls_key if args.tls_key else "",
                    exc.strerror or exc))
    except (ValueError, OSError) as exc:
        sys.stderr.write("upload_service: %s\n" % exc)
        return 2

    wake_r, wake_w = socket.socketpair()
    wake_w.setblocking(False)

    def on_signal(signum, frame):
        service.stopping.set()
        try:
            wake_w.send(b"x")
        except OSError:
            pass

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    # The signal may land on a connection thread; the wake-up descriptor still ends
    # the main thread's select at once.
    signal.set_wakeup_fd(wake_w.fileno(), warn_on_full_buffer=False)

    if args.port_file:
        tmp = args.port_file + ".tmp"
        try:
            with open(tmp, "w") as f:
                f.write("%d" % port)
            os.replace(tmp, args.port_file)
        except OSError as exc:
            sys.stderr.write("upload_service: cannot write the port file: %s\n" % exc)
            return 2
    sys.stdout.write("listening on %s:%d\n" % (args.host, port))
    sys.stdout.flush()
    service.say("listening on %s:%d%s, store %s" % (args.host, port,
                                                    " (TLS)" if service.tls_context else "",
                                                    service.store))

    live = {}
    live_lock = threading.Lock()
    number = 0

    def run(conn):
        try:
            conn.serve()
        finally:
            with live_lock:
                live.pop(conn.number, None)

    while not service.stopping.is_set():
        try:
            ready, _, _ = select.select([listener, wake_r], [], [], 1.0)
        except InterruptedError:
            continue
        if listener not in ready:
            continue
        try:
            sock, _ = listener.accept()
        except OSError:
            continue
        with live_lock:
            crowded = len(live) >= args.max_connections
        if crowded:
            sock.close()
            continue
        number += 1
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn = Connection(service, sock, number)
        with live_lock:
            live[number] = conn
        threading.Thread(target=run, args=(conn,), daemon=True,
                         name="conn-%d" % number).start()

    listener.close()
    service.faults.release()
    with live_lock:
        conns = list(live.values())
    for conn in conns:
        conn.drop()
    service.say("stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
