# Tests of the list maintainers' tools: list_coverage.py and list_merge.py, on small fixtures and the kept listings.
import json
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("VEXA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))
TOOLS = os.path.join(SOURCE_DIR, "tools")
LISTINGS = os.path.join(SOURCE_DIR, "tests", "data", "listings")
sys.path.insert(0, TOOLS)

import list_coverage  # noqa: E402
import vexa_listfile as lf  # noqa: E402


def entry(list_kind="Misc", removal="Recommended", labels=(), deps=(), users=(), description="An app."):
    return {"list": list_kind, "description": description, "dependencies": list(deps), "neededBy": list(users),
            "labels": list(labels), "removal": removal}


BASE = {
    "android": entry("Aosp", "Unsafe", ["core"], description="The framework."),
    "com.example.base": entry("Oem", "Advanced", description="A maker's app."),
    "com.example.old": entry("Google", "Expert", description="An older app."),
}
LABELS = "# test vocabulary\ncore\tUnsafe\tframework core\ngames\t-\tgames\nkeyboard\tExpert\tan input method\n"


def run_tool(script, *args, stdin=""):
    return subprocess.run([sys.executable, os.path.join(TOOLS, script), *args], input=stdin.encode(),
                          capture_output=True)


class Folder:
    """A temporary copy of a small list, label and evidence file."""

    def __init__(self, test, evidence="com.example.old\tungrounded\tkept from memory\n"):
        tmp = tempfile.TemporaryDirectory()
        test.addCleanup(tmp.cleanup)
        self.path = tmp.name
        self.list = self.write("vexa_lists.json", lf.dump_list(BASE))
        self.labels = self.write("vexa_lists_labels.txt", LABELS)
        self.evidence = self.write("vexa_lists_evidence.tsv", lf.EVIDENCE_HEADER + evidence)

    def write(self, name, text):
        path = os.path.join(self.path, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        return path

    def read(self, name):
        with open(os.path.join(self.path, name), encoding="utf-8", newline="") as f:
            return f.read()

    def merge(self, *args):
        return run_tool("list_merge.py", "--list", self.list, "--labels", self.labels,
                        "--evidence-file", self.evidence, *args)

    def fragment(self, folder, entries=None, evidence=None):
        if entries is not None:
            self.write(os.path.join(folder, "entries.json"),
                       entries if isinstance(entries, str) else json.dumps(entries, indent=2))
        if evidence is not None:
            self.write(os.path.join(folder, "evidence.tsv"), evidence)
        return os.path.join(self.path, folder)


class CoverageTest(unittest.TestCase):
    def test_listing_lines(self):
        cases = [
            ("package:com.a.b\n", ["com.a.b"], 0),
            ("package:com.a.b\r\npackage:com.c.d\r\n", ["com.a.b", "com.c.d"], 0),
            ("package:/data/app/~~x==/com.a.b-y==/base.apk=com.a.b\n", ["com.a.b"], 0),
            ("package:/system/priv-app/Foo/Foo.apk=com.foo.bar\n", ["com.foo.bar"], 0),
            ("package:com.a.b uid:10123\n", ["com.a.b"], 0),
            ("# source: somewhere\n\n   \npackage:android\n", ["android"], 0),
            ("package:com.b.b\npackage:com.a.a\npackage:com.b.b\n", ["com.a.a", "com.b.b"], 0),
            ("package:1bad.name\nError: could not access the Package Manager\npackage:\n", [], 3),
        ]
        for text, names, ignored in cases:
            with self.subTest(text=text):
                got_names, got_ignored = list_coverage.listing_names(text)
                self.assertEqual(got_names, names)
                self.assertEqual(len(got_ignored), ignored)

    def test_report_from_standard_input(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "list.json")
            with open(path, "w", encoding="utf-8") as f:
                f.write(lf.dump_list(BASE))
            listing = "package:android\r\npackage:com.example.base\r\npackage:com.zz.unknown\r\npackage:com.aa.unknown\r\n"
            r = run_tool("list_coverage.py", "--list", path, stdin=listing)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.decode(), (
                "Packages in the listing: 4\nKnown to the list:       2 (50.0%)\nUnknown:                 2 (50.0%)\n\n"
                "Known, by list:\n  Aosp             1\n  Google           0\n  Oem              1\n  Carrier          0\n"
                "  Misc             0\n\nKnown, by rating:\n  Recommended      0\n  Advanced         1\n  Expert           0\n"
                "  Unsafe           1\n\nUnknown names:\n  com.aa.unknown\n  com.zz.unknown\n"))
            r = run_tool("list_coverage.py", "--list", path, "--summary", stdin=listing)
            self.assertNotIn("Unknown names", r.stdout.decode())
            self.assertEqual(r.stderr, b"")

    def test_unreadable_inputs_are_reported(self):
        with tempfile.TemporaryDirectory() as tmp:
            bad = os.path.join(tmp, "bad.json")
            with open(bad, "w") as f:
                f.write("{\"a.b\": 1,")
            for args in (["--list", os.path.join(tmp, "none.json")], ["--list", bad],
                         [os.path.join(tmp, "no-listing.txt")]):
                with self.subTest(args=args):
                    r = run_tool("list_coverage.py", *args, stdin="package:a.b\n")
                    self.assertEqual(r.returncode, 1)
                    self.assertTrue(r.stderr.startswith(b"list_coverage: "), r.stderr)
                    self.assertEqual(r.stdout, b"")

    def test_kept_listings_name_their_source_and_read_cleanly(self):
        files = sorted(f for f in os.listdir(LISTINGS) if f.endswith(".txt"))
        self.assertTrue(files)
        for name in files:
            with self.subTest(listing=name):
                with open(os.path.join(LISTINGS, name), encoding="utf-8") as f:
                    text = f.read()
                self.assertTrue(text.startswith("# source: "))
                names, ignored = list_coverage.listing_names(text)
                self.assertEqual(ignored, [])
                self.assertGreater(len(names), 50)


class MergeTest(unittest.TestCase):
    def test_the_built_in_list_is_written_back_byte_for_byte(self):
        with open(lf.DEFAULT_LIST, encoding="utf-8", newline="") as f:
            text = f.read()
        self.assertEqual(lf.dump_list(lf.load_json_entries(lf.DEFAULT_LIST)), text)

    def test_new_entries_links_and_evidence_are_merged_sorted(self):
        d = Folder(self)
        frag = d.fragment("one", {
            "com.example.new": entry(labels=["games"], deps=["com.example.base"]),
            "com.aaa.first": entry("Oem", "Expert", ["keyboard"], users=["com.example.new"]),
        }, "com.example.new\tstore\thttps://example.org/app\n"
           "com.aaa.first\tfirmware\tgithub:someone/some_dump/system/etc/permissions/x.xml\n"
           "com.example.old\tvendor-source\tgithub:maker/src/app/AndroidManifest.xml\n")
        r = d.merge(frag)
        self.assertEqual(r.returncode, 0, r.stderr)
        merged = json.loads(d.read("vexa_lists.json"))
        self.assertEqual(list(merged), sorted(merged))
        self.assertEqual(d.read("vexa_lists.json"), lf.dump_list(merged))
        self.assertEqual(merged["com.example.base"]["neededBy"], ["com.example.new"])
        self.assertEqual(merged["com.example.new"]["dependencies"], ["com.aaa.first", "com.example.base"])
        self.assertEqual(d.read("vexa_lists_evidence.tsv"), lf.EVIDENCE_HEADER +
                         "com.aaa.first\tfirmware\tgithub:someone/some_dump/system/etc/permissions/x.xml\n"
                         "com.example.new\tstore\thttps://example.org/app\n"
                         "com.example.old\tvendor-source\tgithub:maker/src/app/AndroidManifest.xml\n")
        self.assertEqual(sorted(os.listdir(d.path)), ["one", "vexa_lists.json", "vexa_lists_evidence.tsv",
                                                      "vexa_lists_labels.txt"])

    def test_unsound_entries_are_skipped_with_their_reason(self):
        cases = [
            ("com.example.base", entry(), "already in the list"),
            ("1bad.name", entry(), "package-name rule"),
            ("com.x.label", entry(labels=["nonsense"]), "outside the vocabulary"),
            ("com.x.floor", entry(labels=["keyboard"], removal="Advanced"), "keyboard needs at least Expert"),
            ("com.x.list", entry("Vendor"), "list 'Vendor'"),
            ("com.x.rating", entry(removal="Maybe"), "removal 'Maybe'"),
            ("com.x.safe", entry(removal="Expert", description="Safe to remove."), "safe to remove"),
            ("com.x.empty", entry(description=" "), "empty description"),
            ("com.x.keys", {"list": "Misc", "description": "x"}, "missing dependencies"),
            ("com.x.many", entry(labels=["games", "games"]), "one label twice"),
        ]
        for name, bad, reason in cases:
            with self.subTest(name=name):
                d = Folder(self)
                before = d.read("vexa_lists.json")
                r = d.merge(d.fragment("f", {name: bad, "com.x.good": entry()}))
                self.assertEqual(r.returncode, 1)
                self.assertIn(f"skipped entry {name}", r.stderr.decode())
                self.assertIn(reason, r.stderr.decode())
                merged = json.loads(d.read("vexa_lists.json"))
                self.assertIn("com.x.good", merged)
                self.assertEqual(merged.get("com.example.base"), json.loads(before)["com.example.base"])

    def test_evidence_lines_are_checked(self):
        cases = [
            ("com.example.base\tfirmware\n", "not three"),
            ("com.example.base\tblog\thttps://e.org/x\n", "kind 'blog'"),
            ("com.example.base\tstore\thttp://e.org/x\n", "neither github"),
            ("com.example.base\taosp\tgithub:owner/repo\n", "neither github"),
            ("com.example.base\taosp\tgithub:o/r/a b.xml\n", "a space"),
            ("com.not.there\tstore\thttps://e.org/x\n", "no such entry"),
            ("com.example.old\tstore\thttps://e.org/x\ncom.example.old\taosp\tgithub:o/r/p\n", "already has"),
        ]
        for text, reason in cases:
            with self.subTest(text=text):
                d = Folder(self, evidence="")
                r = d.merge("--evidence", d.write("e.tsv", text))
                self.assertEqual(r.returncode, 1)
                self.assertIn(reason, r.stderr.decode())

    def test_grounded_evidence_replaces_ungrounded_only(self):
        d = Folder(self)
        r = d.merge("--evidence", d.write("e.tsv", "com.example.old\tstore\thttps://e.org/old\n"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("com.example.old\tstore\thttps://e.org/old\n", d.read("vexa_lists_evidence.tsv"))
        r = d.merge("--evidence", d.write("f.tsv", "com.example.old\tungrounded\tsure of it\n"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("com.example.old\tstore\thttps://e.org/old\n", d.read("vexa_lists_evidence.tsv"))

    def test_check_strict_and_bad_inputs_write_nothing(self):
        for args, status in ((["--check"], 1), (["--strict"], 1)):
            with self.subTest(args=args):
                d = Folder(self)
                before = (d.read("vexa_lists.json"), d.read("vexa_lists_evidence.tsv"))
                frag = d.fragment("f", {"com.example.base": entry(), "com.x.new": entry()},
                                  "com.x.new\tstore\thttps://e.org/x\n")
                r = d.merge(*args, frag)
                self.assertEqual(r.returncode, status)
                self.assertIn("nothing written", r.stdout.decode())
                self.assertEqual((d.read("vexa_lists.json"), d.read("vexa_lists_evidence.tsv")), before)
        d = Folder(self)
        before = d.read("vexa_lists.json")
        d.write("vexa_lists_evidence.tsv", "com.example.old\tbogus\tx\n")
        r = d.merge(d.fragment("f", {"com.x.new": entry()}))
        self.assertEqual(r.returncode, 2)
        self.assertIn("fix the evidence file first", r.stderr.decode())
        self.assertEqual(d.read("vexa_lists.json"), before)
        self.assertEqual(Folder(self).merge().returncode, 2)

    def test_a_broken_fragment_does_not_stop_the_others(self):
        d = Folder(self)
        broken = d.fragment("broken", "{\"com.x.a\": ")
        good = d.fragment("good", {"com.x.b": entry()})
        r = d.merge(broken, good)
        self.assertEqual(r.returncode, 1)
        self.assertIn("not valid JSON", r.stderr.decode())
        self.assertIn("com.x.b", json.loads(d.read("vexa_lists.json")))
        r = d.merge(d.fragment("dup", "{\"com.x.c\": {}, \"com.x.c\": {}}"))
        self.assertIn("name occurs twice: com.x.c", r.stderr.decode())


if __name__ == "__main__":
    unittest.main()
