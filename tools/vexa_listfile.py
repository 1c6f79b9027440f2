# Reading, checking and writing the debloat list, its label vocabulary and its evidence file (shared by the list tools).
import json
import os
import re
import tempfile

ASSETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "resources", "assets")
DEFAULT_LIST = os.path.normpath(os.path.join(ASSETS, "vexa_lists.json"))
DEFAULT_LABELS = os.path.normpath(os.path.join(ASSETS, "vexa_lists_labels.txt"))
DEFAULT_EVIDENCE = os.path.normpath(os.path.join(ASSETS, "vexa_lists_evidence.tsv"))

LISTS = ("Aosp", "Google", "Oem", "Carrier", "Misc")
RATINGS = ("Recommended", "Advanced", "Expert", "Unsafe")
KINDS = ("aosp", "vendor-source", "firmware", "apk", "device-tree", "store", "ungrounded")
KEYS = ("list", "description", "dependencies", "neededBy", "labels", "removal")
EVIDENCE_HEADER = (
    "# Where a public source shows each list entry on real firmware: package<TAB>kind<TAB>where, sorted by package.\n"
    "# kind: aosp (an AOSP manifest or build file), vendor-source (a maker's or chip vendor's published source),\n"
    "#   firmware (a file in a public firmware dump or vendor blob repository), apk (the package name read from\n"
    "#   the cited .apk itself with aapt dump badging), device-tree (a device tree's proprietary-files list),\n"
    "#   store (the app's store page), ungrounded (no public file found yet; where is then a short reason).\n"
    "# where: github:<owner>/<repo>/<path> or an https:// address of the file or page read; a folder ends in '/'.\n"
    "# A folder or a package file (.apk, .apex, .jar, .odex, .vdex, .oat, .so, .zip, .img) cited under any kind\n"
    "#   but apk shows only a name, not the package inside: an entry resting on such a line is never Recommended.\n"
)
# Files whose path shows only a name (the package file's or the build's), never the package name read from inside.
NAME_ONLY_SUFFIXES = (".apk", ".apex", ".jar", ".odex", ".vdex", ".oat", ".so", ".zip", ".img")

_SEGMENT = re.compile(r"[A-Za-z][A-Za-z0-9_]*\Z")


class ListFileError(Exception):
    """A file that cannot be used at all (unreadable, not JSON, wrong shape)."""


def is_valid_name(name):
    """The program's package-name rule: "android", or two or more dot-separated segments."""
    if not isinstance(name, str):
        return False
    if name == "android":
        return True
    parts = name.split(".")
    return len(parts) >= 2 and all(_SEGMENT.match(p) for p in parts)


def _read_text(path):
    try:
        with open(path, encoding="utf-8", newline="") as f:
            return f.read()
    except (OSError, UnicodeDecodeError) as e:
        raise ListFileError(f"{path}: cannot read: {e}") from None


def _no_duplicate_keys(pairs):
    seen = {}
    for key, value in pairs:
        if key in seen:
            raise ListFileError(f"name occurs twice: {key}")
        seen[key] = value
    return seen


def load_json_entries(path):
    """The JSON object of entries in a list or fragment file; a repeated name is an error."""
    text = _read_text(path)
    try:
        data = json.loads(text, object_pairs_hook=_no_duplicate_keys)
    except json.JSONDecodeError as e:
        raise ListFileError(f"{path}: not valid JSON: {e.msg} at line {e.lineno} column {e.colno}") from None
    except ListFileError as e:
        raise ListFileError(f"{path}: {e}") from None
    if not isinstance(data, dict):
        raise ListFileError(f"{path}: the top level must be an object of entries")
    return data


def load_labels(path=DEFAULT_LABELS):
    """label -> lowest rating allowed (None when the label sets no floor)."""
    labels = {}
    for number, line in enumerate(_read_text(path).splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) != 3 or not fields[0] or (fields[1] != "-" and fields[1] not in RATINGS):
            raise ListFileError(f"{path}: line {number} is not 'label<TAB>floor<TAB>meaning'")
        labels[fields[0]] = None if fields[1] == "-" else fields[1]
    return labels


def entry_problems(name, entry, labels):
    """Why an entry cannot go into the list, as a list of short reasons (empty when it is sound)."""
    if not is_valid_name(name):
        return ["the name breaks the package-name rule"]
    if not isinstance(entry, dict):
        return ["the entry is not an object"]
    problems = []
    keys = tuple(entry.keys())
    if set(keys) != set(KEYS):
        missing = [k for k in KEYS if k not in entry]
        extra = sorted(k for k in keys if k not in KEYS)
        if missing:
            problems.append("missing " + ", ".join(missing))
        if extra:
            problems.append("unknown member " + ", ".join(extra))
        return problems
    if entry["list"] not in LISTS:
        problems.append(f"list {entry['list']!r} is not one of {', '.join(LISTS)}")
    if entry["removal"] not in RATINGS:
        problems.append(f"removal {entry['removal']!r} is not one of {', '.join(RATINGS)}")
    description = entry["description"]
    if not isinstance(description, str) or not description.strip():
        problems.append("empty description")
    elif entry["removal"] != "Recommended" and "safe to remove" in description.lower():
        problems.append("'safe to remove' on an entry not rated Recommended")
    # Removing a vault loses what it holds; the description must warn in words the user can search for.
    if (isinstance(description, str) and isinstance(entry["labels"], list) and "vault" in entry["labels"]
            and "unreachable" not in description.lower()):
        problems.append("a vault's description must say that its data becomes unreachable")
    for key in ("dependencies", "neededBy"):
        value = entry[key]
        if not isinstance(value, list) or not all(is_valid_name(v) for v in value):
            problems.append(f"{key} must be a list of package names")
    value = entry["labels"]
    if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
        problems.append("labels must be a list of strings")
    else:
        unknown = [v for v in value if v not in labels]
        if unknown:
            problems.append("labels outside the vocabulary: " + ", ".join(unknown))
        if len(value) > 3 or len(set(value)) != len(value):
            problems.append("more than three labels, or one label twice")
        if entry["removal"] in RATINGS:
            for v in value:
                floor = labels.get(v)
                if floor and RATINGS.index(entry["removal"]) < RATINGS.index(floor):
                    problems.append(f"label {v} needs at least {floor}")
    return problems


def rests_on_a_name(fields):
    """Whether a sound evidence line shows only a folder or a package file's name.

    Such a line does not show which package the file holds: kind "apk" (the name read from the apk
    itself), "store" (a page naming the package) and a text file that names it do; "ungrounded"
    shows nothing and is not judged here."""
    _, kind, where = fields
    if kind in ("apk", "store", "ungrounded"):
        return False
    path = where.split("?", 1)[0].split("#", 1)[0]
    return path.endswith("/") or path.lower().endswith(NAME_ONLY_SUFFIXES)


def evidence_rating_problem(entry, fields):
    """Why an entry's rating is more than its evidence line bears, or None."""
    if fields is not None and entry.get("removal") == "Recommended" and rests_on_a_name(fields):
        return "rated Recommended on a folder or file name only (read the package name from the apk: kind apk)"
    return None


def dump_list(entries):
    """The list file's exact text: names sorted, members in the fixed order, links sorted, 2-space indent."""
    out = {}
    for name in sorted(entries):
        e = entries[name]
        out[name] = {
            "list": e["list"],
            "description": e["description"],
            "dependencies": sorted(set(e["dependencies"])),
            "neededBy": sorted(set(e["neededBy"])),
            "labels": list(e["labels"]),
            "removal": e["removal"],
        }
    return json.dumps(out, indent=2, ensure_ascii=False) + "\n"


def evidence_problem(fields):
    """Why three evidence fields are not a sound line, or None."""
    if len(fields) != 3:
        return "not three tab-separated fields"
    name, kind, where = fields
    if not is_valid_name(name):
        return "the name breaks the package-name rule"
    if kind not in KINDS:
        return f"kind {kind!r} is not one of {', '.join(KINDS)}"
    if not where.strip() or where != where.strip():
        return "empty source, or spaces around it"
    if kind == "ungrounded":
        return None
    if any(c.isspace() for c in where):
        return "a space inside the source"
    if kind == "apk" and not where.lower().endswith(".apk"):
        return "kind apk must cite the .apk file the name was read from"
    if where.startswith("https://") and len(where) > 8 and where[8] != "/":
        return None
    if where.startswith("github:"):
        parts = where[7:].split("/", 2)
        if len(parts) == 3 and all(parts):
            return None
    return "the source is neither github:<owner>/<repo>/<path> nor an https:// address"


def read_evidence(path):
    """(comment lines, [(line number, fields)]) of an evidence file; a missing file has none."""
    if not os.path.exists(path):
        return [], []
    comments, lines = [], []
    for number, line in enumerate(_read_text(path).splitlines(), 1):
        line = line.rstrip("\r")
        if line.startswith("#"):
            comments.append(line)
        elif line.strip():
            lines.append((number, line.split("\t")))
    return comments, lines


def dump_evidence(lines_by_name, comments=None):
    text = "".join(c + "\n" for c in comments) if comments else EVIDENCE_HEADER
    return text + "".join("\t".join(lines_by_name[n]) + "\n" for n in sorted(lines_by_name))


def atomic_write(path, text):
    """Replace a file only once its new content is completely on disk."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".tmp-", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8", newline="") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        if os.path.exists(path):
            os.chmod(tmp, os.stat(path).st_mode & 0o777)
        else:
            umask = os.umask(0)
            os.umask(umask)
            os.chmod(tmp, 0o666 & ~umask)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise
