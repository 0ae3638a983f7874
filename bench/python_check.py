"""Times tarvo.check on the segments of a crosslint segment file, read into
an (N, 4) int32 array beforehand (not timed), and prints the seconds of each
run, one line each, and the number of records.

    python3 bench/python_check.py FILE RUNS
"""

import re
import sys
import time

import numpy as np

import tarvo


SEGMENT = re.compile(
    r"^[ \t]*\((-?\d+),(-?\d+)\),\((-?\d+),(-?\d+)\)[ \t]*([^\s#]?)",
    re.M)


def read_segments(path):
    """The segments that stay in crosslint's tree: those marked for removal
    (a word whose first character has the mark 4) are left out."""
    with open(path) as f:
        found = SEGMENT.findall(f.read())
    rows = [m[:4] for m in found if not (m[4] and ord(m[4]) & 7 == 4)]
    return np.array(rows, dtype=np.int64).astype(np.int32).reshape(-1, 4)


def main():
    path, runs = sys.argv[1], int(sys.argv[2])
    rows = read_segments(path)
    for _ in range(runs):
        t0 = time.perf_counter()
        records = tarvo.check(rows)
        t1 = time.perf_counter()
        print("%.3f" % (t1 - t0), flush=True)
    print("records %d" % len(records["kind"]))


if __name__ == "__main__":
    main()
