#!/usr/bin/python3
"""The app model sits under the views, the monitor and the shell: no file in
QuorvelineApp/model/ includes one of theirs. The model reaches them only
through QuorvelineApp/ports/; the shell assembles the real parts.

Usage: model_includes_test.py SOURCE_DIR
"""
import pathlib
import re
import sys

ABOVE_THE_MODEL = ("views", "monitor", "shell")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]QuorvelineApp/([^/">]+)/')


def violations(model_dir: pathlib.Path):
    for path in sorted(model_dir.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if match and match.group(1) in ABOVE_THE_MODEL:
                yield f"{path}:{number}: {line.strip()}"


def main() -> int:
    model_dir = pathlib.Path(sys.argv[1]) / "QuorvelineApp" / "model"
    if not model_dir.is_dir():
        print(f"no model folder at {model_dir}", file=sys.stderr)
        return 2
    found = list(violations(model_dir))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) from the model into "
              f"{', '.join(ABOVE_THE_MODEL)}: go through QuorvelineApp/ports/ instead",
              file=sys.stderr)
        return 1
    print("the model includes nothing above it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
