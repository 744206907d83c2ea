#!/usr/bin/env python3
"""Holds every library of src/ to its link list.

Reads the table the build writes (one line per library: name | DIR folder or
FILES list | dependencies), gives every file below src/ to its library, and
fails when a library's files include a header of a library or package that
its link list does not name, when the list names one they never include,
when the libraries depend on each other in a cycle, or when a file lies in a
folder other than its library's: every library owns one folder named as the
library (vorlane_NAME owns src/NAME, or a folder below it), and no library
owns a folder inside another's. A file may open the namespace of its own
library or of one its link list names (to specialise that library's
templates), never that of another of our libraries.

    check_layers.py SRC_DIR LAYERS_FILE
"""
import pathlib
import re
import sys

# Headers of packages, by the start of their include path.
PACKAGES = [
    ("nlohmann/", "nlohmann_json::nlohmann_json"),
    ("utf8proc.h", "PkgConfig::UTF8PROC"),
    ("sqlite3.h", "SQLite::SQLite3"),
    ("onnxruntime", "onnxruntime"),
    ("ft2build.h", "PkgConfig::FREETYPE"),
    ("freetype/", "PkgConfig::FREETYPE"),
    ("unicode/", "PkgConfig::ICU"),
    ("gtk/", "PkgConfig::GTK"),
    ("gdk/", "PkgConfig::GTK"),
    ("webkit2/", "PkgConfig::WEBKIT"),
    ("libnotify/", "PkgConfig::NOTIFY"),
    ("libsecret/", "PkgConfig::SECRET"),
    ("brotli/", "PkgConfig::BROTLI"),
    ("sodium", "PkgConfig::SODIUM"),
    ("httplib.h", "vorlane_httplib"),
    ("boost/", "Boost::headers"),
    ("curl/", "CURL::libcurl"),
    ("whisper.h", "whisper_static"),
    ("ggml", "whisper_static"),
]
# GLib comes with each of these; a library that includes it names one of them.
GLIB_PREFIXES = ("glib", "gio/", "glib-unix.h")
GLIB_PROVIDERS = {"PkgConfig::GTK", "PkgConfig::WEBKIT", "PkgConfig::NOTIFY", "PkgConfig::SECRET"}
# Links that no header shows.
UNCHECKED = {"Threads::Threads"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
RESOURCES = re.compile(r"namespace\s+vorlane::resources::(\w+)")
NAMESPACE = re.compile(r"^\s*namespace\s+vorlane::(\w+)", re.M)


def main() -> int:
    src = pathlib.Path(sys.argv[1]).resolve()
    libs = {}
    for line in pathlib.Path(sys.argv[2]).read_text().splitlines():
        if not line.strip():
            continue
        name, owned, deps = (part.strip() for part in line.split("|"))
        kind, *paths = owned.split()
        libs[name] = {"kind": kind, "paths": paths, "deps": set(deps.split())}

    problems = []
    folders = {}
    for lib, d in libs.items():
        short = lib.removeprefix("vorlane_")
        if d["kind"] != "DIR":
            problems.append(f"{lib}: is a list of files, not a folder of its own")
            continue
        folder = d["paths"][0]
        if folder.split("/")[0] != short:
            problems.append(f"{lib}: lives in src/{folder}, not in src/{short}")
        folders[lib] = folder
    for lib, folder in folders.items():
        for other, outer in folders.items():
            if other != lib and folder.startswith(outer + "/"):
                problems.append(f"{lib}: lives in src/{folder}, inside the folder of {other}")

    files = {f: lib for lib, d in libs.items() if d["kind"] == "FILES" for f in d["paths"]}
    dirs = sorted(((d["paths"][0], lib) for lib, d in libs.items() if d["kind"] == "DIR"),
                  key=lambda x: -len(x[0]))

    def owner(rel: str):
        if rel in files:
            return files[rel]
        for folder, lib in dirs:
            if rel.startswith(folder + "/"):
                return lib
        return None

    used = {lib: set() for lib in libs}
    where = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        rel = path.relative_to(src).as_posix()
        lib = owner(rel)
        if lib is None:
            continue  # the executable's entry point
        text = path.read_text()
        needs = set()
        glib = False
        for bracket, inc in INCLUDE.findall(text):
            if bracket == '"':
                target = owner(inc)
                if target is None:
                    if (src / inc).exists():
                        problems.append(f"{rel}: includes {inc}, which no library holds")
                    continue
                if target != lib:
                    needs.add(target)
            else:
                if inc.startswith(GLIB_PREFIXES):
                    glib = True
                for prefix, package in PACKAGES:
                    if inc.startswith(prefix):
                        needs.add(package)
        for table in RESOURCES.findall(text):
            needs.add("vorlane_res_" + table)
        for top in set(NAMESPACE.findall(text)):
            other = "vorlane_" + top
            if other in libs and other != lib and other not in libs[lib]["deps"]:
                problems.append(f"{rel}: opens namespace vorlane::{top}, which belongs to {other}")
        if glib and not (needs | libs[lib]["deps"]) & GLIB_PROVIDERS:
            problems.append(f"{rel}: includes GLib but {lib} links no package that brings it")
        for n in needs:
            where.setdefault((lib, n), rel)
        used[lib] |= needs

    for lib, d in libs.items():
        listed = d["deps"] - UNCHECKED
        for missing in sorted(used[lib] - listed):
            problems.append(f"{lib}: {where[(lib, missing)]} includes {missing}, which its link list does not name")
        for extra in sorted(listed - used[lib]):
            problems.append(f"{lib}: links {extra}, which none of its files includes")

    # Cycles among our libraries.
    state = {}

    def visit(lib, stack):
        state[lib] = 1
        for dep in sorted(libs[lib]["deps"]):
            if dep not in libs:
                continue
            if state.get(dep) == 1:
                problems.append("cycle: " + " -> ".join(stack[stack.index(dep):] + [dep]))
            elif dep not in state:
                visit(dep, stack + [dep])
        state[lib] = 2

    for lib in libs:
        if lib not in state:
            visit(lib, [lib])

    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"{len(libs)} libraries: every include matches its link list, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
