#!/usr/bin/env python3
"""Turns the benchmark's raw measurements (one row per tool, job and run, as
bench/run.sh writes them) into the table it prints: medians per tool and job,
and how fotobatch-cli's throughput compares with each other tool's.

    measure.py RAW.tsv --photos N [--title TEXT] [--versions TEXT] [--limit-kb K]
"""
import argparse
import csv
import statistics
import sys

FOTOBATCH = "fotobatch-cli"
# The two ways of running mogrify; only the faster one stands for ImageMagick.
MOGRIFY_VARIANTS = ("mogrify", "mogrify+jpeg:size")


def read_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def summarise(rows, photos):
    """Median figures per (job, tool), in the order the rows first appear."""
    groups = {}
    for row in rows:
        groups.setdefault((row["job"], row["tool"]), []).append(row)
    result = {}
    for key, runs in groups.items():
        if runs[0]["wall_s"] == "n/a":
            result[key] = None
            continue
        wall = statistics.median(float(r["wall_s"]) for r in runs)
        cpu = statistics.median(float(r["user_s"]) + float(r["sys_s"]) for r in runs)
        result[key] = {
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
        if tool != FOTOBATCH and fb:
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
    parser.add_argument("--photos", type=int, required=True)
    parser.add_argument("--title", default="")
    parser.add_argument("--versions", default="")
    parser.add_argument("--limit-kb", type=int, default=150)
    args = parser.parse_args()

    summary = summarise(read_rows(args.raw), args.photos)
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
    for note in notes:
        print(note)
    return 0


if __name__ == "__main__":
    sys.exit(main())
