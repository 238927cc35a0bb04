"""tallowmere: every resized copy of a decoded 4:2:0 frame in one call.

    import tallowmere as tm
    with tm.Scaler(1920, 1080, down=["2x", "4x", "8x", "16x"]) as s:
        res = s.run(y, u, v)          # or s.run(i420), PyAV's yuv420p layout
        thumb = res["16x"].y          # uint8 array of shape (66, 120)

``Scaler`` wraps the library's 8-bit scaler, ``HdrScaler`` its 10-bit
pipeline (16-bit and tone-mapped 8-bit outputs); ``version()`` is the
library's version string. Configurations the library refuses raise ``Error``; its
messages about single outputs are issued as ``TallowmereWarning``.
"""

from ._types import Error, HdrOutput, HdrPlanes, Output, Planes, TallowmereWarning
from ._tallowmere import version
from ._scaler import HdrScaler, Scaler

__version__ = version()
__all__ = ["Error", "HdrOutput", "HdrPlanes", "HdrScaler", "Output", "Planes", "Scaler",
           "TallowmereWarning", "version"]
