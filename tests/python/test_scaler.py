"""Every output of the package equals the library called directly (and a
numpy model of the pow2 cascade), for both families, upscales and the tail,
whatever layout the source arrays have."""

import os
import re
import subprocess
import sys

import numpy as np
import pytest

import tallowmere as tm
from conftest import aligned_plane, assert_same_outputs, direct_outputs, random_frame, to_i420

CONFIGS = {
    "pow2_ladder_1080p": dict(width=1920, height=1080, down=["2x", "4x", "8x", "16x"]),
    "thirds_ladder": dict(width=960, height=540, down=["1.5x", "3x", "6x", "12x"]),
    "pow2_up2_tail": dict(width=320, height=180, down=["2x"], up=2, tail=True),
    "thirds_up1": dict(width=384, height=216, down=["3x"], up=1),
    "upscale_only_tail": dict(width=200, height=120, up=1, tail=True),
    "tail_only": dict(width=128, height=72, tail=True),
    "no_crop_width_1000": dict(width=1000, height=564, down=["2x"], crop=False),
    # height/2 odd: in an i420 array the V plane starts in the middle of a row.
    "cropped_height_270": dict(width=480, height=270, down=["2x", "4x"]),
}

_expected = {}


def expected_outputs(library, config_name):
    if config_name not in _expected:
        config = dict(CONFIGS[config_name])
        width, height = config.pop("width"), config.pop("height")
        frame = random_frame(width, height, seed=len(_expected) + 1)
        _expected[config_name] = frame, direct_outputs(library, *frame, **config)
    return _expected[config_name]


def padded(plane, extra=40, offset=0):
    """The plane as a view into a wider buffer: row stride width + extra."""
    rows, cols = plane.shape
    buffer = np.zeros(rows * (cols + extra) + offset, np.uint8)
    view = buffer[offset:].reshape(rows, cols + extra)[:, :cols]
    view[...] = plane
    return view


def in_place(plane):
    """32-byte aligned rows at the scaler's own stride (width rounded up to 32)."""
    rows, cols = plane.shape
    view = aligned_plane(rows, (cols + 31) // 32 * 32, alignment=32)[:, :cols]
    view[...] = plane
    return view


def misaligned(array):
    buffer = np.zeros(array.size + 1, np.uint8)
    view = buffer[1:].reshape(array.shape)
    view[...] = array
    return view


# How the caller may hold the frame; every one must give the same pixels.
LAYOUTS = {
    "planes": lambda y, u, v: (y, u, v),
    "i420": lambda y, u, v: (to_i420(y, u, v),),
    "planes_in_place": lambda y, u, v: tuple(in_place(p) for p in (y, u, v)),
    "planes_row_strided": lambda y, u, v: tuple(padded(p) for p in (y, u, v)),
    "planes_fortran_order": lambda y, u, v: tuple(np.asfortranarray(p) for p in (y, u, v)),
    "planes_negative_strides": lambda y, u, v: tuple(np.flipud(np.flipud(p).copy())
                                                     for p in (y, u, v)),
    "i420_row_strided": lambda y, u, v: (padded(to_i420(y, u, v), extra=96, offset=3),),
    "i420_misaligned": lambda y, u, v: (misaligned(to_i420(y, u, v)),),
}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("config_name", CONFIGS)
def test_outputs_equal_direct_call(library, config_name, layout):
    (y, u, v), expected = expected_outputs(library, config_name)
    with tm.Scaler(**CONFIGS[config_name]) as scaler:
        assert [o.name for o in scaler.outputs] == list(expected)
        results = scaler.run(*LAYOUTS[layout](y, u, v))
        assert_same_outputs(results, expected)
        # A second run on the same scaler (plan reused, staging reused).
        assert_same_outputs(scaler.run(*LAYOUTS[layout](y, u, v), copy=False), expected)


def pow2_model(plane, level):
    """Level L: L vertical rounded halvings, then L horizontal ones."""
    out = plane.astype(np.uint16)
    for _ in range(level):
        out = (out[0::2] + out[1::2] + 1) >> 1
    for _ in range(level):
        out = (out[:, 0::2] + out[:, 1::2] + 1) >> 1
    return out.astype(np.uint8)


def test_pow2_cascade_matches_numpy_model():
    y, u, v = random_frame(512, 128, seed=7)
    with tm.Scaler(512, 128, down=["2x", "4x", "8x", "16x"]) as scaler:
        results = scaler.run(y, u, v)
    for level, name in enumerate(["2x", "4x", "8x", "16x"], start=1):
        for got, plane in zip(results[name], (y, u, v)):
            np.testing.assert_array_equal(got, pow2_model(plane, level), err_msg=name)


def test_description_of_the_ladder():
    with tm.Scaler(1920, 1080, down=["2x", "4x", "8x", "16x"], up=1) as scaler:
        assert scaler.outputs == [tm.Output("2x", 960, 528), tm.Output("4x", 480, 264),
                                  tm.Output("8x", 240, 132), tm.Output("16x", 120, 66),
                                  tm.Output("up2x", 3840, 2112)]
        assert repr(scaler.outputs[0]) == "Output(name='2x', width=960, height=528)"
        assert scaler.effective_size == (1920, 1056)
        assert scaler.tier in ("scalar", "avx2", "avx512")
        assert scaler.warnings == [] and scaler.rejected == []
        assert (scaler.width, scaler.height) == (1920, 1080)


@pytest.mark.parametrize("config,names", [
    (dict(width=128, height=72, tail=True), ["up1.5x"]),
    (dict(width=320, height=180, down=["2x"], up=1, tail=True), ["2x", "up2x", "up3x"]),
    (dict(width=160, height=96, up=3, tail=True), ["up2x", "up4x", "up8x", "up12x"]),
])
def test_tail_is_named_by_its_factor(config, names):
    with tm.Scaler(**config) as scaler:
        assert [o.name for o in scaler.outputs] == names


def test_copies_are_fresh_writable_arrays():
    y, u, v = random_frame(128, 64, seed=3)
    with tm.Scaler(128, 64, down=["2x"]) as scaler:
        first = scaler.run(y, u, v)
        for plane in first["2x"]:
            assert plane.flags.c_contiguous and plane.flags.writeable and plane.flags.owndata
        keep = first["2x"].y.copy()
        first["2x"].y[...] = 0  # the caller's own array: no effect on the scaler
        second = scaler.run(y, u, v)
    np.testing.assert_array_equal(second["2x"].y, keep)


def header_version():
    header = os.path.join(os.path.dirname(__file__), "..", "..", "include", "tallowmere.h")
    text = open(header).read()
    return ".".join(re.search(r"#define TALLOWMERE_VERSION_%s (\d+)" % part, text).group(1)
                    for part in ("MAJOR", "MINOR", "PATCH"))


def test_version_is_the_headers():
    assert tm.version() == header_version() == tm.__version__


def tier_in_subprocess(env_name):
    env = dict(os.environ)
    env.pop("TALLOWMERE_FORCE_SCALAR", None)
    env.pop("TALLOWMERE_NO_AVX512", None)
    if env_name:
        env[env_name] = "1"
    code = "import tallowmere as tm; print(tm.Scaler(64, 64, down=['2x']).tier)"
    return subprocess.run([sys.executable, "-c", code], env=env, check=True,
                          capture_output=True, text=True).stdout.strip()


def test_tier_follows_the_environment_switches():
    default = tier_in_subprocess(None)
    assert default in ("scalar", "avx2", "avx512")
    assert tier_in_subprocess("TALLOWMERE_FORCE_SCALAR") == "scalar"
    assert tier_in_subprocess("TALLOWMERE_NO_AVX512") == ("scalar" if default == "scalar"
                                                          else "avx2")
