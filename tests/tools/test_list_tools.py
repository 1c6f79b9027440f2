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
LABELS = ("# test vocabulary\ncore\tUnsafe\tframework core\ngames\t-\tgames\nkeyboard\tExpert\tan input method\n"
          "vault\tExpert\tencrypted vaults\n")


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
            ("com.x.vault", entry(removal="Expert", labels=["vault"], description="A vault. Files are lost."),
             "data becomes unreachable"),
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
            ("com.example.base\tapk\tgithub:o/r/etc/permissions/x.xml\n", "kind apk must cite"),
        ]
        for text, reason in cases:
            with self.subTest(text=text):
                d = Folder(self, evidence="")
                r = d.merge("--evidence", d.write("e.tsv", text))
                self.assertEqual(r.returncode, 1)
                self.assertIn(reason, r.stderr.decode())

    def test_a_recommended_entry_never_rests_on_a_file_or_folder_name(self):
        dump = "github:someone/some_dump/system/"
        cases = [  # (kind, where, merged)
            ("firmware", dump + "app/Foo/Foo.apk", False),
            ("firmware", dump + "app/Foo/", False),
            ("aosp", dump + "framework/foo.jar", False),
            ("firmware", "https://e.org/dump/system/app/Foo/Foo.APK", False),
            ("apk", dump + "app/Foo/Foo.apk", True),
            ("firmware", dump + "etc/permissions/privapp-permissions-foo.xml", True),
            ("firmware", dump + "etc/prebuildapplist_0101", True),
            ("store", "https://e.org/store/apps/details?id=com.x.new", True),
        ]
        for kind, where, merged in cases:
            with self.subTest(kind=kind, where=where):
                d = Folder(self)
                line = f"com.x.new\t{kind}\t{where}\n"
                r = d.merge(d.fragment("f", {"com.x.new": entry()}, line))
                self.assertEqual(r.returncode, 0 if merged else 1, r.stderr)
                self.assertEqual("com.x.new" in json.loads(d.read("vexa_lists.json")), merged)
                self.assertEqual(line in d.read("vexa_lists_evidence.tsv"), merged)
                if not merged:
                    self.assertIn("skipped entry com.x.new", r.stderr.decode())
                    self.assertIn("folder or file name only", r.stderr.decode())
                # The same line for an entry already listed is refused when it is Recommended only.
                for name, removal in (("com.example.old", "Expert"), ("com.x.rec", "Recommended")):
                    d = Folder(self, evidence=f"{name}\tungrounded\tnot found yet\n")
                    if removal == "Recommended":
                        d.merge(d.fragment("g", {name: entry()}))
                    r = d.merge("--evidence", d.write("e.tsv", f"{name}\t{kind}\t{where}\n"))
                    kept = merged or removal != "Recommended"
                    self.assertEqual(r.returncode, 0 if kept else 1, r.stderr)
                    self.assertEqual(f"{name}\t{kind}\t{where}\n" in d.read("vexa_lists_evidence.tsv"), kept)

    def test_check_alone_checks_the_whole_list(self):
        grounded = "".join(f"{n}\tfirmware\tgithub:o/r/etc/permissions/{n}.xml\n" for n in sorted(BASE))
        d = Folder(self, evidence=grounded)
        r = d.merge("--check")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode(), "3 entries, 3 evidence lines, 0 problems; nothing written\n")
        bad = dict(BASE)
        bad["com.example.base"] = entry("Oem", "Recommended", users=["com.example.old"])
        bad["com.example.vault"] = entry("Oem", "Expert", ["vault"], description="A vault.")
        d.write("vexa_lists.json", lf.dump_list(bad))
        d.write("vexa_lists_evidence.tsv", lf.EVIDENCE_HEADER + grounded.replace(
            "etc/permissions/com.example.base.xml", "app/Base/Base.apk") + "com.not.listed\tstore\thttps://e.org/x\n")
        before = (d.read("vexa_lists.json"), d.read("vexa_lists_evidence.tsv"))
        r = d.merge("--check")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode(), (
            "entry com.example.base: neededBy names com.example.old, whose dependencies does not name it back\n"
            "entry com.example.base: rated Recommended on a folder or file name only (read the package name from "
            "the apk: kind apk)\n"
            "entry com.example.vault: a vault's description must say that its data becomes unreachable\n"
            "evidence for com.not.listed: no such entry in the list\n"))
        self.assertIn("4 problems; nothing written", r.stdout.decode())
        self.assertEqual((d.read("vexa_lists.json"), d.read("vexa_lists_evidence.tsv")), before)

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
