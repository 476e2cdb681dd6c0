#!/usr/bin/env python3
"""The documents name only what exists.

Every path-like name in backticks or in a Markdown link of the given documents must be a
file or directory of the repository: a name that starts with one of its top-level
directories (`framework/zuapi/zu_api.cpp`), or a bare file name (`zu_api.cpp`), which must
be the name of some file in it. Placeholders (`products/FAMILY.cpp`, `lib<name>.map`),
build outputs (`build/...`), installed paths and absolute paths are no repository paths.

usage: paths_test.py REPOSITORY DOCUMENT...
"""
import os
import re
import sys

TOP_LEVEL = ("framework/", "modules/", "common/", "programs/", "tests/", "docs/", "debian/",
             "packaging/", "scripts/", "deps/", "cmake/", "benchmarks/", "data/", ".ci/")
TOP_FILES = ("README.md", "LICENSE", "CMakeLists.txt", ".gitignore")
# The project's own kinds of source file; a unit, a settings file or a report named bare
# (`ssh.service`, `prometheus.yml`, `report.json`) is the system's, not the repository's.
BARE_FILE = re.compile(r"^[\w.+-]+\.(cpp|h|md|sh|py|map|in|dict|supp)$")
# An all-capitals component names what the reader fills in: FAMILY, NAME, N.
PLACEHOLDER = re.compile(r"(^|/)[A-Z][A-Z0-9_]*(\.[a-z0-9]+)?(/|$)|[<>*{}]|\.\.\.")


def repository_files(root):
    paths, names = set(), set()
    for directory, subdirectories, files in os.walk(root):
        subdirectories[:] = [d for d in subdirectories
                             if d != ".git" and not d.startswith("build")]
        relative = os.path.relpath(directory, root)
        for name in files:
            names.add(name)
            paths.add(os.path.normpath(os.path.join(relative, name)))
        for name in subdirectories:
            paths.add(os.path.normpath(os.path.join(relative, name)))
    return paths, names


def named_paths(text):
    for match in re.finditer(r"`([^`\n]+)`", text):
        yield match.group(1)
    for match in re.finditer(r"\]\(([^)#\s]+)(#[^)]*)?\)", text):
        if "://" not in match.group(1):
            yield match.group(1)


def faults(root, document):
    paths, names = repository_files(root)
    text = open(os.path.join(root, document), encoding="utf-8").read()
    base = os.path.dirname(document)
    found = []
    for token in named_paths(text):
        token = token.strip()
        if " " in token or PLACEHOLDER.search(token) or token.startswith(("/", "build")):
            continue
        relative = os.path.normpath(os.path.join(base, token)) if token.endswith(".md") and base else token
        if token.startswith(TOP_LEVEL) or token in TOP_FILES:
            if os.path.normpath(token) not in paths:
                found.append("names a path that does not exist: " + token)
        elif token.endswith(".md") and "/" not in token and base:
            if relative not in paths:
                found.append("links a document that does not exist: " + token)
        elif BARE_FILE.match(token) and token not in names:
            found.append("names a file that no directory holds: " + token)
    return found


def main():
    root, documents = sys.argv[1], sys.argv[2:]
    failed = False
    for document in documents:
        problems = faults(root, document)
        for problem in problems:
            print("%s: %s" % (document, problem))
        failed = failed or bool(problems)
        if not problems:
            print("%s: every path it names exists" % document)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
