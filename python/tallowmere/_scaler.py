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
