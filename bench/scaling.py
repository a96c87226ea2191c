#!/usr/bin/env python3
"""Turns the scaling measurements of bench/run.sh --scaling (one row per job,
tool, number of cores and run) into what it prints: a table of medians per
job, tool and number of cores with each tool's speed-up, fotobatch-cli's
photos/s against each tool's on the same cores and the memory each tool
held; then the goals on two cores and on every core, PASS or FALLS SHORT.

    scaling.py SCALING.tsv [--title TEXT] [--versions TEXT] [--cores N] [--limit-kb K]

--cores is the number of cores the benchmark ran on ("every core").
"""
import argparse
import csv
import statistics
import sys

FOTOBATCH = "fotobatch-cli"  # on one core: --jobs 1, the base of every speed-up
FOTOBATCH_JOBS1 = "fotobatch-cli-jobs1"
PILLOW = "pillow/core"
VIPSTHUMBNAIL = "vipsthumbnail/core"
MOGRIFY_VARIANTS = ("mogrify", "mogrify+jpeg:size")  # one mogrify over the folder
MOGRIFY_PER_CORE = ("mogrify/core", "mogrify+jpeg:size/core")
IMAGEMAGICK = "ImageMagick"  # in the goals: the faster variant of one mogrify
CP = "cp"
SPEED_UP = "speed-up"  # in the goals: over --jobs 1 on one core, per core

# The goals: (job, tool, what it is called, fotobatch-cli's photos/s at least
# this many times the tool's; for SPEED_UP, its speed-up at least this many
# times the number of cores).
GOALS_2_CORES = [
    ("fit", PILLOW, "Pillow in 2 processes", 1.3),
    ("fit-rotate", PILLOW, "Pillow in 2 processes", 1.3),
    ("limit", PILLOW, "Pillow in 2 processes", 3.8),
    ("copy-rename", CP, "cp", 0.9),
]
GOALS_EVERY_CORE = [
    ("fit", PILLOW, "Pillow in one process per core", 1.3),
    ("fit", VIPSTHUMBNAIL, "vipsthumbnail in one process per core", 1.3),
    ("fit", SPEED_UP, "", 0.65),
    ("fit-rotate", PILLOW, "Pillow in one process per core", 1.3),
    ("limit", PILLOW, "Pillow in one process per core", 4.0),
    ("limit", IMAGEMAGICK, "ImageMagick jpeg:extent (one mogrify, its own threads)", 10.0),
    ("copy-rename", CP, "cp", 0.9),
]


def read_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def median_of(runs, field, scale=1.0):
    values = [float(r[field]) for r in runs if r[field] not in ("", "n/a")]
    return statistics.median(values) * scale if values else None


def summarise(rows):
    """Median figures per (job, tool, cores), in the order the rows first appear."""
    groups = {}
    for row in rows:
        groups.setdefault((row["job"], row["tool"], int(row["cores"])), []).append(row)
    result = {}
    for key, runs in groups.items():
        if runs[0]["wall_s"] == "n/a":
            continue
        photos = int(runs[0]["photos"])
        wall = median_of(runs, "wall_s")
        cpu = statistics.median(float(r["user_s"]) + float(r["sys_s"]) for r in runs)
        result[key] = {
            "photos": photos,
            "wall": wall,
            "rate": photos / wall if wall > 0 else float("inf"),
            "cpu": cpu / photos,
            "rss_mb": median_of(runs, "maxrss_kb", 1 / 1024),
            "sum_mb": median_of(runs, "sum_kb", 1 / 1024),
            "files": statistics.median(int(r["out_files"]) for r in runs),
            "over": runs[-1]["over_limit"],
            "failed_runs": sum(1 for r in runs if r["exit"] != "0"),
        }
    return result


def fastest_of(summary, job, variants, cores):
    rates = [summary[(job, t, cores)]["rate"] for t in variants if (job, t, cores) in summary]
    return max(rates) if rates else None


def rate_of(summary, job, tool, cores):
    if tool == IMAGEMAGICK:
        return fastest_of(summary, job, MOGRIFY_VARIANTS, cores)
    s = summary.get((job, tool, cores))
    return s["rate"] if s else None


def one_core_rate(summary, job, tool):
    """The tool's own figure on one core (--jobs 1 is fotobatch-cli's)."""
    return rate_of(summary, job, FOTOBATCH if tool == FOTOBATCH_JOBS1 else tool, 1)


def fmt(value, pattern):
    return "-" if value is None else pattern.format(value)


def table(summary, limit_kb):
    header = ["job", "tool", "cores", "s", "photos/s", "CPU s/photo", "x --jobs 1",
              "x own 1-core", "fotobatch x", "peak MB", "sum MB", "files", f"> {limit_kb} K"]
    lines = [header]
    notes = []
    # Jobs and tools in the order they were run (--jobs 1 beside the
    # default), each tool's cores in turn.
    jobs = list(dict.fromkeys(job for job, _, _ in summary))
    tools = list(dict.fromkeys([FOTOBATCH, FOTOBATCH_JOBS1] + [tool for _, tool, _ in summary]))
    order = sorted(summary, key=lambda k: (jobs.index(k[0]), tools.index(k[1]), k[2]))
    previous_job = None
    for job, tool, cores in order:
        s = summary[(job, tool, cores)]
        base = rate_of(summary, job, FOTOBATCH, 1)
        own = one_core_rate(summary, job, tool)
        fb = rate_of(summary, job, FOTOBATCH, cores)
        ratio = "-"
        if tool not in (FOTOBATCH, FOTOBATCH_JOBS1) and fb:
            ratio = f"{fb / s['rate']:.2f}"
            for variants in (MOGRIFY_VARIANTS, MOGRIFY_PER_CORE):
                if tool in variants and s["rate"] != fastest_of(summary, job, variants, cores):
                    ratio = f"({ratio})"
        name = tool + (" !" if s["failed_runs"] else "")
        if previous_job is not None and job != previous_job:
            lines.append(None)
        previous_job = job
        lines.append([
            job, name, str(cores), f"{s['wall']:.2f}", f"{s['rate']:.2f}", f"{s['cpu']:.4f}",
            fmt(s["rate"] / base if base else None, "{:.2f}"),
            fmt(s["rate"] / own if own else None, "{:.2f}"),
            ratio, fmt(s["rss_mb"], "{:.1f}"), fmt(s["sum_mb"], "{:.1f}"),
            str(int(s["files"])) if s["files"] == int(s["files"]) else f"{s['files']:.1f}",
            s["over"],
        ])
        if s["failed_runs"]:
            notes.append(f"! {tool} ({job}, {cores} cores) exited non-zero in "
                         f"{s['failed_runs']} run(s)")
    widths = [max(len(line[i]) for line in lines if line) for i in range(len(header))]
    out = []
    for n, line in enumerate(lines):
        if line is None:
            out.append("")
            continue
        cells = [line[0].ljust(widths[0]), line[1].ljust(widths[1])]
        cells += [cell.rjust(widths[i + 2]) for i, cell in enumerate(line[2:])]
        out.append("  ".join(cells).rstrip())
        if n == 0:
            out.append("-" * len(out[0]))
    return out, notes


def verdict(ratio, goal):
    return "PASS" if ratio >= goal else "FALLS SHORT"


def goal_lines(summary, goals, cores):
    """One line per job: each goal's ratio on CORES cores, PASS or FALLS SHORT."""
    lines = {}
    for job, tool, label, goal in goals:
        fb = rate_of(summary, job, FOTOBATCH, cores)
        if fb is None:
            continue
        if tool == SPEED_UP:
            base = rate_of(summary, job, FOTOBATCH, 1)
            if base is None or cores == 1:
                text = "speed-up over --jobs 1 on 1 core: not measured"
            else:
                speed_up = fb / base
                text = (f"speed-up {speed_up:.2f} x over --jobs 1 on 1 core = "
                        f"{speed_up / cores:.2f} x the {cores} cores (goal {goal:g}) "
                        f"{verdict(speed_up / cores, goal)}")
                jobs1 = rate_of(summary, job, FOTOBATCH_JOBS1, cores)
                if jobs1:
                    text += (f" [over --jobs 1 on {cores} cores: {fb / jobs1:.2f} x = "
                             f"{fb / jobs1 / cores:.2f} x]")
        else:
            other = rate_of(summary, job, tool, cores)
            if other is None:
                text = f"{label}: not measured"
            else:
                ratio = fb / other
                text = f"{ratio:.2f} x {label} (goal {goal:g}) {verdict(ratio, goal)}"
        lines.setdefault(job, []).append(text)
    return [f"{job}: " + "; ".join(parts) for job, parts in lines.items()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("raw")
    parser.add_argument("--title", default="")
    parser.add_argument("--versions", default="")
    parser.add_argument("--cores", type=int, required=True)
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
    print("cores: the tool ran on the first N cores (taskset -c); fotobatch-cli with its default "
          "--jobs (one per core),")
    print("  on 1 core with --jobs 1; pillow/core, vipsthumbnail/core and mogrify/core: one "
          "process per core.")
    print("x --jobs 1: photos/s divided by fotobatch-cli's with --jobs 1 on 1 core; x own 1-core: "
          "divided by the tool's own on 1 core.")
    print("fotobatch x: fotobatch-cli's photos/s on the same cores divided by the tool's (above 1: "
          "fotobatch is faster);")
    print("  mogrify: one command over the folder with its own threads (the goal's), and one "
          "process per core;")
    print("  the slower of the two variants of each is in parentheses, the faster one counts.")
    print("peak MB: GNU time's maximum resident set, of the largest one process; sum MB: the "
          "largest sum of the")
    print("  proportional set sizes of all the tool's processes at once (shared pages divided "
          "among them), sampled every 0.05 s.")
    for note in notes:
        print(note)

    print()
    if not any(tool == FOTOBATCH for _, tool, _ in summary):
        print("Goals: fotobatch-cli was not measured.")
        return 0
    print("Goals (fotobatch-cli's photos/s against each tool's on the same cores):")
    if any(k[2] == 2 for k in summary):
        print("  on 2 cores (taskset):")
        for line in goal_lines(summary, GOALS_2_CORES, 2):
            print("    " + line)
    else:
        print("  on 2 cores: not measured")
    print(f"  on every core ({args.cores}):")
    for line in goal_lines(summary, GOALS_EVERY_CORE, args.cores):
        print("    " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
