#!/usr/bin/python3
"""An adversarial sweep of brisvane-capture's endings, limits and bad inputs.

    bench/endings/sweep.py [--build build] [--jobs 3] [--only 1,2...] [--match TEXT]
                           [--repeat N] [--out sweep.md]

Each case runs the real tool on pages of a loopback server of the script's
own, in folders of its own (TMPDIR, HOME, XDG_RUNTIME_DIR holding another
program's note, the output folder holding old files it replaces), without
DISPLAY (so that the tool starts its own X server and makes its key folder),
and ends it, or a part of it, at a time or a step: a signal to the process or
to one of its other threads (tgkill) at 0.1 to 0.7 s (a page of noise is
saved in about 0.9 s here) and while the page
loads, is drawn and is written; a worker, a web process or the X server
killed; hostile pages and bad inputs. Afterwards it checks the exit status,
the message and the report, that TMPDIR, HOME and the runtime folder hold
nothing of the run, that the output folder holds only the outputs, each its
old file or a whole new image (a set of parts all old or all new), and that
no process of the run outlives it.

Writes a table (item, cases, timings, clean and faulty runs) to --out and
each faulty run's details below it. Exit status 1 when a run was faulty.
Not run by the tests; a few minutes.
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from concurrent.futures import ThreadPoolExecutor
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from PIL import Image

# --- the pages -----------------------------------------------------------------

# Its JPEG is tens of megabytes (noise compresses badly): drawing and
# writing take a while.
NOISE = (
    "<!DOCTYPE html><html><body style='margin:0'><canvas id=c width=1280 height=12000></canvas>"
    "<script>const c = document.getElementById('c').getContext('2d');"
    "const image = c.createImageData(1280, 12000); let seed = 1;"
    "for (let i = 0; i < image.data.length; ++i) {"
    " seed = (seed * 1103515245 + 12345) & 0x7fffffff; image.data[i] = i % 4 == 3 ? 255 : seed >> 23; }"
    "c.putImageData(image, 0, 0);</script></body></html>")
SMALL = ("<!DOCTYPE html><html><body style='margin:0'>"
         "<div style='width:200px;height:900px;background:#36c'></div></body></html>")


def tall(rows):
    return ("<!DOCTYPE html><html><body style='margin:0'><div style='width:40px;height:%dpx;"
            "background:linear-gradient(#f00,#00f)'></div></body></html>" % rows)


PAGES = {
    "/noise.html": dict(body=NOISE),
    "/small.html": dict(body=SMALL),
    "/drip.html": dict(body="<!DOCTYPE html><body><p>arriving</p></body>", delay=60),
    "/held.html": dict(body=NOISE, delay=1.5),
    "/refresh.html": dict(body="<!DOCTYPE html><html><head><meta http-equiv=refresh content=0></head>"
                               "<body>again</body></html>"),
    "/reload.html": dict(body="<!DOCTYPE html><body>again<script>setTimeout(() => location.reload(), 50)"
                              "</script></body>"),
    "/tall2.html": dict(body=tall(100000)),   # two parts at --width 50
    "/tall3.html": dict(body=tall(140000)),   # three
}
REDIRECTS = {
    "about": "about:blank",
    "file": "file:///etc/passwd",
    "blob": "blob:http://127.0.0.1/0b8d2d8e-0000-4000-8000-000000000000",
    "data": "data:text/html,<p>hi</p>",
    "mailto": "mailto:someone@example.com",
    "javascript": "javascript:alert(1)",
    "ftp": "ftp://127.0.0.1/x",
}


class Server:
    def __init__(self):
        self.hits = {}
        self.lock = threading.Lock()
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                with outer.lock:
                    outer.hits[self.path] = outer.hits.get(self.path, 0) + 1
                path = self.path.split("?")[0]
                if path.startswith("/to-"):
                    self.send_response(302)
                    self.send_header("Location", REDIRECTS[path[4:]])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                page = PAGES.get(path)
                if not page:
                    self.send_error(404)
                    return
                if page.get("delay"):
                    time.sleep(page["delay"])
                body = page["body"].encode()
                try:
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html; charset=utf-8")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def hit(self, path):
        with self.lock:
            return self.hits.get(path, 0)


# --- processes -----------------------------------------------------------------

def read(path, default=""):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return default


def descendants(pid):
    found, i = [pid], 0
    while i < len(found):
        try:
            for task in os.listdir("/proc/%d/task" % found[i]):
                found += [int(c) for c in read("/proc/%d/task/%s/children" % (found[i], task)).split()]
        except OSError:
            pass
        i += 1
    return found[1:]


def command(pid):
    return read("/proc/%d/cmdline" % pid).replace("\0", " ").strip()


def running(pid):
    stat = read("/proc/%d/stat" % pid)
    close = stat.rfind(")")
    return close > 0 and len(stat) > close + 2 and stat[close + 2] != "Z"


def threads(pid):
    out = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            out.append((int(task), read("/proc/%d/task/%s/comm" % (pid, task)).strip()))
    except OSError:
        pass
    return out


def other_thread(pid):
    """A thread of `pid` other than its main one: the encoder's or the
    list's reader when there, else any."""
    tasks = [t for t in threads(pid) if t[0] != pid]
    for name in ("brisvane-rows", "brisvane-err"):
        for tid, comm in tasks:
            if comm == name:
                return tid
    return random.choice(tasks)[0] if tasks else 0


def tgkill(pid, tid, sig):
    try:
        signal.pthread_kill  # (only for this process's threads)
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        return libc.syscall(234, pid, tid, sig) == 0  # SYS_tgkill on x86-64
    except Exception:
        return False


# --- a run ---------------------------------------------------------------------

class Run:
    """One run of the tool in folders of its own."""

    def __init__(self, tool, server, label):
        self.tool, self.server, self.label = tool, server, label
        self.root = tempfile.mkdtemp(prefix="sweep-")
        for name in ("tmp", "home", "runtime", "out", "aside"):
            os.mkdir(os.path.join(self.root, name), 0o700)
        os.mkdir(self.runtime(".flatpak"), 0o700)
        with open(self.runtime(".flatpak/another-program"), "w") as f:
            f.write("kept")
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                                 "XDG_DATA_HOME", "XDG_STATE_HOME", "BRISVANE_CAPTURE_XVFB")}
        self.env.update(TMPDIR=self.dir("tmp"), HOME=self.dir("home"), XDG_RUNTIME_DIR=self.dir("runtime"),
                        LANG="C.UTF-8")
        self.old = {}  # output name -> its old bytes
        self.seen = {}  # pid -> command of every process below the tool
        self.tag = "%08x" % random.getrandbits(32)

    def dir(self, name):
        return os.path.join(self.root, name)

    def runtime(self, name):
        return os.path.join(self.root, "runtime", name)

    def out(self, name):
        return os.path.join(self.root, "out", name)

    def aside(self, name):
        return os.path.join(self.root, "aside", name)

    def page(self, path, n=0):
        return self.server.url("%s?%s-%d" % (path, self.tag, n))

    def hits(self, path, n=0):
        return self.server.hit("%s?%s-%d" % (path, self.tag, n))

    def hidden_bytes(self):
        """The size of the largest hidden file in the output folder; -1: none."""
        best = -1
        for name in os.listdir(self.dir("out")):
            if name.startswith("."):
                try:
                    best = max(best, os.stat(self.out(name)).st_size)
                except OSError:
                    pass
        return best

    def put_old(self, name, text=b"the old file"):
        with open(self.out(name), "wb") as f:
            f.write(text)
        self.old[name] = text

    def list_file(self, lines):
        path = self.aside("list.txt")
        with open(path, "wb") as f:
            f.write("".join(l + "\n" for l in lines).encode("utf-8", "surrogateescape")
                    if isinstance(lines[0], str) else b"".join(l + b"\n" for l in lines))
        return path

    def start(self, args, stdin=subprocess.DEVNULL, stdout=None, close=None, env=None):
        self.t0 = time.monotonic()
        self.errpath = self.aside("stderr")
        err = open(self.errpath, "wb")
        outf = open(self.aside("stdout"), "wb") if stdout is None else stdout

        def pre():
            os.setsid()
            if close is not None:
                os.close(close)

        self.proc = subprocess.Popen([self.tool] + args, stdin=stdin, stdout=outf, stderr=err,
                                     env=env or self.env, preexec_fn=pre, close_fds=True)
        err.close()
        return self.proc

    def watch(self, act=None, limit=120):
        """Turns until the tool exits (or `limit` s: then killed, a fault):
        `act(run, elapsed)` every 10 ms until it returns True; the
        processes below the tool noted meanwhile."""
        done = act is None
        self.acted_at = None
        while self.proc.poll() is None:
            for pid in descendants(self.proc.pid):
                if pid not in self.seen:
                    self.seen[pid] = command(pid)
            elapsed = time.monotonic() - self.t0
            if not done:
                try:
                    done = bool(act(self, elapsed))
                except ProcessLookupError:
                    done = True
                if done:
                    self.acted_at = elapsed
            if elapsed > limit:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
                self.hung = True
                break
            time.sleep(0.01)
        self.elapsed = time.monotonic() - self.t0
        self.status = self.proc.returncode
        self.err = read(self.errpath)
        return done

    def report(self):
        path = self.aside("report.jsonl")
        records, bad = [], []
        if os.path.exists(path):
            with open(path, "rb") as f:
                for line in f.read().split(b"\n"):
                    if not line:
                        continue
                    try:
                        records.append(json.loads(line.decode("utf-8")))
                    except ValueError:
                        bad.append(line[:200])
        return records, bad

    def leftovers(self, outputs, sets=()):
        """What is wrong after the run: a list of texts."""
        faults = []
        deadline = time.monotonic() + 4
        while True:
            alive = [p for p in self.seen if running(p)]
            tmp = sorted(os.listdir(self.dir("tmp")))
            run = sorted(walk(self.dir("runtime")))
            if (not alive and not tmp and run == [".flatpak", ".flatpak/another-program"]) or \
                    time.monotonic() > deadline:
                break
            time.sleep(0.05)
        if alive:
            faults.append("outlived the tool: " + "; ".join(self.seen[p][:60] for p in alive))
        if tmp:
            faults.append("left in TMPDIR: " + ", ".join(tmp))
        if run != [".flatpak", ".flatpak/another-program"]:
            faults.append("runtime folder: " + ", ".join(run))
        home = sorted(walk(self.dir("home")))
        if home:
            faults.append("left in HOME: " + ", ".join(home))
        there = set(os.listdir(self.dir("out")))
        extra = there - set(outputs)
        if extra:
            faults.append("left in the output folder: " + ", ".join(sorted(extra)))
        for name in sorted(there & set(outputs)):
            with open(self.out(name), "rb") as f:
                data = f.read()
            if name in self.old and data == self.old[name]:
                continue
            if not whole_image(self.out(name)):
                faults.append("%s is neither its old file nor a whole image (%d bytes)" % (name, len(data)))
        for names in sets:
            kinds = set()
            for name in names:
                if not os.path.exists(self.out(name)):
                    kinds.add("none")
                else:
                    with open(self.out(name), "rb") as f:
                        kinds.add("old" if self.old.get(name) == f.read() else "new")
            if len(kinds) > 1:
                faults.append("a set of parts half replaced: " + ", ".join(sorted(kinds)))
        return faults

    def cleanup(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (OSError, AttributeError):
            pass
        shutil.rmtree(self.root, ignore_errors=True)


def walk(top):
    names = []
    for base, dirs, files in os.walk(top):
        for name in dirs + files:
            names.append(os.path.relpath(os.path.join(base, name), top))
    return names


def whole_image(path):
    try:
        with Image.open(path) as image:
            image.load()
        with open(path, "rb") as f:
            data = f.read()
        return not data.startswith(b"\xff\xd8") or data.rstrip(b"\0").endswith(b"\xff\xd9")
    except Exception:
        return False


def by_signal(status):
    return "signal %s" % signal.Signals(-status).name if status is not None and status < 0 else "status %s" % status


# --- the cases -----------------------------------------------------------------

SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT]


def at_step(step):
    """A test of whether `step` has come: "0.5" s after the start,
    "loading" (the page asked for), "drawing" (a hidden file made),
    "writing" (a hidden file of 1 MB)."""
    if re.match(r"^[0-9.]+$", step):
        return lambda run, t: t >= float(step)
    if step == "loading":
        return lambda run, t: run.hits("/drip.html", 0) >= 1
    if step == "drawing":
        return lambda run, t: run.hidden_bytes() >= 0
    if step == "writing":
        return lambda run, t: run.hidden_bytes() >= 1 << 20
    raise ValueError(step)


def signal_case(sig, step, mode, target):
    """A signal at `step` to a page (`one`) or a list of two at --jobs 2."""
    def run_it(run):
        path = "/drip.html" if step == "loading" else "/noise.html"
        outputs = ["p0.jpg"] + (["p1.jpg"] if mode == "list" else [])
        for name in outputs:
            run.put_old(name)
        report = run.aside("report.jsonl")
        if mode == "list":
            args = ["--jobs", "2", "--report", report, "--list",
                    run.list_file(["%s\t%s" % (run.page(path, 0 if step == "loading" else i), run.out(o))
                                   for i, o in enumerate(outputs)])]
        else:
            args = ["--report", report, run.page(path), run.out("p0.jpg")]
        run.start(args)
        when = at_step(step)

        def act(run, t):
            if not when(run, t):
                return False
            if target == "process":
                os.kill(run.proc.pid, sig)
                return True
            tid = other_thread(run.proc.pid)
            return tid and tgkill(run.proc.pid, tid, sig)
        acted = run.watch(act)
        faults = []
        if not acted:
            # The run ended before the time came: it must have ended well.
            if run.status != 0:
                faults.append("ended before the signal: " + by_signal(run.status) + ": " + run.err[-300:])
        elif run.status != -sig:
            faults.append("ended by %s, not by the signal: %s" % (by_signal(run.status), run.err[-300:]))
        records, bad = run.report()
        if bad:
            faults.append("report lines that are no JSON: %r" % bad)
        return faults + run.leftovers(outputs), acted
    return run_it


def serve_case(sig, step, target):
    """The service, ended (or reloaded) while idle or with a page under way."""
    def run_it(run):
        port = free_port()
        run.start(["--serve", "127.0.0.1:%d" % port, "--allow-private", "--jobs", "2", "--timeout", "5"])
        answers = []

        def ask():
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/capture?url=%s" % (
                        port, urllib.request.quote(run.page("/drip.html" if step == "loading" else "/noise.html"),
                                                    safe="")), timeout=30) as r:
                    answers.append(r.status)
            except Exception as e:
                answers.append(str(e)[:80])
        asked = [False]
        # The service's workers write in its folder in TMPDIR.
        when = (lambda run, t: largest_file(run.dir("tmp")) >= 1 << 20) if step == "writing" else \
            at_step(step) if step != "idle" else None
        sent = [0]

        def act(run, t):
            if step == "idle":
                if "serving on" not in read(run.errpath) or t < 2:
                    return False
            elif step[0].isdigit():
                # As it starts, before it serves: the tool's own handlers.
                if t < float(step):
                    return False
            else:
                if not asked[0] and "serving on" in read(run.errpath):
                    asked[0] = True
                    threading.Thread(target=ask, daemon=True).start()
                if not asked[0] or not when(run, t):
                    return False
            sigs = {"TERMx2": [signal.SIGTERM, signal.SIGTERM], "HUP": [signal.SIGHUP, signal.SIGTERM]}.get(sig)
            sigs = sigs or [getattr(signal, "SIG" + sig)]
            s = sigs[sent[0]]
            if target == "process":
                os.kill(run.proc.pid, s)
            else:
                tid = other_thread(run.proc.pid)
                if not tid or not tgkill(run.proc.pid, tid, s):
                    return False
            sent[0] += 1
            if sent[0] < len(sigs):
                time.sleep(0.5)
                return False
            return True
        acted = run.watch(act, limit=60) or sent[0] > 0
        faults = []
        first = {"TERMx2": signal.SIGTERM}.get(sig) or getattr(signal, "SIG" + sig)
        if not acted:
            faults.append("never came to the signal: " + by_signal(run.status) + run.err[-300:])
        elif step[0].isdigit() and "serving on" not in run.err:
            if run.status != -first:
                faults.append("ended by %s as it started: %s" % (by_signal(run.status), run.err[-300:]))
        elif sig in ("INT", "QUIT") and run.status != -getattr(signal, "SIG" + sig):
            faults.append("ended by %s: %s" % (by_signal(run.status), run.err[-300:]))
        elif sig in ("TERM", "HUP") and run.status != 0:
            faults.append("a drain ended by %s: %s" % (by_signal(run.status), run.err[-300:]))
        elif sig == "TERMx2" and run.status not in (0, 143):
            faults.append("ended by %s: %s" % (by_signal(run.status), run.err[-300:]))
        return faults + run.leftovers([]), acted
    return run_it


def largest_file(top):
    best = -1
    for base, dirs, files in os.walk(top):
        for name in files:
            try:
                best = max(best, os.lstat(os.path.join(base, name)).st_size)
            except OSError:
                pass
    return best


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def holder_of(run, mode):
    """The process with the browser: the tool, or its list's worker."""
    if mode == "one":
        return run.proc.pid
    for pid in descendants(run.proc.pid):
        if "--as-worker" in command(pid):
            return pid
    return 0


def web_processes(holder):
    return [p for p in descendants(holder) if "WebKitWebProcess" in command(p)]


def kill_case(victim, step, mode, retries=1, how="kill"):
    """A list's worker or a web process killed (or stopped) at `step`."""
    def run_it(run):
        path = "/held.html" if step == "loading" else "/noise.html"
        report = run.aside("report.jsonl")
        run.put_old("p0.jpg")
        args = ["--retries", str(retries), "--report", report]
        if how == "stop":
            args += ["--timeout", "6"]
        if mode == "list":
            args += ["--list", run.list_file(["%s\t%s" % (run.page(path), run.out("p0.jpg"))])]
        else:
            args += [run.page(path), run.out("p0.jpg")]
        run.start(args)
        start_delay = None
        if step.startswith("start"):
            start_delay = float(step[5:] or 0)
        seen_web = [None]

        def act(run, t):
            holder = holder_of(run, mode)
            if not holder:
                return False
            web = web_processes(holder)
            if victim == "web" and not web:
                return False
            if start_delay is not None:
                if victim == "web":
                    if seen_web[0] is None:
                        seen_web[0] = t
                    if t - seen_web[0] < start_delay:
                        return False
            elif step == "loading":
                if run.hits("/held.html") < 1:
                    return False
            elif not at_step(step)(run, t):
                return False
            victims = [holder] if victim == "worker" else web
            if how == "stop":
                for p in victims:
                    os.kill(p, signal.SIGSTOP)
                return True
            os.kill(holder, signal.SIGSTOP)
            for p in victims:
                os.kill(p, signal.SIGKILL)
            os.kill(holder, signal.SIGCONT)
            return True
        acted = run.watch(act)
        faults = []
        records, bad = run.report()
        if not acted:
            faults.append("the step never came: " + by_signal(run.status))
        ok_expected = retries > 0 or (victim == "worker") or step in ("writing",)
        if ok_expected:
            if run.status != 0:
                faults.append("%s, not saved: %s" % (by_signal(run.status), run.err[-300:]))
            if len(records) != 1 or not records[0].get("ok"):
                faults.append("report: %r" % records)
        else:
            if run.status not in (0, 2):
                faults.append("%s: %s" % (by_signal(run.status), run.err[-300:]))
            if run.status == 2 and (not run.err.strip() or len(records) != 1):
                faults.append("not told: err %r, report %r" % (run.err[-200:], records))
        if bad:
            faults.append("report lines that are no JSON: %r" % bad)
        return faults + run.leftovers(["p0.jpg"]), acted
    return run_it


def limit_case(page, timeout, mode, script=None, kind=None):
    def run_it(run):
        report = run.aside("report.jsonl")
        args = ["--timeout", str(timeout), "--report", report]
        if script:
            args += ["--script", script]
        if mode == "list":
            args += ["--list", run.list_file(["%s\t%s" % (run.page(page), run.out("p.jpg"))])]
        else:
            args += [run.page(page), run.out("p.jpg")]
        run.start(args)
        run.watch(limit=timeout * 3 + 30)
        faults = []
        records, bad = run.report()
        if run.status != 2:
            faults.append("%s: %s" % (by_signal(run.status), run.err[-300:]))
        if len(records) != 1 or records[0].get("ok") or (kind and (records[0].get("error") or {}).get("kind") != kind):
            faults.append("report: %r" % records)
        elif records[0].get("ms", 0) > timeout * 1000 + 1000:
            faults.append("told at %d ms for a limit of %d s" % (records[0]["ms"], timeout))
        return faults + run.leftovers([]), True
    return run_it


def refused_case(label, build, status, told, written=False, keep=(), close=None, env=None, limit=30):
    """Bad input: refused with `told` and status `status` before anything is
    loaded or written (the files `keep` in the aside folder as they were)."""
    def run_it(run):
        args, stdin = build(run)
        before = {}
        for name in keep:
            with open(run.aside(name), "rb") as f:
                before[name] = f.read()
        e = dict(run.env)
        if env:
            e.update(env(run))
        run.start(args, stdin=stdin if stdin is not None else subprocess.DEVNULL, close=close, env=e)
        run.watch(limit=limit)
        faults = []
        if run.status != status:
            faults.append("%s, not status %d: %s" % (by_signal(run.status), status, run.err[-300:]))
        if told and told not in run.err:
            faults.append("not told %r: %r" % (told, run.err[-300:]))
        if getattr(run, "hung", False):
            faults.append("hung")
        for name, data in before.items():
            with open(run.aside(name), "rb") as f:
                if f.read() != data:
                    faults.append(name + " changed")
        outs = [n for n in os.listdir(run.dir("out")) if not n.startswith(".")]
        if written:
            if not outs:
                faults.append("nothing written")
            return faults + run.leftovers(outs), True
        if outs:
            faults.append("written: " + ", ".join(outs))
        if any(v for k, v in run.server.hits.items() if run.tag in k):
            faults.append("the page was loaded")
        return faults + run.leftovers([]), True
    return run_it


def redirect_case(scheme, mode, retries):
    def run_it(run):
        report = run.aside("report.jsonl")
        args = ["--retries", str(retries), "--report", report]
        if mode == "list":
            args += ["--list", run.list_file(["%s\t%s" % (run.page("/to-" + scheme), run.out("p.jpg"))])]
        else:
            args += [run.page("/to-" + scheme), run.out("p.jpg")]
        run.start(args)
        run.watch(limit=60)
        faults = []
        records, bad = run.report()
        if run.status != 2:
            faults.append("%s: %s" % (by_signal(run.status), run.err[-300:]))
        reason = ((records[0].get("error") or {}) if records else {})
        if len(records) != 1 or records[0].get("ok"):
            faults.append("report: %r" % records)
        elif reason.get("kind") == "crashed" or records[0].get("tries", 1) > 1:
            faults.append("told as %r, tried %s times" % (reason, records[0].get("tries")))
        elif scheme not in reason.get("text", "").lower():
            faults.append("the reason does not say where it went: %r" % reason.get("text"))
        return faults + run.leftovers([]), True
    return run_it


def parts_case(kind, timing=None):
    """A page in parts (--split --width 50): a shorter re-save, a part that
    cannot be put in place, a complete set skipped, a signal meanwhile."""
    def run_it(run):
        report = run.aside("report.jsonl")
        sets = []
        outputs = ["t-1.jpg", "t-2.jpg", "t-3.jpg"]
        args = ["--split", "--width", "50", "--report", report]
        faults = []
        if kind == "shorter":
            for n in outputs:
                run.put_old(n, b"old " + n.encode())
            args += [run.page("/tall2.html"), run.out("t.jpg")]
        elif kind == "second-is-a-folder":
            run.put_old("t-1.jpg", b"old 1")
            os.mkdir(run.out("t-2.jpg"))
            outputs = ["t-1.jpg", "t-2.jpg"]
            args += [run.page("/tall2.html"), run.out("t.jpg")]
        elif kind in ("skip-whole", "skip-cut"):
            whole = open_jpeg_bytes()
            run.put_old("t-1.jpg", whole)
            run.put_old("t-2.jpg", whole if kind == "skip-whole" else whole[:40])
            outputs = ["t-1.jpg", "t-2.jpg"]
            args += ["--skip-existing", run.page("/tall2.html"), run.out("t.jpg")]
        elif kind == "signal":
            for n in outputs:
                run.put_old(n, b"old " + n.encode())
            args += [run.page("/tall3.html"), run.out("t.jpg")]
            sets = [outputs]
        run.start(args)
        act = None
        if kind == "signal":
            when = at_step(timing)
            act = lambda run, t: when(run, t) and (os.kill(run.proc.pid, signal.SIGTERM) or True)
        acted = run.watch(act, limit=90)
        records, bad = run.report()
        if kind == "shorter":
            if run.status != 0 or os.path.exists(run.out("t-3.jpg")):
                faults.append("%s; t-3.jpg there: %s" % (by_signal(run.status), os.path.exists(run.out("t-3.jpg"))))
            outputs = ["t-1.jpg", "t-2.jpg"]
            for n in outputs:
                if not whole_image(run.out(n)):
                    faults.append(n + " not new")
        elif kind == "second-is-a-folder":
            if run.status != 2:
                faults.append(by_signal(run.status))
            with open(run.out("t-1.jpg"), "rb") as f:
                if f.read() != b"old 1":
                    faults.append("t-1.jpg replaced though t-2.jpg could not be")
            os.rmdir(run.out("t-2.jpg"))
            outputs = ["t-1.jpg"]
        elif kind == "skip-whole":
            if run.status != 0 or run.hits("/tall2.html") or not records or not records[0].get("skipped"):
                faults.append("not skipped: %s, %d loads, %r" % (by_signal(run.status), run.hits("/tall2.html"), records))
        elif kind == "skip-cut":
            if run.status != 0 or not run.hits("/tall2.html"):
                faults.append("a cut-short set skipped: %s" % by_signal(run.status))
            for n in outputs:
                if not whole_image(run.out(n)):
                    faults.append(n + " not whole")
        elif kind == "signal":
            if acted and run.status != -signal.SIGTERM:
                faults.append(by_signal(run.status) + run.err[-200:])
            if not acted and run.status != 0:
                faults.append(by_signal(run.status) + run.err[-200:])
        return faults + run.leftovers(outputs, sets), acted
    return run_it


_JPEG = None


def open_jpeg_bytes():
    global _JPEG
    if _JPEG is None:
        import io
        b = io.BytesIO()
        Image.new("RGB", (40, 40), (200, 10, 10)).save(b, "JPEG")
        _JPEG = b.getvalue()
    return _JPEG


def misc_case(kind):
    def run_it(run):
        report = run.aside("report.jsonl")
        faults = []
        if kind in ("skip-empty", "skip-cut", "skip-whole"):
            data = {"skip-empty": b"", "skip-cut": open_jpeg_bytes()[:30], "skip-whole": open_jpeg_bytes()}[kind]
            run.put_old("p.jpg", data)
            run.start(["--skip-existing", "--report", report, "--list",
                       run.list_file(["%s\t%s" % (run.page("/small.html"), run.out("p.jpg"))])])
            run.watch(limit=60)
            loaded = run.hits("/small.html") > 0
            if run.status != 0 or loaded != (kind != "skip-whole"):
                faults.append("%s, loaded %s" % (by_signal(run.status), loaded))
            return faults + run.leftovers(["p.jpg"]), True
        if kind == "name-not-utf8":
            name = b"caf\xe9-\xff.jpg"
            path = os.path.join(run.dir("out").encode(), name)
            run.start(["--report", report, "--list",
                       run.list_file([run.page("/small.html").encode() + b"\t" + path])])
            run.watch(limit=60)
            records, bad = run.report()
            got = records[0].get("output", "").encode("utf-8", "surrogateescape") if records else b""
            if run.status != 0 or got != path or bad:
                faults.append("%s, report output %r" % (by_signal(run.status), got))
            return faults + run.leftovers([os.fsdecode(name)]), True
        if kind == "stale-hidden":
            run.put_old("p.jpg")
            stale = run.out(".p.jpg.brisvane")
            with open(stale, "wb") as f:
                f.write(b"\xff\xd8 half a file")
            past = time.time() - 60
            os.utime(stale, (past, past))
            run.start([run.page("/small.html"), run.out("p.jpg")])
            run.watch(limit=60)
            if run.status != 0:
                faults.append(by_signal(run.status))
            return faults + run.leftovers(["p.jpg"]), True
        if kind == "xvfb-killed":
            lines = ["%s\t%s" % (run.page("/noise.html", i), run.out("p%d.jpg" % i)) for i in range(5)]
            run.start(["--report", report, "--list", run.list_file(lines)])

            def act(run, t):
                if not os.path.exists(run.out("p0.jpg")):
                    return False
                for p in descendants(run.proc.pid):
                    if command(p).startswith("Xvfb "):
                        os.kill(p, signal.SIGKILL)
                        return True
                return False
            acted = run.watch(act)
            records, bad = run.report()
            if run.status != 2 or [r.get("line") for r in records] != [1, 2, 3, 4, 5]:
                faults.append("%s, report lines %r" % (by_signal(run.status), [r.get("line") for r in records]))
            return faults + run.leftovers([n for n in os.listdir(run.dir("out")) if not n.startswith(".")]), acted
        if kind == "web-stopped":
            run.start(["--timeout", "2", run.page("/drip.html"), run.out("p.jpg")])
            state = {}

            def act(run, t):
                if run.hits("/drip.html") < 1:
                    return False
                web = web_processes(run.proc.pid)
                for p in web:
                    os.kill(p, signal.SIGSTOP)
                return bool(web)
            acted = run.watch(act)
            gone_by = time.monotonic() + 2
            while time.monotonic() < gone_by and any(running(p) for p in run.seen):
                time.sleep(0.05)
            alive = [run.seen[p][:50] for p in run.seen if running(p)]
            if alive:
                faults.append("2 s after the tool, still there: %s" % alive)
            if run.status != 2:
                faults.append(by_signal(run.status))
            return faults + run.leftovers([]), acted
        raise ValueError(kind)
    return run_it


def cases(only):
    out = []

    def add(item, label, timing, fn):
        if not only or item in only:
            out.append((item, label, timing, fn))

    for sig in SIGNALS:
        for step in ("0.1", "0.2", "0.35", "0.5", "0.7", "loading", "drawing", "writing"):
            for mode in ("one", "list"):
                for target in ("process", "thread"):
                    add(1, "%s %s %s to the %s" % (sig.name, mode, step, target), step,
                        signal_case(sig, step, mode, target))
    for sig in ("INT", "QUIT", "TERM", "TERMx2", "HUP"):
        for step in ("0.2", "idle", "loading", "writing"):
            for target in ("process", "thread"):
                add(1, "serve SIG%s %s to the %s" % (sig, step, target), step, serve_case(sig, step, target))
    for step in ("start", "loading", "drawing", "writing", "0.4", "0.7"):
        add(2, "worker killed %s" % step, step, kill_case("worker", step, "list"))
    for step in ("drawing", "writing"):
        add(2, "worker stopped %s" % step, step, kill_case("worker", step, "list", how="stop"))
    for mode in ("one", "list"):
        for step in ("loading", "drawing", "writing", "0.4", "0.7"):
            add(3, "web process killed %s, %s" % (step, mode), step, kill_case("web", step, mode))
        for delay in ("0", "0.05", "0.1", "0.3"):
            add(4, "web process killed %ss after its start, %s" % (delay, mode), "start+" + delay,
                kill_case("web", "start" + delay, mode))
        add(4, "web process killed at its start, %s, --retries 0" % mode, "start+0",
            kill_case("web", "start0", mode, retries=0))
    for timeout in (2, 4):
        for mode in ("one", "list"):
            add(5, "spinning script --timeout %d %s" % (timeout, mode), "limit %d s" % timeout,
                limit_case("/small.html", timeout, mode, script="while (true) {}", kind="script"))
            add(11, "meta refresh --timeout %d %s" % (timeout, mode), "limit %d s" % timeout,
                limit_case("/refresh.html", timeout, mode))
            add(11, "location.reload --timeout %d %s" % (timeout, mode), "limit %d s" % timeout,
                limit_case("/reload.html", timeout, mode))

    def page_args(*extra):
        return lambda run: (list(extra) + [run.page("/small.html"), run.out("p.jpg")], None)

    def with_file(name, data, build):
        def b(run):
            with open(run.aside(name), "wb") as f:
                f.write(data)
            return build(run)
        return b
    add(6, "--script not UTF-8", "-", refused_case("", page_args("--script", os.fsdecode(b"document.title='\xff'")),
                                                  1, "not UTF-8"))
    add(6, "--script @file not UTF-8", "-", refused_case("", with_file("s.js", b"x='\xe9'", lambda run: (
        ["--script", "@" + run.aside("s.js"), run.page("/small.html"), run.out("p.jpg")], None)), 1, "not UTF-8"))
    add(6, "--style not UTF-8", "-", refused_case("", page_args("--style", os.fsdecode(b"p{color:red}/*\xe9*/")),
                                                 1, "not UTF-8"))
    add(6, "--style @file not UTF-8", "-", refused_case("", with_file("s.css", b"/*\xe9*/", lambda run: (
        ["--style", "@" + run.aside("s.css"), run.page("/small.html"), run.out("p.jpg")], None)), 1, "not UTF-8"))
    for width in ("16385", "20000", "32767"):
        add(7, "--width " + width, "-", refused_case("", page_args("--width", width), 1, "--width"))
    add(7, "a list line's --width 20000", "-", refused_case("", lambda run: (
        ["--list", run.list_file(["%s\t%s\t--width 20000" % (run.page("/small.html"), run.out("p.jpg"))])], None),
        2, "--width"))
    add(8, "FILE with >&-", "-", refused_case("", page_args(), 0, "", written=True, close=1))
    add(8, "FILE - with >&-", "-", refused_case("", lambda run: ([run.page("/small.html"), "-"], None), 2,
                                               "standard output is closed", close=1))
    add(8, "FILE with 2>&-", "-", refused_case("", page_args(), 0, "", written=True, close=2))
    add(8, "--list - with <&-", "-", refused_case("", lambda run: (["--list", "-"], None), 2,
                                                 "standard input is closed", close=0))
    add(8, "FILE with <&-", "-", refused_case("", page_args(), 0, "", written=True, close=0))
    for scheme in REDIRECTS:
        for mode in ("one", "list"):
            add(9, "redirect to %s, %s" % (scheme, mode), "-", redirect_case(scheme, mode, 2))

    def report_is_list(run):
        lst = run.list_file(["%s\t%s" % (run.page("/small.html"), run.out("p.jpg"))])
        return ["--report", lst, "--list", lst], None

    def report_is_list_link(run):
        lst = run.list_file(["%s\t%s" % (run.page("/small.html"), run.out("p.jpg"))])
        os.symlink(lst, run.aside("link"))
        return ["--report", run.aside("link"), "--list", lst], None

    def report_is_list_hardlink(run):
        lst = run.list_file(["%s\t%s" % (run.page("/small.html"), run.out("p.jpg"))])
        os.link(lst, run.aside("hard"))
        return ["--report", run.aside("hard"), "--list", lst], None
    add(10, "--report is the list", "-", refused_case("", report_is_list, 1, "list", keep=["list.txt"]))
    add(10, "--report is a link to the list", "-", refused_case("", report_is_list_link, 1, "list",
                                                               keep=["list.txt"]))
    add(10, "--report is a hard link of the list", "-", refused_case("", report_is_list_hardlink, 1, "list",
                                                                    keep=["list.txt"]))

    def nul_line(run, where):
        url, out_ = run.page("/small.html").encode(), run.out("p.jpg").encode()
        line = url + b"\t" + out_.replace(b"p.jpg", b"p\0q.jpg") if where == "output" else \
            url.replace(b"?", b"\0?") + b"\t" + out_
        return ["--list", run.list_file([line])], None
    add(12, "NUL in OUTPUT", "-", refused_case("", lambda run: nul_line(run, "output"), 2, "NUL"))
    add(12, "NUL in URL", "-", refused_case("", lambda run: nul_line(run, "url"), 2, "NUL"))
    add(13, "a shorter re-save", "-", parts_case("shorter"))
    add(13, "the second part cannot be put in place", "-", parts_case("second-is-a-folder"))
    add(13, "--split --skip-existing, a whole set", "-", parts_case("skip-whole"))
    add(13, "--split --skip-existing, a part cut short", "-", parts_case("skip-cut"))
    for timing in ("0.3", "0.6", "1", "drawing", "writing"):
        add(13, "SIGTERM while a set is written, %s" % timing, timing, parts_case("signal", timing))
    for kind in ("skip-empty", "skip-cut", "skip-whole", "name-not-utf8", "stale-hidden", "xvfb-killed",
                 "web-stopped"):
        add(14, kind, "-", misc_case(kind))

    def fifo(run):
        os.mkfifo(run.aside("auth"))
        return ["--auth-file", run.aside("auth"), run.page("/small.html"), run.out("p.jpg")], None
    add(14, "--auth-file a FIFO", "-", refused_case("", fifo, 1, "not a file", limit=10))
    add(14, "TMPDIR=/proc", "-", refused_case("", page_args(), 0, "", written=True,
                                             env=lambda run: {"TMPDIR": "/proc"}))
    add(14, "javascript: address", "-", refused_case("", lambda run: (["javascript:alert(1)", run.out("p.jpg")],
                                                                     None), 1, "javascript:"))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--only", default="")
    parser.add_argument("--match", default="")
    parser.add_argument("--out", default="sweep.md")
    parser.add_argument("--repeat", type=int, default=1, help="runs of each case")
    opts = parser.parse_args()
    tool = os.path.abspath(os.path.join(opts.build, "app/brisvane-capture"))
    only = {int(x) for x in opts.only.split(",") if x}
    server = Server()
    todo = [c for c in cases(only) if opts.match in c[1]] * opts.repeat
    results = []
    lock = threading.Lock()

    def one(case):
        item, label, timing, fn = case
        run = Run(tool, server, label)
        try:
            faults, acted = fn(run)
        except Exception as e:
            faults, acted = ["the sweep failed: %r" % e], False
        finally:
            run.cleanup()
        with lock:
            results.append((item, label, timing, faults, acted))
            print("%s %-60s %s %s" % ("FAULT" if faults else "clean", label, "" if acted else "(ended first)",
                                      "; ".join(faults)[:400]), flush=True)

    with ThreadPoolExecutor(opts.jobs) as pool:
        list(pool.map(one, todo))
    server.httpd.shutdown()
    write_table(results, opts.out)
    return 1 if any(r[3] for r in results) else 0


ITEMS = {
    1: "a signal (INT, TERM, HUP, QUIT; --serve: INT, QUIT, TERM, TERM twice, HUP)",
    2: "a list's worker killed or stopped",
    3: "a web process killed while loading, drawing, writing",
    4: "a web process killed as it starts",
    5: "a spinning --script",
    6: "--script / --style not UTF-8",
    7: "--width above 16384",
    8: "a closed standard descriptor",
    9: "a redirect to another scheme",
    10: "--report naming the list",
    11: "a page that reloads itself",
    12: "a NUL in a list's line",
    13: "parts as one set",
    14: "smaller ones",
}


def write_table(results, path):
    rows = []
    for item in sorted({r[0] for r in results}):
        mine = [r for r in results if r[0] == item]
        timings = sorted({r[2] for r in mine})
        rows.append("| %d | %s | %d | %s | %d | %d |" % (
            item, ITEMS[item], len(mine), ", ".join(timings), sum(1 for r in mine if not r[3]),
            sum(1 for r in mine if r[3])))
    text = ["| item | what | runs | timings / steps | clean | fault |", "|---|---|---|---|---|---|"] + rows
    text.append("")
    text.append("Runs: %d, clean: %d, faulty: %d; a signal's run that ended before its time came: %d." % (
        len(results), sum(1 for r in results if not r[3]), sum(1 for r in results if r[3]),
        sum(1 for r in results if not r[4] and r[0] in (1, 13))))
    faulty = [r for r in results if r[3]]
    if faulty:
        text += ["", "Faults:", ""]
        for item, label, timing, faults, acted in sorted(faulty):
            text.append("- item %d, %s: %s" % (item, label, "; ".join(faults)[:600]))
    with open(path, "w") as f:
        f.write("\n".join(text) + "\n")
    print("\n".join(text))


if __name__ == "__main__":
    sys.exit(main())
