"""tallowmere.batch on a local Dask cluster: its outputs against the tool's,
byte for byte, for several clips, for one clip split into ranges, with a
worker killed mid-job, and with bad clips among good ones."""

import json
import os
import signal
import subprocess
import sys

import numpy as np
import pytest

distributed = pytest.importorskip("distributed")

from tallowmere import _y4m, batch  # noqa: E402

TOOL = os.environ.get("TALLOWMERE_TOOL")


def write_clip(path, width, height, frames, seed, tags="", parameters=None):
    rng = np.random.default_rng(seed)
    size = _y4m.frame_bytes(width, height)
    with open(path, "wb") as f:
        f.write(("YUV4MPEG2 W%d H%d%s\n" % (width, height, tags)).encode())
        for i in range(frames):
            marker = "FRAME" + (parameters[i % len(parameters)] if parameters else "")
            f.write(marker.encode() + b"\n")
            f.write(rng.integers(0, 256, size, np.uint8).tobytes())
    return str(path)


# (file name, width, height, frames, header tags, FRAME parameters)
CLIPS = [
    ("plain.y4m", 176, 144, 9, " F25:1 A1:1 C420jpeg", None),
    ("odd.y4m", 161, 97, 7, " F30000:1001 It A10:11 XYSCSS=420JPEG Xfoo", [" Ib Xa", "", " Ip"]),
    ("wide.y4m", 320, 72, 11, "", None),
]
REQUESTS = [
    (["--down", "2x,4x", "--up", "1", "--tail"],
     {"down": ["2x", "4x"], "up": 1, "tail": True}),
    (["--down", "1.5x,3x,6x"], {"down": ["1.5x", "3x", "6x"], "up": 0, "tail": False}),
    # 16x is too small for every clip; on 320x72 it would crop to 64 rows, so
    # the tool plans 2x, 4x and 8x again without it.
    (["--down", "2x,4x,8x,16x", "--up", "2"],
     {"down": ["2x", "4x", "8x", "16x"], "up": 2, "tail": False}),
]


def request_of(partial):
    return dict({"no_crop": False, "strict_chroma": False}, **partial)


def tool_outputs(clip, out_dir, options):
    if not TOOL:
        pytest.fail("TALLOWMERE_TOOL is not set (run the tests through ctest)")
    run = subprocess.run([TOOL, "scale", clip, "-o", str(out_dir), "-q"] + options,
                         capture_output=True, text=True)
    return run


def assert_same_folder(got_dir, want_dir):
    got, want = sorted(os.listdir(got_dir)), sorted(os.listdir(want_dir))
    assert got == want, (got_dir, got, want)
    for name in want:
        with open(os.path.join(got_dir, name), "rb") as a, \
                open(os.path.join(want_dir, name), "rb") as b:
            got_bytes, want_bytes = a.read(), b.read()
        assert len(got_bytes) == len(want_bytes), name
        if got_bytes != want_bytes:
            at = next(i for i, (x, y) in enumerate(zip(got_bytes, want_bytes)) if x != y)
            pytest.fail("%s differs from the tool's at byte %d" % (name, at))


@pytest.fixture(scope="module")
def client():
    cluster = batch.local_cluster(3)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


@pytest.fixture(scope="module")
def clips(tmp_path_factory):
    folder = tmp_path_factory.mktemp("clips")
    return [write_clip(folder / name, w, h, n, seed, tags, params)
            for seed, (name, w, h, n, tags, params) in enumerate(CLIPS)]


@pytest.mark.parametrize("options,request_fields", REQUESTS, ids=["pow2-up-tail", "thirds", "replan"])
@pytest.mark.parametrize("range_frames", [0, 2], ids=["whole", "ranges"])
def test_several_clips_equal_the_tool(client, clips, tmp_path, options, request_fields,
                                      range_frames):
    summary, status = batch.run_batch(client, clips, tmp_path / "batch",
                                      request_of(request_fields), range_frames)
    assert status == 0 and summary["failures"] == []
    assert summary["clips"] == len(clips) and summary["frames"] == sum(c[3] for c in CLIPS)
    for clip in clips:
        name = os.path.basename(clip)[:-4]
        run = tool_outputs(clip, tmp_path / "tool" / name, options)
        assert run.returncode == 0, run.stderr
        assert_same_folder(tmp_path / "batch" / name, tmp_path / "tool" / name)


def test_long_clip_in_many_ranges(client, tmp_path):
    clip = write_clip(tmp_path / "long.y4m", 128, 96, 40, 7, " F24:1 Ip")
    summary, status = batch.run_batch(client, [clip], tmp_path / "batch",
                                      request_of(REQUESTS[0][1]), range_frames=3)
    assert status == 0 and summary["frames"] == 40
    assert tool_outputs(clip, tmp_path / "tool", REQUESTS[0][0]).returncode == 0
    assert_same_folder(tmp_path / "batch" / "long", tmp_path / "tool")


def test_worker_killed_mid_job(client, tmp_path):
    clip = write_clip(tmp_path / "killed.y4m", 640, 360, 48, 11, " F25:1")
    pids = client.run(os.getpid)
    killed = []

    def kill_a_busy_worker(_clip):
        if killed:
            return
        # A worker that holds a range now: its tasks must be run again.
        for address, keys in client.processing().items():
            if keys and address in pids:
                os.kill(pids[address], signal.SIGKILL)
                killed.append(address)
                return

    summary, status = batch.run_batch(client, [clip], tmp_path / "batch",
                                      request_of(REQUESTS[0][1]), range_frames=2,
                                      on_range_done=kill_a_busy_worker)
    assert killed, "no worker was busy when the first range completed"
    assert status == 0 and summary["frames"] == 48, summary
    assert tool_outputs(clip, tmp_path / "tool", REQUESTS[0][0]).returncode == 0
    assert_same_folder(tmp_path / "batch" / "killed", tmp_path / "tool")
    client.wait_for_workers(3, timeout=30)


def truncated_clip(path):
    write_clip(path, 64, 48, 3, 1)
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) - 100)


# Bad inputs and the tool's message for each.
BAD_INPUTS = [
    ("truncated.y4m", truncated_clip),
    ("notyuv.y4m", lambda p: open(p, "wb").write(b"RIFF....WAVEfmt \n")),
    ("empty.y4m", lambda p: open(p, "wb").close()),
    ("nohead.y4m", lambda p: open(p, "wb").write(b"YUV4MPEG2 W64 H48")),
    ("noframes.y4m", lambda p: open(p, "wb").write(b"YUV4MPEG2 W64 H48\n")),
    ("badmarker.y4m", lambda p: open(p, "wb").write(b"YUV4MPEG2 W64 H48\nFRAMX\n" + bytes(4608))),
    ("tenbit.y4m", lambda p: open(p, "wb").write(b"YUV4MPEG2 W64 H48 C420p10\nFRAME\n")),
    ("badrate.y4m", lambda p: open(p, "wb").write(b"YUV4MPEG2 W64 H48 F0:1\n")),
    ("huge.y4m", lambda p: open(p, "wb").write(b"YUV4MPEG2 W20000 H48\n")),
    ("endsinmarker.y4m", lambda p: open(p, "wb").write(b"YUV4MPEG2 W64 H48\nFRAME\n"
                                                       + bytes(4608) + b"FRA")),
]


@pytest.mark.parametrize("name,make", BAD_INPUTS, ids=[b[0] for b in BAD_INPUTS])
def test_bad_input_messages_are_the_tool_s(tmp_path, name, make):
    path = str(tmp_path / name)
    make(path)
    run = tool_outputs(path, tmp_path / "tool", ["--down", "2x"])
    assert run.returncode == 1
    with pytest.raises(_y4m.Y4mError) as error:
        _y4m.index_clip(path)
    assert run.stderr == "tallowmere: error: %s\n" % error.value


def test_bad_clips_fail_alone_on_the_command_line(client, clips, tmp_path):
    inputs = tmp_path / "inputs"
    inputs.mkdir()
    for name, make in BAD_INPUTS[:2]:
        make(str(inputs / name))
    good = clips[0]
    env = dict(os.environ)
    run = subprocess.run([sys.executable, "-m", "tallowmere.batch", str(inputs), good,
                          "-o", str(tmp_path / "out"), "--down", "2x", "--range-frames", "2",
                          "--workers", "2"],
                         capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 1, run.stderr
    summary = json.loads(run.stdout)
    assert summary["clips"] == 3 and summary["succeeded"] == 1 and summary["failed"] == 2
    failures = {os.path.basename(f["input"]): f["error"] for f in summary["failures"]}
    for name, _ in BAD_INPUTS[:2]:
        tool = tool_outputs(str(inputs / name), tmp_path / "tool-bad", ["--down", "2x"])
        assert tool.stderr == "tallowmere: error: %s\n" % failures[name]
        assert failures[name] in run.stderr
        # Nothing under a final name, and no temporary left behind.
        folder = tmp_path / "out" / name[:-4]
        assert not folder.exists() or os.listdir(folder) == []
    assert tool_outputs(good, tmp_path / "tool", ["--down", "2x"]).returncode == 0
    assert_same_folder(tmp_path / "out" / "plain", tmp_path / "tool")


def test_refused_configuration_exits_2(client, clips, tmp_path):
    # 16x of a 176x144 clip without crop-to-fit: nothing can be produced.
    summary, status = batch.run_batch(client, clips[:1], tmp_path / "out",
                                      request_of({"down": ["16x"], "up": 0, "tail": False,
                                                  "no_crop": True}))
    tool = tool_outputs(clips[0], tmp_path / "tool", ["--down", "16x", "--no-crop"])
    assert status == tool.returncode == 2
    assert summary["failures"][0]["status"] == 2
    assert "tallowmere: error: %s\n" % summary["failures"][0]["error"] in tool.stderr
