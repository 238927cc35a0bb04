"""Threads: eight scalers on eight threads (run releases the GIL), one scaler
shared by several threads (runs serialised), and a close racing with runs.
Nothing may change a result or crash the interpreter."""

import threading

import numpy as np

import tallowmere as tm
from conftest import random_frame

CONFIGS = [
    dict(width=640, height=352, down=["2x", "4x", "8x", "16x"]),
    dict(width=480, height=264, down=["1.5x", "3x", "6x", "12x"]),
    dict(width=160, height=96, down=["2x"], up=2, tail=True),
    dict(width=192, height=108, down=["3x"], up=1),
    dict(width=64, height=48, up=3, tail=True),
    dict(width=1000, height=564, down=["2x"], crop=False),
    dict(width=320, height=180, down=["4x"]),
    dict(width=256, height=144, down=["1.5x"]),
]
FRAMES = 3
ROUNDS = 4


def run_in_threads(count, target):
    errors = []

    def guarded(index):
        try:
            target(index)
        except BaseException as error:  # reported by the main thread
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]


def same(results, expected):
    return list(results) == list(expected) and all(
        np.array_equal(a, b) for name in expected for a, b in zip(results[name], expected[name]))


def test_eight_threads_on_separate_scalers():
    frames = [[random_frame(c["width"], c["height"], seed=10 * i + f) for f in range(FRAMES)]
              for i, c in enumerate(CONFIGS)]
    expected = []
    for config, config_frames in zip(CONFIGS, frames):
        with tm.Scaler(**config) as scaler:
            expected.append([scaler.run(*frame) for frame in config_frames])

    mismatches = []

    def work(index):
        with tm.Scaler(**CONFIGS[index]) as scaler:
            for round_number in range(ROUNDS):
                for f, frame in enumerate(frames[index]):
                    # Alternate copies and views, planes and packed i420.
                    if (round_number + f) % 2:
                        frame = (np.concatenate([p.ravel() for p in frame])
                                 .reshape(-1, frame[0].shape[1]),)
                    results = scaler.run(*frame, copy=bool(round_number % 2))
                    if not same(results, expected[index][f]):
                        mismatches.append((index, round_number, f))

    run_in_threads(len(CONFIGS), work)
    assert mismatches == []


def test_one_scaler_shared_by_threads():
    frames = [random_frame(320, 180, seed=s) for s in range(8)]
    scaler = tm.Scaler(320, 180, down=["2x", "4x"], up=1)
    expected = [scaler.run(*frame) for frame in frames]
    mismatches = []

    def work(index):
        for _ in range(ROUNDS):
            if not same(scaler.run(*frames[index]), expected[index]):
                mismatches.append(index)

    run_in_threads(8, work)
    scaler.close()
    assert mismatches == []


def test_close_while_other_threads_run():
    frame = random_frame(640, 360, seed=3)
    scaler = tm.Scaler(640, 360, down=["2x", "4x", "8x"], up=1)
    expected = scaler.run(*frame)
    started = threading.Barrier(5)
    outcomes = []

    def work(index):
        started.wait()
        if index == 0:
            scaler.close()
            return
        for _ in range(20):
            try:
                results = scaler.run(*frame, copy=bool(index % 2))
            except ValueError:
                outcomes.append("closed")
                return
            outcomes.append("same" if same(results, expected) else "different")

    run_in_threads(5, work)
    assert scaler.closed and "different" not in outcomes and "closed" in outcomes


def test_eight_threads_on_separate_hdr_scalers():
    formats = ["yuv420p10", "p010", "yuv422p10", "p210"] * 2
    rng = np.random.default_rng(9)

    def frame(format):
        rows = 180 if format in ("yuv422p10", "p210") else 90
        y = rng.integers(0, 1024, (180, 320), np.uint16)
        if format in ("p010", "p210"):
            return (y, rng.integers(0, 1024, (rows, 320), np.uint16), None)
        return (y,) + tuple(rng.integers(0, 1024, (rows, 160), np.uint16) for _ in range(2))

    config = dict(down=["2x", "4x"], hdr=["2x"], sdr=["2x", "4x"], up=1, up_sdr=1,
                  tonemap_1x=True)
    frames = [frame(f) for f in formats]
    expected = []
    for format, source in zip(formats, frames):
        with tm.HdrScaler(320, 180, format=format, **config) as scaler:
            expected.append(scaler.run(*source))
    mismatches = []

    def flat(results):
        return {(name, kind): planes for name, r in results.items()
                for kind, planes in zip(("hdr", "sdr"), r) if planes is not None}

    def work(index):
        with tm.HdrScaler(320, 180, format=formats[index], **config) as scaler:
            for round_number in range(ROUNDS):
                got = flat(scaler.run(*frames[index], copy=bool(round_number % 2)))
                want = flat(expected[index])
                if list(got) != list(want) or not all(
                        np.array_equal(a, b) for key in want for a, b in zip(got[key], want[key])):
                    mismatches.append((index, round_number))

    run_in_threads(len(formats), work)
    assert mismatches == []
