#!/usr/bin/env python3
# Merges fragments of new list entries and evidence lines into the debloat list and its evidence file.
"""usage: list_merge.py [--list FILE] [--evidence-file FILE] [--labels FILE] [--check] [--strict]
                     [--entries FILE]... [--evidence FILE]... [FOLDER]...

A FOLDER stands for its entries.json and evidence.tsv (either may be absent). Fragments are read in
the order given; the first claim on a name wins. Entries that are unsound or already listed, links
to unknown names, and evidence lines that are malformed, name no entry or repeat one are reported
on standard error and skipped; a grounded line replaces an "ungrounded" one. An entry rated
Recommended whose evidence shows only a folder or a package file's name is skipped too. Both files
are then written back sorted, each in one atomic step. --check without fragments checks the list
and the evidence file as they are.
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
        self.incoming = {}  # name -> its first well-formed line in the evidence fragments
        self.evidence_fragments = []  # (path, lines) read before the entries, which are judged by them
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
                if not problems:
                    problem = lf.evidence_rating_problem(entry, self.line_for(name))
                    problems = [problem] if problem else []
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

    def read_evidence_fragments(self, paths):
        for path in paths:
            try:
                _, lines = lf.read_evidence(path)
            except lf.ListFileError as e:
                self.skip("the whole evidence fragment", path, str(e))
                continue
            self.evidence_fragments.append((path, lines))
            for _, fields in lines:
                if not lf.evidence_problem(fields):
                    self.incoming.setdefault(fields[0], fields)

    def line_for(self, name):
        """The evidence line a name will have once merged: a grounded one kept, else the first new one."""
        old = self.evidence.get(name)
        if old is not None and old[1] != "ungrounded":
            return old
        return self.incoming.get(name, old)

    def add_evidence(self):
        for path, lines in self.evidence_fragments:
            self.add_evidence_lines(path, lines)

    def add_evidence_lines(self, path, lines):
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
            elif old == fields:
                continue  # the same line again changes nothing
            elif (old is None or old[1] == "ungrounded") and lf.evidence_rating_problem(self.entries[name], fields):
                self.skip(f"evidence for {name}", where, lf.evidence_rating_problem(self.entries[name], fields))
            elif old is None:
                self.evidence[name] = fields
                self.evidence_added += 1
            elif old[1] == "ungrounded" and fields[1] != "ungrounded":
                self.evidence[name] = fields
                self.evidence_replaced += 1
            else:
                self.skip(f"evidence for {name}", where, "the name already has an evidence line")


def list_problems(entries, labels, evidence):
    """Everything wrong with a whole list and its evidence, one line each."""
    problems = []
    for name in sorted(entries):
        entry = entries[name]
        found = lf.entry_problems(name, entry, labels)
        problems += [f"entry {name}: {p}" for p in found]
        if found:
            continue
        for key, back in (("dependencies", "neededBy"), ("neededBy", "dependencies")):
            for other in entry[key]:
                if other not in entries:
                    problems.append(f"entry {name}: {key} names {other}, which the list does not hold")
                elif name not in entries[other].get(back, []):
                    problems.append(f"entry {name}: {key} names {other}, whose {back} does not name it back")
        if name not in evidence:
            problems.append(f"entry {name}: no evidence line")
        else:
            problem = lf.evidence_rating_problem(entry, evidence[name])
            if problem:
                problems.append(f"entry {name}: {problem}")
    problems += [f"evidence for {name}: no such entry in the list" for name in sorted(evidence) if name not in entries]
    return problems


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
    whole_list = not entry_files and not evidence_files
    if whole_list and not args.check:
        print("list_merge: no fragment to merge (give folders, --entries or --evidence, or --check alone)",
              file=sys.stderr)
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

    if whole_list:
        problems = list_problems(entries, labels, evidence)
        for message in problems:
            print(message, file=sys.stderr)
        print(f"{len(entries)} entries, {len(evidence)} evidence lines, {len(problems)} problems; nothing written")
        return 1 if problems else 0

    merge = Merge(entries, labels, evidence)
    merge.read_evidence_fragments(evidence_files)
    for path in entry_files:
        merge.add_entries(path)
    merge.link_new_entries()
    merge.add_evidence()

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
