#!/usr/bin/env python3
"""Checks a --fix=node output against its input, apart from the program:
every segment line of the input became, in order, a chain of output
segments from its first point to its second, and every vertex of the
chain lies within sqrt(2)/2 of the input segment (squared distance at most
1/2, in integers). Exit status 0 when it holds, 1 with the first fault.

Usage: fix_check.py INPUT NODED_OUTPUT
Lines of the input that are no segment (comments, blank lines) are
skipped, and so are points and the segments a check removes by their
mark.
"""
import re
import sys

SEG = re.compile(rb"^\s*\((-?\d+),(-?\d+)\),\((-?\d+),(-?\d+)\)\s*(\S?)")


def segments(path):
    """The segments a check keeps: the first ten with the removal mark (a
    trailing word whose first character is 4 in its low three bits, as
    "4") are left out."""
    removed = 0
    with open(path, "rb") as f:
        for n, line in enumerate(f, 1):
            m = SEG.match(line)
            if not m:
                continue
            if m.group(5) and m.group(5)[0] & 7 == 4 and removed < 10:
                removed += 1
                continue
            seg = tuple(int(v) for v in m.groups()[:4])
            if seg[:2] != seg[2:]:  # a point is no segment
                yield n, seg


def near(vx, vy, ax, ay, bx, by):
    """Squared distance from v to the closed segment ab at most 1/2."""
    dx, dy = bx - ax, by - ay
    wx, wy = vx - ax, vy - ay
    along = wx * dx + wy * dy
    len2 = dx * dx + dy * dy
    if along <= 0:
        return 2 * (wx * wx + wy * wy) <= 1
    if along >= len2:
        ux, uy = vx - bx, vy - by
        return 2 * (ux * ux + uy * uy) <= 1
    cross = dx * wy - dy * wx
    return 2 * cross * cross <= len2


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out = segments(sys.argv[2])
    pieces = vertices = 0
    for n, (ax, ay, bx, by) in segments(sys.argv[1]):
        at = (ax, ay)
        while True:
            got = next(out, None)
            if got is None:
                sys.exit(f"input line {n}: output ends before its chain")
            k, (px, py, qx, qy) = got
            if (px, py) != at:
                sys.exit(f"output line {k}: does not continue input line {n}")
            if not near(qx, qy, ax, ay, bx, by):
                sys.exit(f"output line {k}: vertex ({qx},{qy}) farther than "
                         f"sqrt(2)/2 from input line {n}")
            pieces += 1
            at = (qx, qy)
            if at == (bx, by):
                break
            vertices += 1
    if next(out, None) is not None:
        sys.exit("the output has segments beyond the input's chains")
    print(f"{pieces} output segments, {vertices} inner vertices: every "
          f"vertex within sqrt(2)/2 of its input segment")


if __name__ == "__main__":
    main()
