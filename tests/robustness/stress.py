#!/usr/bin/env python3
"""Many-worker runs of fotobatch-cli, each held to the one-worker run of the
same job, over one folder of many small photos and pictures of every
format.

    stress.py --cli PATH [--work DIR] [--keep] [--rounds N]

Every kind of job runs once with --jobs 1; then each round takes the next
job that resizes and the next that copies or only turns, and runs both at
--jobs 2 and at twice the cores this process may run on. A race between the
workers shows as a run that ends by a signal, hangs, or leaves other files
or another log than the --jobs 1 run. Every photo is larger than every box
it is fitted into, by a factor between 1 and 2 on each side, so each one is
really reduced: its own resize pipeline with libvips' vertical reduction,
no shrink on load, no whole-number shrink.

Exit status 0 when every run ended by itself with the --jobs 1 run's exit
status, files (names and bytes) and log; 1 otherwise. The report names the
round, the job, the jobs count, how the run ended and the files that
differ.
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SEED = 20260103

JPEG_PHOTOS = 1000
PICTURES_PER_FORMAT = 6
# Landscape photos; as many portrait ones have the two sides swapped.
LONG_SIDES = (146, 158)
SHORT_SIDES = (104, 118)
# Every fifth JPEG photo carries camera data and a GPS position, for the
# jobs that choose what metadata to keep.
METADATA_EVERY = 5

# Seconds a run may go without printing, and may take in all, before the
# test stops it as hung (a run takes well under a second).
SILENCE_LIMIT = 30
TOTAL_LIMIT = 300

ROUNDS = 20
# Names given in the report for each way a run's files differ.
EXAMPLES = 5
MOST_JOBS = 64  # what --jobs accepts


class Kind:
    """A job: its options, and the box it fits the photos into (None: the
    photos are copied or only turned)."""

    def __init__(self, name, args, box=None):
        self.name = name
        self.args = args
        self.box = box  # ("fit" or "exact", (width, height))


# Each round takes the next job that resizes (a pipeline built and freed
# for every photo, while other workers build and free theirs) and the next
# that does not.
KINDS = [
    Kind("fit", ["--width", "80", "--height", "80", "--keep-ratio"], ("fit", (80, 80))),
    Kind("rename-copy", ["--rename"]),
    Kind("exact-resize", ["--width", "96", "--height", "80"], ("exact", (96, 80))),
    Kind("rotate", ["--rotate", "90"]),
    Kind("size-limit", ["--width", "100", "--height", "80", "--keep-ratio", "--max-kb", "3",
                        "--quality", "95"], ("fit", (100, 80))),
    Kind("strip-copy", ["--rename", "--metadata", "strip"]),
    Kind("all-images-fit", ["--all-images", "--width", "80", "--height", "80", "--keep-ratio"],
         ("fit", (80, 80))),
    Kind("all-images-copy", ["--all-images", "--rename"]),
    Kind("fit-rotate-rename", ["--width", "90", "--height", "85", "--keep-ratio", "--rotate",
                               "270", "--rename"], ("fit", (90, 85))),
    Kind("keep-gps-fit-rotate", ["--metadata", "keep-gps", "--width", "88", "--height", "88",
                                 "--keep-ratio", "--rotate", "180"], ("fit", (88, 88))),
]

# How the other formats are written (vips' options) and named.
FORMATS = [
    ("png", "[interlace]", [".png", ".PNG"]),
    ("webp", "[Q=80]", [".webp"]),
    ("tiff", "[compression=deflate]", [".tif", ".tiff"]),
    ("heic", "[Q=60]", [".heic", ".HEIC"]),
    ("avif", "[compression=av1,Q=50,effort=0]", [".avif"]),
]


def shown(name):
    return repr(name.decode("utf-8", "backslashreplace"))[1:-1]


def cores():
    return len(os.sched_getaffinity(0))


# --------------------------------------------------------------------------
# The folder


def tool(*args, data=None):
    """Runs a tool that makes the pictures; a failure ends the test with its
    words."""
    proc = subprocess.run(args, input=data, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise SystemExit("stress: %s failed: %s" % (" ".join(args[:3]),
                                                    proc.stderr.decode(errors="replace")))


def reduction_factors(size, box):
    """How much a photo of `size` is reduced across and down to fit `box`."""
    kind, (bw, bh) = box
    (ow, oh), _ = harness.fit_size(size, (bw, bh)) if kind == "fit" else ((bw, bh), 0)
    return size[0] / ow, size[1] / oh


def photo_sizes(rng, count):
    """`count` sizes, landscape and portrait in turn, each reduced by every
    job's box by a factor strictly between 1 and 2 on both sides."""
    sizes = []
    while len(sizes) < count:
        size = (rng.randint(*LONG_SIDES), rng.randint(*SHORT_SIDES))
        if len(sizes) % 2:
            size = size[::-1]
        factors = [f for kind in KINDS if kind.box for f in reduction_factors(size, kind.box)]
        if all(1.02 < f < 1.98 for f in factors):
            sizes.append(size)
    return sizes


class Folder:
    """The photos and pictures every run reads, made once: pieces of one
    photo-like picture made with libvips, each of its own size and place,
    written as JPEG by cjpeg and as the other formats by vips."""

    def __init__(self, work):
        self.work = work
        self.path = os.path.join(work, "photos")
        os.makedirs(self.path)
        self.jpegs = 0
        self.pictures = {}  # format -> count
        self.missing_formats = []  # formats vips cannot write here

    def make(self):
        rng = random.Random(SEED)
        made = os.path.join(self.work, "made")
        os.makedirs(made)
        width, height = 1600, 1200
        base = os.path.join(made, "base.jpg")
        harness.make_photo(made, base, width, height, seed=SEED % 1000, quality=95)
        raw = os.path.join(made, "base.raw")
        tool("vips", "rawsave", base, raw)
        with open(raw, "rb") as f:
            pixels = f.read()

        def piece(size):
            w, h = size
            x, y = rng.randrange(width - w), rng.randrange(height - h)
            rows = b"".join(pixels[((y + r) * width + x) * 3:((y + r) * width + x + w) * 3]
                            for r in range(h))
            return b"P6\n%d %d\n255\n" % (w, h) + rows

        # Which entry is which, shuffled so that the other formats lie among
        # the photos in name order; every name holds its own number, so the
        # eight-digit names never collide.
        formats = self.writable_formats(made, piece((160, 120)))
        kinds = ["jpeg"] * JPEG_PHOTOS + [f for f in formats for _ in range(PICTURES_PER_FORMAT)]
        rng.shuffle(kinds)
        sizes = photo_sizes(rng, len(kinds))
        tasks = []
        for number, (kind, size) in enumerate(zip(kinds, sizes), start=1):
            if kind == "jpeg":
                ext = ".JPG" if number % 7 == 0 else ".jpeg" if number % 11 == 0 else ".jpg"
            else:
                exts = [e for f, _, e in FORMATS if f == kind][0]
                ext = exts[number % len(exts)]
            tasks.append((kind, os.path.join(self.path, "IMG_%04d%s" % (number, ext)),
                          piece(size)))
            if kind == "jpeg":
                self.jpegs += 1
            else:
                self.pictures[kind] = self.pictures.get(kind, 0) + 1

        def write(task):
            kind, path, ppm = task
            if kind == "jpeg":
                tool("cjpeg", "-quality", "90", "-outfile", path, data=ppm)
                return
            source = os.path.join(made, os.path.basename(path) + ".ppm")
            with open(source, "wb") as f:
                f.write(ppm)
            tool("vips", "copy", source, path + [o for f, o, _ in FORMATS if f == kind][0])

        with concurrent.futures.ThreadPoolExecutor(max(2, cores())) as pool:
            list(pool.map(write, tasks))
        tagged = [path for kind, path, _ in tasks if kind == "jpeg"][::METADATA_EVERY]
        tool("exiftool", "-q", "-overwrite_original", "-GPSLatitude=41.0082",
             "-GPSLatitudeRef=N", "-GPSLongitude=28.9784", "-GPSLongitudeRef=E",
             "-Make=Fotobatch", "-Model=Stres", "-Artist=Ayşe Yılmaz",
             "-DateTimeOriginal=2024:05:01 10:00:00", "-UserComment=gizli", *tagged)
        shutil.rmtree(made)

    def writable_formats(self, made, ppm):
        """The other formats vips can write here (HEIC and AVIF need their
        encoders)."""
        source = os.path.join(made, "probe.ppm")
        with open(source, "wb") as f:
            f.write(ppm)

        def writes(fmt):
            name, options, _ = fmt
            proc = subprocess.run(["vips", "copy", source,
                                   os.path.join(made, "probe." + name + options)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return proc.returncode == 0

        with concurrent.futures.ThreadPoolExecutor(len(FORMATS)) as pool:
            written = list(pool.map(writes, FORMATS))
        self.missing_formats = [f[0] for f, ok in zip(FORMATS, written) if not ok]
        return [f[0] for f, ok in zip(FORMATS, written) if ok]

    def entries(self, kind):
        """How many entries a run of `kind` takes."""
        return self.jpegs + (sum(self.pictures.values()) if "--all-images" in kind.args else 0)

    def describe(self):
        return "%d JPEG photos and %d pictures (%s)" % (
            self.jpegs, sum(self.pictures.values()),
            ", ".join("%s %d" % kv for kv in sorted(self.pictures.items())))


# --------------------------------------------------------------------------
# Runs


class Outcome:
    """A finished run of one kind at one jobs count: how it ended, the
    files it left (path under the target -> description) and its log."""

    def __init__(self, kind, jobs, run, files, log):
        self.kind = kind
        self.jobs = jobs
        self.run = run
        self.files = files
        self.log = log

    def ending(self):
        """How the run ended, in words."""
        run = self.run
        if run.watchdog:
            return "hung, stopped by the test (%s)" % run.watchdog
        sig = harness.signal_name(run.status)
        if not sig:
            return "exit %d" % run.status
        # glibc's last words ("free(): invalid pointer"), when it left any.
        last = run.err.rstrip(b"\n").rsplit(b"\n", 1)[-1].decode(errors="replace")
        said = "" if not last or last.endswith("[E/h] E") else ": %s" % last
        lines = len(log_lines(self.log))
        return "killed by %s%s, after %d log line%s" % (sig, said, lines,
                                                        "" if lines == 1 else "s")


def output_files(target):
    """path under `target` (bytes) -> description of every entry below it."""
    files = {}
    top = os.fsencode(target)
    if not os.path.isdir(top):
        return files
    for folder, dirs, names in os.walk(top):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            path = os.path.join(folder, name)
            files[os.path.relpath(path, top)] = harness.describe_entry(path)
    return files


def run_kind(cli, env, folder, kind, jobs, target):
    args = ["--yes", "--jobs", str(jobs), "--target", target] + kind.args + [folder.path]
    run = harness.run_cli(cli, args, env, silence_limit=SILENCE_LIMIT, total_limit=TOTAL_LIMIT)
    # The target is the run's own: its log says the same as another's once
    # the name is left out.
    log = run.out.replace(os.fsencode(target), b"TARGET")
    return Outcome(kind, jobs, run, output_files(target), log)


def file_differences(reference, outcome):
    """Texts saying which output files differ from the --jobs 1 run's: one
    for the missing ones, one for those it did not write, one for those
    whose bytes differ, each with how many and the first few names."""
    want, got = reference.files, outcome.files
    texts = []

    def named(paths, what, detail=lambda p: ""):
        if paths:
            names = ", ".join(shown(p) + detail(p) for p in paths[:EXAMPLES])
            texts.append("%s (%d): %s%s" % (what, len(paths), names,
                                             ", ..." if len(paths) > EXAMPLES else ""))

    named(sorted(set(want) - set(got)), "files missing")
    named(sorted(set(got) - set(want)), "files the --jobs 1 run did not write",
          lambda p: " (%s)" % got[p][0])
    named(sorted(p for p in set(want) & set(got) if want[p] != got[p]), "files differ",
          lambda p: " (%d bytes, --jobs 1: %d)" % (got[p][2], want[p][2])
          if got[p][0] == want[p][0] == "file" else " (%s, --jobs 1: %s)" % (got[p][0],
                                                                             want[p][0]))
    return texts


def log_lines(log):
    lines = log.split(b"\n")
    return lines[:-1] if lines and lines[-1] == b"" else lines


def log_difference(reference, outcome):
    """Where the run's log first differs from the --jobs 1 run's, or None."""
    want, got = log_lines(reference.log), log_lines(outcome.log)
    for i in range(max(len(want), len(got))):
        if i >= len(got):
            return "the log ends after line %d; --jobs 1 goes on: %s" % (i, shown(want[i])[:160])
        if i >= len(want):
            return "line %d: %s; --jobs 1 ends before it" % (i + 1, shown(got[i])[:160])
        if got[i] != want[i]:
            return "line %d: %s; --jobs 1: %s" % (i + 1, shown(got[i])[:160],
                                                  shown(want[i])[:160])
    return None


PROPERTIES = [
    ("no-signal", "no run ends by a signal"),
    ("ends-by-itself", "every run ends by itself (never %d s without a line, %d s in all) with "
                       "the --jobs 1 run's exit status" % (SILENCE_LIMIT, TOTAL_LIMIT)),
    ("same-files", "every run leaves the --jobs 1 run's files: the same names, byte for byte"),
    ("same-log", "every run prints the --jobs 1 run's log, line for line"),
    ("no-sanitizer-report", "standard error holds no sanitizer report"),
]


def judge(reference, outcome):
    """property -> texts of what broke it, for one many-worker run."""
    broken = {}
    run = outcome.run
    if harness.signal_name(run.status) and not run.watchdog:
        broken["no-signal"] = [outcome.ending()]
    elif run.watchdog or run.status != reference.run.status:
        broken["ends-by-itself"] = ["%s (--jobs 1: exit %d)" % (outcome.ending(),
                                                                 reference.run.status)]
    files = file_differences(reference, outcome)
    if files:
        broken["same-files"] = files
    line = log_difference(reference, outcome)
    if line:
        broken["same-log"] = [line]
    marks = run.sanitizer_report()
    if marks:
        broken["no-sanitizer-report"] = [m + " in standard error" for m in marks]
    return broken


def check_reference(folder, outcome):
    """What is wrong with a --jobs 1 run, which the others are held to: it
    must convert or copy every entry it takes, with exit status 0."""
    problems = [m + " in standard error" for m in outcome.run.sanitizer_report()]
    if outcome.run.watchdog or outcome.run.status != 0:
        problems.append(outcome.ending())
    want = folder.entries(outcome.kind)
    if len(outcome.files) != want:
        problems.append("%d files written, %d expected" % (len(outcome.files), want))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--work")
    parser.add_argument("--keep", action="store_true",
                        help="keep the work folder, with the output of every failed run")
    parser.add_argument("--rounds", type=int, default=ROUNDS)
    opts = parser.parse_args()
    harness.require_tools()
    cli = os.path.abspath(opts.cli)
    many = min(MOST_JOBS, 2 * cores())

    work = opts.work or tempfile.mkdtemp(prefix="fb-stress-")
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    started = time.monotonic()
    try:
        folder = Folder(work)
        folder.make()
        print("folder: %s, made in %.1f s%s" % (
            folder.describe(), time.monotonic() - started,
            "; vips cannot write %s here" % ", ".join(folder.missing_formats)
            if folder.missing_formats else ""))
        env = harness.cli_env(os.path.join(work, "config"))
        # Modules libvips would load at start from elsewhere: never here.
        env.pop("VIPSHOME", None)

        # The --jobs 1 runs, one per kind, side by side (each uses one core).
        def reference_run(kind):
            return run_kind(cli, env, folder, kind, 1, os.path.join(work, "ref-" + kind.name))

        with concurrent.futures.ThreadPoolExecutor(cores()) as pool:
            references = dict(zip([k.name for k in KINDS], pool.map(reference_run, KINDS)))
        wrong = False
        for kind in KINDS:
            ref = references[kind.name]
            problems = check_reference(folder, ref)
            print("%s %-20s --jobs 1: %s, %d files, %.2f s" % (
                "FAIL" if problems else "ok  ", kind.name, ref.ending(), len(ref.files),
                ref.run.elapsed))
            for text in problems:
                print("       " + text)
            wrong = wrong or bool(problems)
        if wrong:
            print("\nstress: FAILED: a --jobs 1 run, which the others are held to, went "
                  "wrong (see above)")
            return 1

        broken = {}  # property -> [(round, kind, jobs, text)]
        failed_runs = []  # (round, kind, jobs, ending)
        runs = 0
        stress_started = time.monotonic()
        resizing = [k for k in KINDS if k.box]
        others = [k for k in KINDS if not k.box]
        for round_no in range(1, opts.rounds + 1):
            for kind in (resizing[(round_no - 1) % len(resizing)],
                         others[(round_no - 1) % len(others)]):
                endings = []
                for jobs in (2, many):
                    target = os.path.join(work, "round-%02d-%s-jobs-%d" % (round_no, kind.name,
                                                                           jobs))
                    outcome = run_kind(cli, env, folder, kind, jobs, target)
                    runs += 1
                    found = judge(references[kind.name], outcome)
                    for prop, texts in found.items():
                        broken.setdefault(prop, []).extend(
                            (round_no, kind.name, jobs, t) for t in texts)
                    if found:
                        failed_runs.append((round_no, kind.name, jobs, outcome.ending()))
                    endings.append("--jobs %d: %s%s, %.2f s" % (
                        jobs, outcome.ending(),
                        ", differs" if set(found) & {"same-files", "same-log"} else "",
                        outcome.run.elapsed))
                    if not found or not opts.keep:
                        shutil.rmtree(target, ignore_errors=True)
                print("round %2d %-20s %s" % (round_no, kind.name, "; ".join(endings)))
                sys.stdout.flush()
        print("\n%d runs in %.1f s" % (runs, time.monotonic() - stress_started))

        for prop, text in PROPERTIES:
            cases = broken.get(prop, [])
            print("%s %s: %s" % ("FAIL" if cases else "ok  ", prop, text))
            shown_cases = 0
            for round_no, name, jobs, case in cases:
                if shown_cases == 12:
                    print("       ... and %d more" % (len(cases) - shown_cases))
                    break
                print("       round %d, %s, --jobs %d: %s" % (round_no, name, jobs, case))
                shown_cases += 1
        if failed_runs:
            round_no, name, jobs, ending = failed_runs[0]
            print("\nstress: FAILED: %d of %d runs; the first in round %d (%s, --jobs %d): %s; "
                  "in %.1f s" % (len(failed_runs), runs, round_no, name, jobs, ending,
                                 time.monotonic() - started))
            return 1
        print("\nstress: %d rounds at --jobs 2 and --jobs %d over %s, %d kinds of job in turn: "
              "every run as the --jobs 1 run, in %.1f s" % (
                  opts.rounds, many, folder.describe(), len(KINDS), time.monotonic() - started))
        return 0
    finally:
        if not opts.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
