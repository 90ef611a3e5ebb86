#!/usr/bin/env python3
"""Holds the includes of src/ to the module graph the build declares.

Every folder under src/ with a CMakeLists.txt is one module. The build writes what each module declares
(`plovik_module(... PUBLIC_DEPS ... DEPS ...)`) to a graph file; this check fails when
- a file of a module includes a header of another module ("module/...") that the module does not declare;
- a public header of a module (any .h but *_internal.h) includes a module that is not among its
  PUBLIC_DEPS, so that the module's users would reach it without the build knowing;
- a declared dependency is never included, so the graph says more than the code does;
- the declared graph has a cycle;
- a module depends, directly or through others, on one that the layering keeps above it or beside it
  (`NEVER`, by module list): the router sits above every location and receives them through `RouterParts`;
  a location backend never builds on another one; the searches, the jump list and the library sit below the
  router and the engine; an engine module never builds on a backend; nothing below the router and no engine
  module but a step of the run links the run and its history (operations); a break still waiting for its
  move is listed in `PENDING` and must exist;
- a file of an engine module includes a header of a backend, declared or not;
- a file of src/, tests/ or bench/ includes <tl/expected.hpp> itself instead of "base/result.h", which
  declares every `tl::expected` `[[nodiscard]]` before the library defines it;
- a file of the commands defines a class that derives from a step of the run (`Step`, `ChangeStep`,
  `ReduceStep`, with or without `operations::`): a step lives in the module of its work, and a command only
  builds it from what it resolved and answers from the run's end.

Usage: check_layers.py <src folder> <graph file>
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')
EXPECTED_INCLUDE = re.compile(r'^\s*#\s*include\s*<tl/expected\.hpp>')
EXPECTED_HOME = os.path.join("src", "base", "result.h")
# A class or struct whose bases name a step of the run; the bases may run onto the next lines.
STEP_CLASS = re.compile(r'\b(?:class|struct)\s+(\w+)(?:\s+final)?\s*:([^{;]*?)\{', re.S)
STEP_BASE = re.compile(r'(?:^|[\s,:])(?:public\s+|protected\s+|private\s+)?(?:virtual\s+)?'
                       r'(?:::)?(?:operations::)?(?:Step|ChangeStep|ReduceStep)\s*(?:,|$)')

# The location backends: the router is built from them, and none builds on another (what two of them share
# lives below them, in vfs, remote or base).
BACKENDS = ["localfs", "sshfs", "devicefs", "archivefs", "ftp", "webdav", "s3", "gdrive"]

# Modules that the router is built from: none of them may depend on it, directly or through others.
BELOW_ROUTER = BACKENDS + ["remote", "transfer", "vfs", "location"]

# The text and record modules that the commands and the engine use, below the router: they read locations
# through the location module and fold text with base/unicode.
BELOW_ENGINE = ["search", "jumps", "library", "index", "tags"]

# The engine modules that work on entries of any location: they reach a location only through its contract
# (the vfs interface, or a seam they are given), and what they share with a backend lives below both.
ENGINE = ["archive", "batch", "preview", "archive_formats", "operations_support"]

# The modules whose code is one item's step of a writing run (operations/run.h): they build on the run and its
# history, which no other engine module and nothing below the router reaches.
RUN_STEPS = ["archive", "batch", "image_reduce", "pdf", "preview"]

# The layering's "never"s: (modules, modules they may never reach, why). A module of the first list must not
# depend on one of the second, directly or through the modules it depends on.
NEVER = [
    (BELOW_ROUTER, ["router"], "the router is built from it and receives it through `RouterParts`"),
    (BACKENDS, BACKENDS, "a location backend never builds on another one"),
    (BELOW_ENGINE, ["router", "navigation", "session", "commands", "operations"],
     "it sits below the router and the engine"),
    (["jumps", "library"], ["search"], "folding lives in base/unicode, the saved query record with the library"),
    (ENGINE, BACKENDS, "an engine module reaches a location only through its contract"),
    (BELOW_ROUTER, ["operations"],
     "a backend links no history: what it shares with the run (the staging, the snapshots) is operations_support"),
    ([module for module in ENGINE if module not in RUN_STEPS], ["operations"],
     "only the steps of the run build on it; the staging and the snapshots are operations_support"),
]

# Breaks of `NEVER` that wait for their move, each with what the move is. The check fails when one of them is
# gone, so the list only shrinks.
PENDING = {}


def read_graph(path):
    public, private = {}, {}
    with open(path, encoding="utf-8") as graph:
        for line in graph:
            words = line.split()
            if len(words) < 2:
                continue
            module, scope, deps = words[0], words[1], words[2:]
            (public if scope == "public" else private)[module] = set(deps)
    return public, private


def is_public_header(name):
    return name.endswith(".h") and not name.endswith("_internal.h")


def scan_includes(src, modules):
    """Per module: {included module: [file:line, ...]} for all files and for public headers alone."""
    every, from_headers = {}, {}
    for module in modules:
        every[module], from_headers[module] = {}, {}
        for root, _, files in os.walk(os.path.join(src, module)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".in")):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        found = INCLUDE.match(line)
                        if not found or found.group(1) not in modules or found.group(1) == module:
                            continue
                        where = f"{os.path.relpath(path, src)}:{number}"
                        every[module].setdefault(found.group(1), []).append(where)
                        if is_public_header(name):
                            from_headers[module].setdefault(found.group(1), []).append(where)
    return every, from_headers


def find_cycle(graph):
    """One cycle of the graph as a list of modules (first repeated at the end), or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for next_node in sorted(graph.get(node, ())):
            if state.get(next_node) == "open":
                return stack[stack.index(next_node):] + [next_node]
            if next_node not in state:
                cycle = visit(next_node)
                if cycle:
                    return cycle
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            cycle = visit(node)
            if cycle:
                return cycle
    return None


def closure(graph, start):
    seen, todo = set(), [start]
    while todo:
        for next_node in graph.get(todo.pop(), ()):
            if next_node not in seen:
                seen.add(next_node)
                todo.append(next_node)
    return seen


def direct_expected_includes(root):
    """Files under src/, tests/ and bench/ of `root` but base/result.h that include <tl/expected.hpp>."""
    found = []
    for top in ("src", "tests", "bench"):
        for folder, folders, files in os.walk(os.path.join(root, top)):
            folders[:] = [name for name in folders if name != "node_modules"]
            for name in sorted(files):
                path = os.path.join(folder, name)
                if not name.endswith((".h", ".cpp")) or os.path.relpath(path, root) == EXPECTED_HOME:
                    continue
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        if EXPECTED_INCLUDE.match(line):
                            found.append(f"{os.path.relpath(path, root)}:{number}")
    return found


def steps_in_commands(src):
    """file:line and name of each class of src/commands that derives from a step of the run."""
    found = []
    for folder, _, files in os.walk(os.path.join(src, "commands")):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as source:
                text = source.read()
            for match in STEP_CLASS.finditer(text):
                if STEP_BASE.search(match.group(2).strip()):
                    line = text.count("\n", 0, match.start()) + 1
                    found.append((f"{os.path.relpath(path, src)}:{line}", match.group(1)))
    return found


def check(src, graph_path):
    modules = sorted(d for d in os.listdir(src) if os.path.isfile(os.path.join(src, d, "CMakeLists.txt")))
    public, private = read_graph(graph_path)
    problems = []
    for module in modules:
        if module not in public:
            problems.append(f"{module}: the folder is not declared as one module (plovik_module({module} ...))")
    declared = {m: public.get(m, set()) | private.get(m, set()) for m in public}
    every, from_headers = scan_includes(src, modules)

    for module in modules:
        for used, places in sorted(every[module].items()):
            if used not in declared.get(module, set()):
                problems.append(f"{module} includes {used} without declaring it: {', '.join(places)}")
        for used, places in sorted(from_headers[module].items()):
            if used in declared.get(module, set()) and used not in public.get(module, set()):
                problems.append(f"{module}'s public header includes {used}, declared only in DEPS (make it a "
                                f"PUBLIC_DEPS or the header *_internal.h): {', '.join(places)}")
        for dep in sorted(public.get(module, set()) - set(from_headers[module])):
            problems.append(f"{module} declares {dep} in PUBLIC_DEPS but no public header includes it")
        for dep in sorted(declared.get(module, set()) - set(every[module])):
            if dep in public.get(module, set()):
                continue
            problems.append(f"{module} declares {dep} but never includes it")

    for module in ENGINE:
        for used, places in sorted(every.get(module, {}).items()):
            if used in BACKENDS:
                problems.append(f"{module} includes the backend {used}, which the layering rules out: an engine "
                                f"module reaches a location only through its contract: {', '.join(places)}")

    cycle = find_cycle(declared)
    if cycle:
        problems.append("the declared graph has a cycle: " + " -> ".join(cycle))
    for modules, forbidden, why in NEVER:
        for module in modules:
            if module not in declared:
                continue
            for reached in sorted((closure(declared, module) & set(forbidden)) - {module}):
                if (module, reached) in PENDING:
                    continue
                problems.append(f"{module} reaches {reached} through its dependencies, which the layering rules out: "
                                f"{why}")
    for (module, reached), move in sorted(PENDING.items()):
        if module not in declared or reached not in closure(declared, module):
            problems.append(f"{module} no longer reaches {reached}: remove the pending break ({move}) from PENDING")
    for place, name in steps_in_commands(src):
        problems.append(f"{place}: {name} derives from a step of the run, which the commands never hold: a step "
                        f"lives in the module of its work (src/operations, or the engine module it writes through) "
                        f"and takes what its command resolved")
    for place in direct_expected_includes(os.path.dirname(os.path.abspath(src))):
        problems.append(f"{place} includes <tl/expected.hpp>; include \"base/result.h\", which makes it [[nodiscard]]")
    return problems


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(sys.argv[1], sys.argv[2])
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} layering problem(s)")
        return 1
    print("the includes of src/ follow the declared module graph")
    return 0


if __name__ == "__main__":
    sys.exit(main())
