#!/usr/bin/env python3
"""The Pillow peer of the benchmark: one benchmark job over a folder of JPEGs,
written the way a Python user would, with the decoder's draft mode so that a
large photo is decoded at a reduced scale, as the other tools do.

    pillow_job.py [--processes N] fit|fit-rotate|limit SOURCE_DIR OUTPUT_DIR

Every job turns the photo upright by its EXIF orientation, fits it into the
box without enlarging and writes baseline JPEG with optimised Huffman tables
and no metadata. The limit job encodes in memory, one quality step lower at a
time, until the file fits. With --processes N the photos are shared out to N
worker processes (multiprocessing), as a Python user would use more cores.
"""
import io
import multiprocessing
import os
import sys

from PIL import Image, ImageOps

JOBS = {
    # job: (box, quality, clockwise turn, size limit in bytes or None)
    "fit": ((800, 600), 85, 0, None),
    "fit-rotate": ((800, 600), 85, 90, None),
    "limit": ((1600, 1200), 90, 0, 150 * 1024),
}

ORIENTATION_TAG = 0x0112
TRANSPOSING_ORIENTATIONS = (5, 6, 7, 8)


def fitted_size(size, box):
    width, height = size
    scale = min(box[0] / width, box[1] / height, 1.0)
    return max(1, round(width * scale)), max(1, round(height * scale))


def load_fitted(path, box):
    image = Image.open(path)
    orientation = image.getexif().get(ORIENTATION_TAG, 1)
    transposed = orientation in TRANSPOSING_ORIENTATIONS
    stored_w, stored_h = image.size
    upright = (stored_h, stored_w) if transposed else (stored_w, stored_h)
    target = fitted_size(upright, box)
    # Draft in the stored orientation: the decoder scales by 1/2, 1/4 or 1/8
    # while the result stays at least as large as what is asked for.
    draft_box = (target[1], target[0]) if transposed else target
    image.draft("RGB" if image.mode == "RGB" else image.mode, draft_box)
    image = ImageOps.exif_transpose(image)
    if image.mode != "RGB":
        image = image.convert("RGB")
    if image.size != target:
        image = image.resize(target, Image.Resampling.LANCZOS)
    return image


def encode(image, quality):
    buffer = io.BytesIO()
    image.save(buffer, "JPEG", quality=quality, optimize=True)
    return buffer.getvalue()


def process(path, out_path, job):
    box, quality, turn, limit = JOBS[job]
    image = load_fitted(path, box)
    if turn == 90:
        # Pillow's angles are counter-clockwise.
        image = image.transpose(Image.Transpose.ROTATE_270)
    data = encode(image, quality)
    while limit is not None and len(data) > limit and quality > 1:
        quality -= 1
        data = encode(image, quality)
    with open(out_path, "wb") as out:
        out.write(data)


def process_one(args):
    """One photo in a worker process; the error text when it fails."""
    path, out_path, job = args
    try:
        process(path, out_path, job)
    except (OSError, ValueError) as error:
        return f"{os.path.basename(path)}: {error}"
    return None


def main(argv):
    processes = 1
    if len(argv) > 2 and argv[1] == "--processes":
        processes = int(argv[2])
        argv = argv[:1] + argv[3:]
    if len(argv) != 4 or argv[1] not in JOBS or processes < 1:
        sys.stderr.write(
            f"usage: {argv[0]} [--processes N] {'|'.join(JOBS)} SOURCE_DIR OUTPUT_DIR\n")
        return 64
    job, source, output = argv[1:]
    work = [(os.path.join(source, name), os.path.join(output, name), job)
            for name in sorted(os.listdir(source))
            if os.path.splitext(name)[1].lower() in (".jpg", ".jpeg")]
    if processes == 1:
        errors = [process_one(item) for item in work]
    else:
        with multiprocessing.get_context("fork").Pool(processes) as pool:
            errors = pool.map(process_one, work, chunksize=1)
    failed = 0
    for error in errors:
        if error is not None:
            sys.stderr.write(f"pillow_job: {error}\n")
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
