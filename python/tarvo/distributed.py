"""crosslint's check in tiles on Dask, with the records of the one-process
check.

check_tiles cuts the source's grid extent into N x N tiles (half-open
integer ranges), runs tarvo.check_file(source, bbox=tile, as_tile=True) as
one Dask task per tile, and merges the tiles' records into the table that
tarvo.check_file(source) returns, or writes them in one of crosslint's
streaming formats. Each record is owned by exactly one tile (see the tiles
page of the documentation), so the merge neither loses nor repeats one.
"""

import os

import dask

from . import _tarvo

__all__ = ["check_tiles", "check_generated", "tile_boxes", "TileError",
           "local_cluster"]

# Formats that need every segment of the source: never written from tiles.
_PICTURES = ("svg", "html")


class TileError(RuntimeError):
    """A tile of check_tiles failed; the message names the tile and its
    first error. Nothing of the run was written."""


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
    extent = _tarvo._extent(source, **read)
    merge = dict(source=os.fsdecode(source), near=near, only=only,
                 ignore=ignore, quiet=quiet)
    if format is not None:
        merge.update(format=format, output=output, overwrite=overwrite)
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
        if jobs is None:
            threads = sum(client.nthreads().values()) or 1
            jobs = max(1, min(max(client.nthreads().values() or [1]),
                              threads // len(boxes)))
        options = dict(read, near=near, jobs=jobs)
        tasks = [dask.delayed(_check_tile, pure=True)(i, box, source, options,
                                                      dask_key_name="tile-%d" % i)
                 for i, box in enumerate(boxes)]
        futures = client.compute(tasks)
        try:
            parts = client.gather(futures)
        finally:
            client.cancel(futures)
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
    tasks = [dask.delayed(_generated_tile, pure=True)(
        i, box, seed, size, near, jobs, dask_key_name="road-tile-%d" % i)
        for i, box in enumerate(boxes)]
    futures = client.compute(tasks)
    try:
        parts = client.gather(futures)
    finally:
        client.cancel(futures)
    merge = dict(source="roads-%d-%d" % (seed, size), near=near, quiet=quiet)
    if format is not None:
        merge.update(format=format, output=output)
    return _tarvo._merge_tiles(parts, **merge)
