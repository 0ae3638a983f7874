"""The segments of QGIS features as the arrays tarvo.check takes: every
consecutive vertex pair of a line or polygon ring, with the layer, feature
id, part and vertex crosslint gives the same pair of a GIS source.

Geometries are read from their WKB: one numpy view per line or ring, joined
at the end, so that no Python object is made per vertex.
"""

import struct

import numpy as np

# WKB geometry types (ISO, without the dimension's thousands).
POINT, LINESTRING, POLYGON = 1, 2, 3
MULTIPOINT, MULTILINESTRING, MULTIPOLYGON, COLLECTION = 4, 5, 6, 7
POLYHEDRAL_SURFACE, TIN, TRIANGLE = 15, 16, 17

# Coordinates per vertex by the type's thousands: XY, XYZ, XYM, XYZM.
DIMENSIONS = (2, 3, 3, 4)


class Segments:
    """Accumulates the curves of features; arrays() joins them."""

    def __init__(self):
        self.curves = []  # x, y as little-endian doubles' bytes, per curve
        self.fids = []    # per curve
        self.parts = []
        self.layers = []
        self.points = 0   # point geometries, which give no segment
        self.pairs = 0    # vertex pairs in the rows of arrays()

    def add(self, layer, fid, wkb):
        """Adds the curves of one feature's geometry given as WKB bytes."""
        self._fid, self._layer, self._part = fid, layer, 0
        self._geometry(wkb, 0)

    def _header(self, wkb, at):
        order = "<" if wkb[at] == 1 else ">"
        (code,) = struct.unpack_from(order + "I", wkb, at + 1)
        return order, code % 1000, DIMENSIONS[(code // 1000) % 4], at + 5

    def _curve(self, wkb, at, order, dims):
        (n,) = struct.unpack_from(order + "I", wkb, at)
        at += 4
        if order == "<" and dims == 2:
            # As bytes: WKB's doubles are not aligned, and numpy copies
            # unaligned doubles one by one.
            self.curves.append(np.frombuffer(wkb, dtype=np.uint8,
                                             count=n * 16, offset=at))
        else:
            xy = np.frombuffer(wkb, dtype=order + "f8", count=n * dims,
                               offset=at).reshape(n, dims)[:, :2]
            self.curves.append(np.ascontiguousarray(xy, dtype="<f8").view(
                np.uint8).reshape(-1))
        self.fids.append(self._fid)
        self.parts.append(self._part)
        self.layers.append(self._layer)
        self._part += 1
        return at + n * dims * 8

    def _geometry(self, wkb, at):
        """Reads the geometry at offset at; returns the offset after it."""
        order, kind, dims, at = self._header(wkb, at)
        if kind == LINESTRING:
            return self._curve(wkb, at, order, dims)
        if kind in (POLYGON, TRIANGLE):
            (rings,) = struct.unpack_from(order + "I", wkb, at)
            at += 4
            for _ in range(rings):
                at = self._curve(wkb, at, order, dims)
            return at
        if kind in (MULTILINESTRING, MULTIPOLYGON, COLLECTION,
                    POLYHEDRAL_SURFACE, TIN, MULTIPOINT):
            (n,) = struct.unpack_from(order + "I", wkb, at)
            at += 4
            if kind == MULTIPOINT:
                self.points += 1
                return at + n * (5 + dims * 8)
            for _ in range(n):
                at = self._geometry(wkb, at)
            return at
        if kind == POINT:
            self.points += 1
            return at + dims * 8
        raise ValueError("WKB geometry type %d" % kind)

    def arrays(self):
        """The rows and refs of arrays_of_curves, made without numpy's huge
        pages: where the kernel defragments on request, it then compacts
        memory as these hundreds of megabytes are first written, which
        takes longer than writing them."""
        hugepages = getattr(np.core.multiarray, "_set_madvise_hugepage", None)
        before = hugepages(False) if hugepages is not None else None
        try:
            return self.arrays_of_curves()
        finally:
            if hugepages is not None:
                hugepages(before)

    def arrays_of_curves(self):
        """The rows x1, y1, x2, y2 (float64) and the refs layer, fid, part,
        vertex (int64) of every consecutive vertex pair, in reading order.

        The pair of a curve's last vertex and the next curve's first is
        made a point, which the check skips: rows are the joined vertices
        side by side, with no gather of millions of rows."""
        if not self.curves:
            return np.empty((0, 4)), np.empty((0, 4), dtype=np.int64)
        sizes = np.fromiter((len(c) for c in self.curves), dtype=np.int64,
                            count=len(self.curves)) // 16
        xy = np.concatenate(self.curves).view("<f8").reshape(-1, 2)
        n = max(len(xy) - 1, 0)
        rows = np.hstack((xy[:-1], xy[1:]))
        ends = np.cumsum(sizes) - 1  # each curve's last vertex
        ends = ends[(ends >= 0) & (ends < n)]
        rows[ends, 2:] = rows[ends, :2]
        self.pairs = n - len(ends)
        # Each curve's layer, fid, part and first vertex, one row per
        # vertex; the vertex is then counted from the curve's first.
        curves = np.empty((len(sizes), 4), dtype=np.int64)
        curves[:, 0] = self.layers
        curves[:, 1] = self.fids
        curves[:, 2] = self.parts
        curves[:, 3] = np.cumsum(sizes) - sizes
        refs = np.repeat(curves, sizes, axis=0)[:n]
        np.subtract(np.arange(n), refs[:, 3], out=refs[:, 3])
        return rows, refs
