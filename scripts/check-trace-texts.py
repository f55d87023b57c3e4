#!/usr/bin/env python3
"""Fails when a text literal in the component's own sources is made of adjacent literals.

A trace line seen in a debug-output viewer must be found whole by `git grep`, so every text
stands in one literal on one source line. Test programs, stand-ins, the host and the benchmarks
are not the component and are not checked.
Usage: check-trace-texts.py [ROOT]   (default: the checkout this script lies in)
"""
import pathlib
import re
import sys

COMPONENT_DIRS = ("frame", "mx", "core", "config", "notify", "services", "comkit", "platform")
# A comment, a character literal or a string literal (with its encoding prefix), in source order.
TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|\'(?:[^\'\\\n]|\\.)*\'|(?:u8|[LuU])?"(?:[^"\\\n]|\\.)*"', re.S)


def adjacent_literals(text):
    """(line, first literal) of every literal that the next token continues."""
    previous = None  # (end offset, line, literal) of the last string literal
    for match in TOKEN.finditer(text):
        token = match.group(0)
        if token.startswith(("//", "/*", "'")):
            previous = None if token.startswith("'") else previous
            continue
        if previous and text[previous[0]:match.start()].strip() == "":
            yield previous[1], previous[2]
        previous = (match.end(), text.count("\n", 0, match.start()) + 1, token)


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    found = 0
    for folder in COMPONENT_DIRS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp") or path.stem.endswith("_test"):
                continue
            for line, literal in adjacent_literals(path.read_text(encoding="utf-8")):
                print(f"{path.relative_to(root)}:{line}: text continued by another literal: {literal}")
                found += 1
    if found:
        print(f"{found} text(s) split across literals; write each whole on one line")
        return 1
    print("every text of the component stands in one literal")
    return 0


if __name__ == "__main__":
    sys.exit(main())
