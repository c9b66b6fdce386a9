"""Independent check of our JSON writer.

Reads a file holding one JSON text per line and verifies that each line is,
byte for byte, what Python writes for the same value with sorted keys, compact
separators and UTF-8 left unescaped. Prints every difference; exits 1 if any.
"""

import json
import sys


def main() -> int:
    with open(sys.argv[1], "rb") as f:
        lines = f.read().split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    failures = 0
    for index, line in enumerate(lines):
        try:
            value = json.loads(line.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            print(f"[{index}] unreadable: {e}: {line!r}")
            failures += 1
            continue
        expected = json.dumps(
            value, sort_keys=True, separators=(",", ":"), ensure_ascii=False
        ).encode("utf-8")
        if expected != line:
            print(f"[{index}] differs\n  ours:   {line!r}\n  python: {expected!r}")
            failures += 1
    print(f"{len(lines)} checked, {failures} different")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
