"""A deterministic, planet-like road network that a tile makes by itself.

The plane is a square of size x size cells of CELL units. Blocks of 32 x 32
cells are land or sea; every land cell has a crossing (a node) somewhere
inside it, and most pairs of neighbouring nodes are joined by a road of
four segments. A few roads stop short of their crossing or run past it, a
few cross the next road on a bridge, a few are digitised twice, and roads
end at the coast: every kind of record a check finds, at a rate of about a
few in a thousand segments.

Everything is a hash of (seed, cell): a tile makes the roads of its cells
and of a margin around them, in memory, without the rest of the network,
and two tiles make the same segment alike. Each segment has a key, its
place in the reading order of the whole network (cells row by row, then
the road, then the segment along it); a file written by write_text lists
the segments in that order, so that its reading positions are the keys'
ranks.
"""

import numpy as np

CELL = 1000          # units per cell
SEGS_PER_ROAD = 4
_SLOTS = 4           # right road, upper road, bridge, second copy
_KEY_SEGS = 8
_LAND_BLOCK = 5      # land and sea in blocks of 2^5 cells

_M1 = np.uint64(0xBF58476D1CE4E5B9)
_M2 = np.uint64(0x94D049BB133111EB)


def _hash(seed, i, j, salt):
    """A 64-bit hash of (seed, i, j, salt) for arrays i and j."""
    with np.errstate(over="ignore"):
        x = (i.astype(np.uint64) * np.uint64(0x9E3779B97F4A7C15)
             ^ j.astype(np.uint64) * np.uint64(0xC2B2AE3D27D4EB4F)
             ^ np.uint64((seed * 0x100000001B3 + salt * 0x2545F491) % 2**64))
        x ^= x >> np.uint64(30)
        x *= _M1
        x ^= x >> np.uint64(27)
        x *= _M2
        x ^= x >> np.uint64(31)
    return x


def _uniform(h, n):
    """Integers from 0 to n - 1 out of hashes."""
    return (h % np.uint64(n)).astype(np.int64)


def _node(seed, size, i, j):
    """Whether cell (i, j) has a node, and where."""
    inside = (i >= 0) & (j >= 0) & (i < size) & (j < size)
    land = _uniform(_hash(seed, i >> _LAND_BLOCK, j >> _LAND_BLOCK, 1), 100) < 70
    x = i * CELL + CELL // 10 + _uniform(_hash(seed, i, j, 2), CELL * 8 // 10)
    y = j * CELL + CELL // 10 + _uniform(_hash(seed, i, j, 3), CELL * 8 // 10)
    return inside & land, x, y


def _roads(seed, size, i, j):
    """The segments of the roads starting at cells (i, j): arrays x1, y1,
    x2, y2 in the direction drawn, and their keys."""
    has, ax, ay = _node(seed, size, i, j)
    out = []
    cell_key = (j * size + i) * (_SLOTS * _KEY_SEGS)
    for slot, (di, dj) in enumerate(((1, 0), (0, 1), (1, 1))):
        has_b, bx, by = _node(seed, size, i + di, j + dj)
        r = _uniform(_hash(seed, i, j, 10 + slot), 1000)
        road = has & has_b & ((r < 870) if slot < 2 else (r < 6))
        sel = np.nonzero(road)[0]
        if len(sel) == 0:
            continue
        a = np.stack([ax[sel], ay[sel]], 1)
        b = np.stack([bx[sel], by[sel]], 1)
        kind = _uniform(_hash(seed, i[sel], j[sel], 20 + slot), 1000)
        d = b - a
        # Short of the crossing, or past it, by a fiftieth of the road.
        b = np.where((kind < 4)[:, None], b - d // 50, b)
        b = np.where(((kind >= 4) & (kind < 7))[:, None], b + d // 50, b)
        pts = [a]
        for t in range(1, SEGS_PER_ROAD):
            wiggle = _uniform(_hash(seed, i[sel], j[sel], 30 + 4 * slot + t),
                              CELL // 10 + 1) - CELL // 20
            p = a + (b - a) * t // SEGS_PER_ROAD
            p = p + np.stack([-np.sign(d[:, 1]) * wiggle,
                              np.sign(d[:, 0]) * wiggle], 1)
            pts.append(p)
        pts.append(b)
        base = cell_key[sel] + slot * _KEY_SEGS
        for t in range(SEGS_PER_ROAD):
            out.append((pts[t], pts[t + 1], base + t))
        twice = np.nonzero(kind == 999)[0]
        if len(twice):
            # The first segment digitised again, the other way round.
            out.append((pts[1][twice], pts[0][twice],
                        cell_key[sel][twice] + 3 * _KEY_SEGS + slot))
    if not out:
        empty = np.zeros(0, np.int64)
        return empty, empty, empty, empty, empty
    p = np.concatenate([o[0] for o in out])
    q = np.concatenate([o[1] for o in out])
    keys = np.concatenate([o[2] for o in out])
    keep = (p != q).any(axis=1)
    return p[keep, 0], p[keep, 1], q[keep, 0], q[keep, 1], keys[keep]


def extent(size):
    """The grid extent (XMIN, YMIN, XMAX, YMAX) that holds every segment."""
    margin = CELL
    return (-margin, -margin, (size + 1) * CELL + margin,
            (size + 1) * CELL + margin)


def tile_segments(seed, size, box, reach=0):
    """The segments whose box meets the tile box grown by reach: x1, y1,
    x2, y2 (as drawn) and keys, in key order."""
    x0, y0, x1, y1 = box
    grow = reach + 2 * CELL  # a road reaches at most one cell on
    ci = np.arange(max(0, (x0 - grow) // CELL - 1),
                   min(size, (x1 + grow) // CELL + 1) + 1)
    cj = np.arange(max(0, (y0 - grow) // CELL - 1),
                   min(size, (y1 + grow) // CELL + 1) + 1)
    if len(ci) == 0 or len(cj) == 0:
        empty = np.zeros(0, np.int64)
        return empty, empty, empty, empty, empty
    i, j = np.meshgrid(ci, cj)
    sx, sy, ex, ey, keys = _roads(seed, size, i.ravel(), j.ravel())
    meets = ((np.maximum(sx, ex) >= x0 - reach) & (np.minimum(sx, ex) <= x1 + reach)
             & (np.maximum(sy, ey) >= y0 - reach) & (np.minimum(sy, ey) <= y1 + reach))
    order = np.argsort(keys[meets], kind="stable")
    return tuple(a[meets][order] for a in (sx, sy, ex, ey, keys))


def tile_rows(seed, size, box, reach=0):
    """The tile's segments as tarvo._check_tile_rows takes them: stored ends
    (the lesser end first), flags (1 when drawn the other way), positions
    (the keys) and lines (key + 1)."""
    sx, sy, ex, ey, keys = tile_segments(seed, size, box, reach)
    rev = (ex < sx) | ((ex == sx) & (ey < sy))
    ends = np.stack([np.where(rev, ex, sx), np.where(rev, ey, sy),
                     np.where(rev, sx, ex), np.where(rev, sy, ey)], 1)
    return (ends.astype(np.int32), rev.astype(np.uint16), keys,
            keys + 1)


def write_text(path, seed, size):
    """The whole network as segment text, in key order."""
    sx, sy, ex, ey, keys = tile_segments(seed, size, extent(size))
    with open(path, "w") as f:
        for row in zip(sx, sy, ex, ey):
            f.write("(%d,%d),(%d,%d)\n" % row)
    return len(keys)


def write_flatgeobuf(path, seed, size, rows_per_band=64):
    """The whole network as a FlatGeobuf of segments (one LineString of two
    points each, in key order), with its spatial index; made band by band
    of cells so that memory stays small."""
    from osgeo import ogr
    ogr.UseExceptions()
    driver = ogr.GetDriverByName("FlatGeobuf")
    ds = driver.CreateDataSource(str(path))
    layer = ds.CreateLayer("roads", geom_type=ogr.wkbLineString)
    n = 0
    ext = extent(size)
    for band in range(0, size + 1, rows_per_band):
        box = (ext[0], band * CELL, ext[2], (band + rows_per_band) * CELL)
        sx, sy, ex, ey, keys = tile_segments(seed, size, box)
        # Each segment once: in the band of its lesser key's cell row.
        row = keys // (_SLOTS * _KEY_SEGS) // size
        mine = (row >= band) & (row < band + rows_per_band)
        for a, b, c, d in zip(sx[mine], sy[mine], ex[mine], ey[mine]):
            f = ogr.Feature(layer.GetLayerDefn())
            g = ogr.Geometry(ogr.wkbLineString)
            g.AddPoint_2D(float(a), float(b))
            g.AddPoint_2D(float(c), float(d))
            f.SetGeometry(g)
            layer.CreateFeature(f)
            n += 1
    ds = None
    return n
