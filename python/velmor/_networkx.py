"""A graph or a component as a networkx.MultiGraph."""

import numpy as np

from ._libvelmor import MOVES

__all__ = ["multigraph"]


def multigraph(nodes, members, attributes):
    """The networkx.MultiGraph of the nodes whose indices are members (int64, ascending), from
    the graph's node records, with the graph attributes given.

    Every move pair {u, v} (u ≠ v) is one edge, and every move that fixes a node is one
    self-loop, keyed by the move's slot (0, 1, 2) with attribute move = "x", "y" or "z".
    """
    import networkx as nx

    graph = nx.MultiGraph(**attributes)
    chosen = nodes[members]
    graph.add_nodes_from(
        (int(i), {"x": int(x), "y": int(y), "z": int(z)})
        for i, x, y, z in zip(members, chosen["x"], chosen["y"], chosen["z"])
    )
    neighbors = chosen["neighbor"].astype(np.int64)
    for slot, move in enumerate(MOVES):
        images = neighbors[:, slot]
        # Each pair appears from both ends; keep it once, from its smaller end.
        once = images >= members
        graph.add_edges_from(
            (int(u), int(v), slot, {"move": move})
            for u, v in zip(members[once], images[once])
        )
    return graph
