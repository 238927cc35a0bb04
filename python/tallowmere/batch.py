"""Many clips on many machines: the tool's scale job as Dask tasks.

    python3 -m tallowmere.batch INPUT... -o DIR [--down STEPS] [--up N] [--tail]
        [--no-crop] [--strict-chroma] [--scheduler ADDRESS] [--workers N]
        [--range-frames N] [--quiet]

Every input (a Y4M file, or a folder of them) is one clip; its outputs go to
DIR/<clip name>/ under the tool's names (down-2x.y4m, up-4x.y4m, ...) and
equal the tool's files byte for byte. Each clip is planned by one task (its
frames found by their FRAME markers, the scaler configured as the tool
configures it, the outputs created under temporary names with their
headers), then scaled by one task per frame range, each writing its frames
at their place in every output, and published by one last task that renames
the temporaries. A task whose worker dies is run again elsewhere; a bad clip
fails alone with the tool's message. The JSON summary goes to standard
output; the exit status is the worst of the clips' tool statuses (0 every
clip made, 1 a bad input, 2 a configuration the library refused).

Without --scheduler a local cluster of one worker process per core (or
--workers N) runs the tasks; with --scheduler tcp://host:8786 they go to an
existing cluster whose workers see the same paths as this machine.
"""

import argparse
import glob
import json
import math
import os
import signal
import sys
import tempfile
import threading
import time
import warnings

from . import _y4m

EXIT_SUCCESS, EXIT_BAD_INPUT, EXIT_REFUSED = 0, 1, 2
STEP_NAMES = ("1.5x", "2x", "3x", "4x", "6x", "8x", "12x", "16x")
_POW2 = {"2x", "4x", "8x", "16x"}
PREFIX = "tallowmere: "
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

def parse_steps(text, steps):
    """Adds the steps of "2x,4x" (the "x" optional) to the list `steps`."""
    for item in text.split(","):
        name = item[:-1] + "x" if item and item[-1] in "xX" else item + "x"
        if name not in STEP_NAMES:
            raise ValueError("--down: unknown step '%s' (steps: 2x,4x,8x,16x or 1.5x,3x,6x,12x)"
                             % item)
        if name not in steps:
            steps.append(name)
    if any(s in _POW2 for s in steps) and any(s not in _POW2 for s in steps):
        raise ValueError("--down mixes the two families: use steps from 2x,4x,8x,16x or from "
                         "1.5x,3x,6x,12x")
    return steps


def output_name(scaler_name):
    """The tool's file name of a scaler output: "2x" -> "down-2x.y4m",
    "up4x" -> "up-4x.y4m", "up3x" (the tail on up2x) -> "up-3x.y4m"."""
    if scaler_name.startswith("up"):
        return "up-" + scaler_name[2:] + ".y4m"
    return "down-" + scaler_name + ".y4m"


def _library_text(message, tail_name):
    """A library message as the tool prints it: without its prefix and line
    end, steps named as on the command line."""
    text = message
    if text.startswith(PREFIX):
        text = text[len(PREFIX):]
    text = text.rstrip("\r\n")
    for index, name in enumerate(STEP_NAMES):
        constant = "FUSED_SCALE_" + name.replace(".", "_").upper()
        text = text.replace(constant, name)
    return text.replace("upscale 1.5x tail", "1.5x tail " + tail_name)


# ---------------------------------------------------------------- planning

def _scaler(width, height, down, request):
    import tallowmere as tm
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return tm.Scaler(width, height, down=list(down), up=request["up"], tail=request["tail"],
                         crop=not request["no_crop"], strict_chroma=request["strict_chroma"])


def configure(width, height, request):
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
        first = _scaler(width, height, down, request)
    except tm.Error as error:
        raise ClipFailure(_library_text(error.message, tail_name), EXIT_REFUSED) from None
    messages = [("warning", _library_text(w, tail_name)) for w in first.warnings]
    names = [o.name for o in first.outputs]
    produced = [n for n in names if n in STEP_NAMES]
    dropped = [n for n in first.rejected if n in STEP_NAMES]
    cropped = first.effective_size != (width, height)
    upscales = request["up"] > 0 or request["tail"]
    if cropped and dropped and (produced or upscales):
        first_up = {n for n in names if n not in STEP_NAMES}
        try:
            second = _scaler(width, height, produced, request)
        except tm.Error:
            second = None
        if second is not None:
            second_names = [o.name for o in second.outputs]
            if ([n for n in second_names if n in STEP_NAMES] == produced
                    and first_up <= set(second_names)):
                reasons = [m for m in messages
                           if any(m[1].startswith(step + " ") for step in dropped)]
                messages = reasons + [("warning", _library_text(w, tail_name))
                                      for w in second.warnings]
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


def plan_clip(path, clip_dir, request):
    """Task: indexes the clip, configures the scaler and creates every
    output under a temporary name with its header. Returns the plan (a
    dict) or {"error": message, "status": code}."""
    temps = []
    try:
        configured = []
        index = _y4m.index_clip(path, lambda header: configured.append(
            configure(header.width & ~1, header.height & ~1, request)))
        header = index.header
        down, scaler, messages = configured[0]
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
            outputs = [(output_name(o.name), o.width, o.height) for o in scaler.outputs]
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
        mask = os.umask(0)
        os.umask(mask)
        files = []
        for name, out_width, out_height in outputs:
            try:
                fd, temp = tempfile.mkstemp(prefix="." + name + ".partial-", dir=clip_dir)
            except OSError as error:
                raise ClipFailure("cannot write to output folder '%s': %s"
                                  % (clip_dir, error.strerror)) from None
            temps.append(temp)
            line = _y4m.format_header(out_header, out_width, out_height)
            try:
                os.fchmod(fd, 0o666 & ~mask)
                os.write(fd, line)
            finally:
                os.close(fd)
            files.append({"name": name, "temp": temp, "width": out_width,
                          "height": out_height, "header_bytes": len(line),
                          "frame_bytes": _y4m.frame_bytes(out_width, out_height)})
        return {"path": path, "dir": clip_dir, "width": width, "height": height,
                "source": (header.width, header.height), "effective": effective,
                "down": down, "tier": tier, "offsets": index.offsets,
                "parameters": parameters, "outputs": files, "notes": notes,
                "frame_size": _y4m.frame_bytes(header.width, header.height)}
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


def _cached_scaler(width, height, down, request):
    """One scaler per worker thread and configuration, kept between tasks."""
    key = (width, height, tuple(down), request["up"], request["tail"], request["no_crop"],
           request["strict_chroma"])
    cache = getattr(_local, "scalers", None)
    if cache is None:
        cache = _local.scalers = {}
    if key not in cache:
        if len(cache) > 4:
            for old in cache.values():
                old.close()
            cache.clear()
        cache[key] = _scaler(width, height, down, request)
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


def scale_range(job):
    """Task: scales frames [first, first + count) of a clip and writes them
    at their place in every output's temporary. Writing the same range again
    (after its worker died) writes the same bytes at the same places.
    Returns {"frames": count} or {"error": message, "status": code}."""
    import numpy as np
    width, height = job["source"]
    even_width, even_height = job["width"], job["height"]
    chroma_width, chroma_height = (width + 1) // 2, (height + 1) // 2
    luma = width * height
    try:
        scaler = _cached_scaler(even_width, even_height, job["down"], job["request"])
        source = os.open(job["path"], os.O_RDONLY | os.O_CLOEXEC)
        targets = []
        try:
            for out in job["outputs"]:
                targets.append(os.open(out["temp"], os.O_WRONLY | os.O_CLOEXEC))
            planes = _frame_buffer(job["frame_size"])
            for i, offset in enumerate(job["offsets"]):
                got = os.preadv(source, [planes], offset)
                if got != job["frame_size"]:
                    return {"error": "frame %d is truncated: %d of %d bytes"
                            % (job["first"] + i + 1, got, job["frame_size"]),
                            "status": EXIT_BAD_INPUT}
                y = planes[:luma].reshape(height, width)[:even_height, :even_width]
                chroma = chroma_width * chroma_height
                u = planes[luma:luma + chroma].reshape(chroma_height, chroma_width)
                v = planes[luma + chroma:].reshape(chroma_height, chroma_width)
                half = (even_height // 2, even_width // 2)
                results = scaler.run(y, u[:half[0], :half[1]], v[:half[0], :half[1]],
                                     copy=False)
                marker = ("FRAME" + (job["parameters"][i] if job["parameters"] else "")
                          + "\n").encode("ascii")
                for fd, out, where, result in zip(targets, job["outputs"], job["places"],
                                                  results.values()):
                    spans = [marker] + [np.ascontiguousarray(p) for p in result]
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
    """Task: renames every finished temporary to its final name."""
    try:
        for out in outputs:
            os.rename(out["temp"], os.path.join(os.path.dirname(out["temp"]), out["name"]))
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

def expand_inputs(inputs):
    """Files as given; a folder gives its *.y4m files in name order."""
    clips = []
    for item in inputs:
        if os.path.isdir(item):
            clips += sorted(glob.glob(os.path.join(glob.escape(item), "*.y4m")))
        else:
            clips.append(item)
    return [os.path.abspath(c) for c in clips]


def clip_folder(out_dir, path):
    name = os.path.basename(path)
    if name.endswith(".y4m"):
        name = name[:-4]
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
              on_range_done=None):
    """Runs every clip on the cluster of `client`; returns (summary, status).

    request: {"down": [...], "up": N, "tail": bool, "no_crop": bool,
    "strict_chroma": bool}. range_frames: frames per task (0: enough tasks
    for every worker thread). on_range_done(clip) is called after each range
    (a seam for tests)."""
    from distributed import as_completed

    progress = progress or Progress(sys.stderr, False, True)
    start = time.monotonic()
    clips, folders = [], {}
    for path in expand_inputs(inputs):
        clip = Clip(path, clip_folder(out_dir, path))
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
            submit(clip, "plan", plan_clip, clip.path, clip.dir, request)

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
                                                      "frame_size", "outputs")}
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


def _parser():
    parser = argparse.ArgumentParser(
        prog="python3 -m tallowmere.batch",
        description="Scale many Y4M clips on a Dask cluster: the outputs of "
                    "'tallowmere scale' for each clip, in DIR/<clip name>/.")
    parser.add_argument("inputs", nargs="+", metavar="INPUT",
                        help="Y4M files, or folders of them (their *.y4m files)")
    parser.add_argument("-o", "--output", required=True, metavar="DIR",
                        help="the output folder; each clip gets DIR/<clip name>/")
    parser.add_argument("--down", action="append", default=[], metavar="STEPS",
                        help="2x,4x,8x,16x or 1.5x,3x,6x,12x (one family)")
    parser.add_argument("--up", default="0", metavar="N", help="upscale levels 0 to 5")
    parser.add_argument("--tail", action="store_true",
                        help="1.5x upscale of the deepest level (or of the source)")
    parser.add_argument("--no-crop", action="store_true", help="no crop-to-fit")
    parser.add_argument("--strict-chroma", action="store_true",
                        help="drop steps whose chroma width is not a multiple of 32")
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


def main(argv=None):
    args = _parser().parse_args(argv)
    try:
        down = []
        for text in args.down:
            parse_steps(text, down)
        if not (args.up.isdigit() and 0 <= int(args.up) <= 5):
            raise ValueError("--up takes a number of levels from 0 to 5, not '%s'" % args.up)
        if not down and int(args.up) == 0 and not args.tail:
            raise ValueError("nothing to do: give --down, --up or --tail")
        if args.workers is not None and args.workers < 1:
            raise ValueError("--workers takes a positive number")
        if args.range_frames < 0:
            raise ValueError("--range-frames takes a positive number")
        if not expand_inputs(args.inputs):
            raise ValueError("no Y4M input found in %s" % ", ".join(args.inputs))
    except ValueError as error:
        sys.stderr.write("%serror: %s\n" % (PREFIX, error))
        return EXIT_BAD_INPUT
    request = {"down": down, "up": int(args.up), "tail": args.tail, "no_crop": args.no_crop,
               "strict_chroma": args.strict_chroma}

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
