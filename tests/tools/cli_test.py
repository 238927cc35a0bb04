#!/usr/bin/env python3
"""End-to-end tests of the tallowmere command-line tool.

Two suites, each its own ctest entry:
  input   bad usage and bad input: exit status, a one-line error naming the
          problem, and no output file or temporary left behind. Needs no peer.
  ffmpeg  ffmpeg makes Y4M clips from testsrc2, the tool scales them (from a
          file and through a pipe), ffprobe reads every output back, and the
          pixels are compared with the library called directly on the same
          frames (direct_reference, and direct_reference_hdr for the hdr
          command's 10-bit clips). Skipped when ffmpeg or ffprobe is missing.

usage: cli_test.py --tool PATH [--reference PATH] [--hdr-reference PATH]
                   --suite input|ffmpeg
"""

import argparse
import os
import pty
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

SKIP = 77
TOOL = None
REFERENCE = None
HDR_REFERENCE = None
TIMEOUT = 60


def run_tool(args, stdin_bytes=None, env=None, cwd=None):
    full_env = dict(os.environ)
    for name in ("TALLOWMERE_FORCE_SCALAR", "TALLOWMERE_NO_AVX512"):
        full_env.pop(name, None)
    full_env.update(env or {})
    return subprocess.run([TOOL] + args, input=stdin_bytes, capture_output=True,
                          env=full_env, cwd=cwd, timeout=TIMEOUT)


def cpu_flags_missing():
    """The AVX-512 features the tiers need that /proc/cpuinfo does not list."""
    try:
        flags = open("/proc/cpuinfo").read().split("flags")[1].split("\n")[0].split()
    except (OSError, IndexError):
        return []
    wanted = {"avx512f": "F", "avx512bw": "BW", "avx512vl": "VL", "avx512vbmi": "VBMI"}
    return [name for flag, name in wanted.items() if flag not in flags]


def y4m_header(width, height, extra="F25:1 Ip A1:1 C420jpeg"):
    return ("YUV4MPEG2 W%d H%d %s\n" % (width, height, extra)).encode()


def y4m_frame(width, height, seed=0):
    size = width * height + 2 * ((width + 1) // 2) * ((height + 1) // 2)
    return b"FRAME\n" + bytes((i * 7 + seed) & 255 for i in range(size))


def y4m_clip(width, height, frames, extra="F25:1 Ip A1:1 C420jpeg"):
    return y4m_header(width, height, extra) + b"".join(
        y4m_frame(width, height, i) for i in range(frames))


class ToolCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tallowmere-cli-")
        self.out = os.path.join(self.tmp, "out")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write_input(self, data, name="in.y4m"):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assert_clean_failure(self, result, status, message):
        """Exit status, one readable error line naming the problem, nothing left behind."""
        stderr = result.stderr.decode(errors="replace")
        self.assertEqual(result.returncode, status, stderr)
        self.assertIn(message, stderr)
        lines = [l for l in stderr.splitlines() if l.startswith("tallowmere: error:")]
        self.assertTrue(lines, "no error line in: " + stderr)
        if os.path.isdir(self.out):
            self.assertEqual(sorted(os.listdir(self.out)), [], "files left behind")


class UsageTest(ToolCase):
    def test_help_and_version(self):
        for args in (["--help"], ["-h"], ["scale", "--help"], ["demo", "-h"], ["info", "--help"]):
            result = run_tool(args)
            self.assertEqual(result.returncode, 0, args)
            self.assertIn(b"usage: tallowmere", result.stdout, args)
        result = run_tool(["--version"])
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout.decode(), r"^tallowmere \d+\.\d+\.\d+\n$")

    def test_usage_errors(self):
        clip = self.write_input(y4m_clip(64, 64, 1))
        cases = [
            ([], ""),
            (["frobnicate"], "unknown command 'frobnicate'"),
            (["scale", "-o", self.out, "--down", "2x"], "needs an INPUT"),
            (["scale", clip, "--down", "2x"], "needs an output folder"),
            (["scale", clip, "-o", self.out], "nothing to do"),
            (["scale", clip, "-o", self.out, "--down", "5x"], "unknown step '5x'"),
            (["scale", clip, "-o", self.out, "--down", "2x,3x"], "mixes the two families"),
            (["scale", clip, "-o", self.out, "--down", "2x", "--down", "1.5x"], "mixes"),
            (["scale", clip, "-o", self.out, "--down", "2x,"], "unknown step ''"),
            (["scale", clip, "-o", self.out, "--up", "6"], "--up takes a number"),
            (["scale", clip, "-o", self.out, "--up", "-1"], "--up takes a number"),
            (["scale", clip, "-o", self.out, "--up", "1x"], "--up takes a number"),
            (["scale", clip, "-o", self.out, "--up"], "--up needs a value"),
            (["scale", clip, "-o", self.out, "--tail=1"], "takes no value"),
            (["scale", clip, clip, "-o", self.out, "--tail"], "more than one INPUT"),
            (["scale", clip, "-o", self.out, "--tail", "--bogus"], "unknown option '--bogus'"),
            (["scale", clip, "--down", "2x", "--stdout"], "--stdout needs a value"),
            (["scale", clip, "--down", "2x", "--stdout", ".y4m"], "--stdout needs an output name"),
            (["scale", clip, "-o", self.out, "--tail", "--keep-partial=1"], "takes no value"),
            (["demo", "--frames", "0"], "--frames takes a number"),
            (["info", "extra"], "unexpected argument"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run_tool(args)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message.encode(), result.stderr)
                self.assertIn(b"usage: tallowmere", result.stderr)
                self.assertLessEqual(result.stderr.count(b"\n"), 6 if not args else 2)
                self.assertFalse(os.path.exists(self.out))

    def test_info(self):
        result = run_tool(["info"])
        self.assertEqual(result.returncode, 0)
        text = result.stdout.decode()
        for key in ("tier:", "cache_bytes:", "TALLOWMERE_FORCE_SCALAR:", "TALLOWMERE_NO_AVX512:"):
            self.assertIn(key, text)
        forced = run_tool(["info"], env={"TALLOWMERE_FORCE_SCALAR": "1",
                                         "TALLOWMERE_NO_AVX512": ""}).stdout.decode()
        self.assertRegex(forced, r"tier: +scalar")
        # A tier that is off says why.
        self.assertRegex(text, r"(?m)^avx512: +(yes|no \(.+\))$")
        self.assertRegex(forced, r"(?m)^avx2: +no \(TALLOWMERE_FORCE_SCALAR is set\)$")
        if "VBMI" in cpu_flags_missing():
            self.assertRegex(text, r"(?m)^avx512: +no \(needs AVX-512 F, BW, VL and VBMI; "
                             r"this CPU lacks ([A-Z0-9]+, )*([A-Z0-9]+ and )?VBMI\)$")
        self.assertRegex(forced, r"TALLOWMERE_FORCE_SCALAR: +set \(in effect\)")
        self.assertRegex(forced, r"TALLOWMERE_NO_AVX512: +set but empty \(no effect\)")


class BadInputTest(ToolCase):
    """Every malformed input: exit 1 (or 2 when the library refuses), one error line."""

    def test_bad_streams(self):
        w, h = 64, 64
        frame_bytes = w * h * 3 // 2
        cases = [
            ("empty", b"", "is empty: no Y4M header"),
            ("not y4m", b"RIFF....WAVEfmt \n" + bytes(100), "is not a Y4M stream"),
            ("short signature", b"YUV4\n", "is not a Y4M stream"),
            ("truncated header", b"YUV4MPEG2 W64 H64 F25:1", "truncated Y4M header"),
            ("long header", b"YUV4MPEG2 W64 H64 X" + b"a" * 5000 + b"\n", "longer than 4096"),
            ("binary header", b"YUV4MPEG2 W64 H64 \x01\n", "not printable"),
            ("no width", b"YUV4MPEG2 H64 F25:1\n", "no width"),
            ("no height", b"YUV4MPEG2 W64 F25:1\n", "no height"),
            ("zero width", b"YUV4MPEG2 W0 H64\n", "bad width 'W0'"),
            ("signed width", b"YUV4MPEG2 W+64 H64\n", "bad width"),
            ("hex width", b"YUV4MPEG2 W0x40 H64\n", "bad width"),
            ("huge width", b"YUV4MPEG2 W99999999999999999999999 H64\n", "bad width"),
            ("absurd size", b"YUV4MPEG2 W1000000 H1000000\n", "exceeds the limit of 16384"),
            ("bad rate", b"YUV4MPEG2 W64 H64 F25\n", "bad frame rate"),
            ("zero rate", b"YUV4MPEG2 W64 H64 F0:1\n", "bad frame rate"),
            ("bad interlace", b"YUV4MPEG2 W64 H64 Ix\n", "bad interlacing"),
            ("bad aspect", b"YUV4MPEG2 W64 H64 A1\n", "bad pixel aspect"),
            ("444", y4m_header(w, h, "C444") + b"FRAME\n", "C444 is not supported"),
            ("mono", y4m_header(w, h, "Cmono") + b"FRAME\n", "Cmono is not supported"),
            ("10-bit", y4m_header(w, h, "C420p10") + b"FRAME\n", "is 10-bit (C420p10)"),
            ("16-bit 444", y4m_header(w, h, "C444p16"), "is 16-bit"),
            ("no frames", y4m_header(w, h), "has no frames"),
            ("short frame", y4m_header(w, h) + b"FRAME\n" + bytes(100),
             "frame 1 is truncated: 100 of %d bytes" % frame_bytes),
            ("short second frame", y4m_clip(w, h, 1) + b"FRAME\n" + bytes(frame_bytes - 1),
             "frame 2 is truncated: %d of %d bytes" % (frame_bytes - 1, frame_bytes)),
            ("cut frame header", y4m_clip(w, h, 1) + b"FRAM", "frame 2 is truncated"),
            ("bad marker", y4m_clip(w, h, 1) + b"FRAMX\n" + bytes(frame_bytes),
             "frame 2: expected a FRAME header, found 'FRAMX'"),
            ("trailing garbage", y4m_clip(w, h, 2) + b"\n", "frame 3: expected a FRAME"),
            ("long frame header", y4m_header(w, h) + b"FRAME " + b"x" * 5000 + b"\n",
             "frame 1 has a FRAME header longer than 4096"),
            ("binary frame header", y4m_header(w, h) + b"FRAME \x00\n" + bytes(frame_bytes),
             "frame 1 has a FRAME header that is not printable"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                path = self.write_input(data)
                result = run_tool(["scale", path, "-o", self.out, "--down", "2x", "--up", "1"])
                self.assert_clean_failure(result, 1, message)

    def test_bad_stream_on_standard_input(self):
        data = y4m_clip(64, 64, 2)[:-10]
        result = run_tool(["scale", "-", "-o", self.out, "--down", "2x"], stdin_bytes=data)
        self.assert_clean_failure(result, 1, "frame 2 is truncated")
        self.assertIn(b"standard input", run_tool(["scale", "-", "-o", self.out, "--tail"],
                                                  stdin_bytes=b"").stderr)

    def test_missing_input(self):
        result = run_tool(["scale", os.path.join(self.tmp, "nope.y4m"), "-o", self.out, "--tail"])
        self.assert_clean_failure(result, 1, "cannot open input")
        result = run_tool(["scale", self.tmp, "-o", self.out, "--tail"])
        self.assert_clean_failure(result, 1, "is a directory")

    def test_library_refusals(self):
        cases = [
            # Every requested output rejected: 2x of 32 wide is under the 32 minimum.
            ("all rejected", 32, 32, ["--down", "2x"], "no valid output steps"),
            ("not exact", 96, 90, ["--down", "4x", "--no-crop"], "no valid output steps"),
            # 2x of 96 wide has a chroma width of 24, not a multiple of 32.
            ("strict chroma", 96, 64, ["--down", "2x", "--strict-chroma"], "no valid output"),
        ]
        for name, w, h, args, message in cases:
            with self.subTest(name):
                path = self.write_input(y4m_clip(w, h, 2))
                if name == "strict chroma" and "scalar" in run_tool(["info"]).stdout.decode():
                    continue  # chroma strictness only applies under a SIMD tier
                result = run_tool(["scale", path, "-o", self.out] + args)
                self.assert_clean_failure(result, 2, message)
                # The reason comes from the library, as a labelled line.
                self.assertRegex(result.stderr.decode(), r"(?m)^tallowmere: (error|warning): ")

    def test_rejected_output_is_a_warning_and_the_others_are_written(self):
        path = self.write_input(y4m_clip(96, 64, 2))
        result = run_tool(["scale", path, "-o", self.out, "--down", "2x,4x", "--no-crop"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"tallowmere: warning: 4x rejected: output 24x16 is too small",
                      result.stderr)
        self.assertNotIn(b"FUSED_", result.stderr)
        self.assertEqual(os.listdir(self.out), ["down-2x.y4m"])

    def test_unwritable_output_folder(self):
        clip = self.write_input(y4m_clip(64, 64, 2))
        a_file = self.write_input(b"x", "a-file")
        cases = [
            (a_file, "exists and is not a folder"),
            (os.path.join(a_file, "sub"), "cannot create output folder"),
        ]
        if os.path.isdir("/proc/self"):
            cases.append(("/proc/self", "cannot write to output folder '/proc/self'"))
        if os.geteuid() != 0:
            locked = os.path.join(self.tmp, "locked")
            os.mkdir(locked, 0o500)
            cases.append((locked, "Permission denied"))
        for folder, message in cases:
            with self.subTest(folder):
                result = run_tool(["scale", clip, "-o", folder, "--down", "2x"])
                self.assert_clean_failure(result, 1, message)

    def test_failure_keeps_earlier_outputs_and_leaves_no_temporaries(self):
        good = self.write_input(y4m_clip(64, 64, 2), "good.y4m")
        self.assertEqual(run_tool(["scale", good, "-o", self.out, "--down", "2x"]).returncode, 0)
        before = open(os.path.join(self.out, "down-2x.y4m"), "rb").read()
        bad = self.write_input(y4m_clip(64, 64, 3)[:-1], "bad.y4m")
        result = run_tool(["scale", bad, "-o", self.out, "--down", "2x", "--up", "1"])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(os.listdir(self.out), ["down-2x.y4m"])
        self.assertEqual(open(os.path.join(self.out, "down-2x.y4m"), "rb").read(), before)

    def test_interrupt_removes_temporaries(self):
        proc = subprocess.Popen([TOOL, "scale", "-", "-o", self.out, "--down", "2x", "-q"],
                                stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        proc.stdin.write(y4m_clip(64, 64, 1))
        proc.stdin.flush()
        deadline = time.time() + 10
        while time.time() < deadline and not (os.path.isdir(self.out) and os.listdir(self.out)):
            time.sleep(0.01)
        self.assertTrue(os.listdir(self.out), "no temporary appeared")
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=10)
        proc.stdin.close()
        proc.stderr.close()
        self.assertEqual(proc.returncode, -signal.SIGINT)
        self.assertEqual(os.listdir(self.out), [])


    def test_write_failure_removes_temporaries(self):
        # A file size limit makes a write fail midway, as a full disk does.
        import resource
        clip = self.write_input(y4m_clip(256, 128, 8))

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))

        result = subprocess.run([TOOL, "scale", clip, "-o", self.out, "--down", "2x", "--up",
                                 "1"], capture_output=True, timeout=TIMEOUT,
                                preexec_fn=limit_file_size)
        self.assert_clean_failure(result, 1, "File too large")


class CarryOverTest(ToolCase):
    def test_frame_parameters_reach_every_output(self):
        w, h = 64, 64
        size = w * h * 3 // 2
        data = (y4m_header(w, h, "F30000:1001 Im A1:1") + b"FRAME Itpp\n" + bytes(size) +
                b"FRAME Ibpi XFOO=1\n" + bytes(size) + b"FRAME\n" + bytes(size))
        result = run_tool(["scale", self.write_input(data), "-o", self.out, "--down", "2x",
                           "--tail", "-q"])
        self.assertEqual(result.returncode, 0, result.stderr)
        for name, (ow, oh) in (("down-2x.y4m", (32, 32)), ("up-1.5x.y4m", (96, 96))):
            with open(os.path.join(self.out, name), "rb") as f:
                # Scaled as whole pictures: tagged progressive, no field tokens.
                self.assertEqual(f.readline(), b"YUV4MPEG2 W%d H%d F30000:1001 Ip A1:1\n"
                                 % (ow, oh))
                lines = []
                for _ in range(3):
                    lines.append(f.readline())
                    self.assertEqual(len(f.read(ow * oh * 3 // 2)), ow * oh * 3 // 2)
                self.assertEqual(f.read(), b"")
            self.assertEqual(lines, [b"FRAME\n", b"FRAME XFOO=1\n", b"FRAME\n"])
        self.assertEqual(run_tool(["scale", self.write_input(data), "-o", self.out, "--down",
                                   "2x"]).stderr.count(b"frames are scaled as whole pictures, "
                                                       b"and the outputs are tagged progressive"), 1)


def read_y4m(path):
    """(header line, [frame payload lengths]) of a Y4M file the tool wrote."""
    with open(path, "rb") as f:
        header = f.readline()
        fields = dict((t[:1], t[1:]) for t in header.split()[1:])
        width, height = int(fields[b"W"]), int(fields[b"H"])
        frames = []
        while f.readline().startswith(b"FRAME"):
            frames.append(len(f.read(width * height * 3 // 2)))
        return header, (width, height), frames


class PlanningTest(ToolCase):
    """What the tool decides before the library sees the source."""

    def sizes(self):
        return {name[:-4]: read_y4m(os.path.join(self.out, name))[1]
                for name in os.listdir(self.out)}

    def test_odd_sizes_lose_a_column_or_row(self):
        cases = [
            (67, 64, "the right column", (66, 64), {"down-2x": (32, 32)}),
            (64, 65, "the bottom row", (64, 64), {"down-2x": (32, 32)}),
            (67, 65, "the right column and the bottom row", (66, 64), {"down-2x": (32, 32)}),
        ]
        for w, h, dropped, scaled, want in cases:
            with self.subTest(size=(w, h)):
                shutil.rmtree(self.out, ignore_errors=True)
                path = self.write_input(y4m_clip(w, h, 2))
                result = run_tool(["scale", path, "-o", self.out, "--down", "2x"])
                stderr = result.stderr.decode()
                self.assertEqual(result.returncode, 0, stderr)
                self.assertIn("the source is %dx%d, an odd size: dropping %s (scaling %dx%d)"
                              % ((w, h, dropped) + scaled), stderr)
                self.assertIn("(cropped to 64x64;", stderr)
                self.assertEqual(self.sizes(), want)

    def test_rejected_steps_do_not_shape_the_crop(self):
        # 16x would crop 240x216 to 224x192, but 8x and 16x are too small
        # anyway: the plan without them keeps the whole source.
        path = self.write_input(y4m_clip(240, 216, 2))
        result = run_tool(["scale", path, "-o", self.out, "--down", "2x,4x,8x,16x"])
        stderr = result.stderr.decode()
        self.assertEqual(result.returncode, 0, stderr)
        self.assertEqual(self.sizes(), {"down-2x": (120, 108), "down-4x": (60, 54)})
        self.assertRegex(stderr, r"warning: 8x rejected: .*too small")
        self.assertRegex(stderr, r"warning: 16x rejected: .*too small")
        self.assertIn("planned again without 8x and 16x", stderr)
        self.assertIn("down-4x 60x54 in %s (not cropped;" % self.out, stderr)
        self.assertNotIn("crop-to-fit:", stderr)

    def test_tail_is_named_by_its_factor(self):
        path = self.write_input(y4m_clip(64, 64, 1))
        for levels, name, size in (("0", "up-1.5x", 96), ("1", "up-3x", 192), ("2", "up-6x", 384)):
            with self.subTest(levels=levels):
                shutil.rmtree(self.out, ignore_errors=True)
                result = run_tool(["scale", path, "-o", self.out, "--up", levels, "--tail", "-q"])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.sizes()[name], (size, size))
        # The library's messages about the tail use that name too.
        wide = self.write_input(y4m_header(1100, 64), "wide.y4m")
        result = run_tool(["scale", wide, "-o", self.out, "--up", "4", "--tail"])
        self.assertIn(b"warning: 1.5x tail up-24x rejected: deepest pow2 level 16x was not "
                      b"achieved", result.stderr)

    def test_large_outputs_state_their_bytes_per_frame(self):
        # The note comes before any frame is read (here there is none).
        path = self.write_input(y4m_header(160, 160))
        result = run_tool(["scale", path, "-o", self.out, "--up", "5"])
        stderr = result.stderr.decode()
        self.assertIn("large outputs: each frame writes up-2x 153600 bytes, ", stderr)
        self.assertIn("up-32x 39321600 bytes (52.4 MB per frame in all", stderr)
        small = run_tool(["scale", path, "-o", self.out, "--up", "1"]).stderr
        self.assertNotIn(b"large outputs", small)


class KeepPartialTest(ToolCase):
    def test_truncated_input(self):
        w, h = 64, 64
        whole = y4m_clip(w, h, 3)
        cases = [
            ("inside the planes", whole[:-10], "frame 3 is truncated: 6134 of 6144 bytes"),
            ("inside a FRAME header", y4m_clip(w, h, 2) + b"FRA", "frame 3 is truncated: the "
             "input ends inside its FRAME header"),
        ]
        for name, data, reason in cases:
            with self.subTest(name):
                shutil.rmtree(self.out, ignore_errors=True)
                path = self.write_input(data)
                args = ["scale", path, "-o", self.out, "--down", "2x", "--tail"]
                self.assert_clean_failure(run_tool(args), 1, reason)  # the default stays
                result = run_tool(args + ["--keep-partial"])
                stderr = result.stderr.decode()
                self.assertEqual(result.returncode, 1, stderr)
                self.assertIn("tallowmere: warning: " + reason + "; --keep-partial: the outputs "
                              "keep the 2 complete frames, the last good frame is frame 2", stderr)
                self.assertNotIn("error:", stderr)
                for output in ("down-2x.y4m", "up-1.5x.y4m"):
                    _, (ow, oh), frames = read_y4m(os.path.join(self.out, output))
                    self.assertEqual(frames, [ow * oh * 3 // 2] * 2)
        # Nothing complete: nothing to keep.
        shutil.rmtree(self.out, ignore_errors=True)
        path = self.write_input(whole[:100])
        self.assert_clean_failure(run_tool(["scale", path, "-o", self.out, "--down", "2x",
                                            "--keep-partial"]), 1, "frame 1 is truncated")


class StdoutTest(ToolCase):
    def test_one_output_to_standard_output(self):
        path = self.write_input(y4m_clip(128, 64, 3))
        self.assertEqual(run_tool(["scale", path, "-o", self.out, "--down", "2x,4x"]).returncode, 0)
        files = {n: open(os.path.join(self.out, n), "rb").read() for n in os.listdir(self.out)}
        other = os.path.join(self.tmp, "other")
        cases = [
            # args, what standard output holds, files written
            (["--down", "2x", "--stdout", "down-2x"], "down-2x.y4m", []),
            (["--down", "2x,4x", "--stdout", "down-4x.y4m", "-o", other], "down-4x.y4m",
             ["down-2x.y4m"]),
        ]
        for args, streamed, written in cases:
            with self.subTest(args=args):
                shutil.rmtree(other, ignore_errors=True)
                result = run_tool(["scale", path] + args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout == files[streamed], streamed)
                listed = sorted(os.listdir(other)) if os.path.isdir(other) else []
                self.assertEqual(listed, written)
                for name in written:
                    self.assertEqual(open(os.path.join(other, name), "rb").read(), files[name])
                self.assertIn(b"(standard output)", result.stderr)

    def test_stdout_errors(self):
        path = self.write_input(y4m_clip(128, 64, 1))
        cases = [
            (["--down", "2x,4x", "--stdout", "down-2x"],
             "the outputs other than down-2x (down-4x) need an output folder: -o DIR"),
            (["--down", "2x", "--stdout", "up-2x", "-o", self.out],
             "--stdout: no output is named 'up-2x' (this job makes down-2x)"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run_tool(["scale", path] + args)
                self.assert_clean_failure(result, 1, message)
                self.assertEqual(result.stdout, b"")


class ProgressTest(ToolCase):
    def run_on_terminal(self, extra_args):
        """Feeds frames slowly through a pipe with standard error on a terminal."""
        leader, follower = pty.openpty()
        proc = subprocess.Popen([TOOL, "scale", "-", "-o", self.out, "--down", "2x"] + extra_args,
                                stdin=subprocess.PIPE, stderr=follower)
        os.close(follower)
        proc.stdin.write(y4m_header(64, 64))
        for i in range(12):
            proc.stdin.write(y4m_frame(64, 64, i))
            proc.stdin.flush()
            time.sleep(0.1)
        proc.stdin.close()
        seen = b""
        while True:
            ready, _, _ = select.select([leader], [], [], 10)
            if not ready:
                break
            try:
                chunk = os.read(leader, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        proc.wait(timeout=10)
        os.close(leader)
        self.assertEqual(proc.returncode, 0)
        return seen.decode(errors="replace")

    def test_progress_only_on_a_terminal_and_not_when_quiet(self):
        shown = self.run_on_terminal([])
        self.assertRegex(shown, r"\rtallowmere: \d+ frames, [\d.]+ fps, (scalar|avx2|avx512)\x1b\[K")
        self.assertIn("tallowmere: 12 frames 64x64 -> down-2x 32x32", shown)
        quiet = self.run_on_terminal(["--quiet"])
        self.assertEqual(quiet.strip(), "")

    def test_no_progress_when_not_a_terminal(self):
        path = self.write_input(y4m_clip(64, 64, 3))
        result = run_tool(["scale", path, "-o", self.out, "--down", "2x"])
        self.assertEqual(result.returncode, 0)
        self.assertNotIn(b"\r", result.stderr)
        self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)  # the summary
        self.assertEqual(run_tool(["scale", path, "-o", self.out, "--down", "2x",
                                   "-q"]).stderr, b"")


def y4m10_clip(width, height, frames, chroma="420p10", value=lambda i: 64 + i % 876):
    """A 10-bit Y4M clip: 16-bit little-endian samples."""
    rows = height if chroma == "422p10" else height // 2
    samples = width * height + 2 * (width // 2) * rows
    frame = b"".join(value(i).to_bytes(2, "little") for i in range(samples))
    return (b"YUV4MPEG2 W%d H%d F25:1 Ip C%s\n" % (width, height, chroma.encode()) +
            (b"FRAME\n" + frame) * frames)


class HdrInputTest(ToolCase):
    """The hdr command's usage errors and bad inputs: exit 1 or 2, no output."""

    def test_usage_errors(self):
        clip = self.write_input(y4m10_clip(64, 64, 1))
        base = ["hdr", clip, "-o", self.out]
        cases = [
            (["hdr", "-o", self.out, "--down", "2x"], "hdr needs an INPUT"),
            (["hdr", clip, "--down", "2x"], "needs an output folder"),
            (base, "nothing to do"),
            (base + ["--down", "2x", "--bogus"], "unknown option '--bogus' for hdr"),
            (base + ["--hdr", "5x"], "--hdr: unknown step '5x'"),
            (base + ["--down", "2x", "--sdr", "3x"], "mix the two families"),
            (base + ["--down", "2x", "--format", "nv12"], "--format takes y4m, p010 or p210"),
            (base + ["--down", "2x", "--size", "64x64"], "--size and --rate are for raw input"),
            (base + ["--down", "2x", "--format", "p010"], "needs --size WxH and --rate N/D"),
            (base + ["--down", "2x", "--format", "p010", "--size", "63x64", "--rate", "25/1"],
             "--size takes WIDTHxHEIGHT, both even"),
            (base + ["--down", "2x", "--format", "p010", "--size", "64x64", "--rate", "25"],
             "--rate takes a frame rate"),
            (base + ["--down", "2x", "--transfer", "sdr"], "--transfer takes pq or hlg"),
            (base + ["--down", "2x", "--curve", ""], "--curve takes hable"),
            (base + ["--down", "2x", "--peak", "0"], "--peak takes a luminance"),
            (base + ["--down", "2x", "--target", "x"], "--target takes a luminance"),
            (base + ["--down", "2x", "--dst-range", "tv"], "--dst-range takes limited or full"),
            (base + ["--up", "1", "--up-sdr", "4x"], "--up-sdr names a level that --up 1"),
            (base + ["--up", "1", "--up-sdr", "3x"], "--up-sdr takes upscale levels"),
            (base + ["--up", "1", "--tail-sdr"], "--tail-sdr needs --tail"),
            (base + ["--tonemap-1x=1"], "takes no value"),
        ]
        for args, message in cases:
            with self.subTest(args=args[4:]):
                result = run_tool(args)
                self.assert_clean_failure(result, 1, message)
                self.assertIn(b"usage: tallowmere hdr", result.stderr)
        result = run_tool(["hdr", "--help"])
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"above 1023 are accepted", result.stdout)

    def test_bad_inputs(self):
        w, h = 64, 64
        frame_bytes = w * h * 3
        curve = self.write_input(bytes(1024), "curve.lut")
        cases = [
            ("8-bit", y4m_clip(w, h, 1), [], "is 8-bit (C420jpeg): need 10-bit C420p10 or "
             "C422p10; use tallowmere scale"),
            ("no C tag", y4m_clip(w, h, 1, "F25:1"), [], "is 8-bit (no C tag)"),
            ("444", y4m10_clip(w, h, 1, "444p10"), [], "C444p10 is not supported"),
            ("12-bit", y4m10_clip(w, h, 1, "420p12"), [], "is 12-bit (C420p12)"),
            ("no frames", y4m10_clip(w, h, 0), [], "has no frames"),
            ("short frame", y4m10_clip(w, h, 2)[:-100], [],
             "frame 2 is truncated: %d of %d bytes" % (frame_bytes - 100, frame_bytes)),
            ("raw not whole frames", bytes(frame_bytes + 2),
             ["--format", "p010", "--size", "64x64", "--rate", "25/1"],
             "holds %d bytes, not a whole number of 64x64 frames of %d bytes"
             % (frame_bytes + 2, frame_bytes)),
            ("raw p210 size", bytes(frame_bytes),
             ["--format", "p210", "--size", "64x64", "--rate", "25/1"], "not a whole number"),
            ("curve 1023 bytes", y4m10_clip(w, h, 1), ["--curve", "short.lut"],
             "'%s' holds 1023 bytes; a custom curve is a table of exactly 1024 bytes"
             % os.path.join(self.tmp, "short.lut")),
            ("curve 1025 bytes", y4m10_clip(w, h, 1), ["--curve", "long.lut"], "holds 1025 bytes"),
            ("curve missing", y4m10_clip(w, h, 1), ["--curve", "hables"], "cannot open"),
        ]
        self.write_input(bytes(1023), "short.lut")
        self.write_input(bytes(1025), "long.lut")
        for name, data, args, message in cases:
            with self.subTest(name):
                path = self.write_input(data, "in.raw")
                args = [os.path.join(self.tmp, a) if a.endswith(".lut") else a for a in args]
                result = run_tool(["hdr", path, "-o", self.out, "--down", "2x", "--tonemap-1x"]
                                  + args)
                self.assert_clean_failure(result, 1, message)
        # A good table passes; 10-bit input to scale names the right command.
        result = run_tool(["hdr", self.write_input(y4m10_clip(w, h, 1)), "-o", self.out,
                           "--down", "2x", "--curve", curve, "-q"])
        self.assertEqual(result.returncode, 0, result.stderr)
        result = run_tool(["scale", self.write_input(y4m10_clip(w, h, 1)), "-o",
                           os.path.join(self.tmp, "o2"), "--down", "2x"])
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"use tallowmere hdr for 10-bit", result.stderr)

    def test_truncated_raw_pipe_and_refusal(self):
        raw = ["--format", "p010", "--size", "64x64", "--rate", "25/1"]
        result = run_tool(["hdr", "-", "-o", self.out, "--down", "2x"] + raw,
                          stdin_bytes=bytes(64 * 64 * 3 * 2 - 10))
        self.assert_clean_failure(result, 1, "frame 2 is truncated: %d of %d bytes"
                                  % (64 * 64 * 3 - 10, 64 * 64 * 3))
        # 2x of 32 wide is under the minimum: the library refuses, exit 2.
        result = run_tool(["hdr", self.write_input(y4m10_clip(32, 32, 1)), "-o", self.out,
                           "--down", "2x"])
        self.assert_clean_failure(result, 2, "no valid output steps")

    def test_samples_above_1023_are_carried(self):
        # 16-bit units pass through the scaling unmasked; the 8-bit outputs
        # are tone-mapped from their low 10 bits.
        clip = self.write_input(y4m10_clip(64, 64, 1, value=lambda i: 0xFFFF))
        result = run_tool(["hdr", clip, "-o", self.out, "--down", "2x", "-q"])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.out, "down-2x.hdr.y4m"), "rb") as f:
            self.assertEqual(f.readline(), b"YUV4MPEG2 W32 H32 F25:1 Ip C420p10\n")
            f.readline()
            self.assertEqual(f.read(), b"\xff" * (32 * 32 * 3))
        self.assertEqual(sorted(os.listdir(self.out)), ["down-2x.hdr.y4m", "down-2x.sdr.y4m"])

    def test_sample_format_extension_is_the_outputs_own(self):
        # ffmpeg writes XYSCSS=420P10 after C420p10: each output declares its
        # own sample format by its C tag, so the input's is not copied, while
        # other extensions are.
        clip = y4m10_clip(64, 64, 1).replace(b"C420p10\n", b"C420p10 XYSCSS=420P10 XFOO=1\n", 1)
        result = run_tool(["hdr", self.write_input(clip), "-o", self.out, "--down", "2x", "-q"])
        self.assertEqual(result.returncode, 0, result.stderr)
        for name, header in (("down-2x.hdr.y4m", b"C420p10 XFOO=1\n"),
                             ("down-2x.sdr.y4m", b"C420 XFOO=1\n")):
            with open(os.path.join(self.out, name), "rb") as f:
                self.assertEqual(f.readline(), b"YUV4MPEG2 W32 H32 F25:1 Ip " + header, name)


# --------------------------------------------------------------------------
# The real peer: ffmpeg and ffprobe.

def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y"] + list(args), check=True, timeout=TIMEOUT)


def probe(path):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=width,height,pix_fmt,nb_read_frames,r_frame_rate,sample_aspect_ratio,"
         "field_order,chroma_location", "-of", "default=noprint_wrappers=1", path],
        check=True, capture_output=True, timeout=TIMEOUT).stdout.decode()
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def decode_raw(path, pix_fmt="yuv420p"):
    """The frames of a Y4M file as ffmpeg decodes them, packed."""
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                           pix_fmt, "-"], check=True, capture_output=True,
                          timeout=TIMEOUT).stdout


def first_difference(a, b):
    for i in range(min(len(a), len(b))):
        if a[i] != b[i]:
            return "byte %d: %d != %d" % (i, a[i], b[i])
    return "lengths %d != %d" % (len(a), len(b))


class FfmpegTest(ToolCase):
    FRAMES = 4

    def make_clip(self, width, height, name="in.y4m"):
        path = os.path.join(self.tmp, name)
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=25" % (width, height),
               "-frames:v", str(self.FRAMES), "-pix_fmt", "yuv420p", path)
        return path

    def reference(self, clip, width, height, down, up, tail, options):
        raw = os.path.join(self.tmp, "in.yuv")
        ffmpeg("-i", clip, "-f", "rawvideo", "-pix_fmt", "yuv420p", raw)
        ref_dir = os.path.join(self.tmp, "ref")
        os.makedirs(ref_dir, exist_ok=True)
        subprocess.run([REFERENCE, raw, str(width), str(height), hex(down), str(up),
                        str(int(tail)), hex(options), ref_dir], check=True, timeout=TIMEOUT)
        return ref_dir

    def check_outputs(self, out_dir, ref_dir, expected, rate="25/1"):
        """expected: {name: (width, height)}; probes each and compares pixels."""
        self.assertEqual(sorted(os.listdir(out_dir)), sorted(n + ".y4m" for n in expected))
        for name, (width, height) in expected.items():
            with self.subTest(output=name):
                path = os.path.join(out_dir, name + ".y4m")
                info = probe(path)
                self.assertEqual((int(info["width"]), int(info["height"])), (width, height))
                self.assertEqual(int(info["nb_read_frames"]), self.FRAMES)
                self.assertEqual(info["pix_fmt"], "yuv420p")
                self.assertEqual(info["r_frame_rate"], rate)
                got = decode_raw(path)
                want = open(os.path.join(ref_dir, name + ".yuv"), "rb").read()
                self.assertEqual(len(want), width * height * 3 // 2 * self.FRAMES)
                self.assertTrue(got == want, name + ": " + first_difference(got, want))

    def test_pow2_ladder_with_upscale_and_tail(self):
        clip = self.make_clip(320, 180)
        result = run_tool(["scale", clip, "-o", self.out, "--down", "2x,4x,8x", "--up", "2",
                           "--tail"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn(b"not 32-byte aligned", result.stderr)
        # 180 is not a multiple of 16: crop-to-fit keeps 176 rows.
        self.assertIn(b"crop-to-fit", result.stderr)
        ref = self.reference(clip, 320, 180, 0x02 | 0x08 | 0x20, 2, True, 0)
        self.check_outputs(self.out, ref, {
            "down-2x": (160, 88), "down-4x": (80, 44), "down-8x": (40, 22),
            "up-2x": (640, 352), "up-4x": (1280, 704), "up-6x": (1920, 1056)})

    def test_thirds_ladder_without_crop(self):
        clip = self.make_clip(384, 216)
        result = run_tool(["scale", clip, "-o", self.out, "--down", "1.5x,3x,6x", "--no-crop"])
        self.assertEqual(result.returncode, 0, result.stderr)
        ref = self.reference(clip, 384, 216, 0x01 | 0x04 | 0x10, 0, False, 1)
        expected = {"down-1.5x": (256, 144), "down-3x": (128, 72), "down-6x": (64, 36)}
        self.check_outputs(self.out, ref, expected)
        # The scalar tier writes the same samples as the tier the reference used.
        out = os.path.join(self.tmp, "out-scalar")
        result = run_tool(["scale", clip, "-o", out, "--down", "1.5x,3x,6x", "--no-crop"],
                          env={"TALLOWMERE_FORCE_SCALAR": "1"})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.check_outputs(out, ref, expected)

    def test_pipe_from_ffmpeg_and_every_tier_agree(self):
        clip = self.make_clip(256, 144)
        ref = self.reference(clip, 256, 144, 0x02 | 0x08, 1, False, 0)
        expected = {"down-2x": (128, 72), "down-4x": (64, 36), "up-2x": (512, 288)}
        producer = subprocess.Popen(
            ["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=256x144:rate=25",
             "-frames:v", str(self.FRAMES), "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", "-"],
            stdout=subprocess.PIPE)
        consumer = subprocess.run([TOOL, "scale", "-", "-o", self.out, "--down", "2x,4x",
                                   "--up", "1"], stdin=producer.stdout, capture_output=True,
                                  timeout=TIMEOUT)
        producer.stdout.close()
        self.assertEqual(producer.wait(timeout=TIMEOUT), 0)
        self.assertEqual(consumer.returncode, 0, consumer.stderr)
        self.check_outputs(self.out, ref, expected)
        for env in ({"TALLOWMERE_FORCE_SCALAR": "1"}, {"TALLOWMERE_NO_AVX512": "1"}):
            with self.subTest(env=env):
                out = os.path.join(self.tmp, "out-" + "-".join(env))
                result = run_tool(["scale", clip, "-o", out, "--down", "2x,4x", "--up", "1"],
                                  env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.check_outputs(out, ref, expected)

    def test_stream_properties_carried_over(self):
        clip = self.make_clip(128, 96)
        data = open(clip, "rb").read()
        body = data[data.index(b"\n") + 1:]
        cases = [
            # header extras, expected ffprobe fields; interlaced input gives
            # progressive outputs
            (b"F30000:1001 It A4:3 C420mpeg2", {"r_frame_rate": "30000/1001",
             "field_order": "progressive", "sample_aspect_ratio": "4:3",
             "chroma_location": "left"}),
            (b"F24:1 Ib A1:1 C420paldv XCOLORRANGE=LIMITED", {"r_frame_rate": "24/1",
             "field_order": "progressive", "chroma_location": "topleft"}),
            (b"F25:1 Ip C420", {"field_order": "progressive", "chroma_location": "center"}),
            (b"F25:1", {"pix_fmt": "yuv420p"}),  # no C tag
        ]
        for extra, want in cases:
            with self.subTest(header=extra):
                path = self.write_input(b"YUV4MPEG2 W128 H96 " + extra + b"\n" + body)
                out = os.path.join(self.tmp, "carry")
                shutil.rmtree(out, ignore_errors=True)
                result = run_tool(["scale", path, "-o", out, "--down", "2x", "-q"])
                self.assertEqual(result.returncode, 0, result.stderr)
                header = open(os.path.join(out, "down-2x.y4m"), "rb").readline()
                progressive = extra.replace(b" It ", b" Ip ").replace(b" Ib ", b" Ip ")
                self.assertEqual(header, b"YUV4MPEG2 W64 H48 " + progressive + b"\n")
                info = probe(os.path.join(out, "down-2x.y4m"))
                for key, value in want.items():
                    self.assertEqual(info[key], value, key)
                self.assertEqual(int(info["nb_read_frames"]), self.FRAMES)

    def test_fifo_outputs_feed_one_ffmpeg_reading_both(self):
        # One reader of two FIFOs probes the first before it opens the second:
        # the tool must keep both going. Everything is bounded in time.
        clip = self.make_clip(256, 144)
        ref = self.reference(clip, 256, 144, 0x02 | 0x08, 0, False, 0)
        os.makedirs(self.out)
        fifos = [os.path.join(self.out, n + ".y4m") for n in ("down-2x", "down-4x")]
        for fifo in fifos:
            os.mkfifo(fifo)
        got = [os.path.join(self.tmp, n + ".yuv") for n in ("down-2x", "down-4x")]
        reader = subprocess.Popen(
            ["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", fifos[0], "-i", fifos[1],
             "-map", "0", "-f", "rawvideo", got[0], "-map", "1", "-f", "rawvideo", got[1]],
            stderr=subprocess.PIPE)
        try:
            result = run_tool(["scale", clip, "-o", self.out, "--down", "2x,4x"])
            self.assertEqual(reader.wait(timeout=TIMEOUT), 0, reader.stderr.read())
        finally:
            if reader.poll() is None:
                reader.kill()
                reader.wait()
            reader.stderr.close()
        self.assertEqual(result.returncode, 0, result.stderr)
        for fifo, path, name in zip(fifos, got, ("down-2x", "down-4x")):
            with self.subTest(output=name):
                self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode), "FIFO replaced")
                want = open(os.path.join(ref, name + ".yuv"), "rb").read()
                self.assertTrue(open(path, "rb").read() == want, name)
        self.assertEqual(sorted(os.listdir(self.out)), ["down-2x.y4m", "down-4x.y4m"])

    def test_demo(self):
        out = os.path.join(self.tmp, "demo")
        result = subprocess.run([TOOL, "demo", "-o", out, "--frames", "3"], capture_output=True,
                                timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)
        expected = {"source": (512, 288), "down-2x": (256, 144), "down-4x": (128, 72),
                    "down-8x": (64, 36), "down-16x": (32, 18), "up-2x": (1024, 576),
                    "up-3x": (1536, 864)}
        self.assertEqual(sorted(os.listdir(out)), sorted(n + ".y4m" for n in expected))
        for name, (width, height) in expected.items():
            info = probe(os.path.join(out, name + ".y4m"))
            self.assertEqual((int(info["width"]), int(info["height"])), (width, height), name)
            self.assertEqual(int(info["nb_read_frames"]), 3)
            self.assertIn(name + ".y4m", result.stdout.decode())
        self.assertIn("3 frames 512x288 ->", result.stdout.decode())


def psnr(a, b):
    """Peak signal-to-noise ratio of two equal-length 8-bit planes, in dB (99: equal)."""
    import math
    mse = sum((x - y) ** 2 for x, y in zip(a, b)) / len(a)
    return 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)


class HdrFfmpegTest(ToolCase):
    """ffmpeg makes 10-bit clips; the hdr command's outputs equal the library's."""
    FRAMES = 3

    def make_clip(self, width, height, pix_fmt="yuv420p10le", name="in10.y4m"):
        path = os.path.join(self.tmp, name)
        args = ["-strict", "-1"] if path.endswith(".y4m") else ["-f", "rawvideo"]
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=25" % (width, height),
               "-frames:v", str(self.FRAMES), "-pix_fmt", pix_fmt, *args, path)
        return path

    def reference(self, raw, **config):
        ref_dir = os.path.join(self.tmp, "ref")
        shutil.rmtree(ref_dir, ignore_errors=True)
        os.makedirs(ref_dir)
        subprocess.run([HDR_REFERENCE, raw, ref_dir] +
                       ["%s=%s" % item for item in config.items()], check=True, timeout=TIMEOUT)
        return ref_dir

    def check_outputs(self, out_dir, ref_dir, expected):
        """expected: {name: (width, height)}; probes each and compares its samples."""
        self.assertEqual(sorted(os.listdir(out_dir)), sorted(n + ".y4m" for n in expected))
        for name, (width, height) in expected.items():
            with self.subTest(output=name):
                path = os.path.join(out_dir, name + ".y4m")
                info = probe(path)
                ten_bit = name.endswith(".hdr")
                self.assertEqual((int(info["width"]), int(info["height"])), (width, height))
                self.assertEqual(int(info["nb_read_frames"]), self.FRAMES)
                self.assertEqual(info["pix_fmt"], "yuv420p10le" if ten_bit else "yuv420p")
                got = decode_raw(path, info["pix_fmt"])
                want = open(os.path.join(ref_dir, name + ".yuv"), "rb").read()
                self.assertEqual(len(want), width * height * 3 // 2 * self.FRAMES *
                                 (2 if ten_bit else 1))
                self.assertTrue(got == want, name + ": " + first_difference(got, want))

    def test_options_map_onto_the_library(self):
        curve = self.write_input(bytes((i * 7) & 255 for i in range(1024)), "curve.lut")
        # tool options, reference config, expected outputs
        cases = [
            ("pow2 ladder", "yuv420p10le", 320, 180,
             ["--down", "2x,4x", "--up", "1", "--up-sdr", "2x", "--tail", "--tail-sdr",
              "--tonemap-1x"],
             dict(steps=0x0A, up=1, up_sdr=1, tail=1, tail_sdr=1, tonemap_1x=1),
             {"down-2x.hdr": (160, 88), "down-2x.sdr": (160, 88), "down-4x.hdr": (80, 44),
              "down-4x.sdr": (80, 44), "up-2x.hdr": (640, 352), "up-2x.sdr": (640, 352),
              "up-3x.hdr": (960, 528), "up-3x.sdr": (960, 528), "tonemap-1x": (320, 180)}),
            ("thirds split, hlg reinhard", "yuv420p10le", 384, 216,
             ["--hdr", "1.5x", "--sdr", "3x", "--transfer", "hlg", "--curve", "reinhard",
              "--peak", "600", "--target", "200", "--dst-range", "full", "--no-crop"],
             dict(steps=0x05, hdr=0x01, sdr=0x04, transfer=1, curve=1, peak=600, target=200,
                  dst_range=1, options=1),
             {"down-1.5x.hdr": (256, 144), "down-3x.sdr": (128, 72)}),
            ("bt2390 full-range source, 4:2:2", "yuv422p10le", 256, 144,
             ["--down", "2x", "--hdr", "none", "--curve", "bt2390", "--src-range", "full",
              "--tonemap-1x"],
             dict(format="yuv422p10", steps=0x02, hdr=0, curve=2, src_range=1, tonemap_1x=1),
             {"down-2x.sdr": (128, 72), "tonemap-1x": (256, 144)}),
            ("custom curve, upscale only", "yuv420p10le", 128, 72,
             ["--up", "2", "--up-sdr", "all", "--curve", curve],
             dict(up=2, up_sdr=3, curve=3, curve_file=curve),
             {"up-2x.hdr": (256, 144), "up-2x.sdr": (256, 144), "up-4x.hdr": (512, 288),
              "up-4x.sdr": (512, 288)}),
        ]
        for name, pix_fmt, width, height, args, config, expected in cases:
            with self.subTest(name):
                clip = self.make_clip(width, height, pix_fmt)
                raw = os.path.join(self.tmp, "in.raw")
                ffmpeg("-i", clip, "-f", "rawvideo", "-pix_fmt", pix_fmt, raw)
                out = os.path.join(self.tmp, "out-" + name.split()[0])
                result = run_tool(["hdr", clip, "-o", out] + args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn(b"not 32-byte aligned", result.stderr)
                ref = self.reference(raw, size="%dx%d" % (width, height), **config)
                self.check_outputs(out, ref, expected)

    def test_raw_p010_from_a_pipe_and_every_tier_agree(self):
        for pix_fmt, fmt in (("p010le", "p010"), ("p210le", "p210")):
            raw = self.make_clip(256, 144, pix_fmt, "in.%s" % fmt)
            ref = self.reference(raw, format=fmt, size="256x144", steps=0x0A, tonemap_1x=1)
            expected = {"down-2x.hdr": (128, 72), "down-2x.sdr": (128, 72),
                        "down-4x.hdr": (64, 36), "down-4x.sdr": (64, 36),
                        "tonemap-1x": (256, 144)}
            args = ["--format", fmt, "--size", "256x144", "--rate", "30000/1001", "--down",
                    "2x,4x", "--tonemap-1x"]
            producer = subprocess.Popen(
                ["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=256x144:rate=25",
                 "-frames:v", str(self.FRAMES), "-pix_fmt", pix_fmt, "-f", "rawvideo", "-"],
                stdout=subprocess.PIPE)
            out = os.path.join(self.tmp, "pipe-" + fmt)
            consumer = subprocess.run([TOOL, "hdr", "-", "-o", out] + args,
                                      stdin=producer.stdout, capture_output=True,
                                      timeout=TIMEOUT)
            producer.stdout.close()
            self.assertEqual(producer.wait(timeout=TIMEOUT), 0)
            self.assertEqual(consumer.returncode, 0, consumer.stderr)
            self.check_outputs(out, ref, expected)
            self.assertEqual(probe(os.path.join(out, "tonemap-1x.y4m"))["r_frame_rate"],
                             "30000/1001")
            for env in ({"TALLOWMERE_FORCE_SCALAR": "1"}, {"TALLOWMERE_NO_AVX512": "1"}):
                with self.subTest(fmt=fmt, env=env):
                    out = os.path.join(self.tmp, "%s-%s" % (fmt, "-".join(env)))
                    result = run_tool(["hdr", raw, "-o", out] + args, env=env)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.check_outputs(out, ref, expected)

    def test_tone_map_against_ffmpegs_own_chain(self):
        # zscale to linear light, tonemap=hable, zscale back. With the
        # library's exposure (Hable at twice the relative light: npl=50, peak
        # 2000/100) and sRGB encoding, neutral content must come out the same;
        # colour differs (no BT.2020 to BT.709 gamut step), so the figure for
        # a colour clip is printed, not checked.
        filters = subprocess.run(["ffmpeg", "-hide_banner", "-filters"], capture_output=True,
                                 timeout=TIMEOUT).stdout
        if b" zscale " not in filters or b" tonemap " not in filters:
            self.skipTest("ffmpeg lacks zscale or tonemap")
        to_pq = ("format=gbrpf32le,zscale=tin=bt709:pin=bt709:rin=full:t=smpte2084:p=bt2020:"
                 "m=bt2020nc:r=tv:npl=100,format=yuv420p10le")
        tagged = "setparams=color_primaries=bt2020:color_trc=smpte2084:colorspace=bt2020nc:range=tv"
        chains = {
            "matched": tagged + ",zscale=t=linear:npl=50,format=gbrpf32le,zscale=p=bt709,"
                       "tonemap=hable:desat=0:peak=20,zscale=t=iec61966-2-1:m=bt709:r=tv,"
                       "format=yuv420p",
            "plain": tagged + ",zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
                     "tonemap=hable:desat=0:peak=10,zscale=t=bt709:m=bt709:r=tv,format=yuv420p",
        }
        luma = 256 * 144
        figures = {}
        for clip_name, pre in (("neutral", "hue=s=0,"), ("colour", "")):
            clip = os.path.join(self.tmp, clip_name + ".y4m")
            ffmpeg("-f", "lavfi", "-i", "testsrc2=size=256x144:rate=25", "-frames:v", "1", "-vf",
                   pre + to_pq, "-strict", "-1", clip)
            out = os.path.join(self.tmp, "tm-" + clip_name)
            result = run_tool(["hdr", clip, "-o", out, "--tonemap-1x", "-q"])
            self.assertEqual(result.returncode, 0, result.stderr)
            ours = decode_raw(os.path.join(out, "tonemap-1x.y4m"))
            for chain_name, chain in chains.items():
                theirs = subprocess.run(["ffmpeg", "-v", "error", "-i", clip, "-vf", chain, "-f",
                                         "rawvideo", "-"], check=True, capture_output=True,
                                        timeout=TIMEOUT).stdout
                figures[clip_name, chain_name] = [
                    psnr(ours[a:b], theirs[a:b])
                    for a, b in ((0, luma), (luma, luma * 5 // 4), (luma * 5 // 4, luma * 3 // 2))]
        for key, (y, u, v) in sorted(figures.items()):
            print("\ntone map PSNR, %s clip, %s chain: Y %.1f U %.1f V %.1f dB" % (key + (y, u, v)),
                  file=sys.stderr)
        self.assertGreater(figures["neutral", "matched"][0], 40.0)

    def test_demo(self):
        out = os.path.join(self.tmp, "demo")
        result = subprocess.run([TOOL, "demo", "--hdr", "-o", out, "--frames", "2"],
                                capture_output=True, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)
        sizes = {"down-2x": (256, 144), "down-4x": (128, 72), "down-8x": (64, 36),
                 "down-16x": (32, 18), "up-2x": (1024, 576), "up-3x": (1536, 864)}
        expected = {"source": ((512, 288), "yuv420p10le"), "tonemap-1x": ((512, 288), "yuv420p")}
        for name, size in sizes.items():
            expected[name + ".hdr"] = (size, "yuv420p10le")
            expected[name + ".sdr"] = (size, "yuv420p")
        self.assertEqual(sorted(os.listdir(out)), sorted(n + ".y4m" for n in expected))
        for name, ((width, height), pix_fmt) in expected.items():
            info = probe(os.path.join(out, name + ".y4m"))
            self.assertEqual((int(info["width"]), int(info["height"]), info["pix_fmt"]),
                             (width, height, pix_fmt), name)
            self.assertEqual(int(info["nb_read_frames"]), 2)
        self.assertIn("10-bit PQ", result.stdout.decode())


def main():
    global TOOL, REFERENCE, HDR_REFERENCE
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--reference")
    parser.add_argument("--hdr-reference")
    parser.add_argument("--suite", choices=("input", "ffmpeg"), required=True)
    args, rest = parser.parse_known_args()
    TOOL, REFERENCE = os.path.abspath(args.tool), args.reference
    HDR_REFERENCE = args.hdr_reference
    if args.suite == "ffmpeg":
        missing = [name for name in ("ffmpeg", "ffprobe") if not shutil.which(name)]
        if missing:
            print("SKIPPED: %s not found; install ffmpeg to run the end-to-end tests"
                  % " and ".join(missing))
            return SKIP
        classes = [FfmpegTest, HdrFfmpegTest]
    else:
        classes = [UsageTest, BadInputTest, CarryOverTest, PlanningTest, KeepPartialTest,
                   StdoutTest, ProgressTest, HdrInputTest]
    suite = unittest.TestSuite()
    for cls in classes:
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(cls))
    outcome = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if outcome.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
