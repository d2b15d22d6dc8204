#!/usr/bin/env python3
"""The layers keep to their includes: no operating-system or toolkit header outside
platform/, and the two front ends never include each other.

Usage: check_layers.py SOURCE_ROOT
"""
import pathlib
import re
import sys

# Headers that only the platform's backends may include.
SYSTEM_HEADER = re.compile(
    r"#\s*include\s*<(windows\.h|win.*\.h|shl.*\.h|Q\w*|qt\w*/.*|unistd\.h|fcntl\.h|poll\.h|"
    r"signal\.h|csignal|sys/.*|pthread\.h|dlfcn\.h)>")
# Which folders a layer's own includes ("folder/...") may come from.
ALLOWED = {
    "engine": {"engine", "platform"},
    "outputdir": {"outputdir", "engine", "platform"},
    "ui": {"ui", "outputdir", "engine", "platform", "resources"},
    "cli": {"cli", "outputdir", "engine", "platform"},
}
# The command line shares the directory rule only, never the window's directory code.
CLI_FORBIDDEN_FILES = {"outputdir/output_directory.h", "outputdir/launch.h", "platform/toolkit.h"}
OWN_INCLUDE = re.compile(r'#\s*include\s*"([^"/]+)/([^"]+)"')


def main():
    root = pathlib.Path(sys.argv[1])
    faults = []
    for layer, allowed in ALLOWED.items():
        for source in sorted((root / layer).rglob("*")):
            if source.suffix not in (".h", ".cpp"):
                continue
            for number, line in enumerate(source.read_text(errors="replace").splitlines(), 1):
                where = f"{source.relative_to(root)}:{number}"
                if SYSTEM_HEADER.search(line):
                    faults.append(f"{where}: platform header in {layer}/: {line.strip()}")
                own = OWN_INCLUDE.search(line)
                if not own:
                    continue
                folder, name = own.groups()
                if folder not in allowed:
                    faults.append(f"{where}: {layer}/ includes {folder}/: {line.strip()}")
                if layer == "cli" and f"{folder}/{name}" in CLI_FORBIDDEN_FILES:
                    faults.append(f"{where}: the command line includes window code: {line.strip()}")
    for fault in faults:
        print(fault)
    print(f"{0 if faults else 1} passed, {1 if faults else 0} failed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
