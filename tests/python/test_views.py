"""copy=False: read-only views of the scaler's output planes, valid until the
next run or close, that never dangle (they keep the planes alive)."""

import gc

import numpy as np
import pytest

import tallowmere as tm
from conftest import random_frame

WIDTH, HEIGHT = 256, 128
DOWN = ["2x", "4x"]


def test_views_equal_copies_and_are_read_only():
    frame = random_frame(WIDTH, HEIGHT, seed=11)
    with tm.Scaler(WIDTH, HEIGHT, down=DOWN, up=1) as scaler:
        copies = scaler.run(*frame)
        views = scaler.run(*frame, copy=False)
        assert list(views) == list(copies)
        for name in copies:
            for view, copy in zip(views[name], copies[name]):
                np.testing.assert_array_equal(view, copy)
                assert not view.flags.writeable
                with pytest.raises(ValueError):
                    view[0, 0] = 1
                with pytest.raises(ValueError):
                    view.flags.writeable = True


def test_next_run_overwrites_views_not_copies():
    first, second = random_frame(WIDTH, HEIGHT, seed=1), random_frame(WIDTH, HEIGHT, seed=2)
    with tm.Scaler(WIDTH, HEIGHT, down=DOWN) as scaler:
        views = scaler.run(*first, copy=False)
        copies = scaler.run(*first)
        expected_second = scaler.run(*second)
        # The views show the planes as the latest run left them.
        for name in views:
            np.testing.assert_array_equal(views[name].y, expected_second[name].y)
            assert not np.array_equal(copies[name].y, expected_second[name].y)


def test_views_outlive_close_and_the_scaler():
    frame = random_frame(WIDTH, HEIGHT, seed=5)
    scaler = tm.Scaler(WIDTH, HEIGHT, down=DOWN)
    expected = scaler.run(*frame)
    views = scaler.run(*frame, copy=False)
    scaler.close()
    del scaler
    gc.collect()
    # Fresh allocations would reuse the planes had they been freed.
    clutter = [np.full((HEIGHT, WIDTH), 7, np.uint8) for _ in range(64)]
    for name in expected:
        for view, copy in zip(views[name], expected[name]):
            np.testing.assert_array_equal(view, copy)
    del clutter


def test_one_view_alone_keeps_the_planes():
    frame = random_frame(WIDTH, HEIGHT, seed=6)
    with tm.Scaler(WIDTH, HEIGHT, down=["4x"]) as scaler:
        expected = scaler.run(*frame)["4x"].v
        v = scaler.run(*frame, copy=False)["4x"].v
    gc.collect()
    np.testing.assert_array_equal(v, expected)
    np.testing.assert_array_equal(v[::-1, ::2], expected[::-1, ::2])  # a view of a view
