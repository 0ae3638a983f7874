"""The check in tiles against the one-process check, on one file.

python3 bench/tiles.py SOURCE [--tiles N ...] [--workers 4] [--threads 4]
    [--rounds 3] [--near D]

Starts a distributed.LocalCluster of worker processes, then alternates the
one-process crosslint (CSV to a file) with tarvo.distributed.check_tiles
(CSV to a file) on the running cluster, compares the two files byte for
byte, and prints each wall time, their ratio and /proc/loadavg. The
cluster's start is not counted: a nightly job runs on a cluster that is up.
"""

import argparse
import filecmp
import os
import subprocess
import sys
import tempfile
import time


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("source")
    p.add_argument("--tiles", type=int, nargs="+", default=[2, 4])
    p.add_argument("--workers", type=int, default=4)
    p.add_argument("--threads", type=int, default=4)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--near")
    p.add_argument("--crosslint", default="build/examapps/crosslint/crosslint")
    a = p.parse_args()
    import distributed
    import tarvo
    from tarvo.distributed import check_tiles
    near = ["--near=" + a.near] if a.near else []
    with distributed.LocalCluster(n_workers=a.workers,
                                  threads_per_worker=a.threads,
                                  processes=True, dashboard_address=":0",
                                  memory_limit=0) as cluster, \
            distributed.Client(cluster) as client, \
            tempfile.TemporaryDirectory() as tmp:
        one, tiled = os.path.join(tmp, "one.csv"), os.path.join(tmp, "tiles.csv")
        print("source %s, %d workers x %d threads" %
              (a.source, a.workers, a.threads))
        for n in a.tiles:
            ratios = []
            for r in range(a.rounds):
                t0 = time.perf_counter()
                subprocess.run([a.crosslint, "-q", "-f", "csv", "-o", one,
                                *near, a.source], check=True)
                t1 = time.perf_counter()
                check_tiles(a.source, tiles=n, client=client, near=a.near,
                            format="csv", output=tiled)
                t2 = time.perf_counter()
                same = filecmp.cmp(one, tiled, shallow=False)
                ratios.append((t2 - t1) / (t1 - t0))
                print("tiles %dx%d round %d: one process %.2f s, tiles %.2f s,"
                      " ratio %.2f, identical %s, load %s" %
                      (n, n, r, t1 - t0, t2 - t1, ratios[-1], same, loadavg()))
                if not same:
                    sys.exit("the outputs differ")
            ratios.sort()
            print("tiles %dx%d: median ratio %.2f" % (n, n, ratios[len(ratios) // 2]))


if __name__ == "__main__":
    main()
