"""Decimal near distances on degrees: the undershoots of random WGS 84
files against a reference in rationals, on the default grid and on one the
distance is no multiple of, and the distance column correctly rounded."""

import json
import math
import random
from fractions import Fraction

import numpy as np
import pytest

import tarvo

D = Fraction(1, 10000)  # --near=0.0001, in degrees


def degrees(units):
    """Units of 1e-8 degrees as decimal text."""
    t = "%09d" % units
    return t[:-8] + "." + t[-8:]


def write_geojson(path, segments):
    """One two-point line a feature, ids from 0 (GeoJSON is WGS 84)."""
    features = [{"type": "Feature", "id": i, "properties": {},
                 "geometry": {"type": "LineString",
                              "coordinates": [[float(x) for x in p]
                                              for p in seg]}}
                for i, seg in enumerate(segments)]
    path.write_text(json.dumps({"type": "FeatureCollection",
                                "features": features}))


def snap(value, grid):
    """The grid point of a double as the reader takes it: the exact value
    over the step, rounded half away from zero."""
    v = Fraction(value) / grid
    n = math.floor(abs(v) + Fraction(1, 2))
    return n if v >= 0 else -n


def sq_dist(p, a, b):
    """Squared distance from p to the closed segment a-b."""
    vx, vy = b[0] - a[0], b[1] - a[1]
    wx, wy = p[0] - a[0], p[1] - a[1]
    len2 = vx * vx + vy * vy
    t = Fraction(wx * vx + wy * vy, len2) if len2 else Fraction(0)
    t = min(max(t, Fraction(0)), Fraction(1))
    dx, dy = wx - t * vx, wy - t * vy
    return dx * dx + dy * dy


def orient(a, b, c):
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])


def on_segment(p, a, b):
    return (orient(a, b, p) == 0 and min(a[0], b[0]) <= p[0] <= max(a[0], b[0])
            and min(a[1], b[1]) <= p[1] <= max(a[1], b[1]))


def meet(s, t):
    """The closed segments s and t share a point."""
    a, b = s
    c, d = t
    o1, o2 = orient(a, b, c), orient(a, b, d)
    o3, o4 = orient(c, d, a), orient(c, d, b)
    if ((o1 > 0 and o2 < 0) or (o1 < 0 and o2 > 0)) and \
            ((o3 > 0 and o4 < 0) or (o3 < 0 and o4 > 0)):
        return True
    return (on_segment(c, a, b) or on_segment(d, a, b) or on_segment(a, c, d)
            or on_segment(b, c, d))


def reference_undershoots(segs, grid):
    """(segment, end, target, measure in source units) of every free end:
    the nearest segment within D sharing no point with the end's segment,
    the one read first among equally near ones."""
    limit = (D / grid) ** 2
    found = set()
    for i, a in enumerate(segs):
        for e, end in enumerate(a):
            if any(j != i and on_segment(end, *b) for j, b in enumerate(segs)):
                continue  # not free
            best = None
            for j, b in enumerate(segs):
                if j == i or meet(a, b):
                    continue
                g = sq_dist(end, *b)
                if g <= limit and (best is None or g < best[1]):
                    best = (j, g)
            if best is not None:
                found.add((i, ("first end", "second end")[e], best[0],
                           best[1] * grid * grid))
    return found


def assert_correctly_rounded(root, exact):
    """root is the double nearest to sqrt(exact): exact lies between the
    squares of the midpoints to root's neighbours (ties to even)."""
    low = (Fraction(root) + Fraction(math.nextafter(root, 0))) / 2
    high = (Fraction(root) + Fraction(math.nextafter(root, math.inf))) / 2
    assert low * low <= exact <= high * high, (root, exact)


def check_or_skip(path, **kw):
    try:
        return tarvo.check_file(path, **kw)
    except OSError as e:
        pytest.skip("no GIS sources in this build: %s" % e)


@pytest.mark.parametrize("grid", ["1e-7", "3e-7"])
def test_undershoots_agree_with_rational_reference(tmp_path, grid):
    step = Fraction(grid)
    rng = random.Random(20260101)
    total = 0
    for file in range(12):
        # Short segments in a box of 0.002 degrees, ends on a lattice of
        # 1e-8 degrees, finer than either grid: the reader snaps them.
        segments = []
        while len(segments) < 30:
            x, y = rng.randrange(200000), rng.randrange(200000)
            dx, dy = rng.randrange(-30000, 30001), rng.randrange(-30000, 30001)
            if abs(dx) + abs(dy) < 1000:
                continue
            segments.append(
                [(degrees(2490000000 + x), degrees(6010000000 + y)),
                 (degrees(2490000000 + x + dx), degrees(6010000000 + y + dy))])
        path = tmp_path / ("r%d.geojson" % file)
        write_geojson(path, segments)
        snapped = [tuple((snap(float(px), step), snap(float(py), step))
                         for px, py in seg) for seg in segments]
        r = check_or_skip(path, near="0.0001", grid=grid)
        got = set()
        for k, f, s, code, m, dist in zip(r["kind"], r["fid1"], r["fid2"],
                                          r["code"], r["measure"],
                                          r["distance"]):
            if k != "undershoot":
                continue
            got.add((f, code, s, Fraction(m)))
            assert_correctly_rounded(float(dist), Fraction(m))
        assert got == reference_undershoots(snapped, step), file
        if grid == "1e-7":  # the default grid of WGS 84
            plain = check_or_skip(path, near=1e-4)
            assert list(plain["measure"]) == list(r["measure"])
        total += len(got)
    assert total > 100  # the files do exercise the search


def test_distance_column_is_the_rounded_root_of_the_measure():
    # Gaps to segment ends and inner points, and an overshoot: each
    # distance is the double nearest the exact root.
    rows = np.array([[0, 0, 0, 10], [1, 11, 5, 15],
                     [20, 0, 20, 10], [21, 12, 25, 20],
                     [40, 0, 40, 10], [43, 11, 43, 21],
                     [60, 0, 70, 0], [65, -5, 65, 5]])
    r = tarvo.check(rows, near=3)
    near = [(k, m, d) for k, m, d in zip(r["kind"], r["measure"],
                                          r["distance"])
            if k in ("undershoot", "overshoot")]
    assert near
    for kind, m, d in near:
        assert_correctly_rounded(float(d), Fraction(m))
    others = [d for k, d in zip(r["kind"], r["distance"])
              if k not in ("undershoot", "overshoot")]
    assert all(math.isnan(d) for d in others)
    assert all(m is None for k, m in zip(r["kind"], r["measure"])
               if k not in ("undershoot", "overshoot"))
    # Without near neither column is there.
    assert "measure" not in tarvo.check(rows) and \
        "distance" not in tarvo.check(rows)


@pytest.mark.parametrize("near, error, words", [
    ("0", ValueError, "greater than 0"),
    ("-1e-4", ValueError, "greater than 0"),
    ("1e-19", ValueError, "at least 1e-18"),
    ("4294967295.5", ValueError, "at most 4294967295"),
    ("0.1x", ValueError, "not a number"),
    (float("nan"), ValueError, "not a number"),
    (True, TypeError, "integer"),
])
def test_refused_distances(near, error, words):
    with pytest.raises(error, match=words):
        tarvo.check([[0, 0, 1, 1]], near=near)


def test_decimal_distances_taken_exactly():
    # A gap of 0.3 units: found at near 0.3 (float or text) on the grid
    # 0.1, not at 0.29999999999999999 (the same float as 0.3 is kept but the
    # decimal text is not).
    rows = np.array([[0, 0, 1, 0], [0.5, 0.3, 0.5, 1]])
    for near in (0.3, "0.3", "3e-1"):
        r = tarvo.check(rows, grid="0.1", near=near)
        assert list(r["measure"][r["kind"] == "undershoot"]) == ["9/100"]
    r = tarvo.check(rows, grid="0.1", near="0.29999999999999999")
    assert "undershoot" not in set(r["kind"])
    # A limit between grid points: 0.25 on the grid 0.1 is 2.5 steps.
    assert "undershoot" not in set(
        tarvo.check(rows, grid="0.1", near="0.25")["kind"])
