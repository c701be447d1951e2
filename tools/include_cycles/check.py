#!/usr/bin/env python3
"""Finds include cycles among the program's own files.

Usage: check.py SRC_DIR
Follows every `#include "..."` written from SRC_DIR (the project's include
style) between the headers and sources under it, and also between the
modules (a module is the folder of a file). Prints each cycle found and
exits 1; prints the module order and exits 0 when there is none.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def files_under(root):
    for folder, _, names in os.walk(root):
        for name in names:
            if name.endswith((".h", ".cpp")):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, root)


def find_cycle(graph):
    """Returns one cycle of `graph` (a list of nodes) or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if state.get(nxt) is None:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if state.get(node) is None:
            found = visit(node)
            if found:
                return found
    return None


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = sys.argv[1]
    files = set(files_under(root))
    file_graph = {}
    module_graph = {}
    for f in files:
        with open(os.path.join(root, f), encoding="utf-8") as src:
            targets = [t for t in INCLUDE.findall(src.read()) if t in files]
        file_graph[f] = set(targets)
        module = os.path.dirname(f)
        for t in targets:
            other = os.path.dirname(t)
            if other != module:
                module_graph.setdefault(module, set()).add(other)
    status = 0
    for what, graph in (("files", file_graph), ("modules", module_graph)):
        cycle = find_cycle(graph)
        if cycle:
            print(f"include cycle among {what}: " + " -> ".join(cycle))
            status = 1
    if status == 0:
        print(f"no include cycle among {len(files)} files and "
              f"{len(set(os.path.dirname(f) for f in files))} modules")
    return status


if __name__ == "__main__":
    sys.exit(main())
