"""The README's PyAV example, run as written on a clip PyAV encodes here: it
must write one PNG thumbnail of the right size per output of the ladder."""

import os
import re

import numpy as np
import pytest

av = pytest.importorskip("av", reason="PyAV (python3-av) is not installed")

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def readme_example():
    blocks = re.findall(r"```python\n(.*?)```", open(README, encoding="utf-8").read(), re.S)
    examples = [block for block in blocks if "import av" in block]
    assert len(examples) == 1, "expected one PyAV example in the README"
    return examples[0]


def write_clip(path, width, height, frames=3):
    with av.open(path, "w") as clip:
        stream = clip.add_stream("mpeg4", rate=25, width=width, height=height,
                                 pix_fmt="yuv420p")
        ramp = np.add.outer(np.arange(height), np.arange(width)).astype(np.uint8)
        for index in range(frames):
            rgb = np.stack([ramp, np.roll(ramp, 8 * index, axis=1), 255 - ramp], axis=2)
            frame = av.VideoFrame.from_ndarray(rgb, format="rgb24")
            for packet in stream.encode(frame):
                clip.mux(packet)
        for packet in stream.encode(None):
            clip.mux(packet)


def test_readme_example_writes_the_thumbnails(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    write_clip("clip.mp4", 640, 360)
    exec(compile(readme_example(), "README.md", "exec"), {})
    sizes = {}
    for name in ("2x", "4x", "8x", "16x"):
        with av.open("thumb-%s.png" % name) as png:
            frame = next(png.decode(video=0))
            sizes[name] = (frame.width, frame.height)
    assert sizes == {"2x": (320, 176), "4x": (160, 88), "8x": (80, 44), "16x": (40, 22)}
