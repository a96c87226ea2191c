#!/usr/bin/env python3
"""Builds the robustness corpus: bad and awkward inputs named like photos.

    corpus.py OUTDIR

makes OUTDIR/src (the entries) and OUTDIR/manifest.json (what each entry is
and what a run must do with it). Nothing of it is kept in the repository:
every picture is made here with libvips (the vips command), libjpeg-turbo's
cjpeg/jpegtran and exiftool, and damaged with seeded byte operations, so the
same corpus comes out on every machine.

Each entry has an expectation for the jobs that decode photos:
  good    a valid photo (awkward ones included): must be converted; with a
          `twin` (the hex name of another entry: the same picture without
          what makes this one awkward), to the very bytes its twin gives
          (metadata kept too, unless `twin_metadata` is false)
  bad     damaged, not a JPEG, not a regular file, or over a documented
          limit (pixels, scans): must fail with one log line and be counted
  any     damaged in a way libjpeg itself cannot see (djpeg decodes it
          without a warning): either converted cleanly or failed, never
          anything else. Arithmetic-coded data cut short before a marker
          is one such damage: the decoder takes what is missing for zeros
  ignored not named like a photo: never met, never touched
`expect_all` is the expectation of runs with --all-images, when it differs
(pictures of other formats, and files of any name whose content is a
picture: see formats.py).
The copy job (names only) copies every regular file byte for byte and fails
every other entry; `regular` says which is which. With --all-images it
converts the entries whose `content` is "other" instead.
"""

import concurrent.futures
import json
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import formats  # noqa: E402

SEED = 20240917

# Limits the image library documents (README "Safety").
MAX_SIDE = 16383
MAX_SCANS = 100


# --------------------------------------------------------------------------
# Tools


def run(*args):
    proc = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise SystemExit("corpus: %s failed: %s" % (" ".join(args), proc.stderr.decode(errors="replace")))


def vips(*args):
    run("vips", *[str(a) for a in args])


EXTRANEOUS = re.compile(rb"Corrupt JPEG data: \d+ extraneous bytes before marker 0x[0-9a-f]+")


def djpeg_verdict(data, original=None):
    """'clean', 'warning' or 'error': what libjpeg says of a full decode;
    'whole' when its only warnings are of bytes it skipped before markers
    and it gives the very pixels of `original`, the photo before the damage
    (the bytes held nothing of the picture)."""
    proc = subprocess.run(["djpeg", "-outfile", os.devnull], input=data,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if proc.returncode == 0 and not proc.stderr:
        return "clean"
    if proc.returncode != 2:
        return "error"
    if original is not None and all(EXTRANEOUS.fullmatch(line)
                                    for line in proc.stderr.strip().splitlines()):
        pixels = [subprocess.run(["djpeg", "-pnm"], input=d, capture_output=True).stdout
                  for d in (data, original)]
        if pixels[0] and pixels[0] == pixels[1]:
            return "whole"
    return "warning"


# --------------------------------------------------------------------------
# JPEG structure


RST = range(0xD0, 0xD8)
SOF_MARKERS = [m for m in range(0xC0, 0xD0) if m not in (0xC4, 0xC8, 0xCC)]


def segments(data):
    """The marker segments of a JPEG stream as (marker, start, header_end,
    end): start is the offset of the marker's 0xFF, header_end the end of its
    length-counted part, end the end of its entropy-coded data (scans) or
    header_end. Stops at EOI or at the first thing that is not a marker."""
    out = []
    i, n = 2, len(data)
    while i + 1 < n:
        if data[i] != 0xFF:
            break
        start = i
        while i < n and data[i] == 0xFF:
            i += 1
        if i >= n:
            break
        marker = data[i]
        i += 1
        if marker == 0xD9:
            out.append((marker, start, i, i))
            break
        if marker in RST or marker == 0x01:
            continue
        if i + 2 > n:
            break
        length = struct.unpack(">H", data[i:i + 2])[0]
        header_end = i + length
        if marker == 0xDA:
            j = header_end
            while True:
                j = data.find(b"\xff", j)
                if j < 0 or j + 1 >= n:
                    j = n
                    break
                follower = data[j + 1]
                if follower not in (0x00, 0xFF) and follower not in RST:
                    break
                j += 1
            out.append((marker, start, header_end, j))
            i = j
        else:
            out.append((marker, start, header_end, header_end))
            i = header_end
    return out


def scan_ranges(data):
    return [(h, e) for (m, s, h, e) in segments(data) if m == 0xDA and e > h]


def sof(data):
    for (m, s, h, e) in segments(data):
        if m in SOF_MARKERS:
            return m, s
    raise ValueError("no frame header")


def frame_size(data):
    _, s = sof(data)
    height, width = struct.unpack(">HH", data[s + 5:s + 9])
    return width, height


def with_frame_size(data, width, height):
    _, s = sof(data)
    return data[:s + 5] + struct.pack(">HH", height, width) + data[s + 9:]


def scan_count(data):
    return sum(1 for seg in segments(data) if seg[0] == 0xDA)


def segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def insert_after_soi(data, extra):
    return data[:2] + extra + data[2:]


# --------------------------------------------------------------------------
# EXIF blocks made by hand: exiftool refuses to write broken structures.


def tiff_ifd(entries, next_ifd):
    """Little-endian IFD: entries are (tag, type, count, value_or_offset)."""
    out = struct.pack("<H", len(entries))
    for tag, typ, count, value in entries:
        if typ == 3 and count == 1:
            out += struct.pack("<HHIHH", tag, typ, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, typ, count, value)
    return out + struct.pack("<I", next_ifd)


def exif_app1(tiff):
    return segment(0xE1, b"Exif\0\0" + tiff)


def exif_loops():
    """EXIF blocks whose offsets run in circles or out of the block."""
    header = b"II*\0" + struct.pack("<I", 8)
    orientation = (0x0112, 3, 1, 1)
    blocks = {}
    # IFD0's next-IFD offset points back at IFD0.
    blocks["ifd-next-self"] = header + tiff_ifd([orientation], 8)
    # The EXIF sub-IFD pointer points at IFD0, which points at it again.
    blocks["exif-subifd-loop"] = header + tiff_ifd([orientation, (0x8769, 4, 1, 8)], 0)
    # IFD0 -> IFD1 -> IFD0.
    ifd0 = tiff_ifd([orientation], 8 + 18)
    ifd1 = tiff_ifd([(0x0100, 3, 1, 1)], 8)
    blocks["ifd-chain-loop"] = header + ifd0 + ifd1
    # The GPS pointer points at itself.
    blocks["gps-loop"] = header + tiff_ifd([orientation, (0x8825, 4, 1, 8)], 0)
    # 65535 entries claimed in a 40-byte block.
    blocks["entry-count-lie"] = header + struct.pack("<H", 0xFFFF) + b"\0" * 30
    # An entry whose data lies 4 GB away.
    blocks["offset-far-away"] = header + tiff_ifd([(0x010F, 2, 0x7FFFFFFF, 0xFFFFFFF0)], 0)
    # The first IFD offset points outside the block.
    blocks["ifd0-outside"] = b"II*\0" + struct.pack("<I", 0x7FFFFFFF)
    # Interoperability IFD nested in EXIF IFD nested in itself, big-endian.
    be_header = b"MM\0*" + struct.pack(">I", 8)
    be = struct.pack(">H", 2) + struct.pack(">HHII", 0x8769, 4, 1, 8) + \
        struct.pack(">HHII", 0xA005, 4, 1, 8) + struct.pack(">I", 8)
    blocks["big-endian-nest-loop"] = be_header + be
    return blocks


# --------------------------------------------------------------------------
# The corpus


class Corpus:
    def __init__(self, root):
        self.root = root
        self.src = os.path.join(root, "src")
        os.makedirs(self.src)
        self.entries = []
        self.rng = random.Random(SEED)
        self.next_id = 1
        self.pending = []

    def name_for(self, slug, ext=b".jpg", pattern=None):
        """A name holding exactly one number, the entry's id, so that the
        eight-digit names of the rename job never collide."""
        ident = self.next_id
        self.next_id += 1
        digits = b"%03d" % ident
        if pattern is not None:
            return pattern.replace(b"{id}", digits), ident
        slug = bytes(c for c in slug.encode() if not (0x30 <= c <= 0x39))
        return digits + b"_" + slug + ext, ident

    def add(self, kind, data, expect, what, name=None, slug=None, ext=b".jpg", upright=None,
            **extra):
        if name is None:
            name, ident = self.name_for(slug or kind, ext)
        else:
            ident = None
        path = os.path.join(os.fsencode(self.src), name)
        with open(path, "wb") as f:
            f.write(data)
        self.record(name, kind, expect, what, regular=True, upright=upright, **extra)
        return name

    def record(self, name, kind, expect, what, regular, upright=None, **extra):
        entry = {
            "name_hex": name.hex(),
            "kind": kind,
            "expect": expect,
            "what": what,
            "regular": regular,
        }
        if upright is not None:
            entry["upright"] = list(upright)
        entry.update(extra)
        self.entries.append(entry)

    def add_judged(self, kind, data, what, slug, rule, original=None, twin=None):
        """An entry whose expectation libjpeg's verdict (djpeg) settles:
        rule 'bad' (damage libjpeg may or may not see: bad either way),
        'judge' (bad when djpeg warns or fails, else 'any'; 'good', the
        picture of `twin`, when all djpeg skipped is bytes before markers and
        it gives the pixels of `original`) or 'must-warn' (a lie djpeg must
        notice, else the corpus is wrong)."""
        self.add(kind, data, None, what, slug=slug)
        self.pending.append((self.entries[-1], data, rule, original, twin))

    def judge_all(self):
        def verdict(pending):
            _, data, rule, original, _ = pending
            return djpeg_verdict(data, original if rule == "judge" else None)

        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
            verdicts = list(pool.map(verdict, self.pending))
        for (entry, data, rule, original, twin), verdict in zip(self.pending, verdicts):
            if rule == "must-warn" and verdict == "clean":
                raise SystemExit("corpus: djpeg decodes %r cleanly; it is no lie" % entry["what"])
            if verdict == "whole":
                entry.update(expect="good", upright=list(upright_of(original)))
                if twin is not None:
                    entry["twin"] = twin
                entry["what"] += " (djpeg: only bytes between segments skipped, the whole picture)"
                continue
            entry["expect"] = "any" if rule == "judge" and verdict == "clean" else "bad"
            entry["what"] += " (djpeg: %s)" % verdict
        self.pending = []

    def write_manifest(self):
        with open(os.path.join(self.root, "manifest.json"), "w") as f:
            json.dump({"seed": SEED, "entries": self.entries}, f, indent=1)


def make_bases(work):
    """The pictures everything else is made from, with libvips, cjpeg and
    jpegtran. Returns name -> bytes."""
    def p(name):
        return os.path.join(work, name)

    # A photo-like picture: smooth shapes (Perlin noise per channel) with
    # grain on top, so that a lower quality gives a smaller file.
    for band, (cell, seed) in enumerate([(64, 1), (48, 2), (80, 3)]):
        vips("perlin", p("b%d.v" % band), 320, 240, "--cell-size", cell, "--uchar",
             "--seed", seed)
    vips("bandjoin", " ".join(p("b%d.v" % b) for b in range(3)), p("rgb.v"))
    vips("gaussnoise", p("noise.v"), 320, 240, "--sigma", 20, "--mean", 0, "--seed", 7)
    vips("add", p("rgb.v"), p("noise.v"), p("sum.v"))
    vips("cast", p("sum.v"), p("photo.v"), "uchar")
    vips("copy", p("photo.v"), p("photo.ppm"))
    vips("colourspace", p("photo.v"), p("grey.pgm"), "b-w")
    vips("jpegsave", p("photo.v"), p("vips.jpg"), "--Q", 90)
    # CMYK through libvips' built-in CMYK profile: one copy keeps the
    # profile (a 1 MB APP2 chain), one has none.
    vips("icc_transform", p("photo.v"), p("cmyk-profile.jpg[Q=85]"), "cmyk",
         "--input-profile", "srgb")
    run("jpegtran", "-copy", "none", "-outfile", p("cmyk.jpg"), p("cmyk-profile.jpg"))
    # Small, thin and large pictures.
    for w, h in [(1, 1), (7, 9), (16, 16), (2000, 16), (16, 1200), (1600, 1200)]:
        vips("resize", p("photo.v"), p("size-%dx%d.jpg[Q=85]" % (w, h)), w / 320,
             "--vscale", h / 240)
    # Formats that are not JPEG.
    for ext in ("png", "gif", "webp", "tif"):
        vips("copy", p("size-16x16.jpg"), p("photo." + ext))

    def cjpeg(out, *opts, source="photo.ppm"):
        run("cjpeg", *opts, "-outfile", p(out), p(source))

    def jpegtran(out, source, *opts):
        run("jpegtran", *opts, "-outfile", p(out), p(source))

    cjpeg("baseline.jpg", "-quality", "90", "-optimize")
    cjpeg("restart.jpg", "-quality", "90", "-restart", "1")
    cjpeg("restart-blocks.jpg", "-quality", "80", "-restart", "3B")
    cjpeg("grey.jpg", "-quality", "90", source="grey.pgm")
    cjpeg("s444.jpg", "-quality", "92", "-sample", "1x1")
    cjpeg("s422.jpg", "-quality", "92", "-sample", "2x1")
    cjpeg("q100.jpg", "-quality", "100")
    cjpeg("q1.jpg", "-quality", "1")
    jpegtran("progressive.jpg", "baseline.jpg", "-progressive")
    jpegtran("grey-progressive.jpg", "grey.jpg", "-progressive")
    jpegtran("arithmetic.jpg", "baseline.jpg", "-arithmetic")
    jpegtran("progressive-arithmetic.jpg", "baseline.jpg", "-progressive", "-arithmetic")
    jpegtran("grey-arithmetic.jpg", "grey.jpg", "-arithmetic")
    # Arithmetic-coded by the encoder itself, each with a Huffman-coded copy
    # of the same coefficients (its twin: the same picture).
    cjpeg("cjpeg-arithmetic.jpg", "-quality", "90", "-arithmetic")
    cjpeg("cjpeg-arithmetic-restart.jpg", "-quality", "85", "-arithmetic", "-restart", "1")
    cjpeg("cjpeg-arithmetic-progressive.jpg", "-quality", "85", "-arithmetic", "-progressive")
    for name in ["cjpeg-arithmetic", "cjpeg-arithmetic-restart", "cjpeg-arithmetic-progressive"]:
        jpegtran(name + "-huffman.jpg", name + ".jpg")
    jpegtran("tiny.jpg", "size-16x16.jpg", "-optimize")

    # Files with many scans. jpegtran writes at most 100 scans from a script,
    # so longer files are spliced from several: after the same DC scans, the
    # scans of different coefficients do not depend on one another.
    def scripted(out, lines):
        with open(p(out + ".scans"), "w") as f:
            f.write("\n".join(lines) + "\n")
        jpegtran(out, "baseline.jpg", "-scans", p(out + ".scans"))
        with open(p(out), "rb") as f:
            return f.read()

    def splice(first, others, dc_scans):
        """`first` without its end marker, then the scans after the first
        `dc_scans` scans of each of `others` (their table segments included)."""
        out = first[:segments(first)[-1][1]]
        for data in others:
            scans = [seg for seg in segments(data) if seg[0] == 0xDA]
            out += data[scans[dc_scans - 1][3]:segments(data)[-1][1]]
        return out + b"\xff\xd9"

    # libjpeg takes successive approximation down from bit 10 at most.
    def bit_by_bit(comp, k):
        return ["%d: %d-%d, 0, 10;" % (comp, k, k)] + \
            ["%d: %d-%d, %d, %d;" % (comp, k, k, al + 1, al) for al in range(9, -1, -1)]

    dc = ["0,1,2: 0-0, 0, 10;"] + ["0,1,2: 0-0, %d, %d;" % (al + 1, al)
                                    for al in range(9, -1, -1)]
    # 100 scans: DC, every AC coefficient of the first component at one bit
    # less, the other components whole, 33 single refinements and one of the
    # rest. The same with 34 single refinements leaves coefficients 35-63
    # unrefined: an incomplete progression, as a file cut between two scans.
    coarse = ["0,1,2: 0-0, 0, 0;"] + ["0: %d-%d, 0, 1;" % (k, k) for k in range(1, 64)] + \
        ["1: 1-63, 0, 0;", "2: 1-63, 0, 0;"]
    singles = ["0: %d-%d, 1, 0;" % (k, k) for k in range(1, 35)]
    hundred = scripted("scans-100.jpg", coarse + singles[:-1] + ["0: 34-63, 1, 0;"])
    assert scan_count(hundred) == MAX_SCANS
    partial = scripted("scans-incomplete.jpg", coarse + singles)
    assert scan_count(partial) == MAX_SCANS
    # 101: the incomplete one and the refinement of the remaining
    # coefficients, taken from a file that made it right after the same first
    # scans (the tools write at most 100 scans).
    rest = scripted("scans-rest.jpg", coarse + ["0: 35-63, 1, 0;"])
    over = splice(partial, [rest], len(coarse))
    assert scan_count(over) == MAX_SCANS + 1
    with open(p("scans-101.jpg"), "wb") as f:
        f.write(over)
    # Thousands: every coefficient of every component refined bit by bit.
    bands = [(comp, k) for comp in range(3) for k in range(1, 64)]
    groups = [bands[i:i + 8] for i in range(0, len(bands), 8)]
    parts = [scripted("scans-part%d.jpg" % i, dc + sum((bit_by_bit(c, k) for c, k in g), []))
             for i, g in enumerate(groups)]
    many = splice(parts[0], parts[1:], len(dc))
    with open(p("scans-thousands.jpg"), "wb") as f:
        f.write(many)

    bases = {}
    for name in os.listdir(work):
        if name.endswith((".jpg", ".png", ".gif", ".webp", ".tif")):
            with open(p(name), "rb") as f:
                bases[name] = f.read()
    return bases


def exiftool_orientations(work, source):
    """The photo with every EXIF orientation value 0..9 (0 and 9 are not
    defined and must read as 1), written by exiftool in one run."""
    args = []
    for value in range(10):
        out = os.path.join(work, "orient-%d.jpg" % value)
        shutil.copyfile(os.path.join(work, source), out)
        args += ["-overwrite_original", "-n", "-Orientation=%d" % value, out, "-execute"]
    argfile = os.path.join(work, "orient.args")
    with open(argfile, "w") as f:
        f.write("\n".join(args[:-1]) + "\n")
    run("exiftool", "-q", "-@", argfile)
    out = {}
    for value in range(10):
        with open(os.path.join(work, "orient-%d.jpg" % value), "rb") as f:
            out[value] = f.read()
    return out


def build(root):
    corpus = Corpus(root)
    rng = corpus.rng
    with tempfile.TemporaryDirectory(prefix="fb-corpus-") as work:
        bases = make_bases(work)
        orientations = exiftool_orientations(work, "baseline.jpg")
        # A photo with GPS position and camera data: the output must not
        # carry them (checked by the runner with exiftool).
        gps = os.path.join(work, "gps.jpg")
        shutil.copyfile(os.path.join(work, "baseline.jpg"), gps)
        run("exiftool", "-q", "-overwrite_original", "-GPSLatitude=41.0082",
            "-GPSLatitudeRef=N", "-GPSLongitude=28.9784", "-GPSLongitudeRef=E",
            "-Make=Fotobatch", "-Model=Test", gps)
        with open(gps, "rb") as f:
            bases["gps.jpg"] = f.read()
        pictures = formats.make_pictures(work)

    names = add_good(corpus, bases, orientations)
    add_between_segments(corpus, bases, names)
    add_damaged(corpus, rng, bases, names)
    add_header_lies(corpus, bases)
    add_huge_claims(corpus, bases)
    add_scans(corpus, bases)
    add_not_jpeg(corpus, bases)
    add_special_files(corpus, bases)
    add_hostile_names(corpus, bases)
    add_not_photos(corpus, bases)
    formats.set_all_images_expectations(corpus, upright_of(bases["baseline.jpg"]))
    formats.add_entries(corpus, pictures)
    corpus.judge_all()
    corpus.write_manifest()
    return corpus


def upright_of(data, orientation=1):
    w, h = frame_size(data)
    return (h, w) if orientation in (5, 6, 7, 8) else (w, h)


def add_good(corpus, bases, orientations):
    """The valid photos. Returns base name -> entry name, for twins."""
    names = {}
    for base in ["baseline.jpg", "vips.jpg", "progressive.jpg", "grey.jpg",
                 "grey-progressive.jpg", "restart.jpg", "restart-blocks.jpg", "s444.jpg",
                 "s422.jpg", "q100.jpg", "q1.jpg", "cmyk.jpg", "cmyk-profile.jpg", "tiny.jpg",
                 "size-1x1.jpg", "size-7x9.jpg", "size-2000x16.jpg", "size-16x1200.jpg",
                 "size-1600x1200.jpg", "scans-100.jpg", "gps.jpg", "cjpeg-arithmetic-huffman.jpg",
                 "cjpeg-arithmetic-restart-huffman.jpg",
                 "cjpeg-arithmetic-progressive-huffman.jpg"]:
        data = bases[base]
        names[base] = corpus.add("valid", data, "good", "valid photo: " + base, slug=base[:-4],
                                 upright=upright_of(data))
    # Arithmetic-coded photos, whole: the picture of the Huffman-coded photo
    # with the same coefficients.
    for base, twin in [("arithmetic.jpg", "baseline.jpg"),
                       ("progressive-arithmetic.jpg", "baseline.jpg"),
                       ("grey-arithmetic.jpg", "grey.jpg"),
                       ("cjpeg-arithmetic.jpg", "cjpeg-arithmetic-huffman.jpg"),
                       ("cjpeg-arithmetic-restart.jpg", "cjpeg-arithmetic-restart-huffman.jpg"),
                       ("cjpeg-arithmetic-progressive.jpg",
                        "cjpeg-arithmetic-progressive-huffman.jpg")]:
        names[base] = corpus.add("arithmetic", bases[base], "good",
                                 "arithmetic-coded photo: %s, the picture of %s" % (base, twin),
                                 slug=base[:-4], upright=upright_of(bases[base]),
                                 twin=names[twin].hex())
    for value, data in orientations.items():
        corpus.add("orientation", data, "good", "EXIF orientation %d" % value,
                   slug="orientation", upright=upright_of(data, value), orientation=value)
    base = bases["baseline.jpg"]
    size = upright_of(base)
    for slug, tiff in exif_loops().items():
        corpus.add("exif", insert_after_soi(base, exif_app1(tiff)), "good",
                   "EXIF block broken on purpose (%s); the picture is intact" % slug,
                   slug="exif-" + slug, upright=size)
    # Awkward but valid structure.
    corpus.add("valid", base + b"trailing garbage after the end marker" * 20, "good",
               "bytes after the end-of-image marker", slug="after-eoi", upright=size,
               twin=names["baseline.jpg"].hex())
    corpus.add("valid", insert_after_soi(base, segment(0xFE, b"x" * 65000)), "good",
               "a 64 KB comment", slug="big-comment", upright=size)
    corpus.add("valid", insert_after_soi(base, b"".join(segment(0xE5, b"app%d" % i)
                                                        for i in range(2000))),
               "good", "2000 application segments", slug="many-app-segments", upright=size)
    marker, s = sof(base)
    corpus.add("valid", base[:s] + b"\xff" * 50 + base[s:], "good",
               "fill bytes before the frame marker", slug="fill-bytes", upright=size,
               twin=names["baseline.jpg"].hex())
    corpus.add("valid", base[:s + 1] + b"\xc1" + base[s + 2:], "good",
               "extended-sequential frame marker (SOF1) on baseline data", slug="sof-one",
               upright=size)
    icc = b"ICC_PROFILE\0\x01\x01" + b"not a profile at all" * 30
    corpus.add("valid", insert_after_soi(base, segment(0xE2, icc)), "good",
               "an ICC profile that is garbage", slug="garbage-icc", upright=size)
    return names


def junk(size):
    """`size` bytes that hold no marker, as a writer that got a segment's
    length wrong leaves them: no 0xFF but in a stuffed pair (0xFF 0x00),
    which libjpeg skips as well."""
    out = bytearray((i * 37 + 11) % 255 for i in range(size))
    if size >= 4:
        out[1:3] = b"\xff\x00"
    return bytes(out)


def first_segment(data, marker):
    return [seg for seg in segments(data) if seg[0] == marker][0]


def add_between_segments(corpus, bases, names):
    """Bytes between segments, which libjpeg skips (with a warning of
    extraneous data) and which hold nothing of the picture: every such photo
    converts to the bytes its twin gives. Beside them, the same bytes where
    they are damage: inside or at the end of a scan's data."""
    gps = bases["gps.jpg"]
    exif = first_segment(gps, 0xE1)
    adobe = segment(0xEE, b"Adobe" + struct.pack(">HHHB", 100, 0, 0, 1))  # YCbCr
    rich = gps[:exif[2]] + adobe + segment(0xFE, b"a comment") + gps[exif[2]:]
    twin = names["gps.jpg"].hex()
    size = upright_of(gps)

    def good(data, what, slug, twin=twin):
        corpus.add("between-segments", data, "good", what, slug=slug, upright=size, twin=twin)

    good(rich, "valid photo with APP1, APP14 and COM segments", "segments")
    labels = {0xDB: "DQT", 0xC4: "DHT", 0xC0: "SOF", 0xE1: "APP1", 0xEE: "APP14", 0xFE: "COM"}
    for count in (1, 4, 16, 1000):
        for marker, label in labels.items():
            at = first_segment(rich, marker)[1]
            good(rich[:at] + junk(count) + rich[at:],
                 "%d bytes between segments, before the %s segment" % (count, label),
                 "junk-%d-before-%s" % (count, label.lower()))
    good(insert_after_soi(rich, junk(16)), "16 bytes after the start-of-image marker",
         "junk-after-soi")
    # An Adobe segment whose length says 7: the rest of it lies between
    # segments, and libjpeg reads no Adobe segment (the colours are YCbCr
    # either way).
    app14 = first_segment(rich, 0xEE)
    good(rich[:app14[1] + 2] + b"\x00\x07" + rich[app14[1] + 4:], "an Adobe APP14 segment cut "
         "to 5 bytes by its length, its other 7 bytes between segments", "cut-app14")
    # An EXIF segment 4 bytes shorter than its data: the rest lies between
    # segments, and the EXIF block is read without it (its last field, the
    # GPS longitude, is lost: metadata kept differs from the twin's).
    length = exif[2] - exif[1] - 2
    assert b"\xff" not in gps[exif[2] - 4:exif[2]]
    corpus.add("between-segments",
               gps[:exif[1] + 2] + struct.pack(">H", length - 4) + gps[exif[1] + 4:], "good",
               "an EXIF segment whose length is 4 bytes short", slug="exif-short", upright=size,
               twin=twin, twin_metadata=False)
    # Between the scans of a progressive photo: after a table segment.
    prog = bases["progressive.jpg"]
    later_dht = [seg for seg in segments(prog) if seg[0] == 0xC4 and
                 seg[1] > scan_ranges(prog)[0][1]][0]
    good(prog[:later_dht[2]] + junk(16) + prog[later_dht[2]:], "16 bytes after a table "
         "segment between the scans of a progressive photo", "junk-between-scans",
         twin=names["progressive.jpg"].hex())
    # Fill bytes (0xFF runs) before every marker, in the headers and in the
    # compressed data, of a Huffman and an arithmetic photo with restarts.
    for base in ["restart.jpg", "cjpeg-arithmetic-restart.jpg"]:
        data = bases[base]
        markers = [seg[1] for seg in segments(data)]
        for (_, start, header_end, end) in segments(data):
            markers += [i for i in range(header_end, end - 1)
                        if data[i] == 0xFF and data[i + 1] in RST]
        filled, last = b"", 0
        for at in sorted(markers):
            filled += data[last:at] + b"\xff" * 5
            last = at
        corpus.add("between-segments", filled + data[last:], "good",
                   "%s with five fill bytes before every marker" % base,
                   slug=base[:-4] + "-fill", upright=upright_of(data), twin=names[base].hex())
    corpus.add("between-segments", bases["baseline.jpg"][:sof(bases["baseline.jpg"])[1]] +
               b"\xff\x00" + bases["baseline.jpg"][sof(bases["baseline.jpg"])[1]:], "good",
               "a stuffed zero (0xFF 0x00) between two segments", slug="stray-stuffing",
               upright=upright_of(bases["baseline.jpg"]), twin=names["baseline.jpg"].hex())

    # Side by side: the same bytes where they are damage.
    def bad(data, what, slug):
        corpus.add_judged("junk-in-scan", data, what, slug, "bad")

    for base in ["baseline.jpg", "cjpeg-arithmetic.jpg"]:
        data = bases[base]
        start, end = scan_ranges(data)[-1]
        stem = base[:-4]
        bad(data[:end] + junk(16) + data[end:],
            "%s with 16 bytes between its scan's data and the end marker" % base,
            stem + "-junk-after-scan")
        bad(data[:start] + junk(16) + data[start:],
            "%s with 16 bytes after its scan header" % base, stem + "-junk-in-scan")
    for base in ["restart.jpg", "cjpeg-arithmetic-restart.jpg"]:
        data = bases[base]
        start = scan_ranges(data)[0][0]
        rst = [i for i in range(start, len(data) - 1)
               if data[i] == 0xFF and data[i + 1] in RST][0]
        bad(data[:rst] + junk(4) + data[rst:],
            "%s with 4 bytes before its first restart marker" % base,
            base[:-4] + "-junk-before-restart")
    start, end = scan_ranges(prog)[0]
    bad(prog[:end] + junk(16) + prog[end:],
        "progressive.jpg with 16 bytes between its first scan's data and the next marker",
        "progressive-junk-after-scan")


def add_damaged(corpus, rng, bases, names):
    """Truncations, flips, zeroed and removed blocks. Damage that libjpeg
    reports (djpeg warns or fails) must fail the photo; damage it cannot see
    is 'any'."""
    targets = ["baseline.jpg", "progressive.jpg", "restart.jpg", "grey.jpg", "cmyk.jpg",
               "arithmetic.jpg", "progressive-arithmetic.jpg", "cjpeg-arithmetic-restart.jpg"]

    def judged(kind, data, what, slug, certain, original=None):
        corpus.add_judged(kind, data, what, slug, "bad" if certain else "judge", original,
                          names[base].hex() if original is not None else None)

    for base in targets:
        data = bases[base]
        stem = base[:-4]
        arithmetic = sof(data)[0] in (0xC9, 0xCA)
        scans = scan_ranges(data)
        last_restart = max([i for i in range(scans[0][0], len(data) - 1)
                            if data[i] == 0xFF and data[i + 1] in RST], default=-1)
        first, last = scans[0][0], scans[-1][1]
        segs = segments(data)
        header_cuts = [2, 3, 11]
        header_cuts += [s + 3 for (m, s, h, e) in segs if m in (0xDB, 0xC4)][:2]
        header_cuts += [sof(data)[1] + 7, first - 3]
        fractions = [0.0, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99]
        scan_cuts = [first + 1 + int((last - first - 2) * f) for f in fractions]
        for cut in sorted(set(header_cuts + scan_cuts)):
            where = "header" if cut < first else "scan data"
            judged("truncated", data[:cut], "%s cut at byte %d of %d (%s), no end marker"
                   % (base, cut, len(data), where), "%s-cut" % stem, True)
            if cut >= first:
                # Arithmetic-coded data cut short before a marker cannot be
                # told, unless a whole scan or restart marker is missing
                # after the cut.
                certain = not arithmetic or cut < scans[-1][0] or cut <= last_restart
                judged("truncated-eoi", data[:cut] + b"\xff\xd9",
                       "%s cut at byte %d of %d (%s), end marker appended%s"
                       % (base, cut, len(data), where,
                          "" if certain else ", the rest of the scan taken for zeros"),
                       "%s-cut-eoi" % stem, certain)
        # Only the end marker missing.
        judged("truncated", data[:-2], "%s without its end marker" % base,
               "%s-no-eoi" % stem, True)
        # Seeded byte flips inside the compressed data and, fewer, anywhere.
        for i in range(7):
            b = bytearray(data)
            count = rng.choice([1, 1, 2, 4, 16])
            for _ in range(count):
                pos = rng.randrange(first, last)
                b[pos] ^= rng.randrange(1, 256)
            judged("flipped", bytes(b), "%s with %d byte(s) flipped in the scan data (seed %d)"
                   % (base, count, SEED), "%s-flip" % stem, False)
        for i in range(2):
            b = bytearray(data)
            pos = rng.randrange(2, first)
            b[pos] ^= rng.randrange(1, 256)
            # A flipped marker byte can leave a segment between segments:
            # lost, but maybe nothing of the picture with it.
            judged("flipped", bytes(b), "%s with a byte flipped in the headers at %d"
                   % (base, pos), "%s-header-flip" % stem, False, original=data)
        # Blocks of zeros in the scan data; a run of zeros always changes the
        # decoded picture, but libjpeg only sees it when the bits stop fitting.
        for size in (16, 256, 2048):
            pos = rng.randrange(first, max(first + 1, last - size))
            b = data[:pos] + b"\0" * min(size, last - pos) + data[pos + size:]
            judged("zeroed", b, "%s with %d bytes zeroed at %d" % (base, size, pos),
                   "%s-zeroed" % stem, False)
        # A chunk removed from the middle of the scan data, and one doubled.
        for size in (100, 1000):
            pos = rng.randrange(first, max(first + 1, last - size))
            judged("chunk-removed", data[:pos] + data[pos + size:],
                   "%s with %d bytes removed at %d" % (base, size, pos),
                   "%s-chunk-removed" % stem, False)
        pos = rng.randrange(first, last - 500)
        judged("chunk-doubled", data[:pos + 500] + data[pos:],
               "%s with 500 bytes repeated at %d" % (base, pos), "%s-chunk-doubled" % stem,
               False)


def add_header_lies(corpus, bases):
    base = bases["baseline.jpg"]
    marker, s = sof(base)
    w, h = frame_size(base)
    segs = segments(base)
    sos = [seg for seg in segs if seg[0] == 0xDA][0]
    dqt = [seg for seg in segs if seg[0] == 0xDB][0]
    dht = [seg for seg in segs if seg[0] == 0xC4][0]

    def lie(data, what, slug):
        corpus.add_judged("header-lie", data, what, slug, "must-warn")

    lie(with_frame_size(base, 0, h), "frame width 0", "width-zero")
    lie(with_frame_size(base, w, 0), "frame height 0 (a DNL marker would be needed)",
        "height-zero")
    lie(with_frame_size(base, w + 16, h), "frame wider than the data", "wider")
    lie(with_frame_size(base, w, h + 16), "frame taller than the data", "taller")
    lie(with_frame_size(base, w // 2, h // 2), "frame smaller than the data", "smaller")
    lie(base[:s + 4] + b"\x0c" + base[s + 5:], "sample precision 12", "precision-twelve")
    lie(base[:s + 4] + b"\x10" + base[s + 5:], "sample precision 16", "precision-sixteen")
    lie(base[:s + 1] + b"\xc3" + base[s + 2:], "lossless frame marker (SOF3)", "lossless")
    lie(base[:s + 1] + b"\xc2" + base[s + 2:], "progressive frame marker on baseline data",
        "claims-progressive")
    lie(base[:s + 1] + b"\xc9" + base[s + 2:], "arithmetic frame marker on Huffman data",
        "claims-arithmetic")
    lie(base[:s + 9] + b"\x00" + base[s + 10:], "frame with 0 components", "no-components")
    lie(base[:s + 9] + b"\x05" + base[s + 10:], "frame with 5 components listed in 3",
        "five-components")
    # First component's sampling factors 0x0 and its quantisation table 3.
    lie(base[:s + 11] + b"\x00" + base[s + 12:], "sampling factors 0", "sampling-zero")
    lie(base[:s + 12] + b"\x03" + base[s + 13:], "undefined quantisation table",
        "quant-table-missing")
    # The scan names a Huffman table that was never defined.
    lie(base[:sos[1] + 6] + b"\x33" + base[sos[1] + 7:], "undefined Huffman tables",
        "huffman-missing")
    # Huffman code counts that add up to more than 256.
    lie(base[:dht[1] + 5] + b"\xff" * 16 + base[dht[1] + 21:], "Huffman table over-full",
        "huffman-overfull")
    lie(base[:dqt[1] + 2] + b"\x00\x01" + base[dqt[1] + 4:], "segment length 1",
        "length-one")
    lie(base[:dqt[1] + 2] + b"\xff\xff" + base[dqt[1] + 4:],
        "segment length running past the headers", "length-long")
    lie(base[:2] + segment(0xDD, b"\x00\x01") + base[2:],
        "restart interval without restart markers", "restart-lie")
    lie(base[:s] + base[s:s + 2 + struct.unpack(">H", base[s + 2:s + 4])[0]] + base[s:],
        "two frame headers", "two-frames")
    no_sof = base[:s] + base[s + 2 + struct.unpack(">H", base[s + 2:s + 4])[0]:]
    lie(no_sof, "no frame header", "no-frame")
    lie(base[:sos[1]] + b"\xff\xd9", "no scan", "no-scan")
    lie(b"\xff\xd8\xff\xd9", "start and end markers only", "soi-eoi")
    lie(b"\xff\xd8", "start marker only", "soi-only")
    lie(base[2:], "no start marker", "no-soi")
    lie(b"\xff\xd8" + base, "two start markers", "two-soi")
    lie(b"\xff\xd8\xff" + b"\x00" * 1000, "start marker then zeros", "soi-zeros")


def add_huge_claims(corpus, bases):
    """Small files whose frame claims a huge picture."""
    for base in ["tiny.jpg", "progressive.jpg"]:
        data = bases[base]
        for w, h in [(MAX_SIDE, MAX_SIDE), (MAX_SIDE + 1, MAX_SIDE + 1), (65535, 65535),
                     (65535, 1), (1, 65535), (12000, 12000)]:
            lied = with_frame_size(data, w, h)
            over = w * h > MAX_SIDE * MAX_SIDE
            corpus.add("huge-claim", lied, "bad",
                       "%s (%d bytes) claiming %dx%d%s" % (base, len(lied), w, h,
                                                        ", over the pixel limit" if over else ""),
                       slug="huge-claim")
            if not over and base == "tiny.jpg":
                corpus.add("huge-claim", lied[:-2], "bad",
                           "%s claiming %dx%d, no end marker" % (base, w, h), slug="huge-claim")


def add_scans(corpus, bases):
    data = bases["scans-101.jpg"]
    corpus.add("scans", data, "bad", "%d scans, valid, one over the limit of %d"
               % (scan_count(data), MAX_SCANS), slug="scans-over")
    data = bases["scans-incomplete.jpg"]
    corpus.add("scans", data, "bad", "%d scans, coefficients 35-63 of the first component never "
               "refined (an incomplete progression, as a progressive file cut between two "
               "scans)" % scan_count(data), slug="scans-incomplete")
    data = bases["scans-thousands.jpg"]
    corpus.add("scans", data, "bad", "%d scans, valid" % scan_count(data), slug="scans-thousands")
    # A baseline scan repeated thousands of times.
    base = bases["tiny.jpg"]
    sos = [seg for seg in segments(base) if seg[0] == 0xDA][0]
    scan = base[sos[1]:sos[3]]
    corpus.add("scans", base[:sos[1]] + scan * 5000 + b"\xff\xd9", "bad",
               "a baseline scan repeated 5000 times", slug="scans-repeated")
    # Empty progressive scans (DC refinement with no data) by the thousand.
    prog = bases["progressive.jpg"]
    segs = segments(prog)
    last_sos = [seg for seg in segs if seg[0] == 0xDA][-1]
    empty = segment(0xDA, b"\x01\x01\x00\x00\x00\x00")
    corpus.add("scans", prog[:last_sos[3]] + empty * 4000 + b"\xff\xd9", "bad",
               "4000 empty scans appended to a progressive file", slug="scans-empty")


def add_not_jpeg(corpus, bases):
    corpus.add("not-jpeg", bases["photo.png"], "bad", "a PNG named .jpg", slug="png")
    corpus.add("not-jpeg", bases["photo.gif"], "bad", "a GIF named .jpg", slug="gif")
    corpus.add("not-jpeg", bases["photo.webp"], "bad", "a WebP named .jpg", slug="webp")
    corpus.add("not-jpeg", bases["photo.tif"], "bad", "a TIFF named .jpg", slug="tiff")
    svg = (b'<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="100000" '
           b'height="100000"><rect width="100%" height="100%" fill="red"/></svg>\n')
    corpus.add("not-jpeg", svg, "bad", "an SVG named .jpg", slug="svg")
    pdf = (b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
           b"2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
           b"3 0 obj<</Type/Page/MediaBox[0 0 612 792]/Parent 2 0 R>>endobj\n"
           b"trailer<</Root 1 0 R>>\n%%EOF\n")
    corpus.add("not-jpeg", pdf, "bad", "a PDF named .jpg", slug="pdf")
    corpus.add("not-jpeg", b"Bu bir fotograf degil.\n" * 20, "bad", "a text file named .jpg",
               slug="text")
    corpus.add("not-jpeg", b"<html><body><img src=x onerror=alert(1)></body></html>\n", "bad",
               "HTML named .jpg", slug="html")
    corpus.add("not-jpeg", b"", "bad", "an empty file named .jpg", slug="empty")
    corpus.add("not-jpeg", b"\xff", "bad", "one byte 0xFF", slug="one-byte")
    corpus.add("not-jpeg", b"\0" * 4096, "bad", "4 KB of zeros", slug="zeros")
    corpus.add("not-jpeg", bytes(random.Random(SEED).randrange(256) for _ in range(8192)),
               "bad", "8 KB of random bytes", slug="random")
    corpus.add("not-jpeg", bases["photo.png"], "bad", "a PNG named .JPEG", slug="png",
               ext=b".JPEG")


def add_special_files(corpus, bases):
    src = os.fsencode(corpus.src)
    good = bases["baseline.jpg"]

    def special(slug, make, what, expect="bad", regular=False, upright=None):
        name, _ = corpus.name_for(slug)
        make(os.path.join(src, name))
        corpus.record(name, "special", expect, what, regular=regular, upright=upright)

    special("folder", os.mkdir, "an empty folder named .jpg")

    def folder_with_photo(path):
        os.mkdir(path)
        with open(os.path.join(path, b"inside.jpg"), "wb") as f:
            f.write(good)
    special("folder-photo", folder_with_photo, "a folder named .jpg holding a photo")
    special("fifo", os.mkfifo, "a FIFO named .jpg (nobody writes to it)")

    def unix_socket(path):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        # bind() takes at most 107 bytes of path: bind in the folder.
        cwd = os.getcwd()
        os.chdir(os.path.dirname(path))
        try:
            sock.bind(os.path.basename(path))
        finally:
            os.chdir(cwd)
            sock.close()
    special("socket", unix_socket, "a Unix socket named .jpg")
    special("dev-zero", lambda p: os.symlink(b"/dev/zero", p), "a link to /dev/zero")
    special("dev-urandom", lambda p: os.symlink(b"/dev/urandom", p), "a link to /dev/urandom")
    special("dev-null", lambda p: os.symlink(b"/dev/null", p), "a link to /dev/null")
    special("loop-self", lambda p: os.symlink(os.path.basename(p), p), "a link to itself")

    name_a, _ = corpus.name_for("loop-a")
    name_b, _ = corpus.name_for("loop-b")
    os.symlink(name_b, os.path.join(src, name_a))
    os.symlink(name_a, os.path.join(src, name_b))
    corpus.record(name_a, "special", "bad", "a link to a link back to it", regular=False)
    corpus.record(name_b, "special", "bad", "a link to a link back to it", regular=False)
    special("dangling", lambda p: os.symlink(b"no-such-file.jpg", p), "a dangling link")
    special("link-to-folder", lambda p: os.symlink(b"/", p), "a link to /")
    # A link to a good photo outside the corpus folder reads as the photo.
    outside = os.path.join(os.fsencode(corpus.root), b"outside.jpg")
    with open(outside, "wb") as f:
        f.write(good)
    special("link-to-photo", lambda p: os.symlink(outside, p), "a link to a good photo",
            expect="good", regular=True, upright=upright_of(good))


def add_hostile_names(corpus, bases):
    """Good photos under names that break careless code."""
    good = bases["baseline.jpg"]
    size = upright_of(good)
    ident = corpus.next_id
    patterns = [
        (b"-{id}.jpg", "leading dash"),
        (b"--help-{id}.jpg", "looks like an option"),
        (b"-rf.jpg", "leading dash, no digits"),
        (b"a\nb{id}.jpg", "a newline inside"),
        (b"\nlead{id}.jpg", "a leading newline"),
        (b"\r{id}.jpg", "a carriage return"),
        (b"\xff\xfe{id}.jpg", "invalid UTF-8"),
        (b"caf\xe9{id}.jpg", "Latin-1 byte, invalid UTF-8"),
        (b"\xc3{id}.jpg", "a cut UTF-8 sequence"),
        ("İğşçöüı{id}.jpg".encode(), "Turkish letters"),
        (b"x[shrink=8]{id}.jpg", "libvips load-option syntax"),
        (b"[{id}].jpg", "square brackets"),
        (b"a:{id}.jpg", "a colon"),
        (b"*{id}.jpg", "an asterisk"),
        (b"?{id}.jpg", "a question mark"),
        (b"%s%n%x{id}.jpg", "printf directives"),
        (b"$(touch pwned){id}.jpg", "shell command substitution"),
        (b"`id`{id}.jpg", "backquotes"),
        (b";{id}.jpg", "a semicolon"),
        (b"'\"{id}.jpg", "quotes"),
        (b" {id}.jpg", "a leading blank"),
        (b"{id} .jpg", "a blank before the extension"),
        (b"\t{id}.jpg", "a tab"),
        (b"\\{id}.jpg", "a backslash"),
        (b"\x01ctl{id}.jpg", "a control character"),
        (b"\x1b[31mred{id}.jpg", "a terminal escape sequence"),
        (b".{id}.jpg", "a hidden file"),
        (b"..{id}.jpg", "two leading dots"),
        (b".jpg", "the extension alone"),
        (b"{id}.jpg.jpg", "a double extension"),
        (b"{id}.JPEG", "upper-case .JPEG"),
        (b"{id}.JpEg", "mixed-case .JpEg"),
        (b"{id}.jPg", "mixed-case .jPg"),
    ]
    for pattern, what in patterns:
        name, _ = corpus.name_for("", pattern=pattern)
        corpus.add("hostile-name", good, "good", "a good photo named with " + what, name=name,
                   upright=size)
    # Names of exactly 255 bytes, the longest a file system takes.
    for filler, ext, what in [(b"x", b".jpg", "ASCII"), (b"y", b".jpeg", "ASCII, .jpeg"),
                              ("ş".encode(), b".jpg", "Turkish letters (2 bytes each)")]:
        digits = b"%03d" % corpus.next_id
        corpus.next_id += 1
        room = 255 - len(digits) - len(ext)
        body = filler * (room // len(filler))
        body = body + b"z" * (room - len(body))
        name = body + digits + ext
        assert len(name) == 255, len(name)
        corpus.add("hostile-name", good, "good", "a 255-byte name, " + what, name=name,
                   upright=size)
    del ident


def add_not_photos(corpus, bases):
    good = bases["baseline.jpg"]
    for pattern in [b"{id}.jpe", b"{id}.jfif", b"{id}.jpg.bak", b"{id}.jpg ", b"jpg{id}",
                    b"{id}.jpg~", b"{id}.png"]:
        name, _ = corpus.name_for("", pattern=pattern)
        corpus.add("not-a-photo-name", good, "ignored", "not named like a photo", name=name)


def main():
    if len(sys.argv) != 2:
        print("usage: corpus.py OUTDIR", file=sys.stderr)
        return 64
    root = sys.argv[1]
    if os.path.exists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    corpus = build(root)
    counts = {}
    for e in corpus.entries:
        counts[e["expect"]] = counts.get(e["expect"], 0) + 1
    print("corpus: %d entries in %s (%s)" % (len(corpus.entries), corpus.src,
                                             ", ".join("%s %d" % kv for kv in sorted(counts.items()))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
