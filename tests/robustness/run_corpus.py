#!/usr/bin/env python3
"""Runs fotobatch-cli over the robustness corpus with every kind of job and
checks what it did, property by property.

    run_corpus.py --cli PATH [--work DIR] [--keep] [--job NAME]...

Exit status 0 when every property holds for every job, 1 otherwise; the
report names each property, whether it held, and the inputs that broke it.
"""

import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus as corpus_maker  # noqa: E402
import harness  # noqa: E402

# Seconds one input may keep the run busy.
PER_INPUT_LIMIT = 30

PROPERTIES = [
    ("exit-status", "the run ends by itself with exit status 1 (photos failed)"),
    ("no-sanitizer-report", "standard error holds no sanitizer report"),
    ("time-per-input", "no input keeps the run busy for more than %d s (from its log line "
                       "to the next line)" % PER_INPUT_LIMIT),
    ("one-log-line-per-photo", "every entry named like a photo gets exactly one log line, "
                               "other entries none"),
    ("bad-input-fails-once", "every bad input gets exactly one failure line "
                             "'PHOTO : reason (cause)' and no output"),
    ("good-input-converts", "every good input gets an output and no failure line"),
    ("summary-counts", "the summary is 'İşlem tamamlandı. İşlenen Fotoğraf Sayısı : N' and "
                       "'İşlenemeyen Fotoğraf Sayısı : M': M failure lines, N photos written"),
    ("no-stray-files", "the output folder holds one file per photo without a failure line "
                       "and nothing else (no partial or temporary file)"),
    ("outputs-decode-cleanly", "every output decodes with djpeg without a warning (copy "
                               "job: it is the source's bytes)"),
    ("output-geometry", "every output of a good photo has the job's size"),
    ("same-picture-as-twin", "every good photo with a twin (the same picture without bytes "
                             "between segments, or Huffman-coded) gives its twin's bytes "
                             "(jobs without a size limit, which carries the quality from one "
                             "photo to the next)"),
    ("dry-run-agrees", "the job's dry run, before the run, forecasts every failure the run "
                       "has, with the same reason, and no other (but for damaged pictures of "
                       "other formats, which a dry run reads as far as their headers)"),
    ("report-agrees", "the run's report (--report) has one row per photo, 'failed' with the "
                      "failure line's reason exactly for the photos with one"),
    ("output-within-limit", "every output is within the size limit, unless the quality "
                            "stop message names it"),
    ("no-metadata", "the output of the photo with GPS and camera data carries no EXIF"),
    ("metadata-kept", "with --metadata keep-gps the output of the photo with GPS and camera "
                      "data carries both, with orientation 1"),
    ("sources-unchanged", "every source entry is as it was (in place: a photo may be "
                          "replaced by a complete new photo)"),
]


class Job:
    def __init__(self, name, args, geometry=None, limit_kb=None, copy=False, in_place=False,
                 rename=False, all_images=False, keep_metadata=False):
        self.name = name
        self.all_images = all_images  # --all-images: the entries' expect_all
        self.keep_metadata = keep_metadata
        self.args = args
        self.geometry = geometry  # ("fit", (w, h)), ("exact", (w, h)), ("turn",) or None
        self.limit_kb = limit_kb
        self.copy = copy
        self.in_place = in_place
        self.rename = rename


JOBS = [
    Job("fit", ["--width", "200", "--height", "150", "--keep-ratio"],
        geometry=("fit", (200, 150))),
    Job("exact-resize", ["--width", "160", "--height", "160"], geometry=("exact", (160, 160))),
    Job("rotate-rename", ["--rotate", "90", "--rename"], geometry=("turn",), rename=True),
    Job("rename-copy", ["--rename"], copy=True, rename=True),
    Job("size-limit", ["--width", "240", "--height", "240", "--keep-ratio", "--max-kb", "6",
                       "--quality", "95"], geometry=("fit", (240, 240)), limit_kb=6),
    Job("in-place", ["--width", "200", "--height", "200", "--keep-ratio", "--max-kb", "8",
                     "--quality", "90"], geometry=("fit", (200, 200)), limit_kb=8,
        in_place=True),
    Job("all-images-fit", ["--all-images", "--width", "200", "--height", "150", "--keep-ratio"],
        geometry=("fit", (200, 150)), all_images=True),
    Job("all-images-copy", ["--all-images", "--rename"], copy=True, rename=True,
        all_images=True),
    Job("keep-metadata", ["--metadata", "keep-gps", "--width", "200", "--height", "150",
                          "--keep-ratio"], geometry=("fit", (200, 150)), keep_metadata=True),
    # Into an empty target an update skips nothing; the times are the sources'.
    Job("fit-keep-dates-update", ["--width", "200", "--height", "150", "--keep-ratio",
                                  "--keep-dates", "--update"], geometry=("fit", (200, 150))),
]


def shown(name):
    return repr(name.decode("utf-8", "backslashreplace"))[1:-1]


class Report:
    def __init__(self):
        self.violations = {}  # (job, property) -> [text]

    def add(self, job, prop, text):
        self.violations.setdefault((job, prop), []).append(text)

    def failed(self, job, prop):
        return self.violations.get((job, prop), [])


def expected_geometry(job, upright):
    """(size, tolerance) an output of a photo of upright size `upright` must have."""
    if job.geometry is None:
        return None
    kind = job.geometry[0]
    if kind == "fit":
        return harness.fit_size(tuple(upright), job.geometry[1])
    if kind == "exact":
        return job.geometry[1], 0
    return (upright[1], upright[0]), 0


def check_job(job, cli, work, corpus_root, entries, report):
    src = os.path.join(corpus_root, "src")
    config = os.path.join(work, "config")
    if job.in_place:
        parent = os.path.join(work, "in-place")
        os.makedirs(parent)
        subprocess.run(["cp", "-a", src, parent], check=True)
        source = os.path.join(parent, "src")
        target = parent
        out_folder = source
    else:
        source = src
        target = os.path.join(work, "out-" + job.name)
        out_folder = os.path.join(target, "src")
    before = harness.snapshot(source)
    # Files that links in the corpus point at.
    outside_before = harness.snapshot(corpus_root, skip=b"src")
    args = ["--yes", "--target", target] + job.args + [source]
    dry = harness.run_cli(cli, ["--dry-run"] + args, harness.cli_env(config),
                          silence_limit=PER_INPUT_LIMIT + 5, total_limit=900)
    report_path = os.path.join(work, job.name + ".report.jsonl")
    run = harness.run_cli(cli, ["--report", report_path] + args, harness.cli_env(config),
                          silence_limit=PER_INPUT_LIMIT + 5, total_limit=900)
    out = run.out
    j = job.name
    # What the run printed, for a look afterwards (--keep).
    with open(os.path.join(work, job.name + ".out"), "wb") as f:
        f.write(out)
    with open(os.path.join(work, job.name + ".err"), "wb") as f:
        f.write(run.err)

    def violation(prop, text):
        report.add(j, prop, text)

    # Exit, crash, sanitizer.
    if run.watchdog:
        violation("exit-status", "stopped by the test: " + run.watchdog)
    elif run.status != 1:
        sig = harness.signal_name(run.status)
        violation("exit-status", "killed by %s" % sig if sig else "exit status %d" % run.status)
    for mark in run.sanitizer_report():
        violation("no-sanitizer-report", mark + " in standard error")

    src_b = os.fsencode(source)
    out_b = os.fsencode(out_folder)

    def converted(e):
        # A copy job with --all-images converts pictures of other formats.
        return job.all_images and e.get("content") == "other"

    def expectation(e):
        expect = e.get("expect_all", e["expect"]) if job.all_images else e["expect"]
        # Copying never decodes: every regular file is copied as it is.
        if job.copy and expect != "ignored" and not converted(e):
            return "good" if e["regular"] else "bad"
        return expect

    def output_name(name):
        return harness.target_name(name, job.rename, job.all_images)

    photo_entries = [e for e in entries if expectation(e) != "ignored"]

    # Log lines, failure lines, time per input.
    failed_names = set()
    reasons = {}  # name -> the reason its failure line gives
    line_ends = []
    for e in entries:
        name = bytes.fromhex(e["name_hex"])
        line = src_b + name
        lines = harness.count_whole_lines(out, line)
        expect = expectation(e)
        if expect == "ignored":
            if lines or harness.count_lines_starting(out, line + b" : "):
                violation("one-log-line-per-photo", "%s (not a photo) was met" % shown(name))
            continue
        if lines != 1:
            violation("one-log-line-per-photo", "%s: %d log lines" % (shown(name), lines))
        end = harness.line_offset(out, line)
        if end is not None:
            line_ends.append((end, name))
        failures = harness.count_lines_starting(out, line + harness.REASON_SEPARATOR)
        if failures:
            failed_names.add(name)
            reasons[name] = harness.rest_of_line(out, line + harness.REASON_SEPARATOR)
        what = "%s (%s)" % (shown(name), e["what"])
        if expect == "bad":
            if failures == 0:
                target = os.path.join(os.fsencode(out_folder), output_name(name))
                state = "replaced" if job.in_place and os.path.lexists(target) and \
                    harness.describe_entry(target) != before.get(name) else \
                    "written" if not job.in_place and os.path.lexists(target) else "not written"
                violation("bad-input-fails-once", "%s: no failure line, output %s"
                          % (what, state))
            elif failures != 1:
                violation("bad-input-fails-once", "%s: %d failure lines" % (what, failures))
            else:
                pos = (b"\n" + out).find(b"\n" + line + harness.REASON_SEPARATOR)
                text = out[pos + len(line) + 3:].split(b"\n", 1)[0]
                if not (text.endswith(b")") and b" (" in text):
                    violation("bad-input-fails-once", "%s: failure line gives no cause: %r"
                              % (what, text.decode(errors="replace")))
        elif expect == "good":
            if failures:
                pos = (b"\n" + out).find(b"\n" + line + harness.REASON_SEPARATOR)
                text = out[pos + len(line) + 3:].split(b"\n", 1)[0]
                violation("good-input-converts", "%s: failed: %s"
                          % (what, text.decode(errors="replace")))
        elif failures > 1:
            violation("bad-input-fails-once", "%s: %d failure lines" % (what, failures))

    line_ends.sort()
    summary_at = out.rfind(harness.SUMMARY_DONE[:10])
    run.slowest = []
    for i, (end, name) in enumerate(line_ends):
        start = run.time_at(end - 1)
        stop = run.time_at(line_ends[i + 1][0] - 1) if i + 1 < len(line_ends) else \
            (run.time_at(summary_at) if summary_at >= 0 else run.elapsed)
        run.slowest.append((stop - start, name))
        if stop - start > PER_INPUT_LIMIT:
            violation("time-per-input", "%s: %.1f s" % (shown(name), stop - start))
    run.slowest = sorted(run.slowest, reverse=True)[:3]
    if run.watchdog and line_ends:
        violation("time-per-input", "%s was in hand when the run was stopped (%s)"
                  % (shown(line_ends[-1][1]), run.watchdog))

    # The files left.
    after_out = harness.snapshot(out_folder) if os.path.isdir(out_folder) else {}
    written = {}  # output name -> entry
    for e in photo_entries:
        name = bytes.fromhex(e["name_hex"])
        if name not in failed_names:
            written[output_name(name)] = e
    met = len(photo_entries)
    head, second = harness.summary_of(out)
    want = harness.expected_summary(met - len(failed_names), len(failed_names))
    if (head, second) != want:
        violation("summary-counts", "got %s; expected %s"
                  % (harness.summary_text(head, second), harness.summary_text(*want)))

    if job.in_place:
        stray = sorted(set(after_out) - set(before))
        missing = sorted(set(before) - set(after_out))
    else:
        stray = sorted(set(after_out) - set(written))
        missing = sorted(set(written) - set(after_out))
    for name in stray:
        violation("no-stray-files", "%s left in the output folder (%s)"
                  % (shown(name), after_out[name][0]))
    for name in missing:
        violation("no-stray-files" if job.in_place else "good-input-converts",
                  "%s missing from the output folder" % shown(name))

    # Outputs: which files are this run's work.
    outputs = {}
    for out_name, e in written.items():
        if out_name not in after_out:
            continue
        desc = after_out[out_name]
        if job.in_place and desc == before.get(out_name):
            violation("good-input-converts" if expectation(e) == "good" else
                      "bad-input-fails-once",
                      "%s: no failure line, yet the file was not replaced" % shown(out_name))
            continue
        if desc[0] != "file":
            violation("outputs-decode-cleanly", "%s is a %s, not a file" % (shown(out_name),
                                                                             desc[0]))
            continue
        outputs[out_name] = e

    paths = {n: os.path.join(out_b, n) for n in outputs}
    decoded = outputs
    if job.copy:
        decoded = {n: e for n, e in outputs.items() if converted(e)}
        for n, e in outputs.items():
            if n in decoded:
                continue
            source_path = os.path.join(src_b, bytes.fromhex(e["name_hex"]))
            if harness.sha256(paths[n]) != harness.sha256(source_path):
                violation("outputs-decode-cleanly", "%s is not a byte copy of its source"
                          % shown(n))
    if decoded:
        verdicts = harness.djpeg_check_all([paths[n] for n in decoded])
        for n, e in decoded.items():
            words = verdicts[paths[n]]
            if words:
                violation("outputs-decode-cleanly", "%s (from %s): %s"
                          % (shown(n), e["what"], words.replace("\n", " / ")))
                continue
            if e.get("upright") and job.geometry:
                size = harness.jpeg_size(paths[n])
                (ew, eh), tol = expected_geometry(job, e["upright"])
                if size is None or abs(size[0] - ew) > tol or abs(size[1] - eh) > tol:
                    violation("output-geometry", "%s: %s, expected %dx%d" % (
                        shown(n), "%dx%d" % size if size else "no frame", ew, eh))
            if job.limit_kb:
                size = os.path.getsize(paths[n])
                if size > job.limit_kb * 1024 and \
                        harness.count_lines_starting(out, n + harness.QUALITY_STOP) == 0:
                    violation("output-within-limit", "%s: %d bytes, limit %d"
                              % (shown(n), size, job.limit_kb * 1024))
        gps = [n for n, e in decoded.items() if e["what"] == "valid photo: gps.jpg"]
        for n in gps:
            tags = subprocess.run(["exiftool", "-s", "-s", "-EXIF:all", "-GPS:all", paths[n]],
                                  capture_output=True).stdout
            if job.keep_metadata:
                words = subprocess.run(["exiftool", "-n", "-s", "-s", "-GPS:GPSLatitude",
                                        "-IFD0:Make", "-IFD0:Model", "-IFD0:Orientation",
                                        paths[n]], capture_output=True).stdout.decode(
                                            errors="replace")
                for want in ["GPSLatitude: 41.0082", "Make: Fotobatch", "Model: Test",
                             "Orientation: 1"]:
                    if want not in words.splitlines():
                        violation("metadata-kept", "%s lacks %r: %s"
                                  % (shown(n), want, words.strip().replace("\n", ", ")))
            elif tags.strip():
                violation("no-metadata", "%s carries %s" % (shown(n), tags.decode(
                    errors="replace").strip().replace("\n", ", ")))

    # Twins: the same picture, the same bytes.
    if not job.copy and not job.limit_kb:
        for out_name, e in outputs.items():
            if "twin" not in e or expectation(e) != "good" or \
                    (job.keep_metadata and not e.get("twin_metadata", True)):
                continue
            twin_out = output_name(bytes.fromhex(e["twin"]))
            if twin_out not in outputs:
                violation("same-picture-as-twin", "%s: its twin %s has no output"
                          % (shown(out_name), shown(twin_out)))
            elif harness.sha256(paths[out_name]) != harness.sha256(paths[twin_out]):
                violation("same-picture-as-twin", "%s (%s) differs from its twin's output %s"
                          % (shown(out_name), e["what"], shown(twin_out)))

    # The dry run's forecast and the run's report, photo by photo.
    rows = {}
    if os.path.exists(report_path):
        with open(report_path, "rb") as f:
            for text in f.read().splitlines():
                row = json.loads(text)
                source_path = base64.b64decode(row["source_base64"]) if "source_base64" in row \
                    else row["source"].encode()
                rows.setdefault(source_path, []).append(row)
    for e in photo_entries:
        name = bytes.fromhex(e["name_hex"])
        path = os.path.join(src_b, name)
        reason = reasons.get(name)
        got = rows.get(path, [])
        if len(got) != 1:
            violation("report-agrees", "%s: %d report rows" % (shown(name), len(got)))
        elif (got[0]["action"] == "failed") != (reason is not None) or \
                (reason is not None and got[0]["failure"].encode() != reason):
            violation("report-agrees", "%s: report says %s %r, the log %r"
                      % (shown(name), got[0]["action"], got[0]["failure"], reason))
        if job.all_images and e["kind"] == "format-damage":
            continue  # a picture of another format is read as far as its header
        forecast = harness.dry_run_forecast(dry.out, path,
                                            os.path.join(out_b, output_name(name)))
        would_fail = forecast is not None and forecast.startswith(harness.WILL_FAIL)
        if forecast is None:
            violation("dry-run-agrees", "%s: no line in the dry run" % shown(name))
        elif would_fail != (reason is not None) or \
                (would_fail and forecast[len(harness.WILL_FAIL):] != reason):
            violation("dry-run-agrees", "%s (%s): the dry run says %r, the run %r"
                      % (shown(name), e["what"], forecast.decode(errors="replace"),
                         (reason or b"converted").decode(errors="replace")))

    # Sources.
    after_src = harness.snapshot(source)
    for name, desc in before.items():
        now = after_src.get(name)
        if now == desc:
            continue
        if job.in_place and name in outputs:
            continue  # replaced by a complete new photo, judged above
        violation("sources-unchanged", "%s: %s" % (shown(name), "removed" if now is None
                                                  else "changed"))
    if not job.in_place:
        for name in set(after_src) - set(before):
            violation("sources-unchanged", "%s appeared in the source folder" % shown(name))
    outside_after = harness.snapshot(corpus_root, skip=b"src")
    for name, desc in outside_before.items():
        if outside_after.get(name) != desc:
            violation("sources-unchanged", "%s, which a link in the corpus points at, changed"
                      % shown(name))
    return run


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--work")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--job", action="append", help="run only these jobs")
    opts = parser.parse_args()
    harness.require_tools()

    work = opts.work or tempfile.mkdtemp(prefix="fb-robustness-")
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    started = time.monotonic()
    try:
        corpus_root = os.path.join(work, "corpus")
        built = corpus_maker.build(corpus_root)
        entries = built.entries
        kinds = {}
        for e in entries:
            kinds[e["expect"]] = kinds.get(e["expect"], 0) + 1
        print("corpus: %d entries (%s) in %.1f s" % (
            len(entries), ", ".join("%s %d" % kv for kv in sorted(kinds.items())),
            time.monotonic() - started))
        report = Report()
        jobs = [job for job in JOBS if not opts.job or job.name in opts.job]
        for job in jobs:
            run = check_job(job, opts.cli, work, corpus_root, entries, report)
            print("job %-14s fotobatch-cli %s: exit %s, %.1f s (%.1f s of processor); "
                  "slowest: %s" % (
                job.name, " ".join(job.args), run.status, run.elapsed, run.cpu,
                ", ".join("%s %.1f s" % (shown(n)[:24], t) for t, n in run.slowest)))
        print()
        all_ok = True
        for prop, text in PROPERTIES:
            broken = [(job.name, report.failed(job.name, prop)) for job in jobs]
            broken = [(j, v) for j, v in broken if v]
            print("%s %s: %s" % ("FAIL" if broken else "ok  ", prop, text))
            for j, v in broken:
                all_ok = False
                print("     %s: %d" % (j, len(v)))
                for text_line in v[:8]:
                    print("       " + text_line)
                if len(v) > 8:
                    print("       ... and %d more" % (len(v) - 8))
        print("\nrobustness corpus: %s in %.1f s" % ("all properties hold" if all_ok else
                                                     "FAILED", time.monotonic() - started))
        return 0 if all_ok else 1
    finally:
        if not opts.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
