"""Shared fixtures of the Python package's tests.

`direct` runs the library's C API through ctypes on the same frame, with its
own planes at wider strides, so the package's results can be compared with a
direct C call that shares no code with the binding. The library is the one
the package links (TALLOWMERE_LIBRARY, set by ctest).
"""

import ctypes
import os

import numpy as np
import pytest

STEP_NAMES = ["1.5x", "2x", "3x", "4x", "6x", "8x", "12x", "16x"]
UPSCALE_NAMES = ["up2x", "up4x", "up8x", "up16x", "up32x"]


class LogSink(ctypes.Structure):
    _fields_ = [("mode", ctypes.c_int32), ("stream", ctypes.c_void_p),
                ("callback", ctypes.c_void_p), ("user_data", ctypes.c_void_p)]


class Output(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("y_stride", ctypes.c_int32), ("uv_stride", ctypes.c_int32),
                ("y", ctypes.c_void_p), ("u", ctypes.c_void_p), ("v", ctypes.c_void_p),
                ("scalar_fallback", ctypes.c_int32)]


class ScalerRecord(ctypes.Structure):
    _fields_ = [("src_width", ctypes.c_int32), ("src_height", ctypes.c_int32),
                ("src_y_stride", ctypes.c_int32), ("src_uv_stride", ctypes.c_int32),
                ("requested_flags", ctypes.c_uint32), ("options", ctypes.c_uint32),
                ("error_sink", LogSink), ("warning_sink", LogSink),
                ("upscale_flags", ctypes.c_uint32), ("upscale_tail_1_5x", ctypes.c_int32),
                ("produced_flags", ctypes.c_uint32), ("rejected_flags", ctypes.c_uint32),
                ("effective_width", ctypes.c_int32), ("effective_height", ctypes.c_int32),
                ("outputs", Output * 8), ("upscale_produced_flags", ctypes.c_uint32),
                ("upscale_tail_produced", ctypes.c_int32), ("upscale_outputs", Output * 6),
                ("plan", ctypes.c_void_p)]


FUSED_LOG_SILENT = 3
FUSED_OPT_NO_CROP = 0x1


def load_library():
    path = os.environ.get("TALLOWMERE_LIBRARY")
    if not path:
        pytest.fail("TALLOWMERE_LIBRARY is not set (run the tests through ctest)")
    lib = ctypes.CDLL(path)
    lib.fused_scaler_init.argtypes = [ctypes.POINTER(ScalerRecord)]
    lib.fused_scaler_init.restype = ctypes.c_int32
    lib.fused_scaler_run.argtypes = [ctypes.POINTER(ScalerRecord)] + [ctypes.c_void_p] * 3
    lib.fused_scaler_run.restype = None
    lib.fused_scaler_free.argtypes = [ctypes.POINTER(ScalerRecord)]
    lib.fused_scaler_free.restype = None
    return lib


def aligned_plane(rows, stride, alignment=64):
    """A zeroed uint8 array of shape (rows, stride) whose data is aligned."""
    raw = np.zeros(rows * stride + alignment, np.uint8)
    offset = (-raw.ctypes.data) % alignment
    return raw[offset:offset + rows * stride].reshape(rows, stride)


def read_plane(address, stride, width, height):
    buffer = (ctypes.c_uint8 * (stride * height)).from_address(address)
    return np.frombuffer(buffer, np.uint8).reshape(height, stride)[:, :width].copy()


def direct_outputs(lib, y, u, v, down=(), up=0, tail=False, crop=True):
    """{name: (y, u, v)} from fused_scaler_init/run/free called directly."""
    height, width = y.shape
    y_stride = (width + 31) // 32 * 32 + 64
    uv_stride = (width // 2 + 31) // 32 * 32 + 64
    record = ScalerRecord()
    record.src_width, record.src_height = width, height
    record.src_y_stride, record.src_uv_stride = y_stride, uv_stride
    record.requested_flags = sum(1 << STEP_NAMES.index(name) for name in set(down))
    record.upscale_flags = (1 << up) - 1
    record.upscale_tail_1_5x = int(tail)
    record.options = 0 if crop else FUSED_OPT_NO_CROP
    record.error_sink.mode = record.warning_sink.mode = FUSED_LOG_SILENT
    result = lib.fused_scaler_init(ctypes.byref(record))
    assert result >= 0, "direct init failed with %d" % result
    try:
        planes = []
        for plane, stride in ((y, y_stride), (u, uv_stride), (v, uv_stride)):
            copy = aligned_plane(plane.shape[0], stride)
            copy[:, :plane.shape[1]] = plane
            planes.append(copy)
        lib.fused_scaler_run(ctypes.byref(record), *(p.ctypes.data for p in planes))
        produced = []
        for i, name in enumerate(STEP_NAMES):
            if record.produced_flags & (1 << i):
                produced.append((name, record.outputs[i]))
        for i, name in enumerate(UPSCALE_NAMES):
            if record.upscale_produced_flags & (1 << i):
                produced.append((name, record.upscale_outputs[i]))
        if record.upscale_tail_produced:
            # Named by its factor over the source, as the tool names it.
            produced.append(("up%gx" % (1.5 * 2 ** up), record.upscale_outputs[5]))
        results = {}
        for name, out in produced:
            results[name] = (read_plane(out.y, out.y_stride, out.width, out.height),
                             read_plane(out.u, out.uv_stride, out.width // 2, out.height // 2),
                             read_plane(out.v, out.uv_stride, out.width // 2, out.height // 2))
        return results
    finally:
        lib.fused_scaler_free(ctypes.byref(record))


@pytest.fixture(scope="session")
def library():
    return load_library()


def random_frame(width, height, seed):
    rng = np.random.default_rng(seed)
    y = rng.integers(0, 256, (height, width), np.uint8)
    u = rng.integers(0, 256, (height // 2, width // 2), np.uint8)
    v = rng.integers(0, 256, (height // 2, width // 2), np.uint8)
    return y, u, v


def to_i420(y, u, v):
    """The planes packed as PyAV's yuv420p ndarray: (height * 3 / 2, width)."""
    return np.concatenate([y.ravel(), u.ravel(), v.ravel()]).reshape(-1, y.shape[1])


def assert_same_outputs(results, expected):
    assert list(results) == list(expected)
    for name, (y, u, v) in expected.items():
        for plane, got, want in zip("yuv", results[name], (y, u, v)):
            assert got.dtype == np.uint8 and got.shape == want.shape, (name, plane, got.shape)
            if not np.array_equal(got, want):
                row, col = np.argwhere(got != want)[0]
                pytest.fail("%s %s differs first at row %d col %d: %d, direct %d"
                            % (name, plane, row, col, got[row, col], want[row, col]))
