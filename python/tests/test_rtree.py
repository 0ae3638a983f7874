"""tarvo.RTree against brute force on numpy arrays, and its refusals."""

import math
import re
import threading
from fractions import Fraction

import numpy as np
import pytest

import tarvo

INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1


def random_boxes(rng, n, span, max_size, integral=False):
    ll = rng.uniform(-span, span, (n, 2))
    boxes = np.hstack([ll, ll + rng.uniform(0, max_size, (n, 2))])
    return np.round(boxes) if integral else boxes


def random_ids(rng, n):
    ids = rng.choice(np.arange(-5 * n, 5 * n), n, replace=False)
    ids[:2] = [INT64_MIN, INT64_MAX]
    return rng.permutation(ids)


def brute_search(ids, boxes, q):
    hit = ((boxes[:, 0] <= q[2]) & (q[0] <= boxes[:, 2]) &
           (boxes[:, 1] <= q[3]) & (q[1] <= boxes[:, 3]))
    return np.sort(ids[hit])


# Layouts where the tree's integer rectangles are coarse (many boxes per
# unit cell), where closed bounds touch, where values are large, and where
# they lie beyond the 32-bit range that the tree saturates to.
LAYOUTS = {
    "fractional within few cells": dict(span=4, max_size=0.4),
    "integral and touching": dict(span=30, max_size=3, integral=True),
    "wide": dict(span=1e6, max_size=2e4),
    "beyond 32 bits": dict(span=1e13, max_size=1e11),
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_search_matches_brute_force(layout):
    rng = np.random.default_rng(len(layout))
    n = 1500
    boxes = random_boxes(rng, n, **LAYOUTS[layout])
    ids = random_ids(rng, n)
    inserted, loaded = tarvo.RTree(), tarvo.RTree()
    for i, b in zip(ids.tolist(), boxes.tolist()):
        inserted.insert(i, b)
    # Into an empty tree, then into a filled one.
    loaded.load(ids[:n // 2], boxes[:n // 2], jobs=0)
    loaded.load(ids[n // 2:], boxes[n // 2:], jobs=2)
    queries = list(random_boxes(rng, 150, **LAYOUTS[layout]))
    queries += [np.array([b[0], b[1], b[0], b[1]]) for b in boxes[:50]]
    queries.append(np.array([-math.inf, -math.inf, math.inf, math.inf]))
    for q in queries:
        expected = brute_search(ids, boxes, q)
        for tree in (inserted, loaded):
            found = tree.search(q)
            assert found.dtype == np.int64
            np.testing.assert_array_equal(np.sort(found), expected)
    for tree in (inserted, loaded):
        assert len(tree) == n
        assert tree.bounds == (boxes[:, 0].min(), boxes[:, 1].min(),
                               boxes[:, 2].max(), boxes[:, 3].max())


def test_inserts_and_deletes_follow_a_model():
    rng = np.random.default_rng(7)
    tree, model = tarvo.RTree(), {}
    pool = random_ids(rng, 300).tolist()
    for step in range(3000):
        i = pool[rng.integers(len(pool))]
        if i in model:
            assert tree.delete(i)
            assert not tree.delete(i)
            del model[i]
        else:
            box = random_boxes(rng, 1, span=20, max_size=2.5)[0]
            tree.insert(i, box)
            model[i] = box
        if step % 100 == 0:
            ids = np.array(list(model), dtype=np.int64)
            boxes = np.array(list(model.values())).reshape(-1, 4)
            assert len(tree) == len(model)
            assert all(i in tree for i in ids.tolist())
            for q in random_boxes(rng, 20, span=20, max_size=8):
                np.testing.assert_array_equal(np.sort(tree.search(q)),
                                              brute_search(ids, boxes, q))
    for i in list(model):
        assert tree.delete(i)
    assert len(tree) == 0 and tree.bounds is None
    assert tree.search((-1e300, -1e300, 1e300, 1e300)).size == 0


def test_bounds_shrink_when_the_outermost_record_goes():
    tree = tarvo.RTree()
    assert tree.bounds is None
    tree.insert(1, (0.25, 0.5, 1, 1))
    tree.insert(2, (-3.5, 0.75, 0.5, 7.125))
    assert tree.bounds == (-3.5, 0.5, 1, 7.125)
    assert tree.delete(2)
    assert tree.bounds == (0.25, 0.5, 1, 1)
    tree.load([3, 4], [[2, 2, 3, 3], [0, -1, 0, -1]])
    assert tree.bounds == (0, -1, 3, 3)


NAN, INF = math.nan, math.inf
GOOD = (0.0, 0.0, 1.0, 1.0)

# (call on a tree that holds id 1, expected error, words of its message)
BAD_CALLS = [
    (lambda t: t.insert(1.0, GOOD), TypeError, "id must be an integer"),
    (lambda t: t.insert("2", GOOD), TypeError, "id must be an integer"),
    (lambda t: t.insert(2**63, GOOD), ValueError, "does not fit in int64"),
    (lambda t: t.insert(1, GOOD), ValueError, "id 1 is already stored"),
    (lambda t: t.insert(2, (0, 0, 1)), ValueError, "4 coordinates"),
    (lambda t: t.insert(2, np.zeros((2, 2))), ValueError, "4 coordinates"),
    (lambda t: t.insert(2, "abcd"), TypeError, "4 real numbers"),
    (lambda t: t.insert(2, None), TypeError, "4 real numbers"),
    (lambda t: t.insert(2, (0, 0, NAN, 1)), ValueError, "NaN"),
    (lambda t: t.insert(2, (0, 0, INF, 1)), ValueError, "infinite"),
    (lambda t: t.insert(2, (1, 0, 0, 1)), ValueError, "llx > urx"),
    (lambda t: t.insert(2, (0, 1, 1, 0)), ValueError, "lly > ury"),
    (lambda t: t.insert(2, (0, 0, 10**400, 1)), ValueError, "beyond float64"),
    (lambda t: t.delete(0.5), TypeError, "id must be an integer"),
    (lambda t: t.load([2.0, 3.0], [GOOD, GOOD]), TypeError,
     "ids must be integers"),
    (lambda t: t.load([[2, 3]], [GOOD, GOOD]), ValueError, "1-D"),
    (lambda t: t.load(np.array([2**64 - 1], dtype=np.uint64), [GOOD]),
     ValueError, "does not fit in int64"),
    (lambda t: t.load([2, 3], [GOOD]), ValueError, "differ in length"),
    (lambda t: t.load([2], [[0, 0, 1]]), ValueError, "(N, 4)"),
    (lambda t: t.load([2], [GOOD[:2] + ("x", "y")]), TypeError,
     "boxes must be real numbers"),
    (lambda t: t.load([2, 3, 2], [GOOD] * 3), ValueError,
     "id 2 appears more than once"),
    (lambda t: t.load([2, 1], [GOOD] * 2), ValueError, "id 1 is already stored"),
    (lambda t: t.load([2, 3], [GOOD, (0, 0, NAN, 1)]), ValueError,
     "row 1 has a NaN"),
    (lambda t: t.load([2], [GOOD], jobs=-1), ValueError, "jobs"),
    (lambda t: t.search((0, 0, NAN, 1)), ValueError, "NaN"),
    (lambda t: t.search((1, 0, 0, 1)), ValueError, "llx > urx"),
    (lambda t: t.search([GOOD]), ValueError, "4 coordinates"),
    (lambda t: t.search(None), TypeError, "4 real numbers"),
]


@pytest.mark.parametrize("call,error,words", BAD_CALLS)
def test_bad_input_is_refused_and_changes_nothing(call, error, words):
    tree = tarvo.RTree()
    tree.insert(1, GOOD)
    with pytest.raises(error, match=re.escape(words)):
        call(tree)
    assert len(tree) == 1 and tree.bounds == GOOD
    assert tree.search((-INF, -INF, INF, INF)).tolist() == [1]


def exact_distance(x, y, box):
    gaps = [max(Fraction(lo) - Fraction(p), Fraction(p) - Fraction(hi), 0)
            for p, lo, hi in ((x, box[0], box[2]), (y, box[1], box[3]))]
    return gaps[0] ** 2 + gaps[1] ** 2


@pytest.mark.skipif(not tarvo.features["nearest"],
                    reason="the Tarvo library of this build has no nearest "
                    "search")
@pytest.mark.parametrize("layout", ["fractional within few cells",
                                    "integral and touching"])
def test_nearest_matches_brute_force(layout):
    rng = np.random.default_rng(3)
    n = 400
    boxes = random_boxes(rng, n, **LAYOUTS[layout])
    ids = random_ids(rng, n)
    tree = tarvo.RTree()
    tree.load(ids, boxes)
    points = rng.uniform(-40, 40, (30, 2))
    if LAYOUTS[layout].get("integral"):
        points = np.round(points)
    for x, y in points.tolist():
        order = sorted(zip((exact_distance(x, y, b) for b in boxes.tolist()),
                           ids.tolist()))
        for k in (1, 7, n + 5):
            found = tree.nearest(x, y, k)
            assert found.dtype == np.int64
            assert found.tolist() == [i for _, i in order[:k]]
    assert tree.nearest(0, 0, 0).size == 0
    with pytest.raises(ValueError, match="finite"):
        tree.nearest(NAN, 0)
    with pytest.raises(ValueError, match="negative"):
        tree.nearest(0, 0, -1)


@pytest.mark.skipif(tarvo.features["nearest"],
                    reason="nearest search is available")
def test_nearest_says_it_is_missing():
    tree = tarvo.RTree()
    tree.insert(1, GOOD)
    with pytest.raises(NotImplementedError, match="nearest search"):
        tree.nearest(0, 0)


def test_searches_in_threads_while_another_thread_changes_the_tree():
    rng = np.random.default_rng(11)
    n = 2000
    boxes = random_boxes(rng, n, span=50, max_size=3)
    ids = np.arange(n, dtype=np.int64)
    tree = tarvo.RTree()
    tree.load(ids, boxes)
    queries = random_boxes(rng, 40, span=50, max_size=20)
    expected = [brute_search(ids, boxes, q) for q in queries]
    failures, stop = [], threading.Event()

    def churn():
        # Records far from every query come and go.
        k = n
        while not stop.is_set():
            tree.insert(k, (1000 + k % 97, 1000, 1001 + k % 97, 1001))
            if k % 3:
                tree.delete(k)
            k += 1

    def search():
        for _ in range(30):
            for q, e in zip(queries, expected):
                if not np.array_equal(np.sort(tree.search(q)), e):
                    failures.append(q)

    changer = threading.Thread(target=churn)
    searchers = [threading.Thread(target=search) for _ in range(4)]
    changer.start()
    for t in searchers:
        t.start()
    for t in searchers:
        t.join()
    stop.set()
    changer.join()
    assert not failures
