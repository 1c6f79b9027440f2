"""The simulated Android device model shared by the fake adb client and the simulated device daemon.

State lives in a JSON file (path in VEXA_SIM_STATE). Schema, per device:
  serial, state ("device" | "unauthorized" | "offline"), props {name: value},
  crlf (bool, default: SDK < 24), users [{id, name, running, protected, listed}]
         (protected: its package listing fails; listed=false: the user exists for pm commands but
         `pm list users` leaves it out),
  packages {name: {user id: "enabled" | "disabled" | "uninstalled"}}  (a missing user key = not installed),
  user_apps [names]  (installed non-system packages, never listed with -s),
  listing_extra [raw lines appended to every package listing],
  faults [{match, exit, stdout, stderr, effect, times, sleep, linger, hang, crash}]  (first fault whose match is a
         substring of the device command line answers instead; effect=true also applies the normal
         effect; sleep: seconds before answering (a hung adb); linger: seconds a child of adb keeps
         the output pipes open after adb has exited, as an adb that starts its server does;
         hang=true makes the adb client block after the command, as on a lost USB link, until killed;
         crash: a signal number that kills the adb client before it answers),
  latency (seconds each device shell command takes to answer, as a phone's round trip and package
         manager start do; one script of several lines is one shell command),
  drop_after {lines, times}  (a script of more change lines than `lines` loses the link after running that
         many of its device commands: what they printed arrives, the marker of the last one does not,
         the rest never runs; times: how often, default once),
  listing_repeat {line, count}  (count copies of the raw line appended to every package listing),
  side_effects [{match, package, set: {user id: state | null}}]  (applied after a matching command
         succeeds; null removes the package for that user).
Top level: "devices" [...], "host_faults" [{match, exit, stdout, stderr, times}] matched on the host argv,
  "client": the adb client whose texts are printed: "29" (default; adb 29.0.6 of Debian 12, whose errors
  begin with "error: ") or "modern" (later platform-tools, whose errors begin with "adb: ").
"""

import fcntl
import re
import json
import os
import shlex

UNAUTHORIZED = ("error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"
                "Try 'adb kill-server' if that seems wrong.\nOtherwise check for a confirmation dialog on your device.\n")


class Locked:
    """Opens the state file under an exclusive lock; saves it on exit when changed."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        self.lock = open(self.path + ".lock", "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        with open(self.path, encoding="utf-8") as f:
            self.state = json.load(f)
        self.dirty = False
        return self

    def __exit__(self, *exc):
        if self.dirty:
            tmp = self.path + ".tmp"
            with open(tmp, "w", encoding="utf-8") as f:
                json.dump(self.state, f, indent=1)
            os.replace(tmp, self.path)
        fcntl.flock(self.lock, fcntl.LOCK_UN)
        self.lock.close()
        return False


def sdk(device):
    try:
        return int(device.get("props", {}).get("ro.build.version.sdk", "0"))
    except ValueError:
        return 0


def shell_v2(device):
    """Android 7 (SDK 24) and later report the command's exit status through adb."""
    return sdk(device) >= 24


def _take_fault(faults, text):
    for fault in faults or []:
        if fault.get("match", "") in text:
            times = fault.get("times")
            if times is not None:
                if times <= 0:
                    continue
                fault["times"] = times - 1
            return fault
    return None


def _user_ids(device):
    return [u["id"] for u in device.get("users", [{"id": 0}])]


def _parse_user_flag(words, default=0):
    """Removes '--user N' from the words; returns the user id (or 'all'/'current' as text)."""
    user = default
    rest = []
    i = 0
    while i < len(words):
        if words[i] == "--user" and i + 1 < len(words):
            value = words[i + 1]
            user = int(value) if value.lstrip("-").isdigit() else value
            i += 2
            continue
        rest.append(words[i])
        i += 1
    return user, rest


class Answer:
    def __init__(self, out="", err="", code=0, fault=None):
        self.out, self.err, self.code = out, err, code
        self.sleep = (fault or {}).get("sleep", 0)
        self.linger = (fault or {}).get("linger", 0)
        self.hang = (fault or {}).get("hang", False)
        self.crash = (fault or {}).get("crash", 0)
        self.drop = False  # the link was lost part way: the answer is cut and adb fails


def _pkg_state(device, name, user):
    return device.get("packages", {}).get(name, {}).get(str(user))


def _set_state(device, name, user, state):
    device.setdefault("packages", {}).setdefault(name, {})[str(user)] = state


def _pm_list_packages(device, args):
    user, args = _parse_user_flag(args, default=0)
    if isinstance(user, int) and user not in _user_ids(device):
        return Answer(err="Exception occurred while executing 'list':\njava.lang.IllegalArgumentException: "
                          f"Bad user number: {user}\n", code=255)
    for u in device.get("users", []):
        if u.get("id") == user and u.get("protected"):
            return Answer(err="Exception occurred while executing 'list':\njava.lang.SecurityException: "
                              f"Shell does not have permission to access user {user}\n", code=255)
    flags = {a for a in args if a.startswith("-")}
    lines = []
    for name, per_user in device.get("packages", {}).items():
        state = per_user.get(str(user))
        if state is None:
            continue
        if "-e" in flags and state != "enabled":
            continue
        if "-d" in flags and state != "disabled":
            continue
        if state == "uninstalled" and "-u" not in flags:
            continue
        lines.append("package:" + name)
    if "-s" not in flags:
        lines.extend("package:" + n for n in device.get("user_apps", []))
    lines.extend(device.get("listing_extra", []))
    out = "".join(line + "\n" for line in lines)
    repeat = device.get("listing_repeat")
    if repeat:
        out += (repeat["line"] + "\n") * repeat["count"]
    return Answer(out=out)


def _pm_list_users(device):
    out = "Users:\n"
    for u in device.get("users", [{"id": 0, "name": "Owner", "running": True}]):
        if not u.get("listed", True):
            continue
        out += "\tUserInfo{%d:%s:%s}%s\n" % (u["id"], u.get("name", "User"), u.get("flags", "c13"),
                                             " running" if u.get("running") else "")
    return Answer(out=out)


def _failure(device, text):
    """A pm failure: exit status 1 where the shell reports it, else 0 as old devices did."""
    return Answer(out=text + "\n", code=1 if shell_v2(device) else 0)


def _package_action(device, verb, args):
    user, rest = _parse_user_flag(args, default=0)
    if not rest:
        return Answer(err="Error: package name not specified\n", code=1)
    name = rest[-1]
    level = sdk(device)
    known = name in device.get("packages", {})
    state = _pkg_state(device, name, user)
    installed = state in ("enabled", "disabled")
    if verb == "uninstall":
        if not known:
            return _failure(device, "Failure [DELETE_FAILED_INTERNAL_ERROR]")
        if not installed:
            return _failure(device, f"Failure [not installed for {user}]")
        _set_state(device, name, user, "uninstalled")
        return Answer(out="Success\n")
    if verb in ("hide", "unhide"):
        if level < 21:
            return Answer(err=f"Error: unknown command '{verb}'\n", code=1 if shell_v2(device) else 0)
        if not known:
            return Answer(out=f"Error: Unknown package: {name}\n", code=1 if shell_v2(device) else 0)
        if verb == "hide" and installed:
            _set_state(device, name, user, "uninstalled")
        elif verb == "unhide" and state == "uninstalled":
            _set_state(device, name, user, "enabled")
        return Answer(out=f"Package {name} new hidden state: {'true' if verb == 'hide' else 'false'}\n")
    if verb in ("block", "unblock"):
        if level >= 21:
            return Answer(err=f"Error: unknown command '{verb}'\n", code=1 if shell_v2(device) else 0)
        if verb == "block" and installed:
            _set_state(device, name, user, "uninstalled")
        elif verb == "unblock" and state == "uninstalled":
            _set_state(device, name, user, "enabled")
        return Answer(out=f"Package {name} new blocked state: {'true' if verb == 'block' else 'false'}\n")
    if verb == "clear":
        return Answer(out="Success\n" if known and installed else "Failed\n")
    if verb in ("disable-user", "enable"):
        if not known:
            return Answer(err=f"Exception occurred while executing '{verb}':\njava.lang.IllegalArgumentException: "
                              f"Unknown package: {name}\n", code=255 if shell_v2(device) else 0)
        if installed:
            _set_state(device, name, user, "disabled" if verb == "disable-user" else "enabled")
        new = "disabled-user" if verb == "disable-user" else "enabled"
        return Answer(out=f"Package {name} new state: {new}\n")
    if verb == "force-stop":
        return Answer()
    if verb == "install-existing":
        if not known:
            return _failure(device, f"Failure [INSTALL_FAILED_INVALID_URI]")
        if state == "uninstalled":
            _set_state(device, name, user, "enabled")
        return Answer(out=f"Package {name} installed for user: {user}\n")
    return Answer(err=f"Unknown command: {verb}\n", code=1)


def _dispatch(device, words):
    if not words:
        return Answer()
    cmd, args = words[0], words[1:]
    if cmd == "getprop":
        if not args:
            return Answer(out="".join(f"[{k}]: [{v}]\n" for k, v in device.get("props", {}).items()))
        return Answer(out=device.get("props", {}).get(args[0], "") + "\n")
    if cmd == "pm" and args[:2] == ["list", "packages"]:
        return _pm_list_packages(device, args[2:])
    if cmd == "pm" and args[:2] == ["list", "users"]:
        return _pm_list_users(device)
    if cmd == "pm" and args and args[0] in ("uninstall", "hide", "unhide", "block", "unblock", "clear",
                                            "disable-user", "enable"):
        return _package_action(device, args[0], args[1:])
    if cmd == "am" and args[:1] == ["force-stop"]:
        return _package_action(device, "force-stop", args[1:])
    if cmd == "cmd" and args[:2] == ["package", "install-existing"]:
        if sdk(device) < 23:
            return Answer(out="cmd: Can't find service: package\n", code=0)
        return _package_action(device, "install-existing", args[2:])
    return Answer(err=f"/system/bin/sh: {cmd}: inaccessible or not found\n", code=127 if shell_v2(device) else 0)


_ECHO = re.compile(r'echo "([^"$]*)(\$\?)?"( >&2)?\Z')


def _run_script(state, device, statements):
    """A script of one statement a line, as vexa sends a batch: device commands and `echo` markers
    ("$?" is the previous command's status; ">&2" writes to standard error)."""
    out, err, status, ran, sleep = "", "", 0, 0, 0
    old_shell = not shell_v2(device)
    drop = device.get("drop_after")
    limit = None
    commands = [s for s in statements if not _ECHO.match(s)]
    reads_only = all(c.startswith("pm list ") for c in commands)
    if drop and drop.get("times", 1) > 0 and not reads_only and len(commands) > drop["lines"]:
        drop["times"] = drop.get("times", 1) - 1
        limit = drop["lines"]
    for statement in statements:
        echo = _ECHO.match(statement)
        if echo:
            if limit is not None and ran >= limit:
                break
            text = echo.group(1) + (str(status) if echo.group(2) else "") + "\n"
            if echo.group(3) and not old_shell:
                err += text
            else:
                out += text
            continue
        if limit is not None and ran >= limit:
            break
        answer, _ = _one_command(state, device, statement)
        ran += 1
        sleep += answer.sleep
        if answer.crash:
            # The adb client dies at this command: what the device ran before it stays done.
            crashed = Answer("", "", 0)
            crashed.crash, crashed.sleep = answer.crash, sleep
            return crashed
        status = answer.code
        out += answer.out
        # The old shell service has one stream: standard error arrives within standard output.
        if old_shell:
            out += answer.err
        else:
            err += answer.err
    answer = Answer(out, err, 0)
    answer.sleep = sleep
    answer.drop = limit is not None
    return answer


def device_shell(state, device, command_line):
    """Runs one device shell command line (what the device's sh receives) on the model."""
    if "\n" in command_line:
        answer = _run_script(state, device, command_line.split("\n"))
    else:
        answer, _ = _one_command(state, device, command_line)
    answer.sleep += device.get("latency", 0)
    if device.get("crlf", sdk(device) < 24):
        answer.out = answer.out.replace("\n", "\r\n")
    return answer, True


def _one_command(state, device, command_line):
    fault = _take_fault(device.get("faults"), command_line)
    try:
        words = shlex.split(command_line)
    except ValueError:
        return Answer(err="/system/bin/sh: syntax error: unterminated quoted string\n", code=1), False
    if fault is not None and not fault.get("effect", False):
        return Answer(fault.get("stdout", ""), fault.get("stderr", ""), fault.get("exit", 0), fault), True
    answer = _dispatch(device, words)
    changed = bool(words) and words[0] in ("pm", "am", "cmd") and words[1:2] != ["list"]
    if answer.code == 0 and changed:
        for effect in device.get("side_effects", []):
            if effect.get("match", "") in command_line:
                for user, st in effect.get("set", {}).items():
                    if st is None:
                        device["packages"].get(effect["package"], {}).pop(str(user), None)
                    else:
                        _set_state(device, effect["package"], user, st)
    if fault is not None:
        answer = Answer(fault.get("stdout", answer.out), fault.get("stderr", answer.err), fault.get("exit", answer.code),
                        fault)
    return answer, True


def find_device(state, serial):
    for device in state.get("devices", []):
        if device["serial"] == serial:
            return device
    return None


def _client_error(state, text):
    """An error of the adb client itself (not of the device), in the words of the configured client."""
    if state.get("client") == "modern" and text.startswith("error: "):
        text = "adb: " + text[len("error: "):]
    return Answer(err=text, code=1)


def host_command(state, argv):
    """Runs one adb client command line (argv without the program name) on the model.

    Returns (Answer, state_changed)."""
    fault = _take_fault(state.get("host_faults"), " ".join(argv))
    if fault is not None:
        return Answer(fault.get("stdout", ""), fault.get("stderr", ""), fault.get("exit", 0), fault), True
    serial = None
    args = list(argv)
    while args and args[0] in ("-s", "-d", "-e", "-t", "-H", "-P"):
        if args[0] == "-s" and len(args) > 1:
            serial = args[1]
            args = args[2:]
        elif args[0] in ("-H", "-P", "-t") and len(args) > 1:
            args = args[2:]
        else:
            args = args[1:]
    if not args:
        return Answer(err="adb: usage: no command specified\n", code=1), False
    if args[0] == "devices":
        # The adb server lists its devices sorted by serial, whatever the order they came in.
        out = "List of devices attached\n"
        for d in sorted(state.get("devices", []), key=lambda d: d["serial"]):
            out += f"{d['serial']}\t{d.get('state', 'device')}\n"
        return Answer(out=out + "\n"), False
    if args[0] in ("start-server", "kill-server"):
        return Answer(), False
    if args[0] == "version":
        return Answer(out="Android Debug Bridge version 1.0.41 (simulated)\n"), False
    if args[0] != "shell":
        return Answer(err=f"adb: unknown command {args[0]}\n", code=1), False
    devices = state.get("devices", [])
    if serial is None:
        if not devices:
            return _client_error(state, "error: no devices/emulators found\n"), False
        if len(devices) > 1:
            return _client_error(state, "error: more than one device/emulator\n"), False
        device = devices[0]
    else:
        device = find_device(state, serial)
        if device is None:
            return _client_error(state, f"error: device '{serial}' not found\n"), False
    st = device.get("state", "device")
    if st == "unauthorized":
        return _client_error(state, UNAUTHORIZED), False
    if st == "offline":
        return _client_error(state, "error: device offline\n"), False
    # The adb client joins the words after "shell" with spaces; the device's shell splits them again.
    answer, changed = device_shell(state, device, " ".join(args[1:]))
    if not shell_v2(device):
        # The old shell service has one stream through a terminal: standard error arrives within standard
        # output (with the same line ends), and the command's exit status is lost.
        err = answer.err.replace("\n", "\r\n") if device.get("crlf", sdk(device) < 24) else answer.err
        merged = Answer(answer.out + err, "", 0, {"sleep": answer.sleep, "linger": answer.linger, "hang": answer.hang,
                                                  "crash": answer.crash})
        merged.drop = answer.drop
        answer = merged
    if answer.drop:
        answer.code = 1
    return answer, changed
