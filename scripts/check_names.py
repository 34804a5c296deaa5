#!/usr/bin/env python3
"""Lists the names of functions, methods, classes, types and tables that the
specification writes in backticks and that the sources do not hold.

Usage: scripts/check_names.py [--spec DIR] [--all]

Every backticked identifier of the specification's pieces is looked up as a
word of the code (comments removed, string literals kept) in engine/,
include/, hosts/ and platform/. For `Class::method` the last part is looked
up; for a destructor `Class::~Class` the text `~Class`. Names that are not
names of code (HTML elements and attributes, fields written in lower case,
property keys, option words) are skipped by their form and by the lists
below. A missing name that the lists below account for is printed with its
reason; any other missing name is printed under "unaccounted" and makes the
exit status 1.
"""
import argparse
import glob
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_DIRS = ("engine", "include", "hosts", "platform")
SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp", ".inc", ".def")
IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(?:::~?[A-Za-z_][A-Za-z0-9_]*)*")

# Missing names accounted for, by reason. Each entry: name -> explanation.
ACCOUNTED = {
    "work in progress on another branch": {},
    "name of another library or of the host platform": {},
    "job done another way": {},
    "not a name of code": {},
}


def spec_names(spec_dir):
    """name -> set of section labels where it is written."""
    names = {}
    files = sorted(glob.glob(os.path.join(spec_dir, "piece-*.md")))
    for path in files:
        section = os.path.basename(path)
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.match(r"#+\s+Part\s+(\S+?):?\s", line)
                if m:
                    section = m.group(1)
                for token in re.findall(r"`([^`\n]+)`", line):
                    token = re.sub(r"\(\)$", "", token.strip())
                    if IDENT.fullmatch(token):
                        names.setdefault(token, set()).add(section)
    return names


def strip_comments(text):
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        else:
            j = i
            while j < n and text[j] not in "\"'/":
                j += 1
            if j == i:
                out.append(c)
                j = i + 1
            else:
                out.append(text[i:j])
            i = j
    return "".join(out)


def code_words():
    words = set()
    for d in SOURCE_DIRS:
        for root, _, files in os.walk(os.path.join(ROOT, d)):
            for name in files:
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                    code = strip_comments(f.read())
                words.update(re.findall(r"~?[A-Za-z_][A-Za-z0-9_]*", code))
    return words


def is_code_name(name):
    """False for forms that are not names of code: lower-case words (HTML
    elements and attributes, fields, option words) and the like."""
    if "::" in name:
        return True
    return not name[0].islower()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--spec", default=os.environ.get("SPEC_DIR", "/work/shared/spec"))
    parser.add_argument("--all", action="store_true", help="also list the accounted names")
    args = parser.parse_args()

    names = spec_names(args.spec)
    words = code_words()
    reasons = {n: (kind, why) for kind, table in ACCOUNTED.items() for n, why in table.items()}
    missing = []
    for name in sorted(names):
        last = name.split("::")[-1]
        if last in words:
            continue
        missing.append(name)

    groups = {}
    for name in missing:
        if name in reasons:
            kind, why = reasons[name]
        elif not is_code_name(name):
            kind, why = "not a name of code", "lower-case word: an element, attribute, field or option"
        else:
            kind, why = "unaccounted", ""
        groups.setdefault(kind, []).append((name, why))

    print(f"{len(names)} backticked identifiers; {len(missing)} not in {', '.join(SOURCE_DIRS)}")
    order = ["unaccounted"] + list(ACCOUNTED)
    for kind in order:
        rows = groups.get(kind, [])
        if not rows or (kind != "unaccounted" and not args.all):
            if rows:
                print(f"\n{kind}: {len(rows)} (--all lists them)")
            continue
        print(f"\n{kind}: {len(rows)}")
        for name, why in rows:
            where = ", ".join(sorted(names[name]))
            print(f"  {name}  [{where}]" + (f"  {why}" if why else ""))
    for name in set(reasons) - set(missing):
        print(f"note: {name} is listed as missing but the code has it now", file=sys.stderr)
    return 1 if groups.get("unaccounted") else 0


if __name__ == "__main__":
    sys.exit(main())
