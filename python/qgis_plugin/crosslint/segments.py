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
        self.curves = []  # (n, d) float64 views, one per line or ring
        self.fids = []    # per curve
        self.parts = []
        self.layers = []
        self.points = 0   # point geometries, which give no segment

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
        xy = np.frombuffer(wkb, dtype=order + "f8", count=n * dims, offset=at)
        self.curves.append(xy.reshape(n, dims)[:, :2])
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
        """The rows x1, y1, x2, y2 (float64) and the refs layer, fid, part,
        vertex (int64) of every vertex pair, in reading order."""
        if not self.curves:
            return np.empty((0, 4)), np.empty((0, 4), dtype=np.int64)
        sizes = np.fromiter((len(c) for c in self.curves), dtype=np.int64,
                            count=len(self.curves))
        xy = np.concatenate(self.curves)
        # A row per vertex but a curve's last: its pair with the next.
        starts = np.cumsum(sizes) - sizes
        keep = np.ones(len(xy), dtype=bool)
        keep[starts + sizes - 1] = False
        first = np.flatnonzero(keep)
        rows = np.empty((len(first), 4))
        rows[:, :2] = xy[first]
        rows[:, 2:] = xy[first + 1]
        pairs = np.maximum(sizes - 1, 0)
        refs = np.empty((len(first), 4), dtype=np.int64)
        refs[:, 0] = np.repeat(np.asarray(self.layers, dtype=np.int64), pairs)
        refs[:, 1] = np.repeat(np.asarray(self.fids, dtype=np.int64), pairs)
        refs[:, 2] = np.repeat(np.asarray(self.parts, dtype=np.int64), pairs)
        refs[:, 3] = first - np.repeat(starts, pairs)
        return rows, refs
