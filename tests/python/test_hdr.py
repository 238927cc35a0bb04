"""HdrScaler end to end: every 16-bit and 8-bit output equals the 10-bit
pipeline called directly through ctypes, in the four source layouts, with
the tone curves, the 1:1 copy and 8-bit upscale copies; and its errors."""

import ctypes

import numpy as np
import pytest

import tallowmere as tm
from conftest import (FUSED_LOG_SILENT, FUSED_OPT_NO_CROP, STEP_NAMES, UPSCALE_NAMES, LogSink,
                      Output, aligned_plane)


class TonemapSettings(ctypes.Structure):
    _fields_ = [("curve", ctypes.c_uint32), ("peak_nits", ctypes.c_int32),
                ("target_nits", ctypes.c_int32), ("custom_lut", ctypes.c_void_p),
                ("src_range", ctypes.c_uint32), ("dst_range", ctypes.c_uint32)]


class HdrRecord(ctypes.Structure):
    _fields_ = [("src_width", ctypes.c_int32), ("src_height", ctypes.c_int32),
                ("src_y_stride", ctypes.c_int32), ("src_uv_stride", ctypes.c_int32),
                ("src_format", ctypes.c_uint32), ("src_transfer", ctypes.c_uint32),
                ("requested_flags", ctypes.c_uint32), ("hdr_flags", ctypes.c_uint32),
                ("sdr_flags", ctypes.c_uint32), ("options", ctypes.c_uint32),
                ("tonemap_1x", ctypes.c_int32), ("tonemap", TonemapSettings),
                ("error_sink", LogSink), ("warning_sink", LogSink),
                ("hdr_produced_flags", ctypes.c_uint32), ("sdr_produced_flags", ctypes.c_uint32),
                ("rejected_flags", ctypes.c_uint32), ("effective_width", ctypes.c_int32),
                ("effective_height", ctypes.c_int32), ("hdr_outputs", Output * 8),
                ("sdr_outputs", Output * 8), ("tonemap_1x_output", Output),
                ("upscale_flags", ctypes.c_uint32), ("upscale_tail_1_5x", ctypes.c_int32),
                ("upscale_sdr_flags", ctypes.c_uint32), ("upscale_sdr_tail_1_5x", ctypes.c_int32),
                ("upscale_produced_flags", ctypes.c_uint32),
                ("upscale_tail_produced", ctypes.c_int32),
                ("upscale_sdr_produced_flags", ctypes.c_uint32),
                ("upscale_sdr_tail_produced", ctypes.c_int32),
                ("upscale_outputs", Output * 6), ("upscale_sdr_outputs", Output * 6),
                ("plan", ctypes.c_void_p)]


FORMATS = {"yuv420p10": 0, "p010": 1, "yuv422p10": 2, "p210": 3}
CURVES = {"hable": 0, "reinhard": 1, "bt2390": 2}
RANGES = {"limited": 0, "full": 1}


def flags(names):
    return sum(1 << STEP_NAMES.index(name) for name in names)


def level_flags(up_sdr):
    """upscale_sdr_flags of up_sdr: a count of first levels, or level names."""
    if isinstance(up_sdr, int):
        return (1 << up_sdr) - 1
    return sum(1 << UPSCALE_NAMES.index("up" + name) for name in up_sdr)


def hdr_library(library):
    library.fused_hdr_init.argtypes = [ctypes.POINTER(HdrRecord)]
    library.fused_hdr_init.restype = ctypes.c_int32
    library.fused_hdr_run.argtypes = [ctypes.POINTER(HdrRecord)] + [ctypes.c_void_p] * 3
    library.fused_hdr_run.restype = None
    library.fused_hdr_free.argtypes = [ctypes.POINTER(HdrRecord)]
    library.fused_hdr_free.restype = None
    return library


def read(address, stride, width, height, dtype):
    itemsize = np.dtype(dtype).itemsize
    buffer = (ctypes.c_uint8 * (stride * height)).from_address(address)
    rows = np.frombuffer(buffer, np.uint8).reshape(height, stride)[:, :width * itemsize]
    return rows.copy().view(dtype)


def planes_of(out, dtype):
    return (read(out.y, out.y_stride, out.width, out.height, dtype),
            read(out.u, out.uv_stride, out.width // 2, out.height // 2, dtype),
            read(out.v, out.uv_stride, out.width // 2, out.height // 2, dtype))


def direct_hdr(library, planes, width, height, format="yuv420p10", transfer="pq", down=None,
               hdr=(), sdr=(), up=0, up_sdr=0, tail=False, tail_sdr=False, tonemap_1x=False,
               curve="hable", peak=1000, target=100, src_range="limited", dst_range="limited",
               crop=True):
    """{name: (hdr planes or None, sdr planes or None)} from the C API."""
    lib = hdr_library(library)
    record = HdrRecord()
    record.src_width, record.src_height = width, height
    # Strides 64 bytes wider than the package's.
    uv_samples = planes[1].shape[1]
    record.src_y_stride = (2 * width + 31) // 32 * 32 + 64
    record.src_uv_stride = (2 * uv_samples + 31) // 32 * 32 + 64
    record.src_format, record.src_transfer = FORMATS[format], {"pq": 0, "hlg": 1}[transfer]
    record.hdr_flags, record.sdr_flags = flags(hdr), flags(sdr)
    record.requested_flags = flags(down) if down is not None else flags(hdr) | flags(sdr)
    record.options = 0 if crop else FUSED_OPT_NO_CROP
    record.tonemap_1x = int(tonemap_1x)
    table = None
    if isinstance(curve, str):
        record.tonemap.curve = CURVES[curve]
    else:
        table = np.ascontiguousarray(curve, np.uint8)
        record.tonemap.curve, record.tonemap.custom_lut = 3, table.ctypes.data
    record.tonemap.peak_nits, record.tonemap.target_nits = peak, target
    record.tonemap.src_range, record.tonemap.dst_range = RANGES[src_range], RANGES[dst_range]
    record.upscale_flags, record.upscale_tail_1_5x = (1 << up) - 1, int(tail)
    record.upscale_sdr_flags, record.upscale_sdr_tail_1_5x = level_flags(up_sdr), int(tail_sdr)
    record.error_sink.mode = record.warning_sink.mode = FUSED_LOG_SILENT
    assert lib.fused_hdr_init(ctypes.byref(record)) >= 0
    try:
        copies = []  # kept alive through the run
        for plane, stride in zip(planes, (record.src_y_stride, record.src_uv_stride,
                                          record.src_uv_stride)):
            copies.append(aligned_plane(plane.shape[0], stride))
            copies[-1][:, :plane.shape[1] * 2] = plane.view(np.uint8)
        addresses = [copy.ctypes.data for copy in copies]
        lib.fused_hdr_run(ctypes.byref(record), *(addresses + [None] * (3 - len(addresses))))
        results = {}
        if record.tonemap_1x_output.y:
            results["1x"] = (None, planes_of(record.tonemap_1x_output, np.uint8))
        for i, name in enumerate(STEP_NAMES):
            has_hdr, has_sdr = (record.hdr_produced_flags >> i) & 1, (record.sdr_produced_flags >> i) & 1
            if has_hdr or has_sdr:
                results[name] = (planes_of(record.hdr_outputs[i], np.uint16) if has_hdr else None,
                                 planes_of(record.sdr_outputs[i], np.uint8) if has_sdr else None)
        for i, name in enumerate(UPSCALE_NAMES):
            if (record.upscale_produced_flags >> i) & 1:
                sdr_copy = (record.upscale_sdr_produced_flags >> i) & 1
                results[name] = (planes_of(record.upscale_outputs[i], np.uint16),
                                 planes_of(record.upscale_sdr_outputs[i], np.uint8)
                                 if sdr_copy else None)
        if record.upscale_tail_produced:
            results["up%gx" % (1.5 * 2 ** up)] = (
                planes_of(record.upscale_outputs[5], np.uint16),
                planes_of(record.upscale_sdr_outputs[5], np.uint8)
                if record.upscale_sdr_tail_produced else None)
        return results
    finally:
        lib.fused_hdr_free(ctypes.byref(record))


def hdr_frame(width, height, format, seed):
    rng = np.random.default_rng(seed)
    rows = height if format in ("yuv422p10", "p210") else height // 2
    y = rng.integers(0, 1024, (height, width), np.uint16)
    if format in ("p010", "p210"):
        return [y, rng.integers(0, 1024, (rows, width), np.uint16)]
    return [y] + [rng.integers(0, 1024, (rows, width // 2), np.uint16) for _ in range(2)]


CASES = {
    "p010_pq_everything": dict(width=640, height=360, format="p010", down=["2x", "4x"],
                               hdr=["2x"], sdr=["2x", "4x"], up=1, up_sdr=1, tonemap_1x=True),
    "planar_hlg_thirds_reinhard_full": dict(width=384, height=216, transfer="hlg",
                                            hdr=["1.5x", "3x"], sdr=["3x"], curve="reinhard",
                                            src_range="full", dst_range="full"),
    "planar422_custom_curve_tail": dict(width=256, height=128, format="yuv422p10", sdr=["2x"],
                                        tail=True, tail_sdr=True,
                                        curve=(np.arange(1024) // 4).astype(np.uint8)),
    "planar_up_sdr_skips_a_level": dict(width=64, height=48, sdr=["2x"], up=3,
                                        up_sdr=["2x", "8x"], tail=True, tail_sdr=True),
    "p210_bt2390": dict(width=320, height=180, format="p210", hdr=["2x"], sdr=["2x"],
                        curve="bt2390", peak=4000, target=203),
}


@pytest.mark.parametrize("copy", [True, False])
@pytest.mark.parametrize("case", CASES)
def test_outputs_equal_direct_call(library, case, copy):
    config = dict(CASES[case])
    width, height = config.pop("width"), config.pop("height")
    planes = hdr_frame(width, height, config.get("format", "yuv420p10"), seed=len(case))
    expected = direct_hdr(library, planes, width, height, **config)
    with tm.HdrScaler(width, height, **config) as scaler:
        assert [o.name for o in scaler.outputs] == list(expected)
        # Strided views of a wider buffer: staged; then the run again in place.
        wide = [np.zeros((p.shape[0], p.shape[1] + 24), np.uint16) for p in planes]
        for buffer, plane in zip(wide, planes):
            buffer[:, :plane.shape[1]] = plane
        for source in ([b[:, :p.shape[1]] for b, p in zip(wide, planes)], planes):
            args = source if len(source) == 3 else source + [None]
            results = scaler.run(*args, copy=copy)
            assert list(results) == list(expected)
            for name, (want_hdr, want_sdr) in expected.items():
                got = results[name]
                for kind, got_planes, want_planes, dtype in (("hdr", got.hdr, want_hdr, np.uint16),
                                                             ("sdr", got.sdr, want_sdr, np.uint8)):
                    assert (got_planes is None) == (want_planes is None), (name, kind)
                    if want_planes is None:
                        continue
                    for plane, got_plane, want_plane in zip("yuv", got_planes, want_planes):
                        assert got_plane.dtype == dtype, (name, kind, plane)
                        np.testing.assert_array_equal(got_plane, want_plane,
                                                      err_msg="%s %s %s" % (name, kind, plane))


def test_description_and_notes():
    with tm.HdrScaler(3840, 2160, format="p010", down=["2x", "4x"], hdr=["2x"],
                      sdr=["2x", "4x"], tonemap_1x=True) as scaler:
        assert scaler.outputs == [tm.HdrOutput("1x", 3840, 2160, False, True),
                                  tm.HdrOutput("2x", 1920, 1080, True, True),
                                  tm.HdrOutput("4x", 960, 540, False, True)]
        assert scaler.warnings == []
        assert scaler.notes == ["tallowmere: tone map LUTs generated - transfer=PQ curve=0 "
                                "peak=1000 target=100 range=limited/limited"]
        assert scaler.tier in ("scalar", "avx2", "avx512")


# up_sdr as a count or as a set of levels, with up=3: the levels that get an
# 8-bit copy.
UP_SDR = [
    (0, []),
    (2, ["2x", "4x"]),
    (3, ["2x", "4x", "8x"]),
    (["4x"], ["4x"]),
    ("8x", ["8x"]),
    (("8x", "2x", "8x"), ["2x", "8x"]),
    ({"4x", "8x"}, ["4x", "8x"]),
    ([], []),
]


@pytest.mark.parametrize("up_sdr,levels", UP_SDR)
def test_up_sdr_copies_exactly_the_named_levels(up_sdr, levels):
    width, height = 64, 48
    planes = hdr_frame(width, height, "yuv420p10", seed=7)
    with tm.HdrScaler(width, height, up=3, up_sdr=3) as every:
        everything = every.run(*planes)
    with tm.HdrScaler(width, height, up=3, up_sdr=up_sdr) as scaler:
        assert [(o.name, o.hdr, o.sdr) for o in scaler.outputs] == [
            ("up" + name, True, name in levels) for name in ("2x", "4x", "8x")]
        assert scaler.rejected == []
        results = scaler.run(*planes)
    for name, got in results.items():
        want = everything[name]
        for got_plane, want_plane in zip(got.hdr, want.hdr):
            np.testing.assert_array_equal(got_plane, want_plane, err_msg=name)
        if name[2:] not in levels:
            assert got.sdr is None, name
            continue
        for got_plane, want_plane in zip(got.sdr, want.sdr):
            np.testing.assert_array_equal(got_plane, want_plane, err_msg=name)


REFUSED = [
    (dict(width=1921, height=1080, sdr=["2x"]), -3,
     "tallowmere-hdr: src_width=1921 src_height=1080 must be positive and even"),
    (dict(width=1920, height=1080), -1,
     "tallowmere-hdr: hdr_flags | sdr_flags is zero and tonemap_1x is not set; need at least "
     "one output"),
    (dict(width=1920, height=1080, down=["4x"], hdr=["2x"]), -1,
     "tallowmere-hdr: hdr_flags 0x02 contains bits not in requested_flags 0x08"),
    (dict(width=1920, height=1080, up=1, up_sdr=2), -1,
     "tallowmere-hdr: upscale_sdr_flags 0x03 is not a subset of upscale_flags 0x01"),
    (dict(width=1920, height=1080, up=2, up_sdr=["2x", "8x"]), -1,
     "tallowmere-hdr: upscale_sdr_flags 0x05 is not a subset of upscale_flags 0x03"),
]


@pytest.mark.parametrize("config,code,message", REFUSED)
def test_refused_configuration(config, code, message):
    with pytest.raises(tm.Error) as caught:
        tm.HdrScaler(**config)
    assert (caught.value.code, caught.value.message) == (code, message)


BAD = [
    (dict(format="nv12"), ValueError, 'unknown format "nv12"'),
    (dict(transfer="srgb"), ValueError, 'unknown transfer "srgb"'),
    (dict(src_range="tv"), ValueError, 'unknown src_range "tv"'),
    (dict(curve="aces"), ValueError, 'unknown curve "aces"'),
    (dict(curve=np.zeros(1000, np.uint8)), ValueError, r"shape \(1024,\)"),
    (dict(curve=np.zeros(1024, np.int32)), TypeError, "curve must be"),
    (dict(peak="1000"), TypeError, "peak must be an integer"),
    (dict(up_sdr=7), ValueError, "up_sdr must be 0 to 5"),
    (dict(up_sdr=-1), ValueError, "up_sdr must be 0 to 5"),
    (dict(up_sdr=True), TypeError, "up_sdr must be a number of levels 0 to 5 or a list of "
                                   r'upscale levels such as \["2x", "4x"\], got bool'),
    (dict(up_sdr=1.0), TypeError, "up_sdr must be a number of levels .*, got float"),
    (dict(up_sdr=None), TypeError, "up_sdr must be a number of levels .*, got NoneType"),
    (dict(up=2, up_sdr=[1]), TypeError, "up_sdr must be a number of levels .*, got 1 in it"),
    (dict(up=2, up_sdr=["4x", 2.0]), TypeError, "up_sdr must be .*, got 2.0 in it"),
    (dict(up=2, up_sdr=["3x"]), ValueError,
     r'unknown upscale level "3x" \(one of 2x, 4x, 8x, 16x, 32x\)'),
    (dict(up=2, up_sdr="up4x"), ValueError, 'unknown upscale level "up4x"'),
]


@pytest.mark.parametrize("config,error,text", BAD)
def test_bad_arguments(config, error, text):
    with pytest.raises(error, match=text):
        tm.HdrScaler(640, 360, sdr=["2x"], **config)


def test_bad_frames_and_closed_scaler():
    y = np.zeros((64, 128), np.uint16)
    uv = np.zeros((32, 128), np.uint16)
    with tm.HdrScaler(128, 64, format="p010", hdr=["2x"]) as scaler:
        with pytest.raises(TypeError, match="y must have dtype uint16, got uint8"):
            scaler.run(y.astype(np.uint8), uv)
        with pytest.raises(TypeError, match="v must be None"):
            scaler.run(y, uv, uv)
        with pytest.raises(ValueError, match=r"u must have shape \(32, 128\)"):
            scaler.run(y, uv[:, :64])
        with pytest.raises(TypeError, match="dtype uint16"):
            scaler.run(y.astype(">u2"), uv)
        assert scaler.run(y, uv)["2x"].hdr.y.shape == (32, 64)
    with pytest.raises(ValueError, match="closed"):
        scaler.run(y, uv)
