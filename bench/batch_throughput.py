#!/usr/bin/python3
"""Throughput of tallowmere.batch on 1, 2, 4 and 8 local Dask workers against
the single-process tool, on the same clips and the same request, written as
the "## Batch runner on Dask" section of docs/performance.md (the page's
other sections are kept).

usage: PYTHONPATH=build/release/python bench/batch_throughput.py \
           --tool build/release/tools/tallowmere [--workers 1,2,4,8] [--print]

Four loads, each for the scale job on 8-bit clips and for the hdr job on
10-bit ones: several clips of 1920x1080 (one task range per clip and
worker), and one long clip split into frame ranges. Frames per second count
source frames, reading and writing included; the batch's time is from
submitting the first task to the last rename (the cluster is started
before), and the tool's is the sum of its runs over the clips one after the
other.
"""

import argparse
import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SECTION = "## Batch runner on Dask"
# Each job's options, as the tool and the batch runner take them.
REQUESTS = {"scale": ["--down", "2x,4x,8x,16x"],
            "hdr": ["--down", "2x,4x,8x", "--tonemap-1x"]}


def write_clip(path, width, height, frames, seed, ten_bit=False):
    rng = np.random.default_rng(seed)
    size = width * height * 3 // 2
    # A few distinct frames repeated: the content does not change the cost.
    if ten_bit:
        pool = [rng.integers(64, 941, size).astype("<u2").tobytes() for _ in range(4)]
    else:
        pool = [rng.integers(0, 256, size, np.uint8).tobytes() for _ in range(4)]
    with open(path, "wb") as f:
        f.write(b"YUV4MPEG2 W%d H%d F25:1 Ip A1:1 %s\n"
                % (width, height, b"C420p10" if ten_bit else b"C420jpeg"))
        for i in range(frames):
            f.write(b"FRAME\n")
            f.write(pool[i % len(pool)])


def time_tool(tool, job, clips, out):
    start = time.monotonic()
    for clip in clips:
        subprocess.run([tool, job, clip, "-o", os.path.join(out, os.path.basename(clip)),
                        "-q"] + REQUESTS[job], check=True)
    return time.monotonic() - start


def time_batch(job, clips, out, workers, range_frames, repeat):
    from distributed import Client
    from tallowmere import batch
    started = time.monotonic()
    cluster = batch.local_cluster(workers)
    with Client(cluster) as client:
        startup = time.monotonic() - started
        request = batch.request_from_options(job, REQUESTS[job])
        seconds = float("inf")
        for _ in range(repeat):
            summary, status = batch.run_batch(client, clips, out, request, range_frames)
            if status != 0:
                raise SystemExit("batch failed: %s" % summary["failures"])
            seconds = min(seconds, summary["seconds"])
            shutil.rmtree(out)
    cluster.close()
    return seconds, startup


def cores_text():
    cores = sorted(os.sched_getaffinity(0))
    if cores == list(range(os.cpu_count() or 0)):
        return "every core of the machine"
    return "pinned to cores %s (taskset)" % ",".join(str(c) for c in cores)


def replace_section(page, section):
    lines = page.rstrip("\n").split("\n")
    kept, skipping = [], False
    for line in lines:
        if line.startswith("## "):
            skipping = line.strip() == SECTION
        if not skipping:
            kept.append(line)
    return "\n".join(kept).rstrip("\n") + "\n\n" + section


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", default=os.path.join(ROOT, "build/release/tools/tallowmere"))
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--clips", type=int, default=8)
    parser.add_argument("--frames", type=int, default=60, help="frames per clip")
    parser.add_argument("--long-frames", type=int, default=480)
    parser.add_argument("--hdr-clips", type=int, default=4)
    parser.add_argument("--hdr-frames", type=int, default=30, help="frames per 10-bit clip")
    parser.add_argument("--hdr-long-frames", type=int, default=240)
    parser.add_argument("--repeat", type=int, default=3,
                        help="runs of each measurement; the fastest counts")
    parser.add_argument("--print", action="store_true", help="print the section only")
    args = parser.parse_args()
    counts = [int(n) for n in args.workers.split(",")]
    work = tempfile.mkdtemp(prefix="tallowmere-batch-bench-")
    try:
        loads = []
        for job, clip_count, frames, long_frames, ranges in (
                ("scale", args.clips, args.frames, args.long_frames, 30),
                ("hdr", args.hdr_clips, args.hdr_frames, args.hdr_long_frames, 15)):
            if not clip_count:
                continue
            clips = []
            for i in range(clip_count):
                clips.append(os.path.join(work, "%s%d.y4m" % (job, i)))
                write_clip(clips[-1], 1920, 1080, frames, i, job == "hdr")
            long_clip = os.path.join(work, "%s-long.y4m" % job)
            write_clip(long_clip, 1920, 1080, long_frames, 99, job == "hdr")
            depth = "10-bit " if job == "hdr" else ""
            loads += [(job, "%s: %d %sclips x %d frames" % (job, clip_count, depth, frames),
                       clips, clip_count * frames, 0),
                      (job, "%s: 1 %sclip x %d frames, ranges of %d"
                       % (job, depth, long_frames, ranges), [long_clip], long_frames, ranges)]
        os.sync()  # the clips' writeback must not slow the first runs down
        rows = []
        for job, label, inputs, frames, range_frames in loads:
            out = os.path.join(work, "out")
            tool_seconds = float("inf")
            for _ in range(args.repeat):
                tool_seconds = min(tool_seconds, time_tool(args.tool, job, inputs, out))
                shutil.rmtree(out)
            tool_fps = frames / tool_seconds
            rows.append((label, "tool, 1 process", tool_fps, 1.0, "-"))
            for workers in counts:
                seconds, startup = time_batch(job, inputs, out, workers, range_frames,
                                              args.repeat)
                fps = frames / seconds
                rows.append((label, "batch, %d worker%s" % (workers, "s" * (workers > 1)), fps,
                             fps / tool_fps, "%.2f" % startup))
                print("%s: %d workers %.1f fps" % (label, workers, fps), file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    load = os.getloadavg()
    text = [SECTION, "",
            "Generated by `bench/batch_throughput.py` (%s, load average at start %.2f): "
            "`python3 -m tallowmere.batch` on a local Dask cluster of 1 to %d worker processes "
            "(one thread each) against the tool run once per clip: `scale %s` on 1920x1080 "
            "8-bit clips, and `hdr %s` on 1920x1080 10-bit C420p10 clips (a 16-bit and an "
            "8-bit tone-mapped output per step and the 1:1 copy), on the local disk; %s. "
            "fps counts source frames, reading and writing included, the fastest of %d runs; "
            "the batch's time runs from the first task to the last rename, "
            "the cluster's start-up is shown apart. The machine is shared with other work, "
            "so the wider runs are bounded by the cores and the disk left to them."
            % (datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
               load[0], max(counts), " ".join(REQUESTS["scale"]), " ".join(REQUESTS["hdr"]),
               cores_text(), args.repeat), "",
            "| load | runner | fps | / tool | cluster start-up s |",
            "|---|---|---|---|---|"]
    for label, runner, fps, ratio, startup in rows:
        text.append("| %s | %s | %.1f | %.2f | %s |" % (label, runner, fps, ratio, startup))
    section = "\n".join(text) + "\n"
    if args.print:
        sys.stdout.write(section)
        return
    page_path = os.path.join(ROOT, "docs", "performance.md")
    with open(page_path) as f:
        page = f.read()
    with open(page_path, "w") as f:
        f.write(replace_section(page, section))


if __name__ == "__main__":
    main()
