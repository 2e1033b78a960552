#!/usr/bin/python3
"""Python's configparser reading and writing a plant INI file, timed as peer_compare times tevo.
Set up as a plant file needs it: no interpolation, keys kept as written, Windows-1250."""
import configparser
import io
import json
import sys
import time


def seconds_per_op(op):
    def round_(at_least):
        n = 0
        t0 = time.perf_counter()
        while True:
            op()
            n += 1
            e = time.perf_counter() - t0
            if e >= at_least:
                return e / n
    round_(0.1)
    return min(round_(0.2) for _ in range(5))


def parser():
    cp = configparser.ConfigParser(interpolation=None)
    cp.optionxform = str
    return cp


def read(fn):
    cp = parser()
    with open(fn, encoding="cp1250") as f:
        cp.read_file(f)
    return cp


fn = sys.argv[1]
doc = read(fn)
r = seconds_per_op(lambda: read(fn))
w = seconds_per_op(lambda: doc.write(io.StringIO()))
print(json.dumps({"read": r, "write": w}))
