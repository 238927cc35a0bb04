#!/usr/bin/env python3
"""Frames per second of the Python package on 1, 2, 4 and 8 threads, each
thread running its own tallowmere.Scaler on 1920x1080 ladders.

Scaler.run releases the GIL for the copy into the aligned staging frame, the
library's run and the copy of the results, so separate scalers scale in
parallel until memory bandwidth (or the Python work left between calls, done
under the GIL) is the limit. Three ways to call it are measured:

  in place, views    32-byte aligned planes at the scaler's stride, copy=False:
                     the library's run plus the per-call Python work
  in place, copies   the same with copy=True: the outputs copied to new arrays
  staged, copies     a plain numpy i420 array (as PyAV gives it) whose planes
                     are not 32-byte aligned, so they are copied first; copy=True

Every figure is the best of --repetitions runs of --seconds each, the runs of
all figures interleaved in random order: on a shared machine the best run is
the one other work disturbed least, for every figure alike.

usage: python_threads.py [--seconds S] [--repetitions N] [--threads 1,2,4,8]
                         [--write docs/performance.md]

Run it with the interpreter the package was built for (Debian's):
    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_threads.py
With --write it replaces (or appends) the section "## Python: threads on
separate scalers" of the given file and leaves every other section alone.
"""

import argparse
import os
import platform
import random
import re
import threading
import time

import numpy as np

import tallowmere as tm

WIDTH, HEIGHT = 1920, 1080
LADDERS = {
    "pow2 (2x, 4x, 8x, 16x)": ["2x", "4x", "8x", "16x"],
    "thirds (1.5x, 3x, 6x, 12x)": ["1.5x", "3x", "6x", "12x"],
}
MODES = ["in place, views", "in place, copies", "staged, copies"]
SECTION = "## Python: threads on separate scalers"


def aligned(rows, cols, rng):
    raw = np.empty(rows * cols + 64, np.uint8)
    offset = (-raw.ctypes.data) % 64
    plane = raw[offset:offset + rows * cols].reshape(rows, cols)
    plane[...] = rng.integers(0, 256, (rows, cols), np.uint8)
    return plane


def misaligned_i420(rng):
    """A packed i420 array whose data starts 16 bytes past a 32-byte boundary."""
    size = WIDTH * HEIGHT * 3 // 2
    raw = np.empty(size + 64, np.uint8)
    offset = (-raw.ctypes.data) % 32 + 16
    frame = raw[offset:offset + size].reshape(-1, WIDTH)
    frame[...] = rng.integers(0, 256, frame.shape, np.uint8)
    return frame


def call_for(mode, seed):
    rng = np.random.default_rng(seed)
    if mode == "staged, copies":
        frame = (misaligned_i420(rng),)
        return frame, True
    frame = (aligned(HEIGHT, WIDTH, rng), aligned(HEIGHT // 2, WIDTH // 2, rng),
             aligned(HEIGHT // 2, WIDTH // 2, rng))
    return frame, mode == "in place, copies"


def measure(down, mode, threads, seconds):
    """Total frames per second of `threads` threads, one scaler each."""
    scalers = [tm.Scaler(WIDTH, HEIGHT, down=down) for _ in range(threads)]
    calls = [call_for(mode, seed) for seed in range(threads)]
    counts = [0] * threads
    start = threading.Barrier(threads + 1)
    stop = threading.Event()

    def work(index):
        scaler, (frame, copy) = scalers[index], calls[index]
        for _ in range(20):  # warm the caches and the staging frame
            scaler.run(*frame, copy=copy)
        start.wait()
        count = 0
        while not stop.is_set():
            scaler.run(*frame, copy=copy)
            count += 1
        counts[index] = count

    workers = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    for worker in workers:
        worker.start()
    start.wait()
    began = time.perf_counter()
    time.sleep(seconds)
    stop.set()
    for worker in workers:
        worker.join()
    elapsed = time.perf_counter() - began
    for scaler in scalers:
        scaler.close()
    return sum(counts) / elapsed


def bytes_per_frame(down):
    """Bytes of the effective source and of the outputs of one frame."""
    with tm.Scaler(WIDTH, HEIGHT, down=down) as scaler:
        width, height = scaler.effective_size
        written = sum(o.width * o.height * 3 // 2 for o in scaler.outputs)
    return width * height * 3 // 2, written


def call_overhead_us(calls=20000):
    """Microseconds per run of a 64x64 2x scaler, in place, views: almost
    all of it the binding's own work (argument checks, result arrays)."""
    rng = np.random.default_rng(0)
    frame = (aligned(64, 64, rng), aligned(32, 32, rng), aligned(32, 32, rng))
    with tm.Scaler(64, 64, down=["2x"]) as scaler:
        best = float("inf")
        for _ in range(5):
            began = time.perf_counter()
            for _ in range(calls):
                scaler.run(*frame, copy=False)
            best = min(best, (time.perf_counter() - began) / calls * 1e6)
    return best


def report(figures, thread_counts, tier, args, load_before, overhead):
    lines = [SECTION, ""]
    lines.append(
        "`bench/python_threads.py --seconds %g --repetitions %d`: %dx%d source, one `tm.Scaler` "
        "per thread (%s tier), tallowmere %s, Python %s, numpy %s, %d logical CPUs shared with "
        "other work (load average %.1f before the run, %.1f after). Frames per second summed "
        "over the threads, the best of %d interleaved runs of %g s; \"x1\" is the speed-up of "
        "that column over one thread."
        % (args.seconds, args.repetitions, WIDTH, HEIGHT, tier, tm.version(),
           platform.python_version(), np.__version__, os.cpu_count(), load_before,
           os.getloadavg()[0], args.repetitions, args.seconds))
    lines.append("")
    lines.append("- *in place, views*: aligned planes at the scaler's stride, `copy=False`;")
    lines.append("- *in place, copies*: the same planes, `copy=True` (new arrays per output);")
    lines.append("- *staged, copies*: one packed i420 array 16 bytes off a 32-byte boundary "
                 "(copied into the aligned staging frame each call), `copy=True`.")
    lines.append("")
    lines.append(
        "One call's own cost, measured on a 64x64 2x scaler (in place, views): %.1f us. The "
        "GIL is held only for that part (checking the arguments, making the result arrays); "
        "the copies and the library's run happen without it. Single-thread figures of the "
        "library itself are in the tables above (C calls, hot); the Python figures are hot too "
        "(each thread reuses one frame)." % overhead)
    for ladder, by_mode in figures.items():
        lines += ["", "### " + ladder, ""]
        read, written = bytes_per_frame(LADDERS[ladder])
        best_threads = max(thread_counts, key=lambda n: by_mode[MODES[0]][n])
        best = by_mode[MODES[0]][best_threads]
        lines.append(
            "Each frame reads %.2f MB of source and writes %.2f MB of outputs; the best "
            "*in place, views* figure (%d threads) moves %.1f GB/s. Where a column stops growing "
            "before 8 threads, the threads are sharing the memory bandwidth (and, here, the cores "
            "other work was using)."
            % (read / 1e6, written / 1e6, best_threads, best * (read + written) / 1e9))
        lines.append("")
        header = "| threads | " + " | ".join("%s fps | x1" % mode for mode in MODES) + " |"
        lines.append(header)
        lines.append("|---:|" + "---:|---:|" * len(MODES))
        for threads in thread_counts:
            cells = []
            for mode in MODES:
                fps = by_mode[mode][threads]
                cells.append("%.0f | %.2f" % (fps, fps / by_mode[mode][thread_counts[0]]))
            lines.append("| %d | %s |" % (threads, " | ".join(cells)))
    return "\n".join(lines) + "\n"


def write_section(path, section):
    text = open(path, encoding="utf-8").read() if os.path.exists(path) else ""
    pattern = re.compile(r"^%s\n.*?(?=^## |\Z)" % re.escape(SECTION), re.S | re.M)
    if pattern.search(text):
        text = pattern.sub(lambda _: section + "\n", text, count=1)
        text = text.rstrip("\n") + "\n"
    elif text.strip():
        text = text.rstrip("\n") + "\n\n" + section
    else:
        text = section
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--threads", default="1,2,4,8")
    parser.add_argument("--write", metavar="FILE", help="update the section in this file")
    args = parser.parse_args()
    thread_counts = [int(n) for n in args.threads.split(",")]

    load_before = os.getloadavg()[0]
    points = [(ladder, mode, threads) for ladder in LADDERS for mode in MODES
              for threads in thread_counts]
    runs = points * args.repetitions
    random.Random(1).shuffle(runs)
    figures = {ladder: {mode: {} for mode in MODES} for ladder in LADDERS}
    for number, (ladder, mode, threads) in enumerate(runs, start=1):
        fps = measure(LADDERS[ladder], mode, threads, args.seconds)
        best = figures[ladder][mode]
        best[threads] = max(best.get(threads, 0.0), fps)
        print("[%d/%d] %-28s %-18s %d threads: %8.0f fps"
              % (number, len(runs), ladder, mode, threads, fps), flush=True)
    tier = tm.Scaler(WIDTH, HEIGHT, down=["2x"]).tier
    section = report(figures, thread_counts, tier, args, load_before, call_overhead_us())
    print()
    print(section)
    if args.write:
        write_section(args.write, section)


if __name__ == "__main__":
    main()
