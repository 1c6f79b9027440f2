"""Checks the include rule between the layers of the source tree (see ARCHITECTURE.md)."""
import os
import re
import unittest

ROOT = os.environ.get("VEXA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:core|cli)/[^"]+)"', re.M)

# What each part may include, besides itself. A part is a folder below core/ or a file at core/'s top.
ALLOWED = {
    "core/platform": {"core/utils"},
    "core/utils": set(),
    "core/base": {"core/platform", "core/utils"},  # log, fatal, embedded data, cache folder
    "core/adb": {"core/base", "core/platform", "core/utils"},
    "core/vexa_lists": {"core/base", "core/platform", "core/utils"},
    "core/journal": {"core/adb", "core/base", "core/platform", "core/utils"},  # package states only
    "core/sync": {"core/journal", "core/adb", "core/vexa_lists", "core/base", "core/platform", "core/utils"},
    "cli": {"core/sync", "core/journal", "core/adb", "core/vexa_lists", "core/base", "core/platform", "core/utils"},
}


def part_of(path):
    """The layer a project path (relative to the root, '/'-separated) belongs to."""
    top, _, rest = path.partition("/")
    if top == "cli":
        return "cli"
    if top != "core":
        return None
    folder, _, leaf = rest.partition("/")
    return "core/base" if not leaf else "core/" + folder


class LayerTest(unittest.TestCase):
    def test_every_include_goes_down_the_layers(self):
        bad = []
        for top in ("core", "cli"):
            for folder, _, files in os.walk(os.path.join(ROOT, top)):
                for name in files:
                    if not name.endswith((".cpp", ".hpp")):
                        continue
                    path = os.path.relpath(os.path.join(folder, name), ROOT).replace(os.sep, "/")
                    here = part_of(path)
                    self.assertIn(here, ALLOWED, f"{path} is in no known layer: add it to ALLOWED and ARCHITECTURE.md")
                    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
                        for target in INCLUDE.findall(f.read()):
                            there = part_of(target)
                            if there != here and there not in ALLOWED[here]:
                                bad.append(f"{path} includes {target} ({here} may not use {there})")
        self.assertEqual(bad, [])

    def test_the_rule_itself_has_no_cycle(self):
        def reaches(a, b, seen=()):
            return any(n == b or (n not in seen and reaches(n, b, seen + (n,))) for n in ALLOWED.get(a, ()))
        for part in ALLOWED:
            self.assertFalse(reaches(part, part), f"{part} can reach itself")


if __name__ == "__main__":
    unittest.main()
