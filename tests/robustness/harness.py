"""Shared pieces of the robustness and fault tests: running fotobatch-cli
with its output timed line by line, reading what it printed, judging the
files it left, and snapshots of folders."""

import concurrent.futures
import hashlib
import os
import signal
import stat
import struct
import subprocess
import threading
import time

# The run's own texts (UTF-8, as the CLI prints them).
SUMMARY_DONE = "İşlem tamamlandı. İşlenen Fotoğraf Sayısı : ".encode()
SUMMARY_SUCCESS = "İşlem başarıyla tamamlandı. İşlenen Fotoğraf Sayısı : ".encode()
SUMMARY_CANCELLED = "İşlem iptal edildi. İşlenen Fotoğraf Sayısı : ".encode()
FAILED_COUNT = "İşlenemeyen Fotoğraf Sayısı : ".encode()
REASON_SEPARATOR = b" : "
DRY_RUN_ARROW = " → ".encode()
WILL_FAIL = "işlenemeyecek: ".encode()
QUALITY_STOP = " isimli fotoğraf ".encode()
SANITIZER_MARKS = [b"AddressSanitizer", b"LeakSanitizer", b"UndefinedBehaviorSanitizer",
                   b"runtime error:", b"ThreadSanitizer", b"MemorySanitizer"]


class CliRun:
    """One finished run: status (exit code, or -signal), stdout, stderr,
    and when each byte of stdout arrived."""

    def __init__(self):
        self.status = None
        self.out = b""
        self.err = b""
        self.chunks = []  # (seconds since start, offset in out where the chunk ends)
        self.elapsed = 0.0
        self.watchdog = None  # text when the run was stopped for taking too long
        self.cpu = 0.0  # processor seconds the run used

    def time_at(self, offset):
        """When the byte at `offset` of stdout had arrived."""
        for when, end in self.chunks:
            if end > offset:
                return when
        return self.elapsed

    def sanitizer_report(self):
        return [m.decode() for m in SANITIZER_MARKS if m in self.err]


# What a program the tests start must not inherit: a VIPSHOME makes it load
# every libvips module at start, FOTOBATCH_SIZE_LOOP chooses its size loop;
# a developer's setting of either must not change what a test sees.
WITHHELD = ("VIPSHOME", "FOTOBATCH_SIZE_LOOP", "DISPLAY")


def cli_env(config_home, extra=None):
    env = {k: v for k, v in os.environ.items() if k not in WITHHELD}
    # Never the user's settings.
    env["XDG_CONFIG_HOME"] = config_home
    if extra:
        env.update(extra)
    return env


def run_cli(cli, args, env, silence_limit=None, total_limit=None, on_start=None,
            on_output=None, preexec=None, stdout_closer=None):
    """Runs the CLI with stdin from /dev/null. `silence_limit`: seconds the
    run may go without printing before it is killed; `total_limit`: seconds
    it may take in all. `on_start(proc)` and `on_output(proc, run)` let a
    caller send signals, with os.kill(proc.pid, ...): the process is reaped
    here only, so its pid stays its own until the run is over."""
    result = CliRun()
    start = time.monotonic()
    proc = subprocess.Popen([cli] + list(args), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                            preexec_fn=preexec)
    lock = threading.Lock()
    last_output = [start]
    err_parts = []

    def read_out():
        fd = proc.stdout.fileno()
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            with lock:
                now = time.monotonic()
                result.out += chunk
                result.chunks.append((now - start, len(result.out)))
                last_output[0] = now
            if on_output is not None:
                on_output(proc, result)
            if stdout_closer is not None and stdout_closer(result):
                proc.stdout.close()
                break

    def read_err():
        while True:
            chunk = proc.stderr.read1(65536) if hasattr(proc.stderr, "read1") else \
                proc.stderr.read(65536)
            if not chunk:
                break
            err_parts.append(chunk)

    threads = [threading.Thread(target=read_out), threading.Thread(target=read_err)]
    for t in threads:
        t.start()
    if on_start is not None:
        on_start(proc)
    killed = False
    while True:
        # wait4 rather than poll: it also tells the processor time used.
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        time.sleep(0.02)
        if killed:
            continue
        now = time.monotonic()
        with lock:
            silent = now - last_output[0]
        if silence_limit is not None and silent > silence_limit:
            result.watchdog = "no output for %.0f s" % silent
        elif total_limit is not None and now - start > total_limit:
            result.watchdog = "still running after %.0f s" % (now - start)
        if result.watchdog:
            os.kill(proc.pid, signal.SIGKILL)
            killed = True
    proc.returncode = os.waitstatus_to_exitcode(status)
    for t in threads:
        t.join()
    result.elapsed = time.monotonic() - start
    result.cpu = usage.ru_utime + usage.ru_stime
    result.err = b"".join(err_parts)
    result.status = proc.returncode
    return result


# --------------------------------------------------------------------------
# What the run printed


def count_lines_starting(out, prefix):
    """How many lines of `out` start with `prefix` (which may hold newlines
    itself: a file name can)."""
    text = b"\n" + out
    return text.count(b"\n" + prefix)


def count_whole_lines(out, line):
    return (b"\n" + out).count(b"\n" + line + b"\n")


def rest_of_line(out, prefix):
    """What follows `prefix` on the first line of `out` that starts with it."""
    text = b"\n" + out
    pos = text.find(b"\n" + prefix)
    return text[pos + 1 + len(prefix):].split(b"\n", 1)[0]


def dry_run_forecast(out, source_path, output_path):
    """What a dry run's line says of the photo at `source_path`, going to
    `output_path` (both may hold newlines: a file name can), or None when
    it has no line."""
    prefix = source_path + DRY_RUN_ARROW + output_path + REASON_SEPARATOR
    text = b"\n" + out
    pos = text.find(b"\n" + prefix)
    return None if pos < 0 else text[pos + 1 + len(prefix):].split(b"\n", 1)[0]


def line_offset(out, line):
    """Offset of the end of the first whole line `line` in `out`, or None."""
    pos = (b"\n" + out).find(b"\n" + line + b"\n")
    return None if pos < 0 else pos + len(line)


def summary_of(out):
    """The summary lines: (first line, failed-count line or None)."""
    for head in (SUMMARY_DONE, SUMMARY_SUCCESS, SUMMARY_CANCELLED):
        pos = (b"\n" + out).rfind(b"\n" + head)
        if pos >= 0:
            lines = out[pos:].split(b"\n")
            second = lines[1] if len(lines) > 1 and lines[1].startswith(FAILED_COUNT) else None
            return lines[0], second
    return None, None


def expected_summary(done, failed, cancelled=False):
    head = (SUMMARY_CANCELLED if cancelled else SUMMARY_DONE) + b"%d" % done
    return head, (FAILED_COUNT + b"%d" % failed) if failed else None


def summary_text(first, second):
    return (first or b"(none)").decode(errors="replace") + \
        ((" / " + second.decode(errors="replace")) if second else "")


# --------------------------------------------------------------------------
# Files


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def describe_entry(path):
    """What a folder entry is, without following a link or opening a FIFO."""
    st = os.lstat(path)
    if stat.S_ISLNK(st.st_mode):
        return ("link", os.readlink(path))
    if stat.S_ISREG(st.st_mode):
        return ("file", sha256(path), st.st_size)
    if stat.S_ISDIR(st.st_mode):
        return ("dir", tuple(sorted((n, describe_entry(os.path.join(path, n)))
                                    for n in os.listdir(path))))
    if stat.S_ISFIFO(st.st_mode):
        return ("fifo",)
    if stat.S_ISSOCK(st.st_mode):
        return ("socket",)
    return ("other", st.st_mode)


def snapshot(folder, skip=None):
    """name (bytes) -> description of every entry of the folder (but `skip`)."""
    folder = os.fsencode(folder)
    return {name: describe_entry(os.path.join(folder, name)) for name in os.listdir(folder)
            if name != skip}


def djpeg_check(path):
    """None when libjpeg decodes the file without a word, else its words."""
    proc = subprocess.run(["djpeg", "-outfile", os.devnull, path], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    if proc.returncode == 0 and not proc.stderr:
        return None
    return (proc.stderr.decode(errors="replace").strip() or "exit %d" % proc.returncode)


def djpeg_check_all(paths):
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        return dict(zip(paths, pool.map(djpeg_check, paths)))


def jpeg_size(path):
    """(width, height) from the frame header of a JPEG file, or None."""
    with open(path, "rb") as f:
        data = f.read()
    i = 2
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            return None
        marker = data[i + 1]
        if marker == 0xFF:
            i += 1
            continue
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height, width = struct.unpack(">HH", data[i + 5:i + 9])
            return width, height
        i += 2 + length
    return None


# --------------------------------------------------------------------------
# The naming rule, as a user reads it in the README


def is_photo_name(name):
    dot = name.rfind(b".")
    return dot >= 0 and name[dot:].upper() in (b".JPG", b".JPEG")


def target_name(name, rename, convert=False):
    """The output name; `convert`: a name that does not end in .jpg or .jpeg
    (a picture taken by --all-images) is written as a JPEG."""
    if convert and not is_photo_name(name):
        dot = name.rfind(b".")
        stem, ext = (name, b"") if dot <= 0 else (name[:dot], name[dot + 1:])
        upper = any(0x41 <= c <= 0x5A for c in ext) and not any(0x61 <= c <= 0x7A for c in ext)
        digits = bytes(c for c in stem if 0x30 <= c <= 0x39)
        if not rename or not digits:
            return stem + (b".JPG" if upper else b".jpg")
        if len(digits) < 8:
            digits = b"0" * (8 - len(digits)) + digits
        return digits + b".JPG"
    if not rename:
        return name
    digits = bytes(c for c in name if 0x30 <= c <= 0x39)
    if not digits:
        return name
    if len(digits) < 8:
        digits = b"0" * (8 - len(digits)) + digits
    return digits + name[name.rfind(b"."):].upper()


def fit_size(size, box):
    """The size a fit into `box` gives: never enlarged, proportions kept
    (each side within one pixel of the exact value)."""
    w, h = size
    bw, bh = box
    if w <= bw and h <= bh:
        return (w, h), 0
    s = min(bw / w, bh / h)
    return (max(1, round(w * s)), max(1, round(h * s))), 1


def signal_name(status):
    if status is not None and status < 0:
        try:
            return signal.Signals(-status).name
        except ValueError:
            return "signal %d" % -status
    return None


def make_photo(work, path, width, height, seed=1, quality=92):
    """A photo-like JPEG made with libvips: smooth shapes in each channel
    (Perlin noise) with grain on top, so a lower quality gives a smaller
    file, as with a camera photo."""
    def vips(*args):
        subprocess.run(["vips"] + [str(a) for a in args], check=True,
                       stdout=subprocess.DEVNULL)

    def p(name):
        return os.path.join(work, "photo-%d-%s" % (seed, name))

    for band in range(3):
        vips("perlin", p("b%d.v" % band), width, height, "--cell-size", 96 + 32 * band,
             "--uchar", "--seed", seed * 3 + band)
    vips("bandjoin", " ".join(p("b%d.v" % b) for b in range(3)), p("rgb.v"))
    vips("gaussnoise", p("noise.v"), width, height, "--sigma", 12, "--mean", 0, "--seed", seed)
    vips("add", p("rgb.v"), p("noise.v"), p("sum.v"))
    vips("cast", p("sum.v"), p("photo.v"), "uchar")
    vips("jpegsave", p("photo.v"), path, "--Q", quality)
    for name in ("b0.v", "b1.v", "b2.v", "rgb.v", "noise.v", "sum.v", "photo.v"):
        os.remove(p(name))


TOOLS = {"vips": "libvips-tools", "cjpeg": "libjpeg-turbo-progs", "djpeg": "libjpeg-turbo-progs",
         "jpegtran": "libjpeg-turbo-progs", "exiftool": "libimage-exiftool-perl"}


def require_tools():
    """Stops with a clear message when a tool the tests make pictures with
    is missing (tools/setup.sh installs them)."""
    import shutil
    import sys
    missing = sorted({pkg for tool, pkg in TOOLS.items() if shutil.which(tool) is None})
    if missing:
        print("missing packages: %s (tools/setup.sh installs them)" % " ".join(missing))
        sys.exit(1)
