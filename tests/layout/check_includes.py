#!/usr/bin/env python3
"""Fails when a file of src/ includes a header of a floor above its own.

The floors are the libraries that CMakeLists.txt makes, with the folders they
are built from and what they link; the build writes them to a table (layout.txt
in the build directory) that this check reads, so the rule is stated once, in
the build. A header may be included from its own library or from a library
that links it, directly or through another. Inside a library whose folders are
floors of their own (the door kit), a folder includes only itself and the
folders below it, apart from the headers that the table names as allowed.

    check_includes.py LAYOUT SOURCE_DIR
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def read_layout(path):
    folders = {}   # library -> folder or file under src/
    links = {}     # library -> the libraries it links directly
    floors = {}    # library -> its sub-folders, lowest first
    allowed = {}   # library -> {(from floor, header)}
    for line in pathlib.Path(path).read_text().splitlines():
        words = line.split()
        if not words:
            continue
        kind, name, rest = words[0], words[1], words[2:]
        if kind == "library":
            folders[name] = rest[0]
            links[name] = rest[1:]
        elif kind == "floors":
            floors[name] = rest
        elif kind == "allow":
            allowed.setdefault(name, set()).add((rest[0], rest[1]))
        else:
            raise SystemExit(f"{path}: unknown line {line!r}")
    return folders, links, floors, allowed


def closure(library, links):
    seen, todo = set(), [library]
    while todo:
        for below in links.get(todo.pop(), []):
            if below in links and below not in seen:
                seen.add(below)
                todo.append(below)
    return seen


def owner(relative, folders):
    """The library whose folder holds a path relative to src/ (longest match)."""
    best = None
    for library, folder in folders.items():
        if relative == folder or relative.startswith(folder + "/"):
            if best is None or len(folder) > len(folders[best]):
                best = library
    return best


def sub_floor(relative, library, folders, floors):
    inside = relative[len(folders[library]) + 1:]
    return inside.split("/")[0] if "/" in inside else None


def main():
    layout, source = sys.argv[1], pathlib.Path(sys.argv[2])
    folders, links, floors, allowed = read_layout(layout)
    faults = []
    checked = 0
    for path in sorted(source.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        relative = path.relative_to(source).as_posix()
        library = owner(relative, folders)
        if library is None:
            faults.append(f"src/{relative}: in no library of the build")
            continue
        reach = closure(library, links) | {library}
        for header in INCLUDE.findall(path.read_text(errors="replace")):
            if not (source / header).is_file():
                continue  # a generated header or one of a test's own
            checked += 1
            target = owner(header, folders)
            if target not in reach:
                faults.append(f"src/{relative} ({library}) includes {header} ({target}), "
                              f"which {library} does not build on")
                continue
            if target == library and library in floors:
                order = floors[library]
                mine = sub_floor(relative, library, folders, floors)
                theirs = sub_floor(header, library, folders, floors)
                if mine in order and theirs in order and order.index(theirs) > order.index(mine):
                    rest = header[len(folders[library]) + 1:]
                    if (mine, rest) not in allowed.get(library, set()):
                        faults.append(f"src/{relative} ({library} {mine}) includes {header}, "
                                      f"a floor above it")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) point up a floor")
        return 1
    print(f"{checked} includes checked: every one points to its own floor or below")
    return 0


if __name__ == "__main__":
    sys.exit(main())
