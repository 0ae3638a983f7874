"""crosslint's check in tiles on Dask, with the records of the one-process
check.

check_tiles cuts the source's grid extent into N x N tiles (half-open
integer ranges), runs tarvo.check_file(source, bbox=tile, as_tile=True) as
one Dask task per tile, and merges the tiles' records into the table that
tarvo.check_file(source) returns, or writes them in one of crosslint's
streaming formats. Each record is owned by exactly one tile (see the tiles
page of the documentation), so the merge neither loses nor repeats one.
"""

import operator
import os
import uuid

import dask
import numpy as np

from . import _tarvo

__all__ = ["check_tiles", "check_generated", "tile_boxes", "TileError",
           "local_cluster"]

# Formats that need every segment of the source: never written from tiles.
_PICTURES = ("svg", "html")


class TileError(RuntimeError):
    """A tile of check_tiles failed; the message names the tile and its
    first error. Nothing of the run was written."""


def _gather(client, tasks):
    """The results of the tasks, in their order; none is left running."""
    futures = client.compute(tasks)
    try:
        return client.gather(futures)
    finally:
        client.cancel(futures)


def tile_boxes(extent, tiles):
    """The tiles x tiles boxes (XMIN, YMIN, XMAX, YMAX) that cut the
    half-open extent, row by row from the least y; every grid point of the
    extent is in exactly one."""
    x0, y0, x1, y1 = extent
    n = int(tiles)
    xs = [x0 + (x1 - x0) * i // n for i in range(n + 1)]
    ys = [y0 + (y1 - y0) * i // n for i in range(n + 1)]
    boxes = []
    for j in range(n):
        for i in range(n):
            if xs[i] < xs[i + 1] and ys[j] < ys[j + 1]:
                boxes.append((xs[i], ys[j], xs[i + 1], ys[j + 1]))
    return boxes


def _check_tile(index, box, source, options):
    """One tile's records, as bytes; a failure names the tile."""
    try:
        return _tarvo.check_file(source, bbox=box, as_tile=True, **options)
    except Exception as e:
        raise TileError("tile %d %s of %s: %s: %s" %
                        (index, box, source, type(e).__name__, e)) from None


# Segment text is read in ranges of about this many bytes, one task each.
_RANGE_BYTES = 64 << 20


def _text_range(index, path, begin, end):
    try:
        return _tarvo._read_text_range(path, begin, end)
    except Exception as e:
        raise TileError("range %d [%d, %d) of %s: %s: %s" %
                        (index, begin, end, path, type(e).__name__, e)) from None


def _range_meta(r):
    return len(r["flags"]), r["num_lines"], r["marked"], r["extent"]


def _buckets(r, boxes, reach):
    """The segments of a range that each tile reads: its stored ends,
    flags, indices in the range and lines in the range."""
    ends = r["ends"]
    low_y = np.minimum(ends[:, 1], ends[:, 3])
    high_y = np.maximum(ends[:, 1], ends[:, 3])
    out = []
    for x0, y0, x1, y1 in boxes:
        idx = np.nonzero((ends[:, 2] >= x0 - reach) & (ends[:, 0] <= x1 + reach)
                         & (high_y >= y0 - reach) & (low_y <= y1 + reach))[0]
        out.append((ends[idx], r["flags"][idx], idx, r["lines"][idx]))
    return out


def _text_tile(index, box, pieces, seg_offsets, line_offsets, removed, near,
               jobs, source):
    """One tile of a segment text file from the pieces of its ranges."""
    try:
        ends = np.concatenate([p[0] for p in pieces]).reshape(-1, 4)
        flags = np.concatenate([p[1] for p in pieces])
        positions = np.concatenate([p[2] + o for p, o in zip(pieces, seg_offsets)])
        lines = np.concatenate([p[3] + o + 1 for p, o in zip(pieces, line_offsets)])
        return _tarvo._check_tile_rows(ends, flags, positions, lines, removed,
                                       bbox=box, near=near, jobs=jobs,
                                       source=source)
    except Exception as e:
        raise TileError("tile %d %s of %s: %s: %s" %
                        (index, box, source, type(e).__name__, e)) from None


def _check_text(source, n, client, near, jobs):
    """The tiles' records of a segment text file: the file is read once, in
    byte ranges (the first pass that numbers the segments and lines and
    finds the removal marks), each range's segments go to the tiles that
    read them, and each tile is checked from its rows."""
    size = os.path.getsize(source)
    threads = sum(client.nthreads().values()) or 1
    # A range a thread for a large file, at least a megabyte each.
    k = max(1, min(max(threads, -(-size // _RANGE_BYTES)), size >> 20))
    cuts = [size * i // k for i in range(k + 1)]
    # Keys of this run alone: a key of an earlier run may still be going.
    run = uuid.uuid4().hex
    ranges = [client.submit(_text_range, i, source, cuts[i], cuts[i + 1],
                            key="range-%d-%s" % (i, run))
              for i in range(k)]
    try:
        metas = client.gather([client.submit(_range_meta, r, pure=False)
                               for r in ranges])
        seg_offsets, line_offsets, removed = [], [], []
        segs = lines = 0
        extent = None
        for count, num_lines, marked, e in metas:
            seg_offsets.append(segs)
            line_offsets.append(lines)
            removed.extend(segs + int(m) for m in marked)
            segs += count
            lines += num_lines
            if e is not None:
                extent = e if extent is None else (
                    min(extent[0], e[0]), min(extent[1], e[1]),
                    max(extent[2], e[2]), max(extent[3], e[3]))
        if extent is None:
            return []
        removed = np.array(removed[:10], np.int64)
        boxes = tile_boxes(extent, n)
        if jobs is None:
            jobs = max(1, min(max(client.nthreads().values()),
                              threads // len(boxes)))
        reach = int(_reach(near))
        buckets = [client.submit(_buckets, r, boxes, reach, pure=False)
                   for r in ranges]
        tiles = []
        for t, box in enumerate(boxes):
            pieces = [client.submit(operator.getitem, b, t, pure=False)
                      for b in buckets]
            tiles.append(client.submit(
                _text_tile, t, box, pieces, seg_offsets, line_offsets, removed,
                near, jobs, os.fsdecode(source),
                key="tile-%d-%s" % (t, run)))
        del buckets
        try:
            return client.gather(tiles)
        finally:
            client.cancel(tiles)
    finally:
        client.cancel(ranges)


def local_cluster(workers=None, threads=4, memory_limit="auto"):
    """A distributed.LocalCluster of worker processes: by default one per
    four cores, four threads each."""
    import distributed
    if workers is None:
        workers = max(1, (os.cpu_count() or 4) // 4)
    return distributed.LocalCluster(n_workers=workers,
                                    threads_per_worker=threads,
                                    processes=True, memory_limit=memory_limit,
                                    dashboard_address=":0")


def check_tiles(source, tiles=4, client=None, *, near=None, jobs=None,
                input="auto", grid=None, layers=None, where=None, only=None,
                ignore=None, format=None, output=None, quiet=True,
                overwrite=False):
    """Checks source (a segment text file or a GIS source) in tiles x tiles
    tiles on Dask.

    client: a distributed.Client; None starts a local cluster
    (local_cluster()) for the time of the run. near, input, grid, layers,
    where: as for tarvo.check_file. jobs: threads of each tile's check (None: the
    cluster's threads shared out among the tiles).

    Without format: returns the table of tarvo.check_file(source, near=...),
    the same in every column and order (only, ignore: lists of kind names,
    as crosslint's --only and --ignore). With format (text, csv, geojson,
    geojsonseq or a dataset format): writes crosslint's output of that
    format to output (None: standard output) and returns the number of
    records written. Raises TileError naming the first tile that failed;
    nothing is written then.
    """
    if format is not None and format in _PICTURES:
        raise ValueError("format: %s draws every segment and is not written "
                         "from tiles" % format)
    n = int(tiles)
    if n < 1:
        raise ValueError("tiles must be at least 1, not %r" % (tiles,))
    read = dict(input=input, grid=grid, layers=layers, where=where)
    merge = dict(source=os.fsdecode(source), near=near, only=only,
                 ignore=ignore, quiet=quiet)
    if format is not None:
        merge.update(format=format, output=output, overwrite=overwrite)
    text = _tarvo._is_segment_text(source, input)
    if text:
        if not os.path.exists(source):
            raise OSError("cannot open %s" % os.fsdecode(source))
        extent = (0, 0, 1, 1)
    else:
        extent = _tarvo._extent(source, **read)
    if extent is None:
        # No segment, so no tile: the merge of none is the empty report.
        return _tarvo._merge_tiles([], **merge)
    boxes = tile_boxes(extent, n)
    own = None
    if client is None:
        import distributed
        own = local_cluster()
        client = distributed.Client(own)
    try:
        if text:
            parts = _check_text(source, n, client, near, jobs)
            return _tarvo._merge_tiles(parts, **merge)
        if jobs is None:
            threads = sum(client.nthreads().values()) or 1
            jobs = max(1, min(max(client.nthreads().values() or [1]),
                              threads // len(boxes)))
        options = dict(read, near=near, jobs=jobs)
        run = uuid.uuid4().hex
        tasks = [dask.delayed(_check_tile, pure=True)(i, box, source, options,
                                                      dask_key_name="tile-%d-%s" % (i, run))
                 for i, box in enumerate(boxes)]
        parts = _gather(client, tasks)
    finally:
        if own is not None:
            client.close()
            own.close()
    return _tarvo._merge_tiles(parts, **merge)


def _reach(near):
    """ceil(near) for a near distance in grid units; 0 without one."""
    if near is None:
        return 0
    from fractions import Fraction
    return -(-Fraction(str(near)).limit_denominator(10**18) // 1)


def _generated_tile(index, box, seed, size, near, jobs):
    """The records of one tile of the generated network, made in memory."""
    import numpy as np
    from . import roads
    try:
        ends, flags, positions, lines = roads.tile_rows(seed, size, box,
                                                        int(_reach(near)))
        return _tarvo._check_tile_rows(
            ends, flags, positions, lines, np.zeros(0, np.int64), bbox=box,
            near=near, jobs=jobs, source="roads-%d-%d" % (seed, size))
    except Exception as e:
        raise TileError("tile %d %s of the generated network: %s: %s" %
                        (index, box, type(e).__name__, e)) from None


def check_generated(seed, size, tiles, client, *, near=None, jobs=1,
                    format=None, output=None, quiet=True):
    """Checks the road network of tarvo.roads (seed, size x size cells) in
    tiles x tiles tiles, each made in its worker's memory with its margin:
    no file is read or written but the output. Returns the table (without
    format) or the number of records written, as check_tiles; first and
    second are the segments' keys (tarvo.roads)."""
    from . import roads
    boxes = tile_boxes(roads.extent(size), int(tiles))
    run = uuid.uuid4().hex
    tasks = [dask.delayed(_generated_tile, pure=True)(
        i, box, seed, size, near, jobs, dask_key_name="road-tile-%d-%s" % (i, run))
        for i, box in enumerate(boxes)]
    parts = _gather(client, tasks)
    merge = dict(source="roads-%d-%d" % (seed, size), near=near, quiet=quiet)
    if format is not None:
        merge.update(format=format, output=output)
    return _tarvo._merge_tiles(parts, **merge)
