"""Times CALLS tarvo.check calls on the segments of a crosslint segment file,
either one after the other on one thread or all at once on CALLS threads,
and prints the wall seconds of the whole, then the records each call found.
The segments are read into an (N, 4) int32 array beforehand (not timed),
kept beside the file as FILE.npy for the next runs.

    python3 bench/python_threads.py FILE serial|concurrent CALLS JOBS
"""

import os
import sys
import threading
import time

import numpy as np

import tarvo
from python_check import read_segments


def load(path):
    cached = path + ".npy"
    if os.path.exists(cached) and os.path.getmtime(cached) >= os.path.getmtime(path):
        return np.load(cached)
    rows = read_segments(path)
    np.save(cached + ".part.npy", rows)
    os.replace(cached + ".part.npy", cached)
    return rows


def main():
    path, mode, calls, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    rows = load(path)
    found = [None] * calls

    def call(i):
        found[i] = len(tarvo.check(rows, jobs=jobs)["kind"])

    t0 = time.perf_counter()
    if mode == "serial":
        for i in range(calls):
            call(i)
    else:
        threads = [threading.Thread(target=call, args=(i,)) for i in range(calls)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    t1 = time.perf_counter()
    print("%.3f" % (t1 - t0))
    print("records " + " ".join(str(n) for n in found))


if __name__ == "__main__":
    main()
