"""tallowmere.Scaler: the 8-bit scaler, over the compiled engine."""

from . import _tallowmere


class Scaler:
    """The 8-bit scaler: every output of a 4:2:0 frame in one call.

    Scaler(width, height, down=(), up=0, tail=False, crop=True, strict_chroma=False)

    width, height  the source size (positive, even)
    down           downscale steps of one family: "2x", "4x", "8x", "16x" (pow2)
                   or "1.5x", "3x", "6x", "12x" (thirds); a list, or one name
    up             the number of 2x upscale levels, 0 to 5 ("up2x" ... "up32x")
    tail           also a 1.5x upscale of the deepest level, or of the source
                   when up is 0, named by its factor over the source: "up1.5x"
                   alone, "up3x" on up2x, "up6x" on up4x, ...
    crop           crop the source to a size every step divides (the top left
                   is kept); False processes the size as given and rejects the
                   steps that do not divide it
    strict_chroma  under a vector tier, reject a step whose chroma width is not
                   a multiple of 32 instead of running it on the slower path

    A configuration the library refuses raises tallowmere.Error (its message
    and code). Outputs it rejects alone are left out of ``outputs``, named in
    ``rejected`` and described in ``warnings`` (also issued through
    warnings.warn as TallowmereWarning).

    ``run`` releases the GIL, so scalers on separate threads run in parallel;
    the runs of one scaler used from several threads are serialised. A Scaler
    is a context manager: leaving the block closes it.
    """

    __slots__ = ("_engine",)

    def __init__(self, width, height, down=(), up=0, tail=False, crop=True,
                 strict_chroma=False):
        self._engine = _tallowmere._Scaler(width, height, down, up, bool(tail), bool(crop),
                                           bool(strict_chroma))

    def run(self, y, u=None, v=None, *, copy=True):
        """run(y, u, v, *, copy=True) or run(i420, *, copy=True) -> dict

        Scales one frame. y is a (height, width) uint8 array, u and v are
        (height/2, width/2) ones; or pass one (height*3/2, width) uint8 array
        in PyAV's yuv420p layout (frame.to_ndarray(format="yuv420p")): the Y
        rows, then the U and the V plane packed at width/2 samples per row.

        Any row and column strides are accepted. A plane whose rows start
        32-byte aligned at the scaler's stride (the width, or width/2 for
        chroma, rounded up to a multiple of 32) is read in place; any other
        plane is copied into an aligned frame once per call, so that the
        vector kernels always run.

        Returns {name: Planes(y, u, v)} in the order of ``outputs``. With
        copy=True (the default) the arrays are new and safe to keep. With
        copy=False they are read-only views of the scaler's own output planes,
        valid until the next run or close of this scaler: the next run
        overwrites them, and after close they keep the memory alive but are
        no longer updated.

        Raises TypeError for an argument that is not a uint8 array, ValueError
        for a wrong shape or a closed scaler.
        """
        return self._engine.run(y, u, v, bool(copy))

    def close(self):
        """Releases the output planes (once no view of them is left); run then
        raises ValueError. Closing again does nothing."""
        self._engine.close()

    def __enter__(self):
        if self._engine.closed:
            raise ValueError("a closed Scaler cannot be entered")
        return self

    def __exit__(self, *exc_info):
        self.close()

    def __repr__(self):
        return repr(self._engine)

    @property
    def outputs(self):
        """The produced outputs as Output(name, width, height): the downscale
        steps in table order (1.5x, 2x, 3x, 4x, 6x, 8x, 12x, 16x), then the
        upscale levels up2x ... up32x and the tail (up1.5x, up3x, ...)."""
        return self._engine.outputs

    @property
    def effective_size(self):
        """(width, height) of the source region processed, after crop-to-fit."""
        return self._engine.effective_size

    @property
    def tier(self):
        """The kernel tier init chose: "scalar", "avx2" or "avx512"."""
        return self._engine.tier

    @property
    def warnings(self):
        """The library's warnings from init, as strings."""
        return self._engine.warnings

    @property
    def rejected(self):
        """Names of the requested outputs that init rejected."""
        return self._engine.rejected

    @property
    def closed(self):
        return self._engine.closed

    @property
    def width(self):
        return self._engine.width

    @property
    def height(self):
        return self._engine.height


class HdrScaler(Scaler):
    """The 10-bit pipeline: 16-bit outputs, 8-bit tone-mapped ones, or both.

    HdrScaler(width, height, format="yuv420p10", transfer="pq", down=None,
              hdr=(), sdr=(), up=0, up_sdr=0, tail=False, tail_sdr=False,
              tonemap_1x=False, curve="hable", peak=1000, target=100,
              src_range="limited", dst_range="limited", crop=True,
              strict_chroma=False)

    format      "yuv420p10" (planar 4:2:0), "p010" (interleaved U,V 4:2:0),
                "yuv422p10" or "p210" (the same with one chroma row per luma row;
                only the even rows are read); 10-bit codes in uint16 samples
    transfer    "pq" or "hlg"
    down        the downscale steps, as for Scaler; None means every step
                named in hdr or sdr
    hdr, sdr    the steps that get a 16-bit output, an 8-bit tone-mapped one
    up          the number of 2x upscale levels (16-bit), as for Scaler
    up_sdr      the levels that also get an 8-bit copy: a number, the first
                ones (2 is up2x and up4x), or the levels by factor, "2x",
                "4x", "8x", "16x", "32x", one name or a list (["4x"] is up4x
                alone); each must be a level up makes
    tail, tail_sdr  the 1.5x upscale tail, and its 8-bit copy
    tonemap_1x  an 8-bit tone-mapped copy of the whole source, named "1x"
    curve       "hable", "reinhard", "bt2390", or a uint8 array of 1024
                entries: the 8-bit luma for each 10-bit luma code
    peak, target  source peak and SDR reference white in cd/m2
    src_range, dst_range  "limited" or "full"

    Results of run map each name to HdrPlanes(hdr, sdr), either None where
    the output has no such version. Everything else is as for Scaler.
    """

    __slots__ = ()

    def __init__(self, width, height, format="yuv420p10", transfer="pq", down=None, hdr=(),
                 sdr=(), up=0, up_sdr=0, tail=False, tail_sdr=False, tonemap_1x=False,
                 curve="hable", peak=1000, target=100, src_range="limited",
                 dst_range="limited", crop=True, strict_chroma=False):
        self._engine = _tallowmere._HdrScaler(
            width, height, format, transfer, down, hdr, sdr, up, up_sdr, bool(tail),
            bool(tail_sdr), bool(tonemap_1x), curve, peak, target, src_range, dst_range,
            bool(crop), bool(strict_chroma))

    def run(self, y, u, v=None, *, copy=True):
        """run(y, u, v, *, copy=True) -> dict

        Scales one frame of uint16 planes: y of (height, width); for the
        planar formats u and v of (chroma rows, width/2), for p010 and p210 u
        alone, the interleaved U,V plane of (chroma rows, width), with v None.
        Chroma rows are height/2 for the 4:2:0 formats, height for the 4:2:2
        ones. Strides, staging, copies and views are as for Scaler.run.

        Returns {name: HdrPlanes(hdr, sdr)}: "1x" first when tonemap_1x is
        set, then the steps in table order, the upscale levels and the tail.
        """
        return self._engine.run(y, u, v, bool(copy))

    @property
    def outputs(self):
        """The produced outputs as HdrOutput(name, width, height, hdr, sdr)."""
        return self._engine.outputs

    @property
    def notes(self):
        """The library's informational messages from init (the tone map's
        summary), kept out of ``warnings``."""
        return self._engine.notes
