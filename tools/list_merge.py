#!/usr/bin/env python3
# Merges fragments of new list entries and evidence lines into the debloat list and its evidence file.
"""usage: list_merge.py [--list FILE] [--evidence-file FILE] [--labels FILE] [--check] [--strict]
                     [--entries FILE]... [--evidence FILE]... [FOLDER]...

A FOLDER stands for its entries.json and evidence.tsv (either may be absent). Fragments are read in
the order given; the first claim on a name wins. Entries that are unsound or already listed, links
to unknown names, and evidence lines that are malformed, name no entry or repeat one are reported
on standard error and skipped; a grounded line replaces an "ungrounded" one. Both files are then
written back sorted, each in one atomic step.
Exit status: 0 all merged, 1 something was skipped (the rest is merged unless --strict or --check),
2 nothing could be done (bad arguments, unreadable list, label or evidence file)."""
import argparse
import os
import sys

import vexa_listfile as lf


class Merge:
    def __init__(self, entries, labels, evidence):
        self.entries = entries
        self.labels = labels
        self.evidence = evidence  # name -> [name, kind, where]
        self.origin = {}  # new name -> fragment it came from
        self.skipped = []
        self.added = []
        self.evidence_added = 0
        self.evidence_replaced = 0

    def skip(self, what, source, reason):
        self.skipped.append(f"skipped {what} ({source}): {reason}")

    def add_entries(self, path):
        try:
            fragment = lf.load_json_entries(path)
        except lf.ListFileError as e:
            self.skip("the whole fragment", path, str(e))
            return
        for name, entry in fragment.items():
            if name in self.origin:
                self.skip(f"entry {name}", path, f"already added from {self.origin[name]}")
            elif name in self.entries:
                self.skip(f"entry {name}", path, "already in the list")
            else:
                problems = lf.entry_problems(name, entry, self.labels)
                if problems:
                    self.skip(f"entry {name}", path, "; ".join(problems))
                    continue
                self.entries[name] = {k: entry[k] for k in lf.KEYS}
                self.origin[name] = path
                self.added.append(name)

    def link_new_entries(self):
        """Drops links to names the list does not hold and adds the other side of every link."""
        for name in self.added:
            entry = self.entries[name]
            for key, back in (("dependencies", "neededBy"), ("neededBy", "dependencies")):
                kept = []
                for other in entry[key]:
                    if other == name or other not in self.entries:
                        self.skip(f"link {name} {key} {other}", self.origin[name], "no such entry in the list")
                        continue
                    kept.append(other)
                    if name not in self.entries[other][back]:
                        self.entries[other][back] = self.entries[other][back] + [name]
                entry[key] = kept

    def add_evidence(self, path):
        try:
            _, lines = lf.read_evidence(path)
        except lf.ListFileError as e:
            self.skip("the whole evidence fragment", path, str(e))
            return
        for number, fields in lines:
            where = f"{path}:{number}"
            problem = lf.evidence_problem(fields)
            if problem:
                self.skip("evidence line", where, problem)
                continue
            name = fields[0]
            old = self.evidence.get(name)
            if name not in self.entries:
                self.skip(f"evidence for {name}", where, "no such entry in the list")
            elif old is None:
                self.evidence[name] = fields
                self.evidence_added += 1
            elif old == fields:
                continue  # the same line again changes nothing
            elif old[1] == "ungrounded" and fields[1] != "ungrounded":
                self.evidence[name] = fields
                self.evidence_replaced += 1
            else:
                self.skip(f"evidence for {name}", where, "the name already has an evidence line")


def main(argv=None):
    parser = argparse.ArgumentParser(description="Merge fragments of new entries and evidence into the debloat list.")
    parser.add_argument("folders", nargs="*", help="folders holding entries.json and/or evidence.tsv")
    parser.add_argument("--entries", action="append", default=[], help="a fragment of new entries (JSON)")
    parser.add_argument("--evidence", action="append", default=[], help="a fragment of evidence lines (TSV)")
    parser.add_argument("--list", default=lf.DEFAULT_LIST, help="list file to merge into (default: the built-in list)")
    parser.add_argument("--evidence-file", default=lf.DEFAULT_EVIDENCE, help="evidence file to merge into")
    parser.add_argument("--labels", default=lf.DEFAULT_LABELS, help="label vocabulary")
    parser.add_argument("--check", action="store_true", help="report only; write nothing")
    parser.add_argument("--strict", action="store_true", help="write nothing when anything is skipped")
    args = parser.parse_args(argv)

    entry_files, evidence_files = [], []
    for folder in args.folders:
        if not os.path.isdir(folder):
            print(f"list_merge: {folder}: not a folder", file=sys.stderr)
            return 2
        for name, bucket in (("entries.json", entry_files), ("evidence.tsv", evidence_files)):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                bucket.append(path)
    entry_files += args.entries
    evidence_files += args.evidence
    if not entry_files and not evidence_files:
        print("list_merge: no fragment to merge (give folders, --entries or --evidence)", file=sys.stderr)
        return 2

    try:
        entries = lf.load_json_entries(args.list)
        labels = lf.load_labels(args.labels)
        comments, lines = lf.read_evidence(args.evidence_file)
    except lf.ListFileError as e:
        print(f"list_merge: {e}", file=sys.stderr)
        return 2
    evidence = {}
    for number, fields in lines:
        problem = lf.evidence_problem(fields)
        if problem or fields[0] in evidence:
            print(f"list_merge: {args.evidence_file}:{number}: {problem or 'the name already has an evidence line'}; "
                  "fix the evidence file first", file=sys.stderr)
            return 2
        evidence[fields[0]] = fields

    merge = Merge(entries, labels, evidence)
    for path in entry_files:
        merge.add_entries(path)
    merge.link_new_entries()
    for path in evidence_files:
        merge.add_evidence(path)

    for message in merge.skipped:
        print(message, file=sys.stderr)
    missing = sum(1 for name in merge.entries if name not in merge.evidence)
    write = not args.check and not (args.strict and merge.skipped)
    print(f"{len(merge.added)} entries added, {merge.evidence_added} evidence lines added, "
          f"{merge.evidence_replaced} ungrounded lines replaced, {len(merge.skipped)} items skipped; "
          f"{len(merge.entries)} entries, {missing} without evidence"
          + ("" if write else "; nothing written"))
    if write:
        lf.atomic_write(args.list, lf.dump_list(merge.entries))
        lf.atomic_write(args.evidence_file, lf.dump_evidence(merge.evidence, comments))
    return 1 if merge.skipped else 0


if __name__ == "__main__":
    sys.exit(main())
