"""Many clips on many machines: the tool's scale and hdr jobs as Dask tasks.

    python3 -m tallowmere.batch [scale] INPUT... -o DIR [--down STEPS] [--up N]
        [--tail] [--no-crop] [--strict-chroma] [--scheduler ADDRESS] [--workers N]
        [--range-frames N] [--quiet]
    python3 -m tallowmere.batch hdr INPUT... -o DIR [the options of tallowmere hdr]
        [--scheduler ADDRESS] [--workers N] [--range-frames N] [--quiet]

Every input (a Y4M file, or a folder of them; for hdr with --format p010 or
p210 a raw file, or a folder's *.yuv files) is one clip; its outputs go to
DIR/<clip name>/ under the tool's names (down-2x.y4m, up-4x.y4m, ...; for
hdr down-2x.hdr.y4m, down-2x.sdr.y4m, tonemap-1x.y4m, ...) and equal the
tool's files byte for byte. Each clip is planned by one task (its frames
found by their FRAME markers, the scaler configured as the tool configures
it, the outputs created under temporary names with their headers), then
scaled by one task per frame range, each writing its frames at their place
in every output, and published by one last task that renames the
temporaries. A task whose worker dies is run again elsewhere; a bad clip
fails alone with the tool's message. The JSON summary goes to standard
output; the exit status is the worst of the clips' tool statuses (0 every
clip made, 1 a bad input, 2 a configuration the library refused).

Without --scheduler a local cluster of one worker process per core (or
--workers N) runs the tasks; with --scheduler tcp://host:8786 they go to an
existing cluster whose workers see the same paths as this machine.
"""

import argparse
import json
import math
import os
import signal
import stat
import sys
import threading
import time
import uuid
import warnings

from . import _y4m

EXIT_SUCCESS, EXIT_BAD_INPUT, EXIT_REFUSED = 0, 1, 2
STEP_NAMES = ("1.5x", "2x", "3x", "4x", "6x", "8x", "12x", "16x")
_POW2 = {"2x", "4x", "8x", "16x"}
PREFIX = "tallowmere: "
HDR_PREFIX = "tallowmere-hdr: "  # the HDR pipeline's messages
RAW_FORMATS = ("p010", "p210")
LEVEL_NAMES = ("2x", "4x", "8x", "16x", "32x")
# The fewest frames a range gets by default: a task costs the scheduler a
# few milliseconds, as much as some frames take.
MIN_RANGE_FRAMES = 24


class ClipFailure(Exception):
    """A clip that cannot be made: the tool's message and exit status."""

    def __init__(self, message, status=EXIT_BAD_INPUT):
        super().__init__(message)
        self.message = message
        self.status = status


# ---------------------------------------------------------------- options

def parse_steps(text, steps, option="--down"):
    """Adds the steps of "2x,4x" (the "x" optional) to the list `steps`;
    errors name `option`, as the tool's do."""
    for item in text.split(","):
        name = item[:-1] + "x" if item and item[-1] in "xX" else item + "x"
        if name not in STEP_NAMES:
            raise ValueError("%s: unknown step '%s' (steps: 2x,4x,8x,16x or 1.5x,3x,6x,12x)"
                             % (option, item))
        if name not in steps:
            steps.append(name)
    if _mixed(steps):
        raise ValueError("%s mixes the two families: use steps from 2x,4x,8x,16x or from "
                         "1.5x,3x,6x,12x" % option)
    return steps


def _mixed(steps):
    return any(s in _POW2 for s in steps) and any(s not in _POW2 for s in steps)


def _in_table_order(steps):
    return [s for s in STEP_NAMES if s in steps]


def parse_levels(text):
    """--up-sdr: "2x,4x" as level indexes (0 for 2x ... 4 for 32x), or
    "all" (None: every level --up makes)."""
    if text == "all":
        return None
    levels = []
    for item in text.split(","):
        if item and item[-1] in "xX":
            item = item[:-1]
        names = [str(2 << i) for i in range(len(LEVEL_NAMES))]
        if item not in names:
            raise ValueError("--up-sdr takes upscale levels such as 2x,4x (2x ... 32x) or all, "
                             "not '%s'" % text)
        if names.index(item) not in levels:
            levels.append(names.index(item))
    return sorted(levels)


def _count(text, low, high):
    """A decimal count in [low, high], digits only (no sign, no spaces)."""
    if not text or len(text) > 9 or not all("0" <= c <= "9" for c in text):
        return None
    value = int(text)
    return value if low <= value <= high else None


def read_curve(path):
    """The bytes of a custom tone curve: exactly 1024 of them."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    except OSError as error:
        raise ValueError("--curve: cannot open '%s': %s (the curves are hable, reinhard, "
                         "bt2390, or a 1024-byte table file)" % (path, error.strerror)) from None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise ValueError("--curve: '%s' is not a regular file (need a 1024-byte table)"
                             % path)
        if info.st_size != 1024:
            raise ValueError("--curve: '%s' holds %d bytes; a custom curve is a table of "
                             "exactly 1024 bytes (entry i is the 8-bit output luma for 10-bit "
                             "input luma code i)" % (path, info.st_size))
        table = b""
        while len(table) < 1024:
            chunk = os.read(fd, 1024 - len(table))
            if not chunk:
                raise ValueError("--curve: cannot read '%s'" % path)
            table += chunk
        return table
    finally:
        os.close(fd)


def output_name(scaler_name, kind=""):
    """The tool's file name of a scaler output: "2x" -> "down-2x.y4m",
    "up4x" -> "up-4x.y4m", "up3x" (the tail on up2x) -> "up-3x.y4m"; with
    kind "hdr" or "sdr" (an HDR job's 16-bit or 8-bit version)
    "down-2x.hdr.y4m"; the HDR job's 1:1 copy "1x" -> "tonemap-1x.y4m"."""
    if scaler_name == "1x":
        return "tonemap-1x.y4m"
    suffix = "." + kind + ".y4m" if kind else ".y4m"
    if scaler_name.startswith("up"):
        return "up-" + scaler_name[2:] + suffix
    return "down-" + scaler_name + suffix


def hdr_output_list(scaler, request):
    """(file name, width, height, result name, version) of every output the
    tool's hdr job writes, in its order: each step's 16-bit then 8-bit
    output, each upscale output's, then the 1:1 copy. version indexes the
    run's HdrPlanes (0 the 16-bit planes, 1 the 8-bit ones)."""
    by_name = {o.name: o for o in scaler.outputs}
    tail = "up" + _tail_label(request["up"])
    files = []

    def add(name):
        out = by_name.get(name)
        if out is None:
            return
        if out.hdr:
            files.append((output_name(name, "hdr"), out.width, out.height, name, 0))
        if out.sdr:
            files.append((output_name(name, "sdr"), out.width, out.height, name, 1))

    for step in STEP_NAMES:
        add(step)
    for label in LEVEL_NAMES:
        # The scaler makes 8-bit copies of exactly the levels --up-sdr names.
        add("up" + label)
    add(tail)
    if "1x" in by_name:
        out = by_name["1x"]
        files.append((output_name("1x"), out.width, out.height, "1x", 1))
    return files


def _library_text(message, tail_name):
    """A library message as the tool prints it: without its prefix and line
    end, steps named as on the command line."""
    text = message
    if text.startswith(PREFIX):
        text = text[len(PREFIX):]
    if text.startswith(HDR_PREFIX):
        text = text[len(HDR_PREFIX):]
    text = text.rstrip("\r\n")
    for index, name in enumerate(STEP_NAMES):
        constant = "FUSED_SCALE_" + name.replace(".", "_").upper()
        text = text.replace(constant, name)
    return text.replace("upscale 1.5x tail", "1.5x tail " + tail_name)


# ---------------------------------------------------------------- planning

def is_hdr(request):
    return request.get("kind", "scale") == "hdr"


def _scaler(width, height, down, request, source_format="yuv420p"):
    """The scaler of the tool's job for `down` steps: tm.Scaler for scale,
    tm.HdrScaler for hdr (the 16-bit and 8-bit steps those of `down` that
    --hdr and --sdr name)."""
    import tallowmere as tm
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if not is_hdr(request):
            return tm.Scaler(width, height, down=list(down), up=request["up"],
                             tail=request["tail"], crop=not request["no_crop"],
                             strict_chroma=request["strict_chroma"])
        import numpy as np
        curve = request["curve"]
        if not isinstance(curve, str):
            curve = np.frombuffer(curve, np.uint8)
        # Exactly the levels --up-sdr names get an 8-bit copy.
        up_sdr = [LEVEL_NAMES[level] for level in request["up_sdr"]]
        return tm.HdrScaler(
            width, height, format=source_format, transfer=request["transfer"],
            down=list(down), hdr=[s for s in down if s in request["hdr"]],
            sdr=[s for s in down if s in request["sdr"]], up=request["up"], up_sdr=up_sdr,
            tail=request["tail"], tail_sdr=request["tail_sdr"],
            tonemap_1x=request["tonemap_1x"], curve=curve, peak=request["peak"],
            target=request["target"], src_range=request["src_range"],
            dst_range=request["dst_range"], crop=not request["no_crop"],
            strict_chroma=request["strict_chroma"])


def _init_messages(scaler, tail_name):
    messages = [("note", _library_text(n, tail_name)) for n in getattr(scaler, "notes", ())]
    return messages + [("warning", _library_text(w, tail_name)) for w in scaler.warnings]


def configure(width, height, request, source_format="yuv420p"):
    """(down steps, scaler, library messages): the scaler the tool builds for
    an even source size, with its second plan: a step that cannot be made
    must not shape the crop of those that can, so when crop-to-fit changed
    the size and a step was dropped, the produced steps are planned again
    and that plan is kept when it makes every one of them and every upscale
    output of the first."""
    import tallowmere as tm
    down = request["down"]
    tail_name = "up-" + _tail_label(request["up"])
    try:
        first = _scaler(width, height, down, request, source_format)
    except tm.Error as error:
        raise ClipFailure(_library_text(error.message, tail_name), EXIT_REFUSED) from None
    messages = _init_messages(first, tail_name)
    names = [o.name for o in first.outputs]
    produced = [n for n in names if n in STEP_NAMES]
    dropped = [n for n in first.rejected if n in STEP_NAMES]
    cropped = first.effective_size != (width, height)
    upscales = request["up"] > 0 or request["tail"]
    if cropped and dropped and (produced or upscales):
        # The upscale outputs must all be kept (the 1:1 copy is not asked).
        first_up = {n for n in names if n not in STEP_NAMES and n != "1x"}
        try:
            second = _scaler(width, height, produced, request, source_format)
        except tm.Error:
            second = None
        if second is not None:
            second_names = [o.name for o in second.outputs]
            if ([n for n in second_names if n in STEP_NAMES] == produced
                    and first_up <= set(second_names)):
                reasons = [m for m in messages
                           if any(m[1].startswith(step + " ") for step in dropped)]
                messages = reasons + _init_messages(second, tail_name)
                messages.append(("note", "planned again without %s, so that crop-to-fit "
                                 "serves only the outputs that are made" % _step_list(dropped)))
                first.close()
                return produced, second, messages
            second.close()
    return list(down), first, messages


def _tail_label(levels):
    tenths = 15 << levels
    return "%d%s" % (tenths // 10, ".%d" % (tenths % 10) if tenths % 10 else "") + "x"


def _step_list(steps):
    labels = [s for s in STEP_NAMES if s in steps]
    if len(labels) == 1:
        return labels[0]
    return ", ".join(labels[:-1]) + " and " + labels[-1]


def _size(width, height):
    return "%dx%d" % (width, height)


def source_layout(header, request):
    """How a clip's frames are stored and which source format the scaler
    takes: 8-bit 4:2:0 for scale; for hdr 16-bit samples, 4:2:0 or 4:2:2,
    planar (Y4M) or with interleaved U,V in the high bits (raw P010/P210)."""
    if not is_hdr(request):
        return {"format": "yuv420p", "sample_bytes": 1, "full_chroma_rows": False,
                "interleaved": False}
    raw = request["format"] in RAW_FORMATS
    full = request["format"] == "p210" if raw else header.chroma == "422p10"
    formats = {(False, False): "yuv420p10", (False, True): "yuv422p10",
               (True, False): "p010", (True, True): "p210"}
    return {"format": formats[(raw, full)], "sample_bytes": 2, "full_chroma_rows": full,
            "interleaved": raw}


def temporary_name(clip_dir, name, run_id):
    """Where an output is written until its clip is complete: named by the
    batch run, so a planning task run again (its worker died) replaces the
    temporaries of its first attempt instead of leaving them behind."""
    return os.path.join(clip_dir, "." + name + ".partial-" + run_id)


def plan_clip(path, clip_dir, request, run_id):
    """Task: indexes the clip, configures the scaler and creates every
    output under a temporary name with its header. Returns the plan (a
    dict) or {"error": message, "status": code}."""
    temps = []
    hdr = is_hdr(request)
    try:
        configured = []

        def configure_for(header):
            layout = source_layout(header, request)
            configured.append((layout, configure(header.width & ~1, header.height & ~1,
                                                 request, layout["format"])))

        if hdr and request["format"] in RAW_FORMATS:
            width, height = request["size"]
            index = _y4m.index_raw(path, width, height, request["rate"],
                                   request["format"] == "p210", configure_for)
        else:
            index = _y4m.index_clip(path, configure_for, 10 if hdr else 8)
        header = index.header
        layout, (down, scaler, messages) = configured[0]
        width, height = header.width & ~1, header.height & ~1
        notes = []
        if (width, height) != (header.width, header.height):
            dropped = ("the right column and the bottom row"
                       if width != header.width and height != header.height
                       else "the right column" if width != header.width else "the bottom row")
            notes.append(("note", "the source is %s, an odd size: dropping %s (scaling %s)"
                          % (_size(header.width, header.height), dropped,
                             _size(width, height))))
        with scaler:
            if hdr:
                outputs = hdr_output_list(scaler, request)
            else:
                outputs = [(output_name(o.name), o.width, o.height, o.name, None)
                           for o in scaler.outputs]
            effective = scaler.effective_size
            tier = scaler.tier
        notes += messages
        if effective != (width, height):
            notes.append(("note", "crop-to-fit: scaling the top-left %s of the %s source so "
                          "that every step divides it (--no-crop keeps the size)"
                          % (_size(*effective), _size(width, height))))
        out_header = header
        if header.interlaced:
            notes.append(("note", "the input is interlaced: frames are scaled as whole "
                          "pictures, and the outputs are tagged progressive"))
            out_header = header._replace(interlace="p")
        headers = {None: out_header}
        if hdr:
            full = request["dst_range"] == "full"
            headers = {0: _y4m.hdr_output_header(out_header, True, full),
                       1: _y4m.hdr_output_header(out_header, False, full)}
        parameters = index.parameters
        if parameters is not None and header.interlaced:
            parameters = [_y4m.without_interlace(p) for p in parameters]
        try:
            os.makedirs(clip_dir, exist_ok=True)
        except OSError as error:
            raise ClipFailure("cannot create output folder '%s': %s"
                              % (clip_dir, error.strerror)) from None
        if not os.path.isdir(clip_dir):
            raise ClipFailure("output folder '%s' exists and is not a folder" % clip_dir)
        files = []
        for name, out_width, out_height, key, version in outputs:
            temp = temporary_name(clip_dir, name, run_id)
            try:
                # Truncated, not exclusive: a retry of this task takes over
                # the file of the attempt whose worker died.
                fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW
                             | os.O_CLOEXEC, 0o666)
            except OSError as error:
                raise ClipFailure("cannot write to output folder '%s': %s"
                                  % (clip_dir, error.strerror)) from None
            temps.append(temp)
            line = _y4m.format_header(headers[version], out_width, out_height)
            try:
                info = os.fstat(fd)
                os.write(fd, line)
            finally:
                os.close(fd)
            sample_bytes = 2 if version == 0 else 1
            files.append({"name": name, "temp": temp, "width": out_width,
                          "height": out_height, "header_bytes": len(line),
                          "frame_bytes": _y4m.frame_bytes(out_width, out_height, sample_bytes),
                          "key": key, "version": version,
                          "file_id": (info.st_dev, info.st_ino)})
        return {"path": path, "dir": clip_dir, "width": width, "height": height,
                "source": (header.width, header.height), "effective": effective,
                "down": down, "tier": tier, "offsets": index.offsets, "layout": layout,
                "parameters": parameters, "outputs": files, "notes": notes,
                "frame_size": _y4m.frame_bytes(header.width, header.height,
                                               layout["sample_bytes"],
                                               layout["full_chroma_rows"])}
    except _y4m.Y4mError as error:
        _remove(temps)
        return {"error": str(error), "status": EXIT_BAD_INPUT}
    except ClipFailure as failure:
        _remove(temps)
        return {"error": failure.message, "status": failure.status}


def _remove(paths):
    for path in paths:
        try:
            os.unlink(path)
        except OSError:
            pass


# ---------------------------------------------------------------- ranges

_local = threading.local()


def _cached_scaler(width, height, down, request, source_format):
    """One scaler per worker thread and configuration, kept between tasks."""
    key = (width, height, tuple(down), source_format, repr(sorted(request.items())))
    cache = getattr(_local, "scalers", None)
    if cache is None:
        cache = _local.scalers = {}
    if key not in cache:
        if len(cache) > 4:
            for old in cache.values():
                old.close()
            cache.clear()
        cache[key] = _scaler(width, height, down, request, source_format)
    return cache[key]


def _frame_buffer(size):
    """A frame buffer kept per worker thread, its luma plane 64-byte aligned
    (so that planes of a stride the scaler takes are read in place). Reading
    into it, instead of into a new bytes object per frame, spares a fresh
    allocation of every frame's pages: Dask's workers return freed memory to
    the system at once."""
    import numpy as np
    buffer = getattr(_local, "frame", None)
    if buffer is None or buffer.size != size:
        raw = np.empty(size + 64, np.uint8)
        start = (-raw.ctypes.data) % 64
        buffer = _local.frame = raw[start:start + size]
    return buffer


def source_planes(frame, layout, width, height, even_width, even_height):
    """The planes the scaler takes from one packed frame (a uint8 buffer):
    Y, U, V cut to the even size, or for raw P010/P210 Y and the interleaved
    U,V plane (V None), their samples shifted down from the high 10 bits of
    each word to the low ones, as the tool does."""
    import numpy as np
    data = frame.view(np.uint16) if layout["sample_bytes"] == 2 else frame
    luma = width * height
    full = layout["full_chroma_rows"]
    y = data[:luma].reshape(height, width)[:even_height, :even_width]
    if layout["interleaved"]:
        # Raw sizes are even: U,V pairs fill whole rows of `width` samples.
        np.right_shift(data, 6, out=data)
        rows = height if full else height // 2
        return y, data[luma:luma + rows * width].reshape(rows, width), None
    chroma_width = (width + 1) // 2
    chroma_rows = height if full else (height + 1) // 2
    chroma = chroma_width * chroma_rows
    u = data[luma:luma + chroma].reshape(chroma_rows, chroma_width)
    v = data[luma + chroma:luma + 2 * chroma].reshape(chroma_rows, chroma_width)
    rows = even_height if full else even_height // 2
    return y, u[:rows, :even_width // 2], v[:rows, :even_width // 2]


def scale_range(job):
    """Task: scales frames [first, first + count) of a clip and writes them
    at their place in every output's temporary. Writing the same range again
    (after its worker died) writes the same bytes at the same places.
    Returns {"frames": count} or {"error": message, "status": code}."""
    import numpy as np
    width, height = job["source"]
    layout = job["layout"]
    try:
        scaler = _cached_scaler(job["width"], job["height"], job["down"], job["request"],
                                layout["format"])
        source = os.open(job["path"], os.O_RDONLY | os.O_CLOEXEC)
        targets = []
        try:
            for out in job["outputs"]:
                targets.append(os.open(out["temp"], os.O_WRONLY | os.O_CLOEXEC))
            frame = _frame_buffer(job["frame_size"])
            for i, offset in enumerate(job["offsets"]):
                got = os.preadv(source, [frame], offset)
                if got != job["frame_size"]:
                    return {"error": "frame %d is truncated: %d of %d bytes"
                            % (job["first"] + i + 1, got, job["frame_size"]),
                            "status": EXIT_BAD_INPUT}
                y, u, v = source_planes(frame, layout, width, height, job["width"],
                                        job["height"])
                results = scaler.run(y, u, v, copy=False)
                marker = ("FRAME" + (job["parameters"][i] if job["parameters"] else "")
                          + "\n").encode("ascii")
                for fd, out, where in zip(targets, job["outputs"], job["places"]):
                    planes = results[out["key"]]
                    if out["version"] is not None:
                        planes = planes[out["version"]]
                    spans = [marker] + [np.ascontiguousarray(p) for p in planes]
                    _write_all(fd, spans, where[i])
        finally:
            for fd in targets:
                os.close(fd)
            os.close(source)
    except OSError as error:
        where = error.filename or job["path"]
        return {"error": "cannot write '%s': %s" % (where, error.strerror)
                if where != job["path"] else "read error on input '%s': %s"
                % (where, error.strerror), "status": EXIT_BAD_INPUT}
    return {"frames": len(job["offsets"])}


def _write_all(fd, spans, offset):
    views = [memoryview(s).cast("B") for s in spans]
    while views:
        written = os.pwritev(fd, views, offset)
        offset += written
        while views and written >= len(views[0]):
            written -= len(views[0])
            views.pop(0)
        if views and written:
            views[0] = views[0][written:]


def publish_clip(outputs):
    """Task: renames every finished temporary to its final name. Run again
    after its worker died between two renames, it finds the outputs already
    moved at their final names (the same files) and renames the rest."""
    try:
        for out in outputs:
            final = os.path.join(os.path.dirname(out["temp"]), out["name"])
            try:
                os.rename(out["temp"], final)
            except FileNotFoundError:
                try:
                    info = os.stat(final)
                except OSError:
                    info = None
                if info is None or (info.st_dev, info.st_ino) != tuple(out["file_id"]):
                    raise
    except OSError as error:
        return {"error": "cannot create '%s': %s" % (error.filename, error.strerror),
                "status": EXIT_BAD_INPUT}
    return {}


def discard_clip(temps):
    """Task: removes a failed clip's temporaries."""
    _remove(temps)
    return {}


def output_places(plan, first, count):
    """Where each frame of a range starts in each output: after the header
    and the frames before it, each its FRAME line plus its planes."""
    parameters = plan["parameters"]
    places = []
    if parameters is None:
        for out in plan["outputs"]:
            record = 6 + out["frame_bytes"]
            places.append([out["header_bytes"] + (first + i) * record for i in range(count)])
        return places
    marker_bytes = plan.setdefault("_marker_prefix", _marker_prefix(parameters))
    for out in plan["outputs"]:
        places.append([out["header_bytes"] + (first + i) * out["frame_bytes"]
                       + marker_bytes[first + i] for i in range(count)])
    return places


def _marker_prefix(parameters):
    total, prefix = 0, []
    for text in parameters:
        prefix.append(total)
        total += 6 + len(text)
    return prefix


# ---------------------------------------------------------------- inputs

def input_suffixes(request=None):
    """The file names a folder's clips have: *.y4m, or for raw P010/P210
    input *.yuv and *.p010 (or *.p210)."""
    if request is not None and is_hdr(request) and request["format"] in RAW_FORMATS:
        return (".yuv", "." + request["format"])
    return (".y4m",)


def expand_inputs(inputs, request=None):
    """Files as given; a folder gives its clip files in name order."""
    clips = []
    for item in inputs:
        if os.path.isdir(item):
            suffixes = input_suffixes(request)
            clips += [os.path.join(item, name) for name in sorted(os.listdir(item))
                      if name.endswith(suffixes) and not name.startswith(".")
                      and not os.path.isdir(os.path.join(item, name))]
        else:
            clips.append(item)
    return [os.path.abspath(c) for c in clips]


def clip_folder(out_dir, path, request=None):
    name = os.path.basename(path)
    for suffix in input_suffixes(request):
        if name.endswith(suffix) and len(name) > len(suffix):
            name = name[:-len(suffix)]
            break
    return os.path.join(os.path.abspath(out_dir), name)


# ---------------------------------------------------------------- progress

class Progress:
    """Per-clip lines and an overall line on a terminal, redrawn a few times
    a second; notes and errors are printed above them."""

    def __init__(self, stream, enabled, quiet):
        self.stream = stream
        self.enabled = enabled and not quiet
        self.quiet = quiet
        self.drawn = 0
        self.last = 0.0

    def _clear(self):
        if self.drawn:
            self.stream.write("\r\033[K" + "\033[1A\033[K" * (self.drawn - 1))
            self.drawn = 0

    def line(self, text, force=False):
        if self.quiet and not force:
            return
        self._clear()
        self.stream.write(PREFIX + text + "\n")
        self.stream.flush()

    def draw(self, clips, done_frames, total_frames, seconds, force=False):
        if not self.enabled or (not force and time.monotonic() - self.last < 0.25):
            return
        self.last = time.monotonic()
        self._clear()
        active = [c for c in clips if c.state == "running"][:8]
        rows = []
        for clip in active:
            share = clip.done / clip.frames if clip.frames else 0
            rows.append("  %-24.24s %s %d/%d" % (os.path.basename(clip.path), _bar(share),
                                                 clip.done, clip.frames))
        share = done_frames / total_frames if total_frames else 0
        finished = sum(c.state in ("done", "failed") for c in clips)
        rows.append("%s%s %d/%d clips, %d/%d frames, %.1f fps" % (
            PREFIX, _bar(share), finished, len(clips), done_frames, total_frames,
            done_frames / seconds if seconds > 0 else 0.0))
        self.stream.write("\n".join(rows))
        self.stream.flush()
        self.drawn = len(rows)

    def end(self):
        self._clear()
        self.stream.flush()


def _bar(share, width=20):
    filled = int(share * width)
    return "[" + "#" * filled + "." * (width - filled) + "] %3d%%" % int(share * 100)


# ---------------------------------------------------------------- the batch

class Clip:
    def __init__(self, path, folder):
        self.path = path
        self.dir = folder
        self.state = "planning"
        self.plan = None
        self.frames = 0
        self.done = 0
        self.pending = set()
        self.error = None
        self.status = EXIT_SUCCESS
        self.start = time.monotonic()
        self.seconds = 0.0


def run_batch(client, inputs, out_dir, request, range_frames=0, progress=None,
              on_range_done=None, plan_task=None):
    """Runs every clip on the cluster of `client`; returns (summary, status).

    request: {"down": [...], "up": N, "tail": bool, "no_crop": bool,
    "strict_chroma": bool} for the scale job; hdr_request() gives the hdr
    job's. range_frames: frames per task (0: enough tasks for every worker
    thread). on_range_done(clip) is called after each range, and plan_task
    (plan_clip's arguments and result) plans each clip: seams for tests."""
    from distributed import as_completed

    progress = progress or Progress(sys.stderr, False, True)
    plan_task = plan_task or plan_clip
    # Names this run's temporaries: every attempt of a clip's planning
    # writes the same ones.
    run_id = uuid.uuid4().hex[:16]
    start = time.monotonic()
    clips, folders = [], {}
    for path in expand_inputs(inputs, request):
        clip = Clip(path, clip_folder(out_dir, path, request))
        clips.append(clip)
        if clip.dir in folders:
            clip.state, clip.status = "failed", EXIT_BAD_INPUT
            clip.error = ("input '%s' would write into '%s' as '%s' does"
                          % (path, clip.dir, folders[clip.dir]))
        folders.setdefault(clip.dir, path)
    threads = max(1, sum(client.nthreads().values()))

    futures = {}
    running = as_completed()

    def submit(clip, kind, function, *args):
        future = client.submit(function, *args, pure=False)
        futures[future] = (clip, kind)
        clip.pending.add(future)
        running.add(future)

    for clip in clips:
        if clip.state == "planning":
            submit(clip, "plan", plan_task, clip.path, clip.dir, request, run_id)

    def fail(clip, message, status):
        if clip.state == "failed":
            return
        clip.state, clip.error, clip.status = "failed", message, status
        for future in list(clip.pending):
            future.cancel()
        clip.pending.clear()
        if clip.plan:
            client.submit(discard_clip, [o["temp"] for o in clip.plan["outputs"]],
                          pure=False).result()
        progress.line("error: %s: %s" % (clip.path, message), force=True)

    def follow():
        # Takes each result as it comes and submits what follows it: a
        # clip's ranges after its plan, its publishing after its last range.
        counts = {"total": 0, "done": 0}
        for future in running:
            clip, kind = futures.pop(future)
            clip.pending.discard(future)
            if clip.state == "failed":
                continue
            try:
                result = future.result()
            except Exception as error:  # the task's worker died too often, or the task raised
                fail(clip, "%s task failed: %s" % (kind, error), EXIT_BAD_INPUT)
                continue
            if "error" in result:
                fail(clip, result["error"], result["status"])
                continue
            if kind == "plan":
                clip.plan = plan = result
                clip.frames = len(plan["offsets"])
                counts["total"] += clip.frames
                clip.state = "running"
                for level, text in plan["notes"]:
                    if level == "note":
                        progress.line("%s: %s" % (os.path.basename(clip.path), text))
                    else:
                        progress.line("%s: %s: %s" % (os.path.basename(clip.path), level, text),
                                      force=True)
                per_task = range_frames or max(MIN_RANGE_FRAMES, min(1000, math.ceil(clip.frames / (2 * threads))))
                for first in range(0, clip.frames, per_task):
                    count = min(per_task, clip.frames - first)
                    job = {key: plan[key] for key in ("path", "source", "width", "height", "down",
                                                      "frame_size", "outputs", "layout")}
                    job.update(request=request, first=first,
                               offsets=plan["offsets"][first:first + count],
                               parameters=(plan["parameters"][first:first + count]
                                           if plan["parameters"] else None),
                               places=output_places(plan, first, count))
                    submit(clip, "range", scale_range, job)
            elif kind == "range":
                clip.done += result["frames"]
                counts["done"] += result["frames"]
                if on_range_done:
                    on_range_done(clip)
                if clip.done == clip.frames:
                    submit(clip, "publish", publish_clip, clip.plan["outputs"])
            elif kind == "publish":
                clip.state = "done"
                clip.seconds = time.monotonic() - clip.start
                plan = clip.plan
                progress.line("%s: %d frames %s -> %s in %s (%.2f s)" % (
                    os.path.basename(clip.path), clip.frames, _size(*plan["source"]),
                    ", ".join("%s %s" % (o["name"][:-4], _size(o["width"], o["height"]))
                              for o in plan["outputs"]), clip.dir, clip.seconds))
            progress.draw(clips, counts["done"], counts["total"], time.monotonic() - start)

    try:
        follow()
    except KeyboardInterrupt:
        # This machine sees the outputs too: nothing half-written stays.
        client.cancel(list(futures))
        for clip in clips:
            if clip.plan and clip.state != "done":
                _remove([o["temp"] for o in clip.plan["outputs"]])
        progress.end()
        raise
    progress.end()

    seconds = time.monotonic() - start
    made = [c for c in clips if c.state == "done"]
    frames = sum(c.frames for c in made)
    summary = {
        "clips": len(clips),
        "succeeded": len(made),
        "failed": len(clips) - len(made),
        "frames": frames,
        "outputs": sum(len(c.plan["outputs"]) for c in made),
        "seconds": round(seconds, 3),
        "fps": round(frames / seconds, 1) if seconds > 0 else 0.0,
        "workers": len(client.nthreads()),
        "results": [{"input": c.path, "dir": c.dir, "frames": c.frames,
                     "outputs": [o["name"] for o in c.plan["outputs"]],
                     "seconds": round(c.seconds, 3)} for c in made],
        "failures": [{"input": c.path, "error": c.error, "status": c.status}
                     for c in clips if c.state != "done"],
    }
    status = max([c.status for c in clips] + [EXIT_SUCCESS])
    return summary, status


# ---------------------------------------------------------------- command line

def local_cluster(workers):
    """A cluster of `workers` processes of one thread each on this machine,
    on loopback, without a dashboard (its HTTP server, which the scheduler
    always starts, on a free port instead of 8787)."""
    import logging
    from distributed import LocalCluster
    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                        host="127.0.0.1", dashboard_address=None,
                        scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
                        silence_logs=logging.CRITICAL)


def _scale_options(parser):
    parser.add_argument("--down", action="append", default=[], metavar="STEPS",
                        help="2x,4x,8x,16x or 1.5x,3x,6x,12x (one family)")
    parser.add_argument("--up", default="0", metavar="N", help="upscale levels 0 to 5")
    parser.add_argument("--tail", action="store_true",
                        help="1.5x upscale of the deepest level (or of the source)")
    parser.add_argument("--no-crop", action="store_true", help="no crop-to-fit")
    parser.add_argument("--strict-chroma", action="store_true",
                        help="drop steps whose chroma width is not a multiple of 32")


def _hdr_options(parser):
    """The options of tallowmere hdr, under the tool's names."""
    add = parser.add_argument
    add("--format", default="y4m", metavar="y4m|p010|p210",
        help="raw 4:2:0 or 4:2:2 frames, Y then interleaved U,V, each sample in the high 10 "
             "bits of a 16-bit little-endian word (default: 10-bit Y4M, C420p10 or C422p10)")
    add("--size", metavar="WxH", help="raw input: the frame size (even)")
    add("--rate", metavar="N/D", help="raw input: the frame rate written to the outputs")
    add("--down", action="append", default=[], metavar="STEPS",
        help="2x,4x,8x,16x or 1.5x,3x,6x,12x (one family)")
    add("--hdr", action="append", metavar="STEPS",
        help="steps with a 16-bit output (default: every step; none: no step)")
    add("--sdr", action="append", metavar="STEPS",
        help="steps with an 8-bit tone-mapped output (default: every step)")
    add("--up", default="0", metavar="N", help="upscale levels 0 to 5 (2x ... 32x), 16-bit")
    add("--up-sdr", metavar="LEVELS",
        help="levels that also get an 8-bit copy: 2x,4x,... or all")
    add("--tail", action="store_true",
        help="1.5x upscale of the deepest level (or of the source)")
    add("--tail-sdr", action="store_true", help="the tail also gets an 8-bit copy")
    add("--tonemap-1x", action="store_true",
        help="an 8-bit tone-mapped copy of the whole source")
    add("--transfer", default="pq", metavar="pq|hlg", help="source transfer (default pq)")
    add("--curve", default="hable", metavar="hable|reinhard|bt2390|FILE",
        help="tone curve (default hable); FILE is a table of exactly 1024 bytes: entry i is "
             "the 8-bit output luma for 10-bit input luma code i")
    add("--peak", default="1000", metavar="NITS",
        help="source peak luminance (default 1000)")
    add("--target", default="100", metavar="NITS", help="SDR reference white (default 100)")
    add("--src-range", default="limited", metavar="limited|full",
        help="source range (default limited)")
    add("--dst-range", default="limited", metavar="limited|full",
        help="8-bit output range (default limited)")
    add("--no-crop", action="store_true", help="no crop-to-fit")
    add("--strict-chroma", action="store_true",
        help="drop steps whose chroma width is not a multiple of 32")


def _parser(command="scale"):
    hdr = command == "hdr"
    parser = argparse.ArgumentParser(
        prog="python3 -m tallowmere.batch " + ("hdr" if hdr else "[scale]"), allow_abbrev=False,
        description=("Run 'tallowmere hdr' over many 10-bit clips on a Dask cluster: its "
                     "outputs for each clip, in DIR/<clip name>/ (down-2x.hdr.y4m, "
                     "down-2x.sdr.y4m, tonemap-1x.y4m, ...)." if hdr else
                     "Scale many Y4M clips on a Dask cluster: the outputs of 'tallowmere "
                     "scale' for each clip, in DIR/<clip name>/. 'python3 -m tallowmere.batch "
                     "hdr --help' lists the options of the hdr job (10-bit input, 16-bit and "
                     "tone-mapped 8-bit outputs, as 'tallowmere hdr' takes them)."))
    parser.add_argument("inputs", nargs="+", metavar="INPUT",
                        help=("10-bit Y4M files, or folders of them (their *.y4m files); "
                              "with --format p010|p210 raw files, or folders of them (*.yuv, "
                              "*.p010 or *.p210)" if hdr else
                              "Y4M files, or folders of them (their *.y4m files); a first "
                              "argument 'hdr' runs the hdr job instead (name a file of that "
                              "name ./hdr)"))
    parser.add_argument("-o", "--output", required=True, metavar="DIR",
                        help="the output folder; each clip gets DIR/<clip name>/")
    (_hdr_options if hdr else _scale_options)(parser)
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="an existing Dask scheduler (tcp://host:8786); its workers must "
                             "see the same paths")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--range-frames", type=int, default=0, metavar="N",
                        help="frames per task (default: enough tasks for every worker)")
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="no progress, notes or per-clip lines; errors stay")
    return parser


def _up_levels(text):
    levels = _count(text, 0, 5)
    if levels is None:
        raise ValueError("--up takes a number of levels from 0 to 5, not '%s'" % text)
    return levels


def _scale_request(args):
    down = []
    for text in args.down:
        parse_steps(text, down)
    up = _up_levels(args.up)
    if not down and up == 0 and not args.tail:
        raise ValueError("nothing to do: give --down, --up or --tail")
    return {"down": _in_table_order(down), "up": up, "tail": args.tail,
            "no_crop": args.no_crop, "strict_chroma": args.strict_chroma}


def _pick(value, names, message):
    if value not in names:
        raise ValueError(message % value)
    return value


def _hdr_request(args):
    """The hdr job's request from the tool's options, checked with its
    messages."""
    down, hdr, sdr = [], [], []
    for text in args.down:
        parse_steps(text, down)
    for option, texts, steps in (("--hdr", args.hdr, hdr), ("--sdr", args.sdr, sdr)):
        for text in texts or []:
            if text != "none":
                parse_steps(text, steps, option)
    up = _up_levels(args.up)
    up_sdr = parse_levels(args.up_sdr) if args.up_sdr is not None else []
    source = _pick(args.format, ("y4m",) + RAW_FORMATS,
                   "--format takes y4m, p010 or p210, not '%s'")
    size = rate = None
    if args.size is not None:
        width, _, height = args.size.partition("x")
        width, height = _count(width, 2, 16384), _count(height, 2, 16384)
        if "x" not in args.size or not width or not height or width % 2 or height % 2:
            raise ValueError("--size takes WIDTHxHEIGHT, both even, from 2 to 16384, not '%s'"
                             % args.size)
        size = (width, height)
    if args.rate is not None:
        cut = min([i for i in (args.rate.find("/"), args.rate.find(":")) if i >= 0],
                  default=-1)
        num = _count(args.rate[:cut], 1, 999999999) if cut >= 0 else None
        den = _count(args.rate[cut + 1:], 1, 999999999) if cut >= 0 else None
        if num is None or den is None:
            raise ValueError("--rate takes a frame rate N/D such as 25/1 or 30000/1001, not "
                             "'%s'" % args.rate)
        rate = "%d:%d" % (num, den)
    transfer = _pick(args.transfer, ("pq", "hlg"), "--transfer takes pq or hlg, not '%s'")
    if not args.curve:
        raise ValueError("--curve takes hable, reinhard, bt2390 or the path of a 1024-byte "
                         "table")
    nits = {}
    for option, text in (("--peak", args.peak), ("--target", args.target)):
        nits[option] = _count(text, 1, 10000)
        if nits[option] is None:
            raise ValueError("%s takes a luminance in cd/m2 from 1 to 10000, not '%s'"
                             % (option, text))
    ranges = {}
    for option, text in (("--src-range", args.src_range), ("--dst-range", args.dst_range)):
        ranges[option] = _pick(text, ("limited", "full"),
                               option + " takes limited or full, not '%s'")
    if source == "y4m" and (size or rate):
        raise ValueError("--size and --rate are for raw input: give --format p010 or p210")
    if source != "y4m" and (not size or not rate):
        raise ValueError("raw input (--format p010 or p210) needs --size WxH and --rate N/D")
    # Steps named only in --hdr or --sdr are requested too; each kind
    # defaults to every requested step.
    steps = list(dict.fromkeys(down + hdr + sdr))
    if _mixed(steps):
        raise ValueError("--down, --hdr and --sdr mix the two families: use steps from "
                         "2x,4x,8x,16x or from 1.5x,3x,6x,12x")
    if args.hdr is None:
        hdr = steps
    if args.sdr is None:
        sdr = steps
    if up_sdr is None:
        up_sdr = list(range(up))
    if any(level >= up for level in up_sdr):
        raise ValueError("--up-sdr names a level that --up %d does not make" % up)
    if args.tail_sdr and not args.tail:
        raise ValueError("--tail-sdr needs --tail")
    if not hdr and not sdr and not up and not args.tail and not args.tonemap_1x:
        raise ValueError("nothing to do: give --down, --hdr, --sdr, --up, --tail or "
                         "--tonemap-1x")
    curve = args.curve
    if curve not in ("hable", "reinhard", "bt2390"):
        curve = read_curve(curve)
    return {"kind": "hdr", "down": _in_table_order(steps), "hdr": _in_table_order(hdr),
            "sdr": _in_table_order(sdr), "up": up, "up_sdr": up_sdr, "tail": args.tail,
            "tail_sdr": args.tail_sdr, "tonemap_1x": args.tonemap_1x, "format": source,
            "size": size, "rate": rate, "transfer": transfer, "curve": curve,
            "peak": nits["--peak"], "target": nits["--target"],
            "src_range": ranges["--src-range"], "dst_range": ranges["--dst-range"],
            "no_crop": args.no_crop, "strict_chroma": args.strict_chroma}


def request_from_options(command, options):
    """The request of a job from the tool's options for it ("scale" or
    "hdr" and e.g. ["--down", "2x,4x", "--tonemap-1x"]); raises ValueError
    with the tool's message."""
    parser = argparse.ArgumentParser(allow_abbrev=False)
    (_hdr_options if command == "hdr" else _scale_options)(parser)
    args = parser.parse_args(options)
    return (_hdr_request if command == "hdr" else _scale_request)(args)


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    command = "scale"
    if argv and argv[0] in ("scale", "hdr"):
        command = argv.pop(0)
    args = _parser(command).parse_args(argv)
    try:
        request = (_hdr_request if command == "hdr" else _scale_request)(args)
        if args.workers is not None and args.workers < 1:
            raise ValueError("--workers takes a positive number")
        if args.range_frames < 0:
            raise ValueError("--range-frames takes a positive number")
        if not expand_inputs(args.inputs, request):
            raise ValueError("no %s input found in %s" % (
                "raw" if is_hdr(request) and request["format"] in RAW_FORMATS else "Y4M",
                ", ".join(args.inputs)))
    except ValueError as error:
        sys.stderr.write("%serror: %s\n" % (PREFIX, error))
        return EXIT_BAD_INPUT

    from distributed import Client

    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = local_cluster(args.workers or os.cpu_count() or 1)
        client = Client(cluster)
    progress = Progress(sys.stderr, sys.stderr.isatty(), args.quiet)
    try:
        summary, status = run_batch(client, args.inputs, args.output, request,
                                    args.range_frames, progress)
    except KeyboardInterrupt:
        sys.stderr.write("%sinterrupted: the unfinished outputs were removed\n" % PREFIX)
        return 128 + signal.SIGINT
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    json.dump(summary, sys.stdout, indent=2)
    sys.stdout.write("\n")
    return status


if __name__ == "__main__":
    # The tasks must reach the workers as tallowmere.batch's functions (found
    # by name there), not as functions of __main__ (pickled by value).
    from tallowmere import batch as _batch
    sys.exit(_batch.main())
