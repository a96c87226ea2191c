"""Pictures of other formats for the robustness corpus: PNG, WebP, TIFF and
HEIF files, good and awkward ones that a run with --all-images must convert
and a run without it must leave alone, and damaged ones (cut off, bytes
flipped, zeroed, sizes that lie) that --all-images must fail with one line
each. Made with libvips (the vips command) and exiftool; nothing is kept in
the repository.

Each entry carries, besides `expect` (runs without --all-images), an
`expect_all` for runs with it, and `content` "other" when its first bytes
are one of these formats (a copy job converts those instead of copying)."""

import os
import random
import struct
import subprocess
import zlib

# Its own seed, so that the JPEG entries stay what they were.
SEED = 20251216

OTHER_EXTENSIONS = (b".PNG", b".WEBP", b".TIF", b".TIFF", b".HEIC", b".HEIF", b".HIF",
                    b".AVIF")
HEIF_BRANDS = (b"heic", b"heix", b"hevc", b"hevx", b"heim", b"heis", b"hevm", b"hevs",
               b"mif1", b"msf1", b"avif", b"avis")


def sniff(head):
    """'jpeg', 'other' or None: what the first bytes say, as the library
    reads them."""
    if head[:3] == b"\xff\xd8\xff":
        return "jpeg"
    if head[:8] == b"\x89PNG\r\n\x1a\n":
        return "other"
    if head[:4] == b"RIFF" and head[8:12] == b"WEBP":
        return "other"
    if head[:4] in (b"II*\0", b"MM\0*", b"II+\0", b"MM\0+"):
        return "other"
    if head[4:8] == b"ftyp" and len(head) >= 12:
        if head[8:12] in HEIF_BRANDS:
            return "other"
        box = struct.unpack(">I", head[:4])[0]
        end = min(box, len(head), 64)
        for at in range(16, end - 3, 4):
            if head[at:at + 4] in HEIF_BRANDS:
                return "other"
    return None


def is_taken(name, data):
    """Whether a run with --all-images takes the entry (a regular file)."""
    dot = name.rfind(b".")
    ext = name[dot:].upper() if dot >= 0 else b""
    return ext in (b".JPG", b".JPEG") + OTHER_EXTENSIONS or sniff(data[:64]) is not None


def _vips(*args):
    proc = subprocess.run(["vips"] + [str(a) for a in args], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise RuntimeError("vips %s: %s" % (" ".join(map(str, args)),
                                            proc.stderr.decode(errors="replace")))


def _exiftool(*args):
    subprocess.run(["exiftool", "-q", "-q", "-m", "-overwrite_original"] + list(args),
                   check=True, stdout=subprocess.DEVNULL)


# --------------------------------------------------------------------------
# HEIF boxes: a rotation (irot) added to the primary image, as phones write


def _box(typ, payload):
    return struct.pack(">I4s", 8 + len(payload), typ) + payload


def _children(b, start, end):
    out, i = [], start
    while i + 8 <= end:
        size, typ = struct.unpack(">I4s", b[i:i + 8])
        if size < 8 or i + size > end:
            raise ValueError("bad HEIF box")
        out.append((typ, i, size))
        i += size
    return out


def heif_with_rotation(data, quarters_anticlockwise):
    """`data` (a HEIF file as libheif writes it) with an irot property on its
    primary image: shown turned by that many quarters anticlockwise."""
    (_, m, msize), = [t for t in _children(data, 0, len(data)) if t[0] == b"meta"]
    head = data[m + 8:m + 12]
    kids = _children(data, m + 12, m + msize)
    primary = [struct.unpack(">H", data[i + 12:i + 14])[0] for t, i, s in kids
               if t == b"pitm"][0]
    rebuilt = []
    for typ, i, size in kids:
        raw = data[i:i + size]
        if typ == b"iprp":
            parts, index = [], None
            for ptyp, pi, psize in _children(data, i + 8, i + size):
                praw = data[pi:pi + psize]
                if ptyp == b"ipco":
                    index = len(_children(data, pi + 8, pi + psize)) + 1
                    praw = _box(b"ipco", praw[8:] + _box(b"irot",
                                                         bytes([quarters_anticlockwise & 3])))
                parts.append((ptyp, praw))
            out = b""
            for ptyp, praw in parts:
                if ptyp == b"ipma":
                    version, flags = praw[8], int.from_bytes(praw[9:12], "big")
                    count = struct.unpack(">I", praw[12:16])[0]
                    j, entries = 16, b""
                    idlen, alen = (2 if version < 1 else 4), (2 if flags & 1 else 1)
                    for _ in range(count):
                        item = int.from_bytes(praw[j:j + idlen], "big")
                        n = praw[j + idlen]
                        assoc = praw[j + idlen + 1:j + idlen + 1 + n * alen]
                        j += idlen + 1 + n * alen
                        if item == primary:
                            assoc += ((0x8000 | index).to_bytes(2, "big") if alen == 2
                                      else bytes([0x80 | index]))
                            n += 1
                        entries += item.to_bytes(idlen, "big") + bytes([n]) + assoc
                    praw = _box(b"ipma", praw[8:16] + entries)
                out += praw
            raw = _box(b"iprp", out)
        rebuilt.append((typ, raw))
    delta = 12 + sum(len(r) for _, r in rebuilt) - msize
    body = b""
    for typ, raw in rebuilt:
        if typ == b"iloc":
            raw = bytearray(raw)
            version = raw[8]
            off_size, len_size = raw[12] >> 4, raw[12] & 15
            base_size = raw[13] >> 4
            idx_size = raw[13] & 15 if version in (1, 2) else 0
            j = 14
            if version < 2:
                count, j = struct.unpack(">H", raw[j:j + 2])[0], j + 2
            else:
                count, j = struct.unpack(">I", raw[j:j + 4])[0], j + 4
            for _ in range(count):
                j += 2 if version < 2 else 4
                method = 0
                if version in (1, 2):
                    method, j = struct.unpack(">H", raw[j:j + 2])[0] & 15, j + 2
                j += 2
                base = int.from_bytes(raw[j:j + base_size], "big") if base_size else 0
                if method == 0 and base:
                    raw[j:j + base_size] = (base + delta).to_bytes(base_size, "big")
                j += base_size
                extents, j = struct.unpack(">H", raw[j:j + 2])[0], j + 2
                for _ in range(extents):
                    j += idx_size
                    if method == 0 and not base and off_size:
                        value = int.from_bytes(raw[j:j + off_size], "big")
                        raw[j:j + off_size] = (value + delta).to_bytes(off_size, "big")
                    j += off_size + len_size
            raw = bytes(raw)
        body += raw
    return data[:m] + _box(b"meta", head + body) + data[m + msize:]


# --------------------------------------------------------------------------
# Lies in headers


def _png_chunk(typ, payload):
    return struct.pack(">I", len(payload)) + typ + payload + \
        struct.pack(">I", zlib.crc32(typ + payload) & 0xFFFFFFFF)


def png_claiming(data, width, height):
    """The PNG with its IHDR saying width x height (its CRC made right)."""
    ihdr = data[16:29]
    return data[:8] + _png_chunk(b"IHDR", struct.pack(">II", width, height) + ihdr[8:]) + \
        data[33:]


def tiff_claiming(data, width, height):
    """A little-endian TIFF with its first directory's ImageWidth and
    ImageLength (SHORT or LONG) set to width x height."""
    b = bytearray(data)
    ifd = struct.unpack("<I", b[4:8])[0]
    count = struct.unpack("<H", b[ifd:ifd + 2])[0]
    for k in range(count):
        at = ifd + 2 + 12 * k
        tag, typ = struct.unpack("<HH", b[at:at + 4])
        if tag in (256, 257):
            value = width if tag == 256 else height
            if typ == 3:
                b[at + 8:at + 12] = struct.pack("<HH", min(value, 65535), 0)
            else:
                b[at + 2:at + 12] = struct.pack("<HII", 4, 1, value)
    return bytes(b)


def webp_claiming(data, width, height):
    """An extended WebP (VP8X) whose canvas says width x height."""
    if data[12:16] != b"VP8X":
        # Wrap the simple file: a VP8X chunk in front of its image chunk.
        flags = b"\0\0\0\0"
        canvas = struct.pack("<I", width - 1)[:3] + struct.pack("<I", height - 1)[:3]
        body = b"WEBP" + b"VP8X" + struct.pack("<I", 10) + flags + canvas + data[12:]
        return b"RIFF" + struct.pack("<I", len(body)) + body
    b = bytearray(data)
    b[24:27] = struct.pack("<I", width - 1)[:3]
    b[27:30] = struct.pack("<I", height - 1)[:3]
    return bytes(b)


def heif_claiming(data, width, height):
    """The HEIF with every ispe (image size) property saying width x height."""
    b = bytearray(data)
    at = b.find(b"ispe")
    while at >= 0:
        b[at + 8:at + 16] = struct.pack(">II", width, height)
        at = b.find(b"ispe", at + 4)
    return bytes(b)


# --------------------------------------------------------------------------
# The pictures


def make_pictures(work):
    """Good pictures of each format and kind, from the corpus' photo
    (photo.v, 320 x 240, made by corpus.make_bases in `work`). Returns
    [(slug, extension, bytes, upright size, what)]."""
    def p(name):
        return os.path.join(work, name)

    def read(name):
        with open(p(name), "rb") as f:
            return f.read()

    w, h = 320, 240
    made = []

    def add(slug, ext, name, what, upright=(w, h)):
        made.append((slug, ext, read(name), upright, what))

    _vips("copy", p("photo.v"), p("f.png"))
    add("png", b".png", "f.png", "PNG")
    _vips("copy", p("photo.v"), p("f-int.png[interlace]"))
    add("png-interlaced", b".png", "f-int.png", "interlaced PNG")
    _vips("copy", p("photo.v"), p("f-pal.png[palette]"))
    add("png-palette", b".png", "f-pal.png", "PNG with a palette")
    _vips("copy", p("grey.pgm"), p("f-grey.png"))
    add("png-grey", b".png", "f-grey.png", "grey PNG")
    # 16 bits a sample, with a transparent band.
    _vips("black", p("alpha0.v"), w, h)
    _vips("linear", p("alpha0.v"), p("alpha.v"), 1, 128)
    _vips("cast", p("alpha.v"), p("alpha8.v"), "uchar")
    _vips("bandjoin", "%s %s" % (p("photo.v"), p("alpha8.v")), p("rgba.v"))
    _vips("copy", p("rgba.v"), p("rgba-srgb.v"), "--interpretation", "srgb")
    _vips("colourspace", p("rgba-srgb.v"), p("rgba16.v"), "rgb16")
    _vips("copy", p("rgba16.v"), p("f-16.png"))
    add("png-16-alpha", b".png", "f-16.png", "16-bit PNG, half transparent")
    _vips("copy", p("photo.v"), p("f-o6.png"))
    _exiftool("-Orientation#=6", p("f-o6.png"))
    add("png-orientation", b".png", "f-o6.png", "PNG stored turned (EXIF orientation 6)", (h, w))
    _vips("copy", p("photo.v"), p("f.webp[Q=80]"))
    add("webp", b".webp", "f.webp", "WebP")
    _vips("copy", p("photo.v"), p("f-ll.webp[lossless]"))
    add("webp-lossless", b".webp", "f-ll.webp", "lossless WebP")
    _vips("copy", p("rgba-srgb.v"), p("f-alpha.webp"))
    add("webp-alpha", b".webp", "f-alpha.webp", "WebP, half transparent")
    _vips("join", p("photo.v"), p("photo.v"), p("two.v"), "vertical")
    _vips("copy", p("two.v"), p("f-anim.webp[page-height=%d]" % h))
    add("webp-animated", b".webp", "f-anim.webp", "animated WebP (first frame)")
    _vips("copy", p("photo.v"), p("f.tif[compression=deflate]"))
    add("tiff", b".tif", "f.tif", "TIFF, deflate")
    _vips("copy", p("photo.v"), p("f-lzw.tif[compression=lzw,tile]"))
    add("tiff-tiled", b".tiff", "f-lzw.tif", "tiled TIFF, LZW")
    _vips("copy", p("photo.v"), p("f-jpeg.tif[compression=jpeg]"))
    add("tiff-jpeg", b".TIF", "f-jpeg.tif", "TIFF with JPEG compression")
    _vips("copy", p("two.v"), p("f-pages.tif[page-height=%d]" % h))
    add("tiff-pages", b".tif", "f-pages.tif", "TIFF of two pages (first page)")
    _vips("icc_transform", p("photo.v"), p("cmyk.v"), "cmyk", "--input-profile", "srgb")
    _vips("copy", p("cmyk.v"), p("f-cmyk.tif"))
    add("tiff-cmyk", b".tif", "f-cmyk.tif", "CMYK TIFF")
    _vips("colourspace", p("photo.v"), p("rgb16.v"), "rgb16")
    _vips("copy", p("rgb16.v"), p("f-16.tif"))
    add("tiff-16", b".tif", "f-16.tif", "16-bit TIFF")
    _vips("copy", p("photo.v"), p("f-o8.tif"))
    _exiftool("-Orientation#=8", p("f-o8.tif"))
    add("tiff-orientation", b".tif", "f-o8.tif", "TIFF stored turned (orientation 8)", (h, w))
    _vips("copy", p("photo.v"), p("f.heic[Q=60]"))
    add("heic", b".HEIC", "f.heic", "HEIC")
    with open(p("f-rot.heic"), "wb") as f:
        f.write(heif_with_rotation(read("f.heic"), 1))
    add("heic-rotation", b".heic", "f-rot.heic", "HEIC with a rotation (irot)", (h, w))
    _vips("copy", p("photo.v"), p("f-exif6.heic[Q=60]"))
    _exiftool("-Orientation#=6", p("f-exif6.heic"))
    add("heic-exif-orientation", b".heic", "f-exif6.heic",
        "HEIC with EXIF orientation 6 (HEIF ignores it)")
    try:
        _vips("copy", p("photo.v"), p("f.avif[compression=av1,Q=50,effort=0]"))
        add("avif", b".avif", "f.avif", "AVIF")
    except RuntimeError:
        pass  # no AV1 encoder here: the corpus goes without
    return made


def add_entries(corpus, pictures):
    """Good pictures under their own extensions, under a .jpg name and
    without a name to tell them by; then damaged ones."""
    rng = random.Random(SEED)
    for slug, ext, data, upright, what in pictures:
        corpus.add("format", data, "ignored", what, slug=slug, ext=ext, upright=upright,
                   expect_all="good", content="other")
    by_slug = {slug: (ext, data, upright) for slug, ext, data, upright, _ in pictures}
    for slug in ("png", "webp", "tiff", "heic"):
        ext, data, upright = by_slug[slug]
        corpus.add("format", data, "bad", "%s named .jpg" % slug.upper(), slug=slug + "-as-jpg",
                   upright=upright, expect_all="good", content="other")
    ext, data, upright = by_slug["png"]
    corpus.add("format", data, "ignored", "PNG without an extension", slug="no-extension",
               ext=b"", upright=upright, expect_all="good", content="other")

    def damaged(slug, ext, data, what, expect_all="bad"):
        corpus.add("format-damage", data, "ignored", what, slug=slug, ext=ext,
                   expect_all=expect_all, content="other" if sniff(data[:64]) else None)

    # Flipped bytes: PNG and deflate/LZW carry checks; lossy WebP, HEVC and
    # TIFF directories may decode into something else without noticing.
    checked = {"png": "bad", "png-interlaced": "bad", "webp": "any", "webp-lossless": "any",
               "tiff": "any", "tiff-tiled": "any", "heic": "any"}
    for slug, flip_expect in checked.items():
        ext, data, _ = by_slug[slug]
        for fraction in (0.3, 0.6, 0.95):
            damaged(slug + "-cut", ext, data[:int(len(data) * fraction)],
                    "%s cut at %d %%" % (slug, fraction * 100))
        for i in range(3):
            b = bytearray(data)
            for _ in range(rng.choice([1, 4, 16])):
                at = rng.randrange(len(data) // 4, len(data))
                b[at] ^= rng.randrange(1, 256)
            damaged(slug + "-flip", ext, bytes(b), "%s with bytes flipped" % slug, flip_expect)
        at = len(data) // 2
        damaged(slug + "-zeroed", ext, data[:at] + b"\0" * 256 + data[at + 256:],
                "%s with 256 bytes zeroed" % slug, flip_expect)
    damaged("empty", b".png", b"", "an empty file named .png")
    damaged("text", b".heic", b"Bu bir resim degil.\n" * 10, "text named .heic")
    damaged("png-signature-only", b".png", by_slug["png"][1][:8], "a PNG signature alone")

    # Sizes that lie: over the pixel cap, and within it but with the data
    # of a small picture.
    png = by_slug["png"][1]
    for width, height in [(100000, 100000), (16384, 16384), (16383, 16383), (1, 268402689)]:
        damaged("png-claim", b".png", png_claiming(png, width, height),
                "PNG claiming %dx%d" % (width, height))
    tiff = by_slug["tiff"][1]
    for width, height in [(65535, 65535), (16000, 16000), (4000000, 1)]:
        damaged("tiff-claim", b".tif", tiff_claiming(tiff, width, height),
                "TIFF claiming %dx%d" % (width, height))
    webp = by_slug["webp"][1]
    for width, height in [(16383, 16383), (16384, 16384)]:
        damaged("webp-claim", b".webp", webp_claiming(webp, width, height),
                "WebP whose canvas claims %dx%d" % (width, height))
    heic = by_slug["heic"][1]
    for width, height in [(100000, 100000), (16383, 16383), (0, 0)]:
        damaged("heic-claim", b".heic", heif_claiming(heic, width, height),
                "HEIC whose image size claims %dx%d" % (width, height))


def set_all_images_expectations(corpus, photo_size):
    """What runs with --all-images expect of the entries made before: a
    JPEG or a picture of another format under any name is converted."""
    for e in corpus.entries:
        if "expect_all" in e:
            continue
        name = bytes.fromhex(e["name_hex"])
        path = os.path.join(os.fsencode(corpus.src), name)
        head = b""
        if e["regular"]:
            with open(path, "rb") as f:
                head = f.read(64)
        kind = sniff(head)
        if kind == "other":
            e["content"] = "other"
        if e["expect"] == "ignored":
            if e["regular"] and kind is not None:
                e["expect_all"] = "good"
                e.setdefault("upright", list(photo_size))
        elif e["kind"] == "not-jpeg" and kind == "other":
            e["expect_all"] = "good"
            e.setdefault("upright", [16, 16])
