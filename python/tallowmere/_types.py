"""The plain value types of the tallowmere package.

They are defined in Python so that they behave like any other Python value
(comparison, unpacking, pickling); the compiled module builds and raises them.
"""

from typing import List, NamedTuple, Optional

import numpy


class Error(Exception):
    """A configuration the library refused.

    ``message`` is the library's own message (without its final line break),
    ``code`` the negative result of the library's init (-1 bad flags, -2 no
    output could be produced, -3 bad size, -4 bad stride) and ``warnings`` the
    messages about single outputs that init logged before it gave up.
    """

    def __init__(self, message: str, code: int, warnings: Optional[List[str]] = None):
        super().__init__(message, code)
        self.message = message
        self.code = code
        self.warnings = list(warnings or [])

    def __str__(self) -> str:
        return self.message


class TallowmereWarning(UserWarning):
    """A message of the library about one output (a rejected step, a failed
    scratch allocation); the scaler still runs with the others."""


class Output(NamedTuple):
    """One output of a scaler: its name (the key of the results of ``run``)
    and its luma size. Its chroma planes are width/2 x height/2."""

    name: str
    width: int
    height: int


class Planes(NamedTuple):
    """The planes of one output: 2-D arrays of shape (height, width) for
    ``y`` and (height/2, width/2) for ``u`` and ``v``."""

    y: numpy.ndarray
    u: numpy.ndarray
    v: numpy.ndarray


class HdrOutput(NamedTuple):
    """One output of an HdrScaler: its name, its luma size, and which of its
    versions exist: 16-bit (hdr) and 8-bit tone-mapped (sdr)."""

    name: str
    width: int
    height: int
    hdr: bool
    sdr: bool


class HdrPlanes(NamedTuple):
    """The results of one output of an HdrScaler: ``hdr`` the 16-bit Planes
    (uint16 arrays), ``sdr`` the 8-bit tone-mapped Planes (uint8); None for a
    version the output does not have."""

    hdr: Optional[Planes]
    sdr: Optional[Planes]
