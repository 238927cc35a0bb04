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


# ---------------------------------------------------------------- the hdr job

def write_clip10(path, width, height, frames, seed, chroma="420p10", tags="", parameters=None):
    """A 10-bit Y4M clip (16-bit little-endian samples), or with chroma
    "p010"/"p210" a raw file of frames back to back whose words carry
    their value in the high bits (the low 6 bits random too: the tool
    shifts them out)."""
    rng = np.random.default_rng(seed)
    raw = chroma in ("p010", "p210")
    full = chroma in ("422p10", "p210")
    samples = _y4m.frame_bytes(width, height, 1, full)
    with open(path, "wb") as f:
        if not raw:
            f.write(("YUV4MPEG2 W%d H%d%s C%s\n" % (width, height, tags, chroma)).encode())
        for i in range(frames):
            if not raw:
                marker = "FRAME" + (parameters[i % len(parameters)] if parameters else "")
                f.write(marker.encode() + b"\n")
            top = 1 << 16 if raw else 1024
            f.write(rng.integers(0, top, samples).astype("<u2").tobytes())
    return str(path)


# (file name, width, height, frames, chroma tag, header tags, FRAME parameters)
HDR_CLIPS = [
    ("odd420.y4m", 129, 73, 5, "420p10",
     " F25:1 It A1:1 XYSCSS=420P10 XCOLORRANGE=LIMITED Xfoo", [" Ib Xa", ""]),
    ("plain422.y4m", 96, 64, 4, "422p10", " F24:1", None),
]
CURVE = "curve.lut"  # replaced by the path of a 1024-byte table
HDR_OPTIONS = [
    # 16-bit and 8-bit versions of every step, level and the tail.
    ["--down", "2x,4x", "--up", "1", "--tail", "--up-sdr", "all", "--tail-sdr"],
    # Tone-mapped outputs only, with the 1:1 copy, in full range.
    ["--sdr", "2x", "--hdr", "none", "--tonemap-1x", "--curve", "reinhard", "--transfer", "hlg",
     "--dst-range", "full"],
    # Thirds; the second level's 8-bit copy alone.
    ["--down", "1.5x,3x", "--hdr", "3x", "--up", "2", "--up-sdr", "4x", "--curve", "bt2390",
     "--peak", "4000", "--target", "203", "--src-range", "full"],
    ["--down", "2x", "--curve", CURVE, "--no-crop", "--tonemap-1x"],
]


@pytest.fixture(scope="module")
def hdr_clips(tmp_path_factory):
    folder = tmp_path_factory.mktemp("hdr-clips")
    rng = np.random.default_rng(5)
    (folder / CURVE).write_bytes(np.sort(rng.integers(0, 256, 1024, np.uint8)).tobytes())
    return [write_clip10(folder / name, w, h, n, seed, chroma, tags, params)
            for seed, (name, w, h, n, chroma, tags, params) in enumerate(HDR_CLIPS)]


def tool_hdr(clip, out_dir, options):
    if not TOOL:
        pytest.fail("TALLOWMERE_TOOL is not set (run the tests through ctest)")
    return subprocess.run([TOOL, "hdr", clip, "-o", str(out_dir), "-q"] + options,
                          capture_output=True, text=True)


def with_curve(options, folder):
    return [os.path.join(folder, CURVE) if o == CURVE else o for o in options]


@pytest.mark.parametrize("options", HDR_OPTIONS, ids=["hdr-sdr-up-tail", "sdr-1x-full",
                                                      "thirds-up-sdr-4x", "custom-curve"])
def test_hdr_clips_in_ranges_equal_the_tool(client, hdr_clips, tmp_path, options):
    options = with_curve(options, os.path.dirname(hdr_clips[0]))
    request = batch.request_from_options("hdr", options)
    summary, status = batch.run_batch(client, hdr_clips, tmp_path / "batch", request,
                                      range_frames=2)
    assert status == 0 and summary["failures"] == [], summary["failures"]
    for clip in hdr_clips:
        name = os.path.basename(clip)[:-4]
        run = tool_hdr(clip, tmp_path / "tool" / name, options)
        assert run.returncode == 0, run.stderr
        assert_same_folder(tmp_path / "batch" / name, tmp_path / "tool" / name)


def test_hdr_output_headers(client, hdr_clips, tmp_path):
    # The input's sample format (XYSCSS) is the outputs' own to say; the
    # 8-bit outputs state their range.
    request = batch.request_from_options("hdr", ["--down", "2x", "--dst-range", "full"])
    _, status = batch.run_batch(client, hdr_clips[:1], tmp_path, request)
    assert status == 0
    heads = {name: open(tmp_path / "odd420" / name, "rb").readline()
             for name in ("down-2x.hdr.y4m", "down-2x.sdr.y4m")}
    assert heads == {
        "down-2x.hdr.y4m": b"YUV4MPEG2 W64 H36 F25:1 Ip A1:1 C420p10 XCOLORRANGE=LIMITED Xfoo\n",
        "down-2x.sdr.y4m": b"YUV4MPEG2 W64 H36 F25:1 Ip A1:1 C420 Xfoo XCOLORRANGE=FULL\n"}


@pytest.mark.parametrize("layout", ["p010", "p210"])
def test_raw_hdr_clip_in_ranges_equals_the_tool(client, tmp_path, layout):
    clip = write_clip10(tmp_path / ("raw." + layout), 64, 48, 5, 9, layout)
    options = ["--format", layout, "--size", "64x48", "--rate", "30000/1001", "--down", "2x",
               "--up", "1", "--up-sdr", "2x", "--tonemap-1x"]
    summary, status = batch.run_batch(client, [str(tmp_path)], tmp_path / "batch",
                                      batch.request_from_options("hdr", options),
                                      range_frames=2)
    assert status == 0 and summary["frames"] == 5, summary
    assert tool_hdr(clip, tmp_path / "tool", options).returncode == 0
    assert_same_folder(tmp_path / "batch" / "raw", tmp_path / "tool")


RAW_64x48 = ["--format", "p010", "--size", "64x48", "--rate", "25/1"]
# Bad 10-bit inputs: (name, contents, extra options); the tool's message for each.
BAD_HDR_INPUTS = [
    ("eightbit.y4m", lambda p: write_clip(p, 64, 48, 1, 1, " C420jpeg"), []),
    ("notag.y4m", lambda p: write_clip(p, 64, 48, 1, 1, " F25:1"), []),
    ("444.y4m", lambda p: write_clip10(p, 64, 48, 1, 1, "444p10"), []),
    ("12bit.y4m", lambda p: write_clip10(p, 64, 48, 1, 1, "420p12"), []),
    ("noframes.y4m", lambda p: write_clip10(p, 64, 48, 0, 1), []),
    ("short.y4m", lambda p: open(p, "ab").truncate(os.path.getsize(write_clip10(p, 64, 48, 2, 1))
                                                   - 100), []),
    ("partial.yuv", lambda p: open(p, "wb").write(bytes(64 * 48 * 3 + 2)), RAW_64x48),
    ("empty.yuv", lambda p: open(p, "wb").close(), RAW_64x48),
    # 2x of 32 wide is under the minimum: the library refuses, exit 2.
    ("small.y4m", lambda p: write_clip10(p, 32, 32, 1, 1), []),
]


@pytest.mark.parametrize("name,make,options", BAD_HDR_INPUTS, ids=[b[0] for b in BAD_HDR_INPUTS])
def test_bad_hdr_input_messages_are_the_tool_s(tmp_path, name, make, options):
    path = str(tmp_path / name)
    make(path)
    options = options + ["--down", "2x"]
    run = tool_hdr(path, tmp_path / "tool", options)
    plan = batch.plan_clip(path, str(tmp_path / "batch"), batch.request_from_options(
        "hdr", options), "run")
    # The tool's last line is its error (warnings about single steps come first).
    assert (plan.get("status"), "tallowmere: error: %s\n" % plan.get("error")) == \
        (run.returncode, run.stderr.splitlines(True)[-1])
    assert not os.path.exists(tmp_path / "batch") or os.listdir(tmp_path / "batch") == []


# Usage errors of the hdr options, reported as the tool reports them.
HDR_USAGE_ERRORS = [
    [], ["--hdr", "5x"], ["--down", "2x", "--sdr", "3x"], ["--down", "2x", "--format", "nv12"],
    ["--down", "2x", "--size", "64x64"], ["--down", "2x", "--format", "p010"],
    ["--down", "2x", "--format", "p210", "--size", "63x64", "--rate", "25/1"],
    ["--down", "2x", "--format", "p010", "--size", "64x64", "--rate", "25"],
    ["--down", "2x", "--transfer", "sdr"], ["--down", "2x", "--curve", ""],
    ["--down", "2x", "--curve", "missing.lut"], ["--down", "2x", "--peak", "0"],
    ["--down", "2x", "--dst-range", "tv"], ["--up", "1", "--up-sdr", "4x"],
    ["--up", "1", "--up-sdr", "3x"], ["--up", "1", "--tail-sdr"],
]


@pytest.mark.parametrize("options", HDR_USAGE_ERRORS, ids=[" ".join(o) or "nothing"
                                                           for o in HDR_USAGE_ERRORS])
def test_hdr_usage_errors_are_the_tool_s(hdr_clips, tmp_path, capsys, options):
    args = [hdr_clips[0], "-o", str(tmp_path)] + options
    run = subprocess.run([TOOL, "hdr"] + args, capture_output=True, text=True)
    assert batch.main(["hdr"] + args) == run.returncode == 1
    assert capsys.readouterr().err == run.stderr.splitlines(True)[0]


def test_bad_hdr_clip_fails_alone_on_the_command_line(hdr_clips, tmp_path):
    bad = tmp_path / "inputs"
    bad.mkdir()
    BAD_HDR_INPUTS[5][1](str(bad / "short.y4m"))
    run = subprocess.run([sys.executable, "-m", "tallowmere.batch", "hdr", str(bad),
                          hdr_clips[1], "-o", str(tmp_path / "out"), "--down", "2x",
                          "--tonemap-1x", "--range-frames", "2", "--workers", "2"],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 1, run.stderr
    summary = json.loads(run.stdout)
    assert (summary["succeeded"], summary["failed"]) == (1, 1)
    tool = tool_hdr(str(bad / "short.y4m"), tmp_path / "tool-bad", ["--down", "2x"])
    assert tool.stderr == "tallowmere: error: %s\n" % summary["failures"][0]["error"]
    assert tool_hdr(hdr_clips[1], tmp_path / "tool", ["--down", "2x", "--tonemap-1x"]) \
        .returncode == 0
    assert_same_folder(tmp_path / "out" / "plain422", tmp_path / "tool")
    assert not os.path.exists(tmp_path / "out" / "short")


# ---------------------------------------------------------------- faults in planning and publishing

def test_worker_killed_while_planning_leaves_no_temporary(client, clips, tmp_path):
    # The first attempt of the plan creates the temporaries, then its worker
    # dies; the scheduler runs the plan again elsewhere, which must take over
    # the same temporaries rather than leave the first ones behind.
    marker = str(tmp_path / "planned-once")

    def plan_then_die_once(path, clip_dir, request, run_id):
        plan = batch.plan_clip(path, clip_dir, request, run_id)
        if not os.path.exists(marker):
            open(marker, "w").close()
            os.kill(os.getpid(), signal.SIGKILL)
        return plan

    summary, status = batch.run_batch(client, clips[:1], tmp_path / "batch",
                                      request_of(REQUESTS[0][1]), plan_task=plan_then_die_once)
    assert os.path.exists(marker)
    assert status == 0, summary
    assert tool_outputs(clips[0], tmp_path / "tool", REQUESTS[0][0]).returncode == 0
    assert_same_folder(tmp_path / "batch" / "plain", tmp_path / "tool")
    client.wait_for_workers(3, timeout=30)


def test_publishing_again_after_some_renames(clips, tmp_path):
    request = request_of(REQUESTS[0][1])
    plan = batch.plan_clip(clips[0], str(tmp_path / "a"), request, "run")
    first = plan["outputs"][0]
    # The first attempt renamed one output before its worker died.
    os.rename(first["temp"], str(tmp_path / "a" / first["name"]))
    assert batch.publish_clip(plan["outputs"]) == {}
    assert sorted(os.listdir(tmp_path / "a")) == sorted(o["name"] for o in plan["outputs"])
    # A file of another run at a final name is not taken for this one's.
    plan = batch.plan_clip(clips[0], str(tmp_path / "b"), request, "run")
    first = plan["outputs"][0]
    open(tmp_path / "b" / first["name"], "wb").close()
    os.unlink(first["temp"])
    assert "error" in batch.publish_clip(plan["outputs"])


def test_a_pipe_cannot_be_split(tmp_path):
    # Frames are read at their offsets: a FIFO is refused at once (not
    # opened blocking, waiting for a writer), for raw input as for Y4M.
    fifo = str(tmp_path / "stream.yuv")
    os.mkfifo(fifo)
    for options in (RAW_64x48 + ["--down", "2x"], ["--down", "2x"]):
        plan = batch.plan_clip(fifo, str(tmp_path / "out"),
                               batch.request_from_options("hdr", options), "run")
        assert plan["error"].startswith("input '%s' is not a regular file" % fifo)
