#!/usr/bin/env python3
"""Fails when a source file under src/ includes a header of a layer above its own.

Each folder may include its own headers and those of the folders listed for it (and, through
them, nothing else: the lists are complete). Keep this table in step with the layout section of
the README.
"""
import pathlib
import re
import sys

BELOW_SERVICE = ["base", "storage", "engine", "sql", "pg", "mysql", "transfer", "service"]
ALLOWED = {
    "base": ["base"],
    "storage": ["base", "storage"],
    "engine": ["base", "storage", "engine"],
    "sql": ["base", "storage", "engine", "sql"],
    "pg": ["base", "storage", "engine", "sql", "pg"],
    "mysql": ["base", "storage", "engine", "sql", "pg", "mysql"],
    "transfer": ["base", "storage", "engine", "sql", "pg", "mysql", "transfer"],
    "service": BELOW_SERVICE,
    "net": ["base", "net"],
    "auth": BELOW_SERVICE + ["net", "auth"],
    "api": BELOW_SERVICE + ["net", "auth", "api"],
    "rpc": BELOW_SERVICE + ["net", "auth", "rpc"],
    "wire": BELOW_SERVICE + ["net", "auth", "wire"],
    "app": BELOW_SERVICE + ["net", "auth", "api", "rpc", "wire", "app"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main() -> int:
    src = pathlib.Path(__file__).resolve().parent.parent / "src"
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or path.parent == src:
            continue
        layer = path.relative_to(src).parts[0]
        allowed = ALLOWED.get(layer)
        if allowed is None:
            problems.append(f"{path.relative_to(src)}: folder '{layer}' has no entry in the layer table")
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            top = target.split("/", 1)[0]
            if "/" in target and top not in allowed:
                problems.append(f"{path.relative_to(src)}: includes {target} ({layer} may use {', '.join(allowed)})")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
