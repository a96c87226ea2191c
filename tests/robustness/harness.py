"""Shared pieces of the robustness and fault tests: running fotobatch-cli
with its output timed line by line, holding a run, reading what it printed,
judging the files it left, and snapshots of folders."""

import concurrent.futures
import fcntl
import hashlib
import os
import re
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
        self.pipe_capacity = None  # bytes its standard output's pipe holds
        self.hold = None  # with run_cli's `hold`: holds the run (see fill_pipe)
        self.ended = threading.Event()  # set once the process has ended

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
# a developer's setting of either must not change what a test sees. The CLI
# needs no display.
WITHHELD = ("VIPSHOME", "FOTOBATCH_SIZE_LOOP", "DISPLAY")


def cli_env(config_home, extra=None):
    env = {k: v for k, v in os.environ.items() if k not in WITHHELD}
    # Never the user's settings.
    env["XDG_CONFIG_HOME"] = config_home
    if extra:
        env.update(extra)
    return env


# Holding a run. fotobatch-cli prints every log line on its run's thread, in
# the run's order, flushed at once and before the photo it names is written.
# With its standard output the smallest pipe there is (one page) and its
# photos deep in a folder tree, so that every log line (it names the folder)
# is longer than half the pipe, a reader that stops reading holds the run:
# the program can print what the pipe holds, at most one line more. The
# reader then fills the rest of the pipe with empty lines of its own
# (fill_pipe), and the run's thread waits in its next write, whatever its
# length (the summary of a cancelled run too), until the reader reads again.
# However many workers the run has and however fast the machine, the run is
# then within held_within() photo lines of the last line read.


def smallest_pipe(fd):
    """Shrinks the pipe of `fd` to the smallest there is (a page; more where
    pages are larger); the bytes it now holds."""
    try:
        return fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, os.sysconf("SC_PAGE_SIZE"))
    except OSError:
        return fcntl.fcntl(fd, fcntl.F_GETPIPE_SZ)


def smallest_pipe_capacity():
    r, w = os.pipe()
    try:
        return smallest_pipe(r)
    finally:
        os.close(r)
        os.close(w)


def fill_pipe(read_fd):
    """Writes newlines into the pipe of `read_fd` until it holds no byte
    more, through an opening of the pipe of the test's own that does not
    wait (the program's end of it waits as before). The program's lines are
    whole writes, so the newlines come between them, as empty lines, which
    drop_filler takes out again."""
    fd = os.open("/proc/self/fd/%d" % read_fd, os.O_WRONLY | os.O_NONBLOCK)
    try:
        size = 4096
        while size:
            try:
                while os.write(fd, b"\n" * size):
                    pass
            except BlockingIOError:
                size //= 2
    finally:
        os.close(fd)


def drop_filler(out, chunk):
    """`chunk` as read after `out`, without fill_pipe's empty lines (the
    program prints none)."""
    chunk = re.sub(b"\n\n+", b"\n", chunk)
    if not out or out.endswith(b"\n"):
        chunk = chunk.lstrip(b"\n")
    return chunk


def deep_folder(parent, name):
    """Folder `name` made deep under `parent`: a log line that names it is
    longer than half the smallest pipe of a system of 4 K pages."""
    path = parent
    while len(os.fsencode(path)) < 2400:
        path = os.path.join(path, "k" * 200)
    path = os.path.join(path, name)
    os.makedirs(path)
    return path


def held_within(capacity, folder):
    """How many lines a run whose every line names `folder` can have begun
    beyond the ones read when its reader stopped: the line it had sent part
    of, the lines the pipe holds, and the one it waits to write."""
    return 2 + capacity // (len(os.fsencode(folder)) + 1)


def signal_pending(pid, sig):
    """Whether `sig` waits to be taken by process `pid`: pending for the
    process or for one of its threads. A process that has ended has none."""
    bit = 1 << (sig - 1)

    def pending_in(status, field):
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith(field + ":"):
                        return int(line.split()[1], 16) & bit != 0
        except OSError:
            pass
        return False

    base = "/proc/%d" % pid
    if pending_in(base + "/status", "ShdPnd"):
        return True
    try:
        tasks = os.listdir(base + "/task")
    except OSError:
        return False
    return any(pending_in("%s/task/%s/status" % (base, t), "SigPnd") for t in tasks)


def signal_taken(pid, sig, timeout=60):
    """Sends `sig` to `pid` and waits until the program has taken it, that is
    until it is pending no more: fotobatch-cli's signal thread takes it with
    sigwait and acts on it in its next steps. So signals sent one after the
    other are taken in the order sent, and two of one kind are not merged
    into one. False when it is still pending after `timeout` seconds."""
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        return True
    end = time.monotonic() + timeout
    while signal_pending(pid, sig):
        if time.monotonic() > end:
            return False
        time.sleep(0.001)
    return True


def run_cli(cli, args, env, silence_limit=None, total_limit=None, on_start=None,
            on_output=None, preexec=None, stdout_closer=None, hold=False):
    """Runs the CLI with stdin from /dev/null. `silence_limit`: seconds the
    run may go without printing before it is killed; `total_limit`: seconds
    it may take in all. `on_start(proc)` and `on_output(proc, run)` let a
    caller send signals, with os.kill(proc.pid, ...): the process is reaped
    here only, so its pid stays its own until the run is over (run.ended).
    on_output runs before the first read and after each, on the thread that
    reads standard output; with `hold` (the smallest pipe), run.hold()
    holds the run until on_output returns."""
    result = CliRun()
    start = time.monotonic()
    out_r, out_w = os.pipe()
    if hold:
        result.pipe_capacity = smallest_pipe(out_r)
        result.hold = lambda: fill_pipe(out_r)
    else:
        result.pipe_capacity = fcntl.fcntl(out_r, fcntl.F_GETPIPE_SZ)
    try:
        proc = subprocess.Popen([cli] + list(args), stdin=subprocess.DEVNULL,
                                stdout=out_w, stderr=subprocess.PIPE, env=env,
                                preexec_fn=preexec)
    except BaseException:
        os.close(out_r)
        raise
    finally:
        os.close(out_w)
    lock = threading.Lock()
    last_output = [start]
    err_parts = []

    def read_out():
        if on_output is not None:
            on_output(proc, result)
        while True:
            try:
                chunk = os.read(out_r, 65536)
            except OSError:
                break
            if not chunk:
                break
            if hold:
                chunk = drop_filler(result.out, chunk)
            with lock:
                now = time.monotonic()
                result.out += chunk
                result.chunks.append((now - start, len(result.out)))
                last_output[0] = now
            if on_output is not None:
                on_output(proc, result)
            if stdout_closer is not None and stdout_closer(result):
                break
        os.close(out_r)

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
    result.ended.set()
    for t in threads:
        t.join()
    proc.stderr.close()
    result.elapsed = time.monotonic() - start
    result.cpu = usage.ru_utime + usage.ru_stime
    result.err = b"".join(err_parts)
    result.status = proc.returncode
    return result


class HeldCli:
    """fotobatch-cli started with the smallest pipe for its standard output,
    read only when the caller asks: held the rest of the time."""

    def __init__(self, cli, args, env):
        out_r, out_w = os.pipe()
        self.capacity = smallest_pipe(out_r)
        try:
            self.proc = subprocess.Popen([cli] + list(args), stdin=subprocess.DEVNULL,
                                         stdout=out_w, stderr=subprocess.PIPE, env=env)
        except BaseException:
            os.close(out_r)
            raise
        finally:
            os.close(out_w)
        self._out_fd = out_r
        self.out = b""
        self._err = []
        self._err_thread = threading.Thread(target=self._read_err)
        self._err_thread.start()
        self._rest = None

    def _read_err(self):
        for chunk in iter(lambda: self.proc.stderr.read1(65536), b""):
            self._err.append(chunk)

    def read_until(self, done):
        """Reads standard output until done(out) or its end; whether done."""
        while not done(self.out):
            chunk = os.read(self._out_fd, 65536)
            if not chunk:
                return False
            self.out += drop_filler(self.out, chunk)
        return True

    def hold(self):
        """Holds the run from here until release() (see fill_pipe)."""
        fill_pipe(self._out_fd)

    def release(self):
        """Reads the rest of standard output from now on, on a thread."""
        def rest():
            self.read_until(lambda out: False)
        self._rest = threading.Thread(target=rest)
        self._rest.start()

    def finish(self, timeout=300):
        """Waits for the end: (exit status, stdout, stderr)."""
        if self._rest is None:
            self.release()
        self._rest.join(timeout)
        status = self.proc.wait(timeout)
        self._err_thread.join()
        os.close(self._out_fd)
        self.proc.stderr.close()
        return status, self.out, b"".join(self._err)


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
