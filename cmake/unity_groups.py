#!/usr/bin/env python3
"""Writes cmake/UnityGroups.cmake: the test build's batches of sources, one unit a batch.

A batch is one translation unit, so what one of its sources declares at file scope is in sight of the sources
after it. This script reads every target's sources from a configured build (compile_commands.json, and the batch
files it compiles), lists with Universal Ctags each source's file-local names (what an unnamed namespace holds,
`static` functions, namespace-scope constants, macros) and the namespaces it opens inside others, and puts each
source into the first batch of its target, of fewer than eight, where
- none of its file-local names is a word of another source or of the project headers that one includes, and no
  file-local name of the others is one of its own words (so no name is defined twice, and no use of a name can
  find another source's file-local one instead of the one it means);
- it opens no namespace inside another that would hide an outer one of the same name (`localfs::testing`
  hiding `testing`) from a source that names it;
- every source makes the same namespaces visible with `using namespace` (literals aside).
Sources named in ALONE compile as units of their own.

    python3 cmake/unity_groups.py build/test

A source the table does not name (a new file) compiles as a unit of its own; run the script again after adding
sources, and add a source to ALONE when its batch fails to compile for a reason the rules above do not see.
"""
import collections
import json
import os
import re
import subprocess
import sys

BATCH = 8
# Sources that compile only as units of their own: a class of a named namespace holding a type of the file's
# unnamed namespace is fine in a unit's main file, and a warning (an error here) in an included one.
# And where GCC's flow warnings see, through the batch's other inlined code, a false "may be used
# uninitialized" that the source alone does not give.
ALONE = {'src/os/fake_pseudo_terminal.cpp', 'src/webview/media_server.cpp', 'src/localfs/changes.cpp'}
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def target_sources(build):
    sources = collections.defaultdict(list)
    for entry in json.load(open(os.path.join(build, 'compile_commands.json'))):
        match = re.search(r' -o \S*CMakeFiles/([^/ ]+)\.dir/', entry['command'])
        if not match:
            continue
        target, file = match.group(1), entry['file']
        if '/Unity/unity_' in file:
            included = [m.group(1) for m in re.finditer(r'#include "(.+)"', open(file).read())]
        else:
            included = [file]
        for path in included:
            path = os.path.relpath(path, root)
            if not path.startswith(('..', 'build')) and path.endswith('.cpp') and path not in sources[target]:
                sources[target].append(path)
    return sources


def local_names(path):
    """The names `path` defines that no other unit may define beside it."""
    out = subprocess.run(['ctags', '-x', '--_xformat=%N\t%K\t%s\t%{C++.properties}\t%{scopeKind}',
                          '--kinds-C++=+fvcstgdeu', '--fields=+sZ', '--fields-C++=+{properties}', '--language-force=C++',
                          os.path.join(root, path)], capture_output=True, text=True, check=True).stdout
    rows = [(line.split('\t') + [''] * 5)[:5] for line in out.splitlines()]
    unnamed = {name for name, kind, _, _, _ in rows if kind == 'namespace' and name.startswith('__anon')}
    names = set()
    for name, kind, scope, properties, scope_kind in rows:
        if name.startswith('__anon'):
            continue
        if kind == 'macro':
            names.add(('#', name))
            continue
        parts = scope.split('::') if scope else []
        # Inside a function or class (a lambda's scope is an unnamed one that is not a namespace): not file scope.
        in_code = any(p.startswith('__anon') and p not in unnamed for p in parts) or \
            scope_kind not in ('', 'namespace')
        if in_code or re.fullmatch(r'[A-Z0-9_]+', name):  # TEST_F(...) and other macro calls read as functions
            continue
        file_local = (parts and parts[-1] in unnamed) or kind == 'variable' or \
            (kind == 'function' and 'static' in properties)
        if file_local and kind in ('function', 'variable', 'struct', 'class', 'typedef', 'enum', 'union', 'alias'):
            names.add(('::'.join(p for p in parts if p not in unnamed), name))
    return names


WORD = re.compile(r'\b[A-Za-z_]\w*\b')
INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)


def project_headers(path):
    """The headers of this project that `path` includes itself."""
    text = open(os.path.join(root, path)).read()
    for header in INCLUDE.findall(text):
        for base in ('src', 'tests', os.path.dirname(path)):
            candidate = os.path.join(base, header)
            if os.path.exists(os.path.join(root, candidate)):
                yield candidate
                break


def namespaces(path):
    """The namespaces `path` and its project headers open: (name, True when inside another one)."""
    found = set()
    for file in [path, *project_headers(path)]:
        out = subprocess.run(['ctags', '-x', '--_xformat=%N\t%K\t%s', '--language-force=C++',
                              os.path.join(root, file)], capture_output=True, text=True, check=True).stdout
        for name, kind, scope in ((line.split('\t') + [''] * 3)[:3] for line in out.splitlines()):
            if kind == 'namespace' and not name.startswith('__anon'):
                found.add((name, bool(scope)))
    return found


def words(path):
    """The identifiers `path` and the project headers it includes name."""
    found = set()
    for file in [path, *project_headers(path)]:
        found |= set(WORD.findall(open(os.path.join(root, file)).read()))
    return found


DIRECTIVE = re.compile(r'^\s*using namespace ([\w:]+);', re.M)


def directives(path):
    """The namespaces whose names `path` makes visible unqualified (literals aside): in a batch they would be
    visible to the sources after it too, so a batch's sources share the same ones."""
    text = open(os.path.join(root, path)).read()
    return frozenset(name for name in DIRECTIVE.findall(text) if not name.endswith('_literals'))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, 'build', 'test')
    lines = ['# Written by cmake/unity_groups.py: the test build\'s batches, one unit a batch (see CMakeLists.txt).']
    sources = target_sources(build)
    opened = {path: namespaces(path) for paths in sources.values() for path in paths}
    # A namespace opened inside another (`localfs::testing`) hides, in the sources after it in a batch, an
    # outer one of the same name (`testing::Test`).
    outer = {'testing', 'std'} | {name for found in opened.values() for name, nested in found if not nested}
    for target, paths in sorted(sources.items()):
        if len(paths) < 2:
            continue
        batches = []  # [file-local names, words, sources, using-directives]
        for path in sorted(paths):
            if path in ALONE:
                continue
            names = {name for _, name in local_names(path)} | \
                {name for name, nested in opened[path] if nested and name in outer}
            used = words(path)
            seen = directives(path)
            for batch in batches:
                # No file-local name of one source is a name another one defines, uses or sees declared.
                if len(batch[2]) < BATCH and batch[3] == seen and not (batch[0] & used) and not (batch[1] & names):
                    batch[0] |= names
                    batch[1] |= used
                    batch[2].append(path)
                    break
            else:
                batches.append([set(names), set(used), [path], seen])
        lines.append(f'plovik_unity_groups({target}')
        for _, _, batch, _ in batches:
            if len(batch) > 1:
                lines.append(f'  BATCH {" ".join(batch)}')
        lines.append(')')
    with open(os.path.join(root, 'cmake', 'UnityGroups.cmake'), 'w') as out:
        out.write('\n'.join(lines) + '\n')


main()
