#!/usr/bin/env python3
"""Fault injection around fotobatch-cli: a full disk, a read-only file
system, an unprivileged user, SIGKILL at random moments, and the signals a
terminal or a script sends.

    faults.py --cli PATH SCENARIO [--work DIR] [--keep] [--seed N]

SCENARIO: disk-full, read-only, unprivileged, sigkill, signals, two-runs,
folder-arguments. Exit status 0 when every property holds, 1 when one does
not, 77 when the scenario cannot be set up here (no mount, no user switch):
the reason is printed.

Mounts are made in a private mount namespace (unshare -m) that ends with
the test, so nothing is left mounted on the machine whatever happens.
"""

import argparse
import grp
import os
import pwd
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SKIP = 77
NAMESPACE_MARK = "FOTOBATCH_FAULTS_IN_NAMESPACE"

# How the log line names a cause, in the program's words or the system's.
CAUSE_WORDS = {
    "disk-full": [b"diskte yer yok", b"No space left on device"],
    "read-only": [b"salt okunur", b"Read-only file system"],
    "permission": [b"izni yok", b"izin", b"Permission denied"],
}


class Skip(Exception):
    pass


class Checks:
    """Properties checked by a scenario, each with the cases that broke it."""

    def __init__(self):
        self.results = []  # (property, [failures])
        self.notes = []

    def check(self, prop, failures):
        failures = [f for f in failures if f]
        self.results.append((prop, failures))
        return not failures

    def note(self, text):
        self.notes.append(text)

    def report(self, scenario, started):
        ok = True
        merged = {}
        order = []
        for prop, failures in self.results:
            if prop not in merged:
                merged[prop] = []
                order.append(prop)
            merged[prop] += failures
        for prop in order:
            failures = merged[prop]
            print("%s %s" % ("FAIL" if failures else "ok  ", prop))
            for f in failures[:10]:
                print("       " + f)
            if len(failures) > 10:
                print("       ... and %d more" % (len(failures) - 10))
            ok = ok and not failures
        for n in self.notes:
            print("note: " + n)
        print("%s: %s in %.1f s" % (scenario, "all properties hold" if ok else "FAILED",
                                    time.monotonic() - started))
        return 0 if ok else 1


def shown(name):
    if isinstance(name, bytes):
        name = name.decode("utf-8", "backslashreplace")
    return repr(name)[1:-1]


# --------------------------------------------------------------------------
# Set-up helpers


class Photos:
    """A folder of photos made once per scenario and copied where needed;
    in `folder` when given (made already)."""

    def __init__(self, work, count, width, height, quality=92, folder=None):
        self.folder = folder or os.path.join(work, "photos")
        os.makedirs(self.folder, exist_ok=True)
        first = os.path.join(self.folder, "IMG_0001.jpg")
        harness.make_photo(work, first, width, height, seed=1, quality=quality)
        # Distinct bytes per photo (a comment differs) with the same picture.
        with open(first, "rb") as f:
            data = f.read()
        self.names = []
        for i in range(1, count + 1):
            name = "IMG_%04d.jpg" % i
            comment = b"photo %d" % i
            segment = b"\xff\xfe" + (len(comment) + 2).to_bytes(2, "big") + comment
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(data[:2] + segment + data[2:])
            self.names.append(name)

    def copy_to(self, folder):
        os.makedirs(folder, exist_ok=True)
        for name in self.names:
            shutil.copyfile(os.path.join(self.folder, name), os.path.join(folder, name))
        return folder

    def total_bytes(self):
        return sum(os.path.getsize(os.path.join(self.folder, n)) for n in self.names)


def in_namespace_or_skip(argv):
    """Re-runs this script in a private mount namespace, or raises Skip."""
    if os.environ.get(NAMESPACE_MARK) == "1":
        return
    if shutil.which("unshare") is None:
        raise Skip("unshare is not installed")
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                           capture_output=True)
    if probe.returncode != 0:
        raise Skip("no private mount namespace here (unshare -m: %s)"
                   % probe.stderr.decode(errors="replace").strip())
    env = dict(os.environ)
    env[NAMESPACE_MARK] = "1"
    sys.stdout.flush()
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private",
                           sys.executable, os.path.abspath(__file__)] + argv, env)


def mount(*args):
    proc = subprocess.run(["mount"] + list(args), capture_output=True)
    if proc.returncode != 0:
        raise Skip("mount %s refused: %s" % (" ".join(args),
                                             proc.stderr.decode(errors="replace").strip()))


def umount(path):
    subprocess.run(["umount", "-l", path], capture_output=True)


def failure_line(out, photo_line):
    """The text after 'PHOTO : ' of the photo's failure line(s)."""
    texts = []
    text = b"\n" + out
    key = b"\n" + photo_line + harness.REASON_SEPARATOR
    pos = text.find(key)
    while pos >= 0:
        texts.append(text[pos + len(key):].split(b"\n", 1)[0])
        pos = text.find(key, pos + 1)
    return texts


def names_cause(text, cause):
    return any(word in text for word in CAUSE_WORDS[cause])


def judge_photo_outcomes(checks, label, run, listed, names, out_folder, cause, limit=None,
                         box=None, old=None, rename=False):
    """Each photo: exactly one of a complete output (djpeg clean, within
    the limit and the box) or one failure line naming `cause`; the output
    folder holds those outputs and nothing else; the summary counts them.
    `old`: in place, name -> the bytes' digest before the run; `rename`:
    outputs have eight-digit names."""
    listed_b = os.fsencode(listed)
    outcome_failures = []
    cause_failures = []
    written = 0
    failed = 0
    present = harness.snapshot(out_folder) if os.path.isdir(out_folder) else {}
    outputs = set()
    for name in names:
        nb = os.fsencode(name)
        lines = failure_line(run.out, listed_b + nb)
        out_name = harness.target_name(nb, rename)
        outputs.add(out_name)
        path = os.path.join(os.fsencode(out_folder), out_name)
        if lines:
            failed += 1
            if len(lines) > 1:
                outcome_failures.append("%s %s: %d failure lines" % (label, name, len(lines)))
            if cause and not names_cause(lines[0], cause):
                cause_failures.append("%s %s: %r does not name the cause (%s)"
                                      % (label, name, lines[0].decode(errors="replace"), cause))
            if old is not None:
                if harness.sha256(path) != old[name]:
                    outcome_failures.append("%s %s: failed, yet the file changed" % (label, name))
            elif os.path.lexists(path):
                outcome_failures.append("%s %s: failed, yet an output is there" % (label, name))
            continue
        if not os.path.isfile(path):
            outcome_failures.append("%s %s: no output and no failure line" % (label, name))
            continue
        if old is not None and harness.sha256(path) == old[name]:
            outcome_failures.append("%s %s: no failure line, yet not replaced" % (label, name))
            continue
        written += 1
        words = harness.djpeg_check(path)
        if words:
            outcome_failures.append("%s %s: output does not decode cleanly: %s" % (label, name,
                                                                                  words))
        if limit and os.path.getsize(path) > limit * 1024:
            outcome_failures.append("%s %s: %d bytes, over the limit" % (label, name,
                                                                         os.path.getsize(path)))
        if box:
            size = harness.jpeg_size(path)
            if size is None or size[0] > box[0] or size[1] > box[1]:
                outcome_failures.append("%s %s: size %s, box %s" % (label, name, size, box))
    stray = sorted(set(present) - outputs)
    checks.check("every photo is written whole or fails with one line; nothing else is "
                 "left in the output folder", outcome_failures +
                 ["%s: %s left in the output folder" % (label, shown(s)) for s in stray])
    if cause:
        checks.check("each failure line names the cause (%s)" % cause, cause_failures)
    head, second = harness.summary_of(run.out)
    want = harness.expected_summary(written, failed)
    checks.check("the summary counts photos written and failed",
                 [] if (head, second) == want else
                 ["%s: got %s; expected %s" % (label, harness.summary_text(head, second),
                                               harness.summary_text(*want))])
    return written, failed


def judge_run(checks, label, run, want_status):
    status = []
    if run.watchdog:
        status.append("%s: stopped by the test: %s" % (label, run.watchdog))
    elif run.status not in want_status:
        sig = harness.signal_name(run.status)
        status.append("%s: %s, expected exit status %s" % (
            label, "killed by " + sig if sig else "exit status %d" % run.status,
            " or ".join(str(s) for s in want_status)))
    checks.check("exit status", status)
    checks.check("no sanitizer report", ["%s: %s" % (label, m)
                                         for m in run.sanitizer_report()])


def cli_run(opts, args, **kwargs):
    env = harness.cli_env(os.path.join(opts.work, "config"))
    return harness.run_cli(opts.cli, ["--yes"] + args, env, total_limit=300, **kwargs)


# --------------------------------------------------------------------------
# Scenarios


def disk_full(opts, checks):
    in_namespace_or_skip(opts.argv)
    photos = Photos(opts.work, 10, 800, 600)
    size = photos.total_bytes()
    mnt = os.path.join(opts.work, "small-disk")
    os.makedirs(mnt)

    def fresh(kb):
        umount(mnt)
        mount("-t", "tmpfs", "-o", "size=%dk,mode=0755" % kb, "tmpfs", mnt)

    try:
        # Room for about four of the ten photos.
        room_kb = max(64, size * 4 // 10 // 1024)
        jobs = [
            ("re-encode", ["--rotate", "180"], None, None),
            ("size loop", ["--width", "800", "--height", "600", "--keep-ratio", "--max-kb",
                           str(size // 10 // 1024 * 2 // 3)], size // 10 // 1024 * 2 // 3,
             (800, 600)),
            ("copy", ["--rename"], None, None),
        ]
        for label, args, limit, box in jobs:
            fresh(room_kb)
            target = os.path.join(mnt, "out")
            run = cli_run(opts, ["--target", target] + args + [photos.folder])
            judge_run(checks, label, run, [1])
            out_folder = os.path.join(target, "photos")
            written, failed = judge_photo_outcomes(
                checks, label, run, photos.folder, photos.names, out_folder, "disk-full",
                limit=limit, box=box, rename="--rename" in args)
            checks.check("the disk did fill up", [] if failed else
                         ["%s: no photo failed; the test did not fill the disk" % label])
            checks.note("%s onto a %d K disk: %d written, %d failed" % (label, room_kb, written,
                                                                       failed))
        # In place on a full disk: a photo that cannot be replaced keeps its
        # old bytes.
        fresh(size // 1024 + 48)
        source = photos.copy_to(os.path.join(mnt, "Tatil"))
        fd = os.open(os.path.join(mnt, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while os.write(fd, b"\0" * 4096) > 0:
                pass
        except OSError:
            pass
        finally:
            os.close(fd)
        old = {n: harness.sha256(os.path.join(source, n)) for n in photos.names}
        run = cli_run(opts, ["--target", mnt, "--rotate", "180", source])
        judge_run(checks, "in place", run, [1])
        written, failed = judge_photo_outcomes(checks, "in place", run, source, photos.names,
                                               source, "disk-full", old=old)
        checks.check("the disk did fill up", [] if failed else
                     ["in place: no photo failed; the test did not fill the disk"])
        checks.note("in place on a full disk: %d replaced, %d kept" % (written, failed))
    finally:
        umount(mnt)


def read_only(opts, checks):
    in_namespace_or_skip(opts.argv)
    photos = Photos(opts.work, 4, 640, 480)
    ro = os.path.join(opts.work, "read-only")
    os.makedirs(os.path.join(ro, "existing", "photos"))
    inplace = photos.copy_to(os.path.join(ro, "Tatil"))
    old = {n: harness.sha256(os.path.join(inplace, n)) for n in photos.names}
    mount("--bind", ro, ro)
    try:
        mount("-o", "remount,bind,ro", ro)
        # The output folder cannot be made.
        run = cli_run(opts, ["--target", os.path.join(ro, "new"), "--rotate", "90",
                             photos.folder])
        judge_run(checks, "no output folder", run, [1])
        judge_photo_outcomes(checks, "no output folder", run, photos.folder, photos.names,
                             os.path.join(ro, "new", "photos"), "read-only")
        # The output folder is there; writes and copies fail.
        for label, args in [("re-encode", ["--rotate", "90"]),
                            ("size loop", ["--width", "320", "--height", "240", "--keep-ratio",
                                           "--max-kb", "20"]),
                            ("copy", ["--rename"])]:
            run = cli_run(opts, ["--target", os.path.join(ro, "existing")] + args +
                          [photos.folder])
            judge_run(checks, label, run, [1])
            judge_photo_outcomes(checks, label, run, photos.folder, photos.names,
                                 os.path.join(ro, "existing", "photos"), "read-only",
                                 rename="--rename" in args)
        # In place on a read-only folder: sources stay.
        run = cli_run(opts, ["--target", ro, "--rotate", "180", inplace])
        judge_run(checks, "in place", run, [1])
        judge_photo_outcomes(checks, "in place", run, inplace, photos.names, inplace,
                             "read-only", old=old)
    finally:
        umount(ro)


def nobody_ids():
    if os.getuid() != 0:
        raise Skip("switching to an unprivileged user needs root")
    try:
        user = pwd.getpwnam("nobody")
    except KeyError:
        raise Skip("there is no user 'nobody'")
    gid = user.pw_gid
    for group in ("nogroup", "nobody"):
        try:
            gid = grp.getgrnam(group).gr_gid
            break
        except KeyError:
            pass
    return user.pw_uid, gid


def unprivileged(opts, checks):
    uid, gid = nobody_ids()

    def as_nobody():
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)

    probe = subprocess.run(["id", "-u"], preexec_fn=as_nobody, capture_output=True)
    if probe.returncode != 0 or probe.stdout.strip() != str(uid).encode():
        raise Skip("cannot run a program as nobody here: %s"
                   % probe.stderr.decode(errors="replace").strip())
    os.chmod(opts.work, 0o755)
    cli = os.path.join(opts.work, "fotobatch-cli")
    shutil.copy(opts.cli, cli)
    os.chmod(cli, 0o755)
    photos = Photos(opts.work, 2, 320, 240)
    os.chmod(photos.folder, 0o755)
    # A folder only root may enter, and a photo only root may read.
    hidden = photos.copy_to(os.path.join(opts.work, "Gizli"))
    os.chmod(hidden, 0o700)
    open_folder = photos.copy_to(os.path.join(opts.work, "Acik"))
    os.chmod(open_folder, 0o755)
    for n in photos.names:
        os.chmod(os.path.join(open_folder, n), 0o644)
    locked = os.path.join(open_folder, photos.names[0])
    os.chmod(locked, 0o600)
    config = os.path.join(opts.work, "config")
    os.makedirs(config, mode=0o777, exist_ok=True)
    os.chmod(config, 0o777)

    def run_as_nobody(args):
        env = harness.cli_env(config)
        return harness.run_cli(cli, ["--yes"] + args, env, total_limit=120, preexec=as_nobody)

    for label, args, photo_reason in [
            ("re-encode", ["--rotate", "90"], b"okunamad"),
            ("copy", ["--rename"], b"kopyalanamad")]:
        target = os.path.join(opts.work, "out-" + label.replace(" ", "-"))
        os.makedirs(target, mode=0o777)
        os.chmod(target, 0o777)
        run = run_as_nobody(["--target", target] + args + [hidden, open_folder])
        judge_run(checks, label, run, [1])
        problems = []
        # The folder: its log line, then " : okunamadı (cause)".
        folder_lines = failure_line(run.out, os.fsencode(hidden))
        if len(folder_lines) != 1:
            problems.append("%s: the unreadable folder has %d failure lines, expected one "
                            "'%s : okunamadı (…)'" % (label, len(folder_lines), hidden))
        elif not folder_lines[0].startswith("okunamadı (".encode()) or \
                not names_cause(folder_lines[0], "permission"):
            problems.append("%s: unreadable folder: %r" % (label, folder_lines[0].decode(
                errors="replace")))
        photo_lines = failure_line(run.out, os.fsencode(open_folder) +
                                   os.fsencode(photos.names[0]))
        if len(photo_lines) != 1:
            problems.append("%s: the unreadable photo has %d failure lines" % (label,
                                                                             len(photo_lines)))
        elif not photo_lines[0].startswith(photo_reason) or \
                not names_cause(photo_lines[0], "permission"):
            problems.append("%s: unreadable photo: %r does not name the permission" % (
                label, photo_lines[0].decode(errors="replace")))
        checks.check("an unreadable folder and an unreadable photo each get one failure line "
                     "naming the permission", problems)
        out_open = os.path.join(target, "Acik")
        name = photos.names[1]
        if args == ["--rename"]:
            name = harness.target_name(name.encode(), True).decode()
        checks.check("the readable photo is converted", [] if os.path.isfile(
            os.path.join(out_open, name)) else ["%s: %s not written" % (label, name)])
        head, second = harness.summary_of(run.out)
        want = harness.expected_summary(1, 2)
        checks.check("the summary counts the unreadable folder and photo as failures",
                     [] if (head, second) == want else
                     ["%s: got %s; expected %s" % (label, harness.summary_text(head, second),
                                                   harness.summary_text(*want))])
    # A target folder the user may not write to.
    target = os.path.join(opts.work, "root-only")
    os.makedirs(target, mode=0o755)
    run = run_as_nobody(["--target", target, "--rotate", "90", photos.folder])
    judge_run(checks, "root-only target", run, [1])
    judge_photo_outcomes(checks, "root-only target", run, photos.folder, photos.names,
                         os.path.join(target, "photos"), "permission")


def sigkill(opts, checks):
    rng = random.Random(opts.seed)
    # Deep in a folder tree, so that the test can hold a run (harness.py),
    # with photos enough that a run held after two is far from its end.
    in_place = harness.deep_folder(os.path.join(opts.work, "in-place"), "Tatil")
    reach = harness.held_within(harness.smallest_pipe_capacity(), in_place)
    photos = Photos(opts.work, max(6, reach + 3), 1200, 900, quality=95)
    limit_kb = 70
    box = (900, 900)
    source = photos.copy_to(in_place)
    parent = os.path.dirname(source)
    # Files of the user's that no clean-up may take for leftovers.
    foreign = {"notlar.txt": b"not a photo\n", ".gizli": b"hidden\n",
               ".IMG_0001.jpg.yedek": b"a backup\n"}
    for name, data in foreign.items():
        with open(os.path.join(source, name), "wb") as f:
            f.write(data)
    job = ["--width", str(box[0]), "--height", str(box[1]), "--keep-ratio", "--max-kb",
           str(limit_kb), "--quality", "95"]
    args = ["--target", parent] + job + [source]
    # How long a photo takes, on a copy: the kills are spread over the work
    # of a photo or two from where the test holds the run.
    probe = photos.copy_to(harness.deep_folder(os.path.join(opts.work, "probe"), "Tatil"))
    full = cli_run(opts, ["--target", os.path.dirname(probe)] + job + [probe])
    per_photo = full.elapsed / len(photos.names)
    checks.note("a whole run takes %.2f s" % full.elapsed)
    shutil.rmtree(os.path.join(opts.work, "probe"))
    # Each run is held after a random number of its photo lines (none: from
    # its start) and killed a random moment later. Held, it cannot end before
    # its kill; the moment only spreads the kills over the run's work.
    most_seen = len(photos.names) - reach - 1
    problems = []
    unheld = []
    leftovers_seen = 0
    kills = 0
    for round_no in range(1, 31):
        # Every photo back to its original bytes; leftovers of earlier
        # killed runs stay for the later runs to clear.
        for n in photos.names:
            shutil.copyfile(os.path.join(photos.folder, n), os.path.join(source, n))
        after = rng.randint(0, most_seen)
        delay = rng.uniform(0, 2 * per_photo)
        before = {n: harness.sha256(os.path.join(source, n)) for n in photos.names}
        killed_at = []

        def killer(proc, run, after=after, delay=delay, killed_at=killed_at):
            if killed_at or photo_lines_seen(run.out, source) < after:
                return
            run.hold()
            killed_at.append(photo_lines_seen(run.out, source))
            time.sleep(delay)
            os.kill(proc.pid, signal.SIGKILL)
        run = cli_run(opts, args, on_output=killer, hold=True)
        where = "round %d (after %d photo lines, %.3f s)" % (round_no, after, delay)
        if run.status == -signal.SIGKILL:
            kills += 1
        else:
            unheld.append("%s: the run ended with %s before its kill, though it was held"
                          % (where, harness.signal_name(run.status) or run.status))
        present = harness.snapshot(source)
        for n in photos.names:
            path = os.path.join(source, n)
            if os.fsencode(n) not in present:
                problems.append("%s: %s is gone" % (where, n))
                continue
            if harness.sha256(path) == before[n]:
                continue
            words = harness.djpeg_check(path)
            size = os.path.getsize(path)
            dims = harness.jpeg_size(path)
            if words or size > limit_kb * 1024 or dims is None or dims[0] > box[0] or \
                    dims[1] > box[1]:
                problems.append("%s: %s is neither its old bytes nor a complete photo within "
                                "%d K: %d bytes, %s, %s" % (where, n, limit_kb, size, dims,
                                                            words or "decodes cleanly"))
        extra = set(present) - {os.fsencode(n) for n in list(photos.names) + list(foreign)}
        leftovers_seen = max(leftovers_seen, len(extra))
    checks.note("%d runs killed; at most %d leftover files seen after a kill"
                % (kills, leftovers_seen))
    checks.check("every run was killed while it was held", unheld)

    # Kills the moment a file of a name not there before appears in the
    # folder, to leave a temporary file behind for the next run to clear.
    known = {os.fsencode(n) for n in list(photos.names) + list(foreign)}
    targeted = 0
    for attempt in range(10):
        if leftovers_seen and attempt >= 3:
            break
        for n in photos.names:
            shutil.copyfile(os.path.join(photos.folder, n), os.path.join(source, n))
        present_before = set(os.listdir(os.fsencode(source)))
        stop = threading.Event()

        def watcher(proc, stop=stop, present_before=present_before):
            def watch():
                while not stop.is_set():
                    time.sleep(0.0002)
                    try:
                        names = set(os.listdir(os.fsencode(source)))
                    except OSError:
                        continue
                    if names - present_before:
                        try:
                            os.kill(proc.pid, signal.SIGKILL)
                        except ProcessLookupError:
                            pass
                        return
            threading.Thread(target=watch, daemon=True).start()
        run = cli_run(opts, args, on_start=watcher)
        stop.set()
        if run.status == -signal.SIGKILL:
            targeted += 1
        present = harness.snapshot(source)
        for n in photos.names:
            path = os.path.join(source, n)
            if harness.sha256(path) != harness.sha256(os.path.join(photos.folder, n)) and (
                    harness.djpeg_check(path) or os.path.getsize(path) > limit_kb * 1024):
                problems.append("kill at a new file, attempt %d: %s is neither its old bytes "
                                "nor a complete photo within the limit" % (attempt, n))
        leftovers_seen = max(leftovers_seen, len(set(present) - known))
    checks.check("after SIGKILL at a random moment every photo is its old bytes or a "
                 "complete new photo within the limit", problems)
    checks.note("%d runs killed the moment a new file appeared; %d leftover files seen"
                % (targeted, leftovers_seen))
    if not leftovers_seen:
        checks.note("no kill left a temporary file behind: the clean-up below was not "
                    "exercised")
    # A whole run clears what killed runs left.
    run = cli_run(opts, args)
    judge_run(checks, "run after the kills", run, [0])
    present = harness.snapshot(source)
    extra = sorted(set(present) - {os.fsencode(n) for n in list(photos.names) + list(foreign)})
    checks.check("a later run removes the temporary files killed runs left",
                 ["%s is still there" % shown(e) for e in extra])
    lost = []
    for name, data in foreign.items():
        path = os.path.join(source, name)
        if not os.path.isfile(path) or open(path, "rb").read() != data:
            lost.append("%s, a file of the user's, was removed or changed" % name)
    checks.check("the clean-up leaves files that are not fotobatch's alone", lost)


def photo_lines_seen(out, listed):
    """Photos met so far: lines that start with the listed folder's path and
    are longer than it (the folder's own line is the path alone)."""
    prefix = os.fsencode(listed)
    return sum(1 for line in out.split(b"\n")[:-1] if line.startswith(prefix) and
               len(line) > len(prefix) and not line[len(prefix):].startswith(b" : "))


def signals(opts, checks):
    # Deep in a folder tree, so that the test can hold a run (harness.py),
    # with photos enough that a run held after seven is far from its end.
    folder = harness.deep_folder(opts.work, "photos")
    reach = harness.held_within(harness.smallest_pipe_capacity(), folder)
    photos = Photos(opts.work, max(16, reach + 9), 1600, 1200, quality=95, folder=folder)
    limit_kb = 150
    box = (1000, 1000)
    job = ["--width", str(box[0]), "--height", str(box[1]), "--keep-ratio",
           "--max-kb", str(limit_kb), "--quality", "95", photos.folder]

    def run_held(target, sigs, after_photos):
        """Runs the job, holds it once `after_photos` photo lines have come
        (see harness.py) and sends `sigs`, each once the one before has been
        taken. With more than one, waits for the program to end before
        reading on. Returns the run and what happened while it was held:
        the photo lines seen, whether every signal was taken, whether the
        program ended without the test reading on."""
        held = {}

        def on_output(proc, run):
            if held or photo_lines_seen(run.out, photos.folder) < after_photos:
                return
            run.hold()
            held["seen"] = photo_lines_seen(run.out, photos.folder)
            held["taken"] = all(harness.signal_taken(proc.pid, sig) for sig in sigs)
            if len(sigs) > 1:
                held["ended"] = run.ended.wait(120)
        run = cli_run(opts, ["--target", target] + job, on_output=on_output, hold=True)
        return run, held

    def held_problems(label, run, held):
        """What shows that the run was not held when it was signalled."""
        if "seen" not in held:
            return ["%s: the run ended before it could be held" % label]
        problems = []
        if not held["taken"]:
            problems.append("%s: a signal was still pending after a minute" % label)
        met = photo_lines_seen(run.out, photos.folder)
        most = held["seen"] + harness.held_within(run.pipe_capacity, photos.folder)
        if met > most:
            problems.append("%s: %d photos met, held after %d: the run went on past where it "
                            "was held (%d at most)" % (label, met, held["seen"], most))
        return problems

    for sig, status in [(signal.SIGTERM, 143), (signal.SIGHUP, 129), (signal.SIGINT, 130)]:
        label = sig.name
        target = os.path.join(opts.work, "out-" + label)
        run, held = run_held(target, [sig], after_photos=3)
        judge_run(checks, label, run, [status])
        checks.check("the run was under way, held, when it was signalled",
                     held_problems(label, run, held))
        out_folder = os.path.join(target, "photos")
        met = photo_lines_seen(run.out, photos.folder)
        problems = []
        present = harness.snapshot(out_folder) if os.path.isdir(out_folder) else {}
        written = 0
        for i, n in enumerate(photos.names):
            path = os.path.join(out_folder, n)
            if i < met:
                if not os.path.isfile(path):
                    problems.append("%s: %s was met but not finished" % (label, n))
                    continue
                written += 1
                words = harness.djpeg_check(path)
                if words or os.path.getsize(path) > limit_kb * 1024:
                    problems.append("%s: %s is not a complete photo within the limit: %s"
                                    % (label, n, words or "%d bytes" % os.path.getsize(path)))
            elif os.path.lexists(path):
                problems.append("%s: %s was written after the signal" % (label, n))
        if met >= len(photos.names):
            problems.append("%s: nothing was skipped after the signal" % label)
        stray = set(present) - {os.fsencode(n) for n in photos.names}
        problems += ["%s: %s left in the output folder" % (label, shown(s)) for s in stray]
        checks.check("on SIGTERM, SIGHUP and SIGINT the photo in hand is finished whole, the "
                     "rest skipped, nothing else left", problems)
        head, second = harness.summary_of(run.out)
        want = harness.expected_summary(written, 0, cancelled=True)
        checks.check("the cancelled summary counts the photos written",
                     [] if (head, second) == want else
                     ["%s: got %s; expected %s" % (label, harness.summary_text(head, second),
                                                   harness.summary_text(*want))])

    # A second signal during the wind-down: the first has the run finish the
    # photo in hand, the second ends the program at once with its status,
    # while the run is still held.
    problems = []
    endings = []
    for attempt in range(6):
        sig = signal.SIGINT if attempt % 2 else signal.SIGTERM
        label = "attempt %d (%s twice)" % (attempt, sig.name)
        target = os.path.join(opts.work, "out-twice-%d" % attempt)
        run, held = run_held(target, [sig, sig], after_photos=2 + attempt)
        endings.append(harness.signal_name(run.status) or str(run.status))
        judge_run(checks, label, run, [128 + sig])
        held_wrong = held_problems(label, run, held)
        if "seen" in held and not held.get("ended"):
            held_wrong.append("%s: the second signal did not end the program" % label)
        checks.check("the run was under way, held, when it was signalled", held_wrong)
        if harness.summary_of(run.out)[0] is not None:
            problems.append("%s: a summary was printed" % label)
        # The photos before the last one met are whole; that one may have
        # been written whole when the second signal came; no other file.
        met = photo_lines_seen(run.out, photos.folder)
        out_folder = os.path.join(target, "photos")
        present = harness.snapshot(out_folder) if os.path.isdir(out_folder) else {}
        for i, n in enumerate(photos.names):
            path = os.path.join(out_folder, n)
            if not os.path.isfile(path):
                if i < met - 1:
                    problems.append("%s: %s was finished before the signals, yet is not there"
                                    % (label, n))
                continue
            if i >= met:
                problems.append("%s: %s was written, yet never met" % (label, n))
            words = harness.djpeg_check(path)
            if words:
                problems.append("%s: %s is not complete: %s" % (label, n, words))
        for name in set(present) - {os.fsencode(n) for n in photos.names}:
            problems.append("%s: %s left" % (label, shown(name)))
    checks.check("a second SIGINT or SIGTERM during the wind-down ends the run at once with "
                 "its status, leaving no summary and no temporary or partial file", problems)
    checks.note("runs signalled twice ended with: %s" % ", ".join(endings))

    # Standard output closed early (fotobatch-cli … | head -1).
    target = os.path.join(opts.work, "out-pipe")
    run = cli_run(opts, ["--target", target] + job,
                  stdout_closer=lambda r: b"\n" in r.out)
    problems = []
    if run.status == -signal.SIGPIPE:
        problems.append("killed by SIGPIPE")
    elif run.watchdog:
        problems.append("stopped by the test: " + run.watchdog)
    out_folder = os.path.join(target, "photos")
    present = harness.snapshot(out_folder) if os.path.isdir(out_folder) else {}
    for name in present:
        if name.decode(errors="replace") not in photos.names:
            problems.append("%s left in the output folder" % shown(name))
        elif harness.djpeg_check(os.path.join(out_folder, os.fsdecode(name))):
            problems.append("%s is not complete" % shown(name))
    checks.check("with standard output closed early the run goes on or stops cleanly, never "
                 "killed by SIGPIPE", problems)
    checks.note("with standard output closed after one line: exit %s, %d of %d photos written"
                % (harness.signal_name(run.status) or run.status, len(present),
                   len(photos.names)))


def two_runs(opts, checks):
    """Two runs writing into one folder at once: neither may take the
    other's temporary files for leftovers of a killed run. The first is held
    (harness.py) after its first photos and the second started then; once
    the second has met a photo it is held too, and both are then under way
    together, neither able to end before the test reads on. Then both go on
    at once to their ends."""
    folder = harness.deep_folder(opts.work, "photos")
    reach = harness.held_within(harness.smallest_pipe_capacity(), folder)
    photos = Photos(opts.work, max(10, reach + 5), 1200, 900, quality=95, folder=folder)
    job = ["--width", "900", "--height", "900", "--keep-ratio", "--max-kb", "70",
           "--quality", "95", photos.folder]
    env = harness.cli_env(os.path.join(opts.work, "config"))
    problems = []
    overlap = []
    for attempt in range(3):
        target = os.path.join(opts.work, "out-%d" % attempt)
        held = {}

        def start_second(proc, run, attempt=attempt, target=target, held=held):
            if held or photo_lines_seen(run.out, photos.folder) < 1 + attempt:
                return
            run.hold()
            held["first"] = photo_lines_seen(run.out, photos.folder)
            second = harness.HeldCli(opts.cli, ["--yes", "--target", target] + job, env)
            held["second_run"] = second
            if second.read_until(lambda out: photo_lines_seen(out, photos.folder) >= 1):
                second.hold()
                held["second"] = photo_lines_seen(second.out, photos.folder)
                held["first_ended"] = run.ended.is_set()
                held["most"] = len(photos.names) - harness.held_within(second.capacity,
                                                                         photos.folder)
            second.release()
        first = cli_run(opts, ["--target", target] + job, on_output=start_second, hold=True)
        if "second_run" not in held:
            problems.append("attempt %d: the first run ended before the second began" % attempt)
            continue
        status2, out2, err2 = held["second_run"].finish()
        if "second" not in held:
            overlap.append("attempt %d: the second run ended before it met a photo" % attempt)
        elif held["first_ended"] or max(held["first"], held["second"]) > held["most"]:
            overlap.append("attempt %d: held after %d and %d photos of %d, a run could have "
                           "ended" % (attempt, held["first"], held["second"],
                                      len(photos.names)))
        else:
            for label, out, seen in [("first", first.out, held["first"]),
                                     ("second", out2, held["second"])]:
                if photo_lines_seen(out, photos.folder) <= seen:
                    overlap.append("attempt %d: the %s run met no photo after both were held"
                                   % (attempt, label))
        for label, status, out, err in [("first", first.status, first.out, first.err),
                                        ("second", status2, out2, err2)]:
            if status != 0:
                problems.append("attempt %d: the %s run ended with %s: %s" % (
                    attempt, label, harness.signal_name(status) or status,
                    b" / ".join(l for l in out.split(b"\n") if b" : " in l)[:300].decode(
                        errors="replace")))
            for mark in harness.SANITIZER_MARKS:
                if mark in err:
                    problems.append("attempt %d: %s run: %s" % (attempt, label, mark.decode()))
        out_folder = os.path.join(target, "photos")
        present = harness.snapshot(out_folder) if os.path.isdir(out_folder) else {}
        for name in present:
            if os.fsdecode(name) not in photos.names:
                problems.append("attempt %d: %s left" % (attempt, shown(name)))
        for n in photos.names:
            path = os.path.join(out_folder, n)
            if not os.path.isfile(path):
                problems.append("attempt %d: %s missing" % (attempt, n))
            elif harness.djpeg_check(path) or os.path.getsize(path) > 70 * 1024:
                problems.append("attempt %d: %s is not a complete photo within the limit"
                                % (attempt, n))
    checks.check("the two runs were under way at once, each with photos still to come",
                 overlap)
    checks.check("two runs into one folder at once both finish, every photo whole, nothing "
                 "left", problems)


def folder_arguments(opts, checks):
    photos = Photos(opts.work, 2, 320, 240)
    a_file = os.path.join(opts.work, "not-a-folder.jpg")
    shutil.copyfile(os.path.join(photos.folder, photos.names[0]), a_file)
    empty = os.path.join(opts.work, "Bos")
    os.makedirs(empty)
    for label, folders, status in [
            ("a missing folder", [os.path.join(opts.work, "yok"), photos.folder], [1]),
            ("a file given as a folder", [a_file, photos.folder], [1]),
            ("an empty folder", [empty, photos.folder], [0])]:
        target = os.path.join(opts.work, "out-" + label.replace(" ", "-"))
        run = cli_run(opts, ["--target", target, "--rotate", "90"] + folders)
        judge_run(checks, label, run, status)
        out = os.path.join(target, "photos")
        checks.check("the folders that exist are processed",
                     [] if all(os.path.isfile(os.path.join(out, n)) for n in photos.names)
                     else ["%s: the photos of the existing folder were not written" % label])
        if status == [1]:
            checks.check("a warning names the folder that is not there",
                         [] if os.fsencode(folders[0]) in run.err else
                         ["%s: no warning on standard error" % label])


SCENARIOS = {
    "disk-full": disk_full,
    "read-only": read_only,
    "unprivileged": unprivileged,
    "sigkill": sigkill,
    "signals": signals,
    "folder-arguments": folder_arguments,
    "two-runs": two_runs,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--work")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--seed", type=int, default=20240917)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    opts = parser.parse_args()
    harness.require_tools()
    opts.argv = sys.argv[1:]
    opts.cli = os.path.abspath(opts.cli)
    started = time.monotonic()
    checks = Checks()
    made_work = False
    if not opts.work:
        opts.work = tempfile.mkdtemp(prefix="fb-faults-%s-" % opts.scenario)
        made_work = True
        opts.argv += ["--work", opts.work]
    elif os.environ.get(NAMESPACE_MARK) != "1":
        shutil.rmtree(opts.work, ignore_errors=True)
        os.makedirs(opts.work)
    try:
        SCENARIOS[opts.scenario](opts, checks)
    except Skip as skip:
        print("SKIPPED %s: %s" % (opts.scenario, skip))
        return SKIP
    finally:
        if not opts.keep and (made_work or os.environ.get(NAMESPACE_MARK) == "1"):
            shutil.rmtree(opts.work, ignore_errors=True)
    return checks.report(opts.scenario, started)


if __name__ == "__main__":
    sys.exit(main())
