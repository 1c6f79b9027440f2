#!/usr/bin/env python3
# Coverage of a device's package listing by the debloat list: known names by list and rating, and the unknown ones.
"""usage: list_coverage.py [--list FILE] [--summary] [LISTING]

LISTING is the text of `adb shell pm list packages` (with or without -f), a file or standard
input when absent or "-". Lines starting with # are comments. Output is the same for the same input."""
import argparse
import sys

import vexa_listfile as lf


def listing_names(text):
    """(sorted distinct package names, lines that name no package) of a pm listing."""
    names, ignored = set(), []
    for raw in text.splitlines():
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        token = line.split()[0]
        name = None
        if token.startswith("package:"):
            body = token[len("package:"):]
            # -f prints package:/path/to/base.apk=NAME, and the path itself may hold "=".
            name = body.rsplit("=", 1)[1] if "=" in body else body
        if name is not None and lf.is_valid_name(name):
            names.add(name)
        else:
            ignored.append(line)
    return sorted(names), ignored


def percent(part, whole):
    return f"{100.0 * part / whole:.1f}%" if whole else "-"


def report(names, entries, summary=False):
    known = [n for n in names if n in entries]
    unknown = [n for n in names if n not in entries]
    out = [f"Packages in the listing: {len(names)}",
           f"Known to the list:       {len(known)} ({percent(len(known), len(names))})",
           f"Unknown:                 {len(unknown)} ({percent(len(unknown), len(names))})",
           "", "Known, by list:"]
    for kind in lf.LISTS:
        count = sum(1 for n in known if entries[n].get("list") == kind)
        out.append(f"  {kind:<12}{count:>6}")
    out += ["", "Known, by rating:"]
    for rating in lf.RATINGS:
        count = sum(1 for n in known if entries[n].get("removal") == rating)
        out.append(f"  {rating:<12}{count:>6}")
    if not summary:
        out += ["", "Unknown names:"] + [f"  {n}" for n in unknown]
    return "\n".join(out) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(description="How much of a device's package listing the debloat list knows.")
    parser.add_argument("listing", nargs="?", default="-", help="pm list packages output (default: standard input)")
    parser.add_argument("--list", default=lf.DEFAULT_LIST, help="list file (default: the built-in list)")
    parser.add_argument("--summary", action="store_true", help="counts only, without the unknown names")
    args = parser.parse_args(argv)
    try:
        entries = lf.load_json_entries(args.list)
        if args.listing == "-":
            text = sys.stdin.buffer.read().decode("utf-8", "replace")
        else:
            with open(args.listing, "rb") as f:
                text = f.read().decode("utf-8", "replace")
    except (lf.ListFileError, OSError) as e:
        print(f"list_coverage: {e}", file=sys.stderr)
        return 1
    names, ignored = listing_names(text)
    if ignored:
        print(f"list_coverage: {len(ignored)} line(s) name no package, for example: {ignored[0]}", file=sys.stderr)
    sys.stdout.write(report(names, entries, args.summary))
    return 0


if __name__ == "__main__":
    sys.exit(main())
