#!/bin/sh
# Installs a build tree into a scratch prefix and runs the installed package
# from there: its site directory alone on PYTHONPATH, no library path set.
# usage: check_install.sh BUILD_DIR SITE_DIR_IN_PREFIX PYTHON
set -eu
build_dir="$1"
site_dir="$2"
python="$3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
cd "$work"
env -u LD_LIBRARY_PATH PYTHONPATH="$work/prefix/$site_dir" PYTHONDONTWRITEBYTECODE=1 \
    "$python" - "$work/prefix" <<'PY'
import sys
import numpy as np
import tallowmere as tm

prefix = sys.argv[1]
assert tm.__file__.startswith(prefix), tm.__file__
with tm.Scaler(64, 64, down=["2x"]) as s:
    res = s.run(np.full((96, 64), 100, np.uint8))
assert res["2x"].y.shape == (32, 32) and (res["2x"].y == 100).all()
print("installed tallowmere", tm.version(), "from", tm.__file__)
PY
