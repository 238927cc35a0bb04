"""What the caller can get wrong: configurations the library refuses
(tallowmere.Error with its exact message and code), wrong arguments
(TypeError / ValueError), closed scalers, and the library's warnings."""

import warnings

import numpy as np
import pytest

import tallowmere as tm

REFUSED = [
    (dict(width=1921, height=1080, down=["2x"]), -3,
     "tallowmere: src_width=1921 src_height=1080 must be positive and even"),
    (dict(width=0, height=-2, down=["2x"]), -3,
     "tallowmere: src_width=0 src_height=-2 must be positive and even"),
    (dict(width=1920, height=1080), -1,
     "tallowmere: requested_flags and upscale_flags are both zero"),
    (dict(width=1920, height=1080, down=["1.5x", "2x"]), -1,
     "tallowmere: requested_flags 0x03 mixes thirds and pow2 families"),
    (dict(width=2, height=2, down=["16x"]), -3,
     "tallowmere: after crop-to-fit, effective dimensions 0x0 are non-positive"),
]


@pytest.mark.parametrize("config,code,message", REFUSED)
def test_refused_configuration_raises_error(config, code, message):
    with pytest.raises(tm.Error) as caught:
        tm.Scaler(**config)
    assert caught.value.code == code
    assert caught.value.message == message == str(caught.value)
    assert caught.value.warnings == []


# Every output rejected: the rejections are warnings, the failure an Error.
NOTHING_LEFT = [
    (dict(width=1920, height=1080, down=["16x"], crop=False),
     "tallowmere: FUSED_SCALE_16X rejected: output dimensions 120x67 not exact "
     "(source 1920x1080 ratio 1/16)"),
    (dict(width=64, height=64, down=["4x"]),
     "tallowmere: FUSED_SCALE_4X rejected: output 16x16 is too small (min 32x2)"),
]


@pytest.mark.parametrize("config,rejection", NOTHING_LEFT)
def test_nothing_left_raises_error_after_warning(config, rejection):
    with pytest.warns(tm.TallowmereWarning, match="rejected") as issued:
        with pytest.raises(tm.Error) as caught:
            tm.Scaler(**config)
    assert caught.value.code == -2
    assert caught.value.message == "tallowmere: no valid output steps after validation"
    assert caught.value.warnings == [rejection]
    assert [str(w.message) for w in issued] == [rejection]


def test_rejected_output_is_a_warning_and_the_rest_runs():
    rejection = ("tallowmere: FUSED_SCALE_16X rejected: output dimensions 120x67 not exact "
                 "(source 1920x1080 ratio 1/16)")
    with pytest.warns(tm.TallowmereWarning) as issued:
        scaler = tm.Scaler(1920, 1080, down=["2x", "16x"], up=4, tail=True, crop=False)
    assert [str(w.message) for w in issued] == scaler.warnings
    assert {w.filename for w in issued} == {__file__}  # attributed to the caller
    assert scaler.warnings == [
        rejection, "tallowmere: upscale level 16x rejected: output 30720x17280 exceeds size cap 16384",
        "tallowmere: upscale 1.5x tail rejected: deepest pow2 level 16x was not achieved"]
    assert scaler.rejected == ["16x", "up16x", "up24x"]
    assert [o.name for o in scaler.outputs] == ["2x", "up2x", "up4x", "up8x"]
    scaler.close()


def test_strict_chroma_rejects_narrow_chroma_under_a_vector_tier():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tm.TallowmereWarning)
        scaler = tm.Scaler(1920, 1080, down=["2x", "16x"], strict_chroma=True)
    if scaler.tier == "scalar":
        assert scaler.rejected == [] and scaler.warnings == []
    else:
        assert scaler.rejected == ["16x"]
        assert scaler.warnings == [
            "tallowmere: FUSED_SCALE_16X rejected: chroma output width 60 is not a multiple of "
            "32 (source 1920x1056 -> 16x scale luma 120 -> chroma 60)"]
    scaler.close()


def test_warnings_turned_into_errors_raise_and_leak_nothing():
    with warnings.catch_warnings():
        warnings.simplefilter("error", tm.TallowmereWarning)
        with pytest.raises(tm.TallowmereWarning):
            tm.Scaler(1920, 1080, down=["2x", "16x"], crop=False)


BAD_ARGUMENTS = [
    (dict(width="1920", height=1080, down=["2x"]), TypeError, "width must be an integer"),
    (dict(width=1920.0, height=1080, down=["2x"]), TypeError, "width must be an integer"),
    (dict(width=1920, height=2 ** 40, down=["2x"]), ValueError, "height 1099511627776 is out of range"),
    (dict(width=1920, height=1080, down=["5x"]), ValueError, 'unknown downscale step "5x"'),
    (dict(width=1920, height=1080, down=[2]), TypeError, "down must be a list of step names"),
    (dict(width=1920, height=1080, down=5), TypeError, "down must be a list of step names"),
    (dict(width=1920, height=1080, up=6), ValueError, "up must be 0 to 5"),
    (dict(width=1920, height=1080, up=-1), ValueError, "up must be 0 to 5"),
    (dict(width=1920, height=1080, up="1"), TypeError, "up must be an integer"),
]


@pytest.mark.parametrize("config,error,text", BAD_ARGUMENTS)
def test_bad_constructor_arguments(config, error, text):
    with pytest.raises(error, match=text):
        tm.Scaler(**config)


def test_single_step_name_is_accepted():
    with tm.Scaler(128, 64, down="2x") as scaler:
        assert [o.name for o in scaler.outputs] == ["2x"]


Y = np.zeros((64, 128), np.uint8)
C = np.zeros((32, 64), np.uint8)
BAD_FRAMES = [
    ((Y.tolist(), C, C), TypeError, "y must be a numpy array of dtype uint8, got list"),
    ((Y.astype(np.float32), C, C), TypeError, "y must have dtype uint8, got float32"),
    ((Y, C.astype(np.uint16), C), TypeError, "u must have dtype uint8, got uint16"),
    ((Y, C), TypeError, "three planes"),
    ((Y, None, C), TypeError, "three planes"),
    ((Y[:, :126], C, C), ValueError, r"y must have shape \(64, 128\), got \(64, 126\)"),
    ((Y, C, C[:, :, None]), ValueError, r"v must have shape \(32, 64\), got \(32, 64, 1\)"),
    ((Y,), ValueError, r"the i420 frame must have shape \(96, 128\), got \(64, 128\)"),
    ((np.zeros(96 * 128, np.uint8),), ValueError, r"the i420 frame must have shape \(96, 128\)"),
]


@pytest.mark.parametrize("args,error,text", BAD_FRAMES)
def test_bad_frames(args, error, text):
    with tm.Scaler(128, 64, down=["2x"]) as scaler:
        with pytest.raises(error, match=text):
            scaler.run(*args)
        # The scaler is still usable after a refused call.
        assert scaler.run(Y, C, C)["2x"].y.shape == (32, 64)


def test_scaler_without_init_cannot_run():
    scaler = tm.Scaler.__new__(tm.Scaler)
    with pytest.raises(AttributeError):
        scaler.run(Y, C, C)


def test_closed_scaler():
    scaler = tm.Scaler(128, 64, down=["2x"])
    with scaler as entered:
        assert entered is scaler and not scaler.closed
    assert scaler.closed
    with pytest.raises(ValueError, match="run on a closed Scaler"):
        scaler.run(Y, C, C)
    with pytest.raises(ValueError, match="closed"):
        with scaler:
            pass
    scaler.close()  # closing again is harmless
    # The description stays readable.
    assert scaler.outputs == [tm.Output("2x", 64, 32)] and "closed" in repr(scaler)


def test_error_is_an_exception_with_its_parts():
    error = tm.Error("tallowmere: something", -1)
    assert isinstance(error, Exception)
    assert (str(error), error.code, error.warnings) == ("tallowmere: something", -1, [])
