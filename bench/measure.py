#!/usr/bin/env python3
"""Turns the benchmark's raw measurements (one row per tool, job and run, as
bench/run.sh writes them) into what it prints: a table of medians per tool
and job with fotobatch-cli's throughput against each other tool's, one line
per job with the goals fotobatch-cli must meet (PASS or FALLS SHORT), the
default run against --jobs 1, and the time per photo at growing batch sizes.

    measure.py RAW.tsv [--title TEXT] [--versions TEXT] [--cores N] [--limit-kb K]
"""
import argparse
import csv
import statistics
import sys

FOTOBATCH = "fotobatch-cli"
FOTOBATCH_JOBS1 = "fotobatch-cli-jobs1"
# The two ways of running mogrify; only the faster one stands for ImageMagick.
MOGRIFY_VARIANTS = ("mogrify", "mogrify+jpeg:size")
IMAGEMAGICK = "ImageMagick"  # in GOALS: the faster mogrify variant

# The goals: per job, fotobatch-cli's photos/s at least this many times the
# tool's.
GOALS = {
    "fit": [("pillow-2", "Pillow in 2 processes", 1.3), ("vipsthumbnail", "vipsthumbnail", 2.0)],
    "fit-rotate": [("pillow-2", "Pillow in 2 processes", 1.3)],
    "limit": [(IMAGEMAGICK, "ImageMagick jpeg:extent", 5.0),
              ("pillow", "Pillow stepping down in memory", 5.0)],
    "copy-rename": [("cp", "cp", 0.9)],
}
# Time per photo counts as flat when no larger batch's is more than this
# many times a smaller one's.
FLAT = 1.25


def read_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def summarise(rows):
    """Median figures per (job, tool), in the order the rows first appear."""
    groups = {}
    for row in rows:
        groups.setdefault((row["job"], row["tool"]), []).append(row)
    result = {}
    for key, runs in groups.items():
        if runs[0]["wall_s"] == "n/a":
            result[key] = None
            continue
        photos = int(runs[0]["photos"])
        wall = statistics.median(float(r["wall_s"]) for r in runs)
        cpu = statistics.median(float(r["user_s"]) + float(r["sys_s"]) for r in runs)
        result[key] = {
            "photos": photos,
            "wall": wall,
            "rate": photos / wall if wall > 0 else float("inf"),
            "cpu": cpu / photos,
            "rss_mb": statistics.median(int(r["maxrss_kb"]) for r in runs) / 1024,
            "out_mb": statistics.median(int(r["out_bytes"]) for r in runs) / 1e6,
            "files": statistics.median(int(r["out_files"]) for r in runs),
            "over": runs[-1]["over_limit"],
            "failed_runs": sum(1 for r in runs if r["exit"] != "0"),
        }
    return result


def counted_mogrify(summary, job):
    """The mogrify variant that counts for a job: the faster of the two."""
    timed = [(summary[(job, t)]["rate"], t) for t in MOGRIFY_VARIANTS
             if summary.get((job, t))]
    return max(timed)[1] if timed else None


def rate_of(summary, job, tool):
    if tool == IMAGEMAGICK:
        tool = counted_mogrify(summary, job)
    s = summary.get((job, tool)) if tool else None
    return s["rate"] if s else None


def goal_lines(summary):
    """One line per job: each goal's ratio, PASS or FALLS SHORT."""
    lines = []
    for job, goals in GOALS.items():
        fb = rate_of(summary, job, FOTOBATCH)
        if fb is None:
            continue
        parts = []
        for tool, label, goal in goals:
            other = rate_of(summary, job, tool)
            if other is None:
                parts.append(f"{label}: not measured")
                continue
            ratio = fb / other
            verdict = "PASS" if ratio >= goal else "FALLS SHORT"
            parts.append(f"{ratio:.2f} x {label} (goal {goal:g}) {verdict}")
        lines.append(f"{job}: " + "; ".join(parts))
    return lines


def jobs_line(summary, cores):
    parts = []
    for job in GOALS:
        one = rate_of(summary, job, FOTOBATCH_JOBS1)
        default = rate_of(summary, job, FOTOBATCH)
        if one and default:
            parts.append(f"{job} {default / one:.2f} x")
    if not parts:
        return None
    return (f"--jobs {cores} (the default) against --jobs 1, photos/s: " + ", ".join(parts))


def scale_lines(summary):
    rows = [(s["photos"], s) for (job, tool), s in summary.items()
            if job == "scale" and tool.startswith(FOTOBATCH + "@") and s]
    if not rows:
        return []
    rows.sort(key=lambda r: r[0])
    per_photo = [1000 * s["wall"] / n for n, s in rows]
    cells = [f"{n:,} photos {ms:.2f} ms/photo ({s['cpu'] * 1000:.2f} CPU ms)"
             for (n, s), ms in zip(rows, per_photo)]
    # What counts is growth: a larger batch costing more per photo than a
    # smaller one. (Smaller batches pay the start-up over fewer photos.)
    growth = max(per_photo[j] / per_photo[i]
                 for i in range(len(per_photo)) for j in range(i + 1, len(per_photo))) \
        if len(per_photo) > 1 else 1.0
    verdict = "flat" if growth <= FLAT else "NOT FLAT"
    return ["batch size (fit 320x240, small photos): " + "; ".join(cells) +
            f"; most a larger batch costs per photo against a smaller one: {growth:.2f} x "
            f"({verdict}, at most {FLAT:g})"]


def fmt_files(value):
    return str(int(value)) if value == int(value) else f"{value:.1f}"


def table(summary, limit_kb):
    header = ["job", "tool", "photos/s", "CPU s/photo", "peak MB", "output MB", "files",
              f"> {limit_kb} K", "fotobatch x"]
    lines = [header]
    notes = []
    for (job, tool), s in summary.items():
        if s is None:
            lines.append([job, tool, "n/a", "", "", "", "", "", ""])
            continue
        fb = summary.get((job, FOTOBATCH))
        ratio = "-"
        if tool != FOTOBATCH and fb and job != "scale":
            ratio = f"{fb['rate'] / s['rate']:.2f}"
            if tool in MOGRIFY_VARIANTS and tool != counted_mogrify(summary, job):
                ratio = f"({ratio})"
        name = tool + (" !" if s["failed_runs"] else "")
        lines.append([
            job, name, f"{s['rate']:.2f}", f"{s['cpu']:.4f}", f"{s['rss_mb']:.1f}",
            f"{s['out_mb']:.2f}", fmt_files(s["files"]), s["over"], ratio,
        ])
        if s["failed_runs"]:
            notes.append(f"! {tool} ({job}) exited non-zero in {s['failed_runs']} run(s)")
    widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
    out = []
    for n, line in enumerate(lines):
        cells = [line[0].ljust(widths[0]), line[1].ljust(widths[1])]
        cells += [cell.rjust(widths[i + 2]) for i, cell in enumerate(line[2:])]
        out.append("  ".join(cells).rstrip())
        if n == 0:
            out.append("-" * len(out[0]))
    return out, notes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("raw")
    parser.add_argument("--title", default="")
    parser.add_argument("--cores", type=int, default=2)
    parser.add_argument("--versions", default="")
    parser.add_argument("--limit-kb", type=int, default=150)
    args = parser.parse_args()

    summary = summarise(read_rows(args.raw))
    lines, notes = table(summary, args.limit_kb)
    if args.title:
        print(args.title)
    if args.versions:
        print(args.versions)
    print()
    print("\n".join(lines))
    print()
    print("fotobatch x: fotobatch-cli's photos/s divided by the tool's (above 1: fotobatch is "
          "faster).")
    print("mogrify: the slower of its two variants is in parentheses; the faster one counts.")
    print("peak MB: the largest resident set of the command or of any one process it started.")
    for note in notes:
        print(note)
    goals = goal_lines(summary)
    if goals:
        print()
        print("Goals (fotobatch-cli's photos/s against each tool's):")
        for line in goals:
            print("  " + line)
    line = jobs_line(summary, args.cores)
    if line:
        print(line)
    for line in scale_lines(summary):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
