"""The package's modules by role: none imports, at its top or inside a function, a module that
imports it back."""

import ast
from pathlib import Path

PACKAGE = Path(__file__).resolve().parents[1] / "velmor"


def _imports():
    """Each module of the package and the package modules it imports, anywhere in it."""
    modules = {path.stem: path for path in PACKAGE.glob("*.py")}
    found = {}
    for name, path in modules.items():
        imported = set()
        for node in ast.walk(ast.parse(path.read_text())):
            if isinstance(node, ast.ImportFrom) and node.level == 1:
                imported.update([node.module] if node.module else
                                [alias.name for alias in node.names])
        found[name] = imported & modules.keys()
    return found


def _cycle(imports):
    """A list of modules each importing the next and the last the first, or None."""
    state = {}  # module: "open" while its imports are followed, "done" after

    def follow(module, path):
        state[module] = "open"
        for other in sorted(imports[module]):
            if state.get(other) == "open":
                return path[path.index(other):] + [other]
            if other not in state:
                found = follow(other, path + [other])
                if found:
                    return found
        state[module] = "done"
        return None

    for module in sorted(imports):
        if module not in state:
            found = follow(module, [module])
            if found:
                return found
    return None


def test_no_module_imports_one_that_imports_it():
    imports = _imports()
    assert {"_graph", "_spectrum", "_libvelmor", "_sweep"} <= imports.keys()
    assert _cycle(imports) is None, " -> ".join(_cycle(imports))


def test_the_cycle_finder_finds_one():
    assert _cycle({"a": {"b"}, "b": {"c"}, "c": {"a"}}) == ["a", "b", "c", "a"]
    assert _cycle({"a": {"b"}, "b": set(), "c": {"b"}}) is None
