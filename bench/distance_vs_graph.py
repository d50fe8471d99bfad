#!/usr/bin/env python3
"""Distances from one node without the graph (velmor.distances) against the route a user takes
today: velmor.build, the largest component's adjacency (CSR, scipy), and scipy.csgraph's
breadth-first search over it. Both on Markoff's surface from (3, 3, 3), interleaved, each run
in a fresh process so that each has its own peak RSS; the histograms are compared.

    bench/distance_vs_graph.py --p 5003 --repeat 3
"""

import argparse
import json
import os
import subprocess
import sys
import time

CHILD = r"""
import json, resource, sys, time
import numpy as np
import velmor
p, route = int(sys.argv[1]), sys.argv[2]
start = time.perf_counter()
if route == "distances":
    r = velmor.distances(0, 0, 0, 0, p, (3, 3, 3), threads=0)
    histogram = r.histogram.tolist()
else:
    from scipy.sparse.csgraph import breadth_first_order, shortest_path
    g = velmor.build(0, 0, 0, 0, p)
    index = g.find(3, 3, 3)
    root = int(g.nodes[index]["root"])
    m, ids = g.adjacency(root, canonical=True, return_node_ids=True)
    row = int(np.searchsorted(ids, index))
    d = shortest_path(m, unweighted=True, indices=row, directed=False)
    histogram = np.bincount(d.astype(np.int64)).tolist()
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps({"route": route, "seconds": seconds, "peak_rss": peak, "histogram": histogram}))
"""


def run(p, route):
    out = subprocess.run([sys.executable, "-c", CHILD, str(p), route], check=True,
                         capture_output=True, text=True, env=os.environ).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--p", type=int, default=5003)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    rows = []
    for k in range(args.repeat):
        for route in ("distances", "graph") if k % 2 == 0 else ("graph", "distances"):
            rows.append(run(args.p, route))
            r = rows[-1]
            print(f"p = {args.p} {route:9s} {r['seconds']:8.3f} s  peak RSS "
                  f"{r['peak_rss'] / 2**20:8.1f} MiB", flush=True)
    histograms = {json.dumps(r["histogram"]) for r in rows}
    if len(histograms) != 1:
        sys.exit("the histograms differ")
    for route in ("distances", "graph"):
        times = sorted(r["seconds"] for r in rows if r["route"] == route)
        print(f"{route}: median {times[len(times) // 2]:.3f} s")
    med = {route: sorted(r["seconds"] for r in rows if r["route"] == route)[args.repeat // 2]
           for route in ("distances", "graph")}
    print(f"ratio distances / graph route: {med['distances'] / med['graph']:.3f} "
          f"(histograms equal, eccentricity {len(rows[0]['histogram']) - 1})")


if __name__ == "__main__":
    main()
