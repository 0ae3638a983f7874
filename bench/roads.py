"""A generated road network checked in tiles made in the workers' memory.

python3 bench/roads.py SEGMENTS [--workers 4] [--threads 4]
    [--memory 4GB] [--seed 1] [--near D] [--output FILE]

Sizes the network of tarvo.roads for about SEGMENTS segments and about a
million segments a tile, checks it with tarvo.distributed.check_generated
on a distributed.LocalCluster of worker processes (each with the memory
limit), writes the records as GeoJSONSeq to FILE (default: a scratch file,
removed), and prints the wall time, the peak memory of each worker, the
records and the segments per second, with /proc/loadavg.
"""

import argparse
import math
import os
import resource
import tempfile
import time


def peak_rss_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def main():
    p = argparse.ArgumentParser()
    p.add_argument("segments", type=float)
    p.add_argument("--workers", type=int, default=4)
    p.add_argument("--threads", type=int, default=4)
    p.add_argument("--memory", default="4GB")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--near")
    p.add_argument("--per-tile", type=float, default=1e6)
    p.add_argument("--output")
    a = p.parse_args()
    import distributed
    from tarvo import roads
    from tarvo.distributed import check_generated
    per_cell = 3.44  # segments a cell, measured on small networks
    size = int(math.sqrt(a.segments / per_cell))
    tiles = max(1, round(math.sqrt(a.segments / a.per_tile)))
    with distributed.LocalCluster(n_workers=a.workers,
                                  threads_per_worker=a.threads,
                                  processes=True, dashboard_address=":0",
                                  memory_limit=a.memory) as cluster, \
            distributed.Client(cluster) as client, \
            tempfile.TemporaryDirectory() as tmp:
        out = a.output or os.path.join(tmp, "records.geojsonseq")
        load0 = open("/proc/loadavg").read().split()[:3]
        t0 = time.perf_counter()
        n = check_generated(a.seed, size, tiles, client, near=a.near,
                            jobs=1, format="geojsonseq", output=out)
        t1 = time.perf_counter()
        peaks = sorted(client.run(peak_rss_bytes).values())
        load1 = open("/proc/loadavg").read().split()[:3]
        segs = size * size * per_cell
        print("network %d x %d cells (~%.3g segments), %d x %d tiles, "
              "%d workers x %d threads, memory limit %s" %
              (size, size, segs, tiles, tiles, a.workers, a.threads, a.memory))
        print("wall %.1f s, %d records (%.0f records/s, %.3g segments/s), "
              "output %.1f MB" % (t1 - t0, n, n / (t1 - t0), segs / (t1 - t0),
                                  os.path.getsize(out) / 1e6))
        print("peak memory per worker: %s MB" %
              ", ".join("%.0f" % (b / 1e6) for b in peaks))
        print("client peak memory: %.0f MB" % (peak_rss_bytes() / 1e6))
        print("load before %s, after %s" % (" ".join(load0), " ".join(load1)))


if __name__ == "__main__":
    main()
