"""Y4M streams as the command-line tool reads and writes them.

The header is parsed with the tool's bounds and messages (8-bit 4:2:0 for
its scale command, 10-bit 4:2:0 or 4:2:2 in 16-bit samples for hdr), and a
clip's frames are found by their FRAME markers alone: one small read per
frame at the offset the previous frame's size gives, without reading any
plane. Raw P010/P210 files are frames back to back at fixed offsets. The
header and FRAME lines of the outputs are written exactly as the tool
writes them, so files made here and by the tool are equal byte for byte.
"""

import os
import stat
from typing import List, NamedTuple, Optional

SIGNATURE = "YUV4MPEG2"
# Longest header or FRAME line accepted, newline included.
MAX_LINE = 4096
MAX_DIMENSION = 16384
SUPPORTED_CHROMA = ("420", "420jpeg", "420mpeg2", "420paldv")
_SUPPORTED_TEXT = "C420, C420jpeg, C420mpeg2, C420paldv"
TEN_BIT_CHROMA = ("420p10", "422p10")
_TEN_BIT_TEXT = "C420p10 or C422p10"
# What the tool's reader takes in one read: a header longer than a line is
# seen as too long before anything of it is looked at.
_FIRST_READ = 64 * 1024


class Y4mError(Exception):
    """A bad input, with the tool's one-line message."""


class Header(NamedTuple):
    width: int
    height: int
    frame_rate: str = ""  # F: "num:den"
    interlace: str = ""   # I: one of p t b m ?
    aspect: str = ""      # A: "num:den"
    chroma: str = ""      # C: one of SUPPORTED_CHROMA
    extensions: tuple = ()  # X tokens, without the X

    @property
    def interlaced(self):
        return self.interlace in ("t", "b", "m")


def frame_bytes(width, height, sample_bytes=1, full_chroma_rows=False):
    """Bytes of one frame's planes: 4:2:0 (or 4:2:2 with full chroma rows),
    chroma ceil(width/2) wide, in samples of 1 or 2 bytes."""
    chroma_rows = height if full_chroma_rows else (height + 1) // 2
    return (width * height + 2 * ((width + 1) // 2) * chroma_rows) * sample_bytes


def _decimal(text, limit):
    if not text or len(text) > 20 or not all("0" <= c <= "9" for c in text):
        return None
    value = int(text)
    return value if value <= limit else None


def _ratio(text):
    if ":" not in text:
        return None
    num, den = text.split(":", 1)
    num, den = _decimal(num, 0x7FFFFFFF), _decimal(den, 0x7FFFFFFF)
    return None if num is None or den is None else (num, den)


def _chroma_bit_depth(tag):
    digits = len(tag)
    while digits > 0 and "0" <= tag[digits - 1] <= "9":
        digits -= 1
    if digits == len(tag) or digits == 0:
        return 8
    marked = tag[digits - 1] == "p" or tag[:digits] == "mono"
    depth = _decimal(tag[digits:], 64)
    return depth if marked and depth is not None else 8


def _dimension(token, what):
    number = _decimal(token[1:], 0xFFFFFFFF)
    if number is None or number == 0:
        raise Y4mError("Y4M header has a bad %s '%s' (need a positive decimal number)"
                       % (what, token))
    if number > MAX_DIMENSION:
        raise Y4mError("Y4M header %s %s exceeds the limit of %d" % (what, token[1:],
                                                                     MAX_DIMENSION))
    return number


def parse_header(line: str, depth: int = 8) -> Header:
    """Parses a header line (without its newline) of an 8-bit or a 10-bit
    stream (depth 8 or 10); raises Y4mError, telling a stream of the other
    depth which command takes it."""
    if not line.startswith(SIGNATURE) or (len(line) > len(SIGNATURE)
                                          and line[len(SIGNATURE)] != " "):
        raise Y4mError("input is not a Y4M stream (it does not start with YUV4MPEG2)")
    if any(not 0x20 <= ord(c) <= 0x7E for c in line):
        raise Y4mError("Y4M header contains a byte that is not printable text")
    fields = {"frame_rate": "", "interlace": "", "aspect": "", "chroma": ""}
    extensions = []
    width = height = None
    for token in line[len(SIGNATURE):].split(" "):
        if not token:
            continue
        tag, value = token[0], token[1:]
        if tag == "W":
            width = _dimension(token, "width")
        elif tag == "H":
            height = _dimension(token, "height")
        elif tag == "F":
            rate = _ratio(value)
            if rate is None or rate[0] == 0 or rate[1] == 0:
                raise Y4mError("Y4M header has a bad frame rate '%s' (need F<num>:<den>, "
                               "both positive)" % token)
            fields["frame_rate"] = value
        elif tag == "I":
            if len(value) != 1 or value not in "ptbm?":
                raise Y4mError("Y4M header has a bad interlacing tag '%s' (need Ip, It, Ib, "
                               "Im or I?)" % token)
            fields["interlace"] = value
        elif tag == "A":
            if _ratio(value) is None:
                raise Y4mError("Y4M header has a bad pixel aspect '%s' (need A<num>:<den>)"
                               % token)
            fields["aspect"] = value
        elif tag == "C":
            fields["chroma"] = value
        elif tag == "X":
            extensions.append(value)
        # Other tags are skipped, as Y4M readers do.
    if width is None or height is None:
        raise Y4mError("Y4M header has no height (H tag)" if width is not None
                       else "Y4M header has no width (W tag)")
    chroma = fields["chroma"]
    if depth == 10:
        # No C tag means 8-bit 4:2:0.
        tag = chroma or "420"
        if tag not in TEN_BIT_CHROMA:
            bits = _chroma_bit_depth(tag)
            shown = "C" + tag if chroma else "no C tag"
            if bits == 8 and tag in SUPPORTED_CHROMA:
                raise Y4mError("input is 8-bit (%s): need 10-bit %s; use tallowmere scale for "
                               "8-bit" % (shown, _TEN_BIT_TEXT))
            if bits != 10:
                raise Y4mError("input is %d-bit (%s): need 10-bit %s" % (bits, shown,
                                                                         _TEN_BIT_TEXT))
            raise Y4mError("input chroma format %s is not supported: need 10-bit %s"
                           % (shown, _TEN_BIT_TEXT))
    elif chroma and chroma not in SUPPORTED_CHROMA:
        depth = _chroma_bit_depth(chroma)
        if depth != 8:
            hint = "; use tallowmere hdr for 10-bit" if chroma in ("420p10", "422p10") else ""
            raise Y4mError("input is %d-bit (C%s): need 8-bit 4:2:0 (%s)%s"
                           % (depth, chroma, _SUPPORTED_TEXT, hint))
        raise Y4mError("input chroma format C%s is not supported: need 8-bit 4:2:0 (%s)"
                       % (chroma, _SUPPORTED_TEXT))
    return Header(width, height, extensions=tuple(extensions), **fields)


def format_header(header: Header, width: int, height: int) -> bytes:
    """The header line of an output of the given size: the input's frame
    rate, interlacing, pixel aspect, chroma siting and extensions kept."""
    line = "%s W%d H%d" % (SIGNATURE, width, height)
    if header.frame_rate:
        line += " F" + header.frame_rate
    if header.interlace:
        line += " I" + header.interlace
    if header.aspect:
        line += " A" + header.aspect
    if header.chroma:
        line += " C" + header.chroma
    for extension in header.extensions:
        line += " X" + extension
    return (line + "\n").encode("ascii")


def hdr_output_header(base: Header, ten_bit: bool, full_range: bool) -> Header:
    """The header of an HDR job's outputs: 16-bit ones are C420p10 with the
    input's extensions; 8-bit ones are C420 and say their own range. The
    sample format the input declared (XYSCSS=420P10) is dropped from both."""
    kept = []
    for extension in base.extensions:
        if extension.startswith("YSCSS="):
            continue
        if not ten_bit and extension.startswith("COLORRANGE="):
            continue
        kept.append(extension)
    if not ten_bit and full_range:
        kept.append("COLORRANGE=FULL")
    return base._replace(chroma="420p10" if ten_bit else "420", extensions=tuple(kept))


def without_interlace(parameters: str) -> str:
    """FRAME parameters without their interlacing token, for outputs tagged
    progressive (parameters keep their leading space: " Itbm Xa")."""
    return "".join(" " + token for token in parameters.split(" ")
                   if token and token[0] != "I")


def _printable_prefix(data: bytes) -> str:
    shown = "".join(chr(c) if 0x20 <= c <= 0x7E else "?" for c in data[:16])
    return shown + ("..." if len(data) > 16 else "")


def _line_at(fd, offset):
    """(line bytes or None, status): status is "ok", "end" (nothing left),
    "inside" (the input ends inside the line) or "long"."""
    data = os.pread(fd, MAX_LINE, offset)
    newline = data.find(b"\n")
    if newline >= 0:
        return data[:newline], "ok"
    if len(data) >= MAX_LINE:
        return None, "long"
    return (data, "inside") if data else (None, "end")


class Index(NamedTuple):
    """A clip's header and where its frames are."""
    header: Header
    header_bytes: int     # the header line with its newline
    offsets: List[int]    # where each frame's planes start
    parameters: Optional[List[str]]  # each FRAME line's text after FRAME; None: all empty


def _open_input(path):
    """The input's descriptor and size; frames are read at their offsets,
    so the input must be a regular file."""
    try:
        # Non-blocking: opening a FIFO would wait for its writer.
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK)
    except OSError as error:
        raise Y4mError("cannot open input '%s': %s" % (path, error.strerror)) from None
    info = os.fstat(fd)
    if stat.S_ISDIR(info.st_mode):
        os.close(fd)
        raise Y4mError("input '%s' is a directory" % path)
    if not stat.S_ISREG(info.st_mode):
        os.close(fd)
        raise Y4mError("input '%s' is not a regular file: the batch runner reads frames at "
                       "their offsets (pipe a stream to the tool instead)" % path)
    return fd, info.st_size


def layout_of(header: Header, depth: int = 8):
    """(sample bytes, full chroma rows) of a parsed header's frames."""
    if depth == 10:
        return 2, header.chroma == "422p10"
    return 1, False


def index_clip(path: str, before_frames=None, depth: int = 8) -> Index:
    """Reads the header and finds every frame by its FRAME marker. Raises
    Y4mError with the tool's message for a bad or truncated input.
    before_frames(header), when given, runs between the two, where the tool
    configures its scaler: its errors come before those of the frames.
    depth: 8 for the tool's scale streams, 10 for its hdr ones."""
    name = "'%s'" % path
    fd, size = _open_input(path)
    try:
        try:
            first = os.pread(fd, _FIRST_READ, 0)
        except OSError as error:
            raise Y4mError("read error on input %s: %s" % (name, error.strerror)) from None
        if not first:
            raise Y4mError("input %s is empty: no Y4M header" % name)
        newline = first.find(b"\n")
        if newline >= 0 and newline + 1 <= MAX_LINE:
            line, status = first[:newline], "ok"
        elif newline < 0 and len(first) + 1 <= MAX_LINE:
            line, status = first, "inside"
        else:
            line, status = b"", "long"
        prefix = line[:len(SIGNATURE)]
        if prefix != SIGNATURE.encode()[:len(prefix)] or (status == "ok"
                                                          and len(line) < len(SIGNATURE)):
            raise Y4mError("input %s is not a Y4M stream (it does not start with YUV4MPEG2)"
                           % name)
        if status == "inside":
            raise Y4mError("input %s has a truncated Y4M header (no end of line)" % name)
        if status == "long":
            raise Y4mError("input %s has a Y4M header longer than %d bytes" % (name, MAX_LINE))
        header = parse_header(line.decode("latin-1"), depth)
        if before_frames is not None:
            before_frames(header)
        per_frame = frame_bytes(header.width, header.height, *layout_of(header, depth))
        offsets, parameters = [], []
        position = len(line) + 1
        while True:
            label = "frame %d" % (len(offsets) + 1)
            try:
                marker, status = _line_at(fd, position)
            except OSError as error:
                raise Y4mError("read error on input %s: %s" % (name, error.strerror)) from None
            if status == "end":
                break
            if status == "inside":
                raise Y4mError("%s is truncated: the input ends inside its FRAME header" % label)
            if status == "long":
                raise Y4mError("%s has a FRAME header longer than %d bytes" % (label, MAX_LINE))
            if not marker.startswith(b"FRAME") or (len(marker) > 5 and marker[5:6] != b" "):
                raise Y4mError("%s: expected a FRAME header, found '%s'"
                               % (label, _printable_prefix(marker)))
            if any(not 0x20 <= c <= 0x7E for c in marker):
                raise Y4mError("%s has a FRAME header that is not printable text" % label)
            start = position + len(marker) + 1
            if start + per_frame > size:
                raise Y4mError("%s is truncated: %d of %d bytes"
                               % (label, max(0, size - start), per_frame))
            offsets.append(start)
            parameters.append(marker[5:].decode("ascii"))
            position = start + per_frame
        if not offsets:
            raise Y4mError("the input has no frames")
        if not any(parameters):
            parameters = None
        return Index(header, len(line) + 1, offsets, parameters)
    finally:
        os.close(fd)


def index_raw(path: str, width: int, height: int, rate: str, full_chroma_rows: bool,
              before_frames=None) -> Index:
    """A raw file of 16-bit frames back to back (P010, or P210 with full
    chroma rows), as the tool reads it with --size and --rate: its header
    is made from those, progressive. The file must hold whole frames."""
    per_frame = frame_bytes(width, height, 2, full_chroma_rows)
    fd, size = _open_input(path)
    os.close(fd)
    if size % per_frame:
        raise Y4mError("input '%s' holds %d bytes, not a whole number of %dx%d frames of %d "
                       "bytes (check --size and --format)" % (path, size, width, height,
                                                              per_frame))
    header = Header(width, height, frame_rate=rate, interlace="p")
    if before_frames is not None:
        before_frames(header)
    if not size:
        raise Y4mError("the input has no frames")
    return Index(header, 0, list(range(0, size, per_frame)), None)
