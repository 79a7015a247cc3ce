#!/usr/bin/python3
"""One Save with the real brisvane executable, driven from outside as a person
would: on an X display of its own (Xvfb), with the mouse and the keyboard
through xdotool, reading what the program shows through the accessibility
bus (AT-SPI). It ends in a JPEG of the size the page gives, and the recent
files list names no file that was not written. A second run closes the window while Save waits for a
slow page: the program must end. Another runs as from ssh or cron, without
XDG_RUNTIME_DIR: it loads a page and ends, leaving no runtime folder behind.
Neither leaves anything in its home or TMPDIR. Then each of SIGINT, SIGTERM
and SIGHUP ends a run with the save dialog open, with and without
XDG_RUNTIME_DIR: nothing is left in its home, TMPDIR or runtime folder.

Usage: save_e2e.py PATH/TO/brisvane

The script starts its own Xvfb, then runs itself again inside a D-Bus session
of its own (dbus-run-session) on that display, so that the accessibility bus
the program joins is the one this script reads. The session has a home and
folders of its own, removed at the end.
"""

import ctypes
import http.server
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# Designed positions in the main window's client area (left, top, width, height).
TXT_URL = (48, 10, 338, 21)
BUTTON1 = (404, 8, 75, 25)

# A page of known geometry: a 400 x 900 block on a body without margins,
# measured in a desktop window of 1280 x 800. The Save command makes the
# browser 900 + 50 high, then the window's 1280 + 50 wide.
PAGE = (b"<!DOCTYPE html><html><head><style>html,body{margin:0;padding:0}</style></head>"
        b"<body><div style='width:400px;height:900px;background:#3366cc'></div></body></html>")
EXPECTED_SIZE = (1330, 950)

STEP_TIMEOUT = 30.0


class StepFailed(Exception):
    pass


def wait_for(what, probe, timeout=STEP_TIMEOUT, interval=0.1, alive=None):
    """Polls probe() until it gives something true; fails with `what`."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if alive is not None and alive.poll() is not None:
            raise StepFailed(f"{what}: brisvane ended (exit status {alive.returncode})")
        if time.monotonic() > deadline:
            raise StepFailed(f"{what}: not within {timeout:.0f} s")
        time.sleep(interval)


# --- the display ----------------------------------------------------------

def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
         "-dpi", "96", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        xvfb.kill()
        raise StepFailed("Xvfb did not start")
    return xvfb, ":" + number.decode().strip()


def xdotool(*args, check=True):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20)
    if check and result.returncode != 0:
        raise StepFailed(f"xdotool {' '.join(args)}: {result.stderr.strip() or result.returncode}")
    return result.stdout.strip()


def visible_windows(pid):
    # Filtered here: `xdotool search --pid` does not hold to the pid when
    # every name matches.
    out = xdotool("search", "--onlyvisible", "--name", "", check=False)
    return [w for w in out.split()
            if xdotool("getwindowpid", w, check=False) == str(pid)]


def window_name(window):
    return xdotool("getwindowname", window, check=False)


def window_origin(window):
    fields = dict(line.split("=", 1) for line in
                  xdotool("getwindowgeometry", "--shell", window).splitlines() if "=" in line)
    return int(fields["X"]), int(fields["Y"])


def window_icon_size(window):
    """Width and height of the icon the window shows (_NET_WM_ICON), or None."""
    out = subprocess.run(["xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON"],
                         capture_output=True, text=True, timeout=20).stdout
    if "=" not in out:
        return None
    values = out.split("=", 1)[1].replace(",", " ").split()
    return (int(values[0]), int(values[1])) if len(values) >= 2 else None


def focus(window):
    """Gives `window` the keyboard focus, as a window manager would."""
    def focused():
        xdotool("windowfocus", window, check=False)
        return xdotool("getwindowfocus", check=False) == window
    wait_for(f"keyboard focus on window {window}", focused, timeout=10, interval=0.2)


def click(window, box):
    left, top, width, height = box
    x0, y0 = window_origin(window)
    xdotool("mousemove", "--sync", str(x0 + left + width // 2), str(y0 + top + height // 2))
    xdotool("click", "1")


def close_window(display, window):
    """Asks the window to close (WM_DELETE_WINDOW), as its close button does."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                               ctypes.c_long, ctypes.POINTER(Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise StepFailed(f"cannot open display {display}")
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window)
    event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(dpy, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


# --- reading the program through AT-SPI -------------------------------------

def atspi():
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    return Atspi


def accessible_app(pid):
    Atspi = atspi()
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def descendants(node, depth=0):
    yield node
    if depth > 25:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from descendants(child, depth + 1)


def toplevel(pid, name):
    app = accessible_app(pid)
    if app is None:
        return None
    for i in range(app.get_child_count()):
        window = app.get_child_at_index(i)
        if window is not None and window.get_name() == name:
            return window
    return None


def text_of(node):
    Atspi = atspi()
    try:
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    except Exception:
        return None


def focused_text(pid, window_name):
    """The text of the field that has the keyboard focus in that window."""
    Atspi = atspi()
    window = toplevel(pid, window_name)
    if window is None:
        return None
    for node in descendants(window):
        if node.get_role() in (Atspi.Role.TEXT, Atspi.Role.ENTRY) and \
                node.get_state_set().contains(Atspi.StateType.FOCUSED):
            return text_of(node)
    return None


def url_field_text(pid):
    Atspi = atspi()
    window = toplevel(pid, "Brisvane _ 01")
    if window is None:
        return None
    for node in descendants(window):
        if node.get_role() in (Atspi.Role.TEXT, Atspi.Role.ENTRY):
            return text_of(node)
    return None


def message_box_icons(pid, title):
    """How many pictures the message box titled `title` shows."""
    Atspi = atspi()
    box = toplevel(pid, title)
    if box is None:
        return None
    return sum(1 for node in descendants(box)
               if node.get_role() in (Atspi.Role.ICON, Atspi.Role.IMAGE)
               and node.get_state_set().contains(Atspi.StateType.SHOWING))


def message_box_text(pid, title):
    """The labels of the message box titled `title`, as the user reads them."""
    Atspi = atspi()
    box = toplevel(pid, title)
    if box is None:
        return None
    labels = [node.get_name() for node in descendants(box)
              if node.get_role() == Atspi.Role.LABEL and node.get_name()]
    return "\n".join(labels) if labels else None


# --- the pages ------------------------------------------------------------

SLOW_DELAY = 30.0  # the slow page's answer is held back this long


class PageHandler(http.server.BaseHTTPRequestHandler):
    hits = {}

    def do_GET(self):
        PageHandler.hits[self.path] = PageHandler.hits.get(self.path, 0) + 1
        if self.path == "/slow.html":
            time.sleep(SLOW_DELAY)
        elif self.path != "/page.html":
            self.send_error(404)
            return
        try:
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(PAGE)))
            self.end_headers()
            self.wfile.write(PAGE)
        except OSError:
            pass  # the program went away meanwhile

    def log_message(self, *args):
        pass


def jpeg_size(path):
    """Width, height and frame marker from the JPEG's SOF segment."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"\xff\xd8":
        raise StepFailed(f"{path} is not a JPEG (no SOI)")
    i = 2
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            raise StepFailed(f"{path}: broken marker at byte {i}")
        marker = data[i + 1]
        if marker == 0xFF:
            i += 1
            continue
        i += 2
        if marker == 0x01 or 0xD0 <= marker <= 0xD7:
            continue
        length = int.from_bytes(data[i:i + 2], "big")
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height = int.from_bytes(data[i + 3:i + 5], "big")
            width = int.from_bytes(data[i + 5:i + 7], "big")
            return width, height, marker
        i += length
    raise StepFailed(f"{path}: no SOF marker")


# --- the runs -------------------------------------------------------------

class Program:
    """One run of brisvane on the test's display, with a home of its own."""

    def __init__(self, exe, display, work, args=(), session=True):
        """Its home, runtime folder and temporary folder (TMPDIR) lie under
        `work`. Without `session`, the program runs as from ssh or cron: no
        XDG_RUNTIME_DIR, no XDG folders named."""
        home = os.path.join(work, "home")
        runtime = os.path.join(work, "runtime")
        self.home = home
        self.runtime = runtime if session else None
        self.tmp = os.path.join(work, "tmp")
        for d in (home, runtime, self.tmp):
            os.makedirs(d, mode=0o700, exist_ok=True)
        env = dict(os.environ, DISPLAY=display, HOME=home, XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   TMPDIR=self.tmp, GDK_BACKEND="x11", LANG="C.UTF-8", GTK_A11Y="atk",
                   # The GL driver's shader cache goes to the user's real
                   # home, whatever HOME says: not from a test.
                   MESA_SHADER_CACHE_DISABLE="true")
        env.pop("NO_AT_BRIDGE", None)
        if not session:
            for name in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                         "XDG_DATA_HOME", "XDG_STATE_HOME", "GST_REGISTRY",
                         "GST_REGISTRY_1_0"):
                env.pop(name, None)
        self.display = display
        self.log = tempfile.TemporaryFile(mode="w+", dir=work)
        self.started = time.monotonic()
        self.process = subprocess.Popen([exe, *args], env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.pid = self.process.pid

    def windows(self):
        return visible_windows(self.pid)

    def named(self, name):
        """A probe for the program's visible window of that name."""
        return lambda: next((w for w in self.windows() if window_name(w) == name), None)

    def wait(self, what, probe, timeout=STEP_TIMEOUT):
        return wait_for(what, probe, timeout=timeout, alive=self.process)

    def main_window(self):
        return self.wait("the main window appears", self.named("Brisvane _ 01"))

    def close(self, window, timeout=STEP_TIMEOUT):
        """Closes `window` as its close button does; the program must end well."""
        close_window(self.display, window)
        status = wait_for("the program ends after its window is closed",
                          lambda: self.process.poll() is not None and [self.process.returncode],
                          timeout=timeout)[0]
        if status != 0:
            raise StepFailed(f"brisvane exited with status {status}")
        return time.monotonic() - self.started

    def type_address(self, main, url):
        focus(main)

        def typed():
            click(main, TXT_URL)
            xdotool("key", "--clearmodifiers", "ctrl+a")
            xdotool("type", "--delay", "10", url)
            return wait_for_value(lambda: url_field_text(self.pid) == url, 3)
        self.wait("type the address into the URL field", typed)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def output(self):
        self.log.seek(0)
        return self.log.read()[-3000:]


def report_failure(program, step, failure):
    print(f"FAIL at step '{step}': {failure}", file=sys.stderr)
    if program.process.poll() is None:
        windows = [f"{w} {window_name(w)!r}" for w in program.windows()]
        print(f"visible windows of brisvane: {windows}", file=sys.stderr)
    if shutil.which("import"):
        shot = os.path.join(os.getcwd(), "e2e_save_failure.png")
        subprocess.run(["import", "-display", program.display, "-window", "root", shot],
                       capture_output=True, timeout=20)
        if os.path.exists(shot):
            print(f"screen at the failure: {shot}", file=sys.stderr)
    program.stop()
    if program.output().strip():
        print("--- brisvane's output ---\n" + program.output(), file=sys.stderr)


def save_once(exe, display, work, server_url):
    """Types an address, saves the page through the real dialog, reads the
    message, closes it and the window: a JPEG of the page's size is left."""
    url = server_url + "/page.html"
    out_dir = os.path.join(work, "out")
    os.makedirs(out_dir)
    program = Program(exe, display, work)
    pid = program.pid
    step = "start"
    try:
        main = program.main_window()
        step = "the main window on the accessibility bus"
        program.wait(step, lambda: url_field_text(pid) is not None)

        # A second start, with arguments it must ignore (all but --help and
        # --version, which answer on the terminal and end), is a process and
        # a window of its own; the first goes on. (The D-Bus session this
        # runs in is where a unique application would hand over and quit.)
        step = "a second start with arguments shows its own window"
        second = Program(exe, display, work, args=("--no-such-option", url))
        try:
            second.close(second.main_window())
        finally:
            second.stop()
        if program.process.poll() is not None:
            raise StepFailed(f"the first brisvane ended with the second "
                             f"({program.process.returncode})")

        step = "the main window's icon"
        icon = window_icon_size(main)
        if icon != (32, 32):
            raise StepFailed(f"the main window's icon is {icon}, expected MAINICON's 32 x 32")

        step = "type the address into the URL field"
        program.type_address(main, url)

        step = "click 저장 and wait for the save dialog"
        click(main, BUTTON1)
        # The dialog is the program's next named window (GTK adds unnamed
        # helper windows of its own).
        dialog = program.wait(step, lambda: next(
            (w for w in program.windows() if w != main and window_name(w)), None))
        dialog_name = window_name(dialog)

        step = f"type the file name into the save dialog ({dialog_name!r})"
        focus(dialog)
        program.wait("the save dialog's name field, focused, on the accessibility bus",
                     lambda: focused_text(pid, dialog_name) is not None)
        target = os.path.join(out_dir, "page")

        def named():
            xdotool("key", "--clearmodifiers", "ctrl+a")
            xdotool("type", "--delay", "30", target)
            return wait_for_value(lambda: focused_text(pid, dialog_name) == target, 3)
        program.wait(step, named)

        # An Enter right after the typing is often lost while the dialog is
        # still busy with the typed path (after a pause one Enter does it):
        # press again, as a person would, until the dialog goes.
        step = "confirm the name with Enter"
        presses = 0

        def confirmed():
            nonlocal presses
            # Never press again once the dialog is going: the Enter would
            # land in the next window.
            if dialog not in program.windows():
                return True
            if xdotool("getwindowfocus", check=False) != dialog:
                xdotool("windowfocus", dialog, check=False)
                return False
            presses += 1
            xdotool("key", "Return")
            return wait_for_value(lambda: dialog not in program.windows(), 1.5)
        program.wait(step, confirmed)

        step = "the completion message appears"
        box = program.wait(step, program.named("Brisvane"), timeout=60)
        message = program.wait("the message's text on the accessibility bus",
                               lambda: message_box_text(pid, "Brisvane"))
        expected = f"파일명 : {target}.jpg\n저장이 완료되었습니다."
        if message.replace("\r\n", "\n") != expected:
            raise StepFailed(f"the message reads {message!r}, expected {expected!r}")
        icons = message_box_icons(pid, "Brisvane")
        if icons:
            raise StepFailed(f"the completion message shows {icons} icon(s); it has none")

        step = "close the message with Enter"
        focus(box)
        xdotool("key", "Return")
        program.wait(step, lambda: box not in program.windows())

        step = "close the main window; the program ends"
        elapsed = program.close(main)

        step = "check the JPEG"
        path = target + ".jpg"
        if not os.path.isfile(path):
            raise StepFailed(f"{path} was not written; folder holds {os.listdir(out_dir)}")
        width, height, marker = jpeg_size(path)
        if (width, height) != EXPECTED_SIZE:
            raise StepFailed(f"{path} is {width} x {height}, expected "
                             f"{EXPECTED_SIZE[0]} x {EXPECTED_SIZE[1]}")
        if marker != 0xC0:
            raise StepFailed(f"{path} is not baseline (SOF marker 0x{marker:02X})")

        step = "the recent files list records no name the program did not write"
        recent = os.path.join(program.home, RECENT_FILES)
        recorded = recorded_files(recent) if os.path.exists(recent) else []
        unwritten = [p for p in recorded if not os.path.exists(p)]
        if unwritten:
            raise StepFailed(f"{RECENT_FILES} records files that do not exist: {unwritten}")
        print(f"saved {path}: {width} x {height} baseline JPEG; message {message!r}; "
              f"dialog {dialog_name!r} closed after {presses} Enter; program ran {elapsed:.1f} s")
    except StepFailed as failure:
        report_failure(program, step, failure)
        raise
    finally:
        program.stop()


def close_during_wait(exe, display, work, server_url):
    """Closing the window while Save waits for a page ends the program at
    once, without a dialog, long before the page arrives, and leaves
    nothing in its home, TMPDIR or the session's runtime folder."""
    url = server_url + "/slow.html"
    work = os.path.join(work, "close")
    os.makedirs(work)
    program = Program(exe, display, work)
    step = "start"
    try:
        main = program.main_window()
        step = "the main window on the accessibility bus"
        program.wait(step, lambda: url_field_text(program.pid) is not None)
        step = "type the slow page's address"
        program.type_address(main, url)

        step = "click 저장: the page is asked for"
        click(main, BUTTON1)
        program.wait(step, lambda: PageHandler.hits.get("/slow.html", 0) > 0)

        step = "close the main window during the wait; the program ends"
        close_window(display, main)
        closed = time.monotonic()
        wait_for(step, lambda: program.process.poll() is not None, timeout=SLOW_DELAY / 2)
        took = time.monotonic() - closed
        if program.process.returncode != 0:
            raise StepFailed(f"brisvane exited with status {program.process.returncode}")
        step = "nothing left behind"
        left = left_behind(program)
        if left:
            raise StepFailed(f"left: {left[:20]}")
        print(f"closed during the wait for the page: the program ended {took:.1f} s later, "
              f"leaving nothing behind")
    except StepFailed as failure:
        report_failure(program, step, failure)
        raise
    finally:
        program.stop()


def files_under(folder):
    """Every file and folder below `folder`, as paths relative to it."""
    found = []
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            found.append(os.path.relpath(os.path.join(root, name), folder))
    return sorted(found)


RECENT_FILES = os.path.join(".local", "share", "recently-used.xbel")


def recorded_files(xbel):
    """The paths GTK's recent files list at `xbel` records."""
    import xml.etree.ElementTree as ElementTree
    from urllib.parse import unquote, urlparse
    return [unquote(urlparse(b.get("href")).path)
            for b in ElementTree.parse(xbel).getroot().iter("bookmark")]


def private_runtime_folders(tmp):
    return [name for name in os.listdir(tmp) if name.startswith("brisvane-runtime-")]


def leaves_nothing_behind(exe, display, work, server_url):
    """Run as from ssh or cron (no XDG_RUNTIME_DIR): a page is loaded in the
    engine's sandbox, the save dialog cancelled and the window closed. The
    run's private runtime folder (mode 0700) is there while it runs and gone
    after; nothing is left in the home's .cache and .local."""
    url = server_url + "/page.html"
    work = os.path.join(work, "bare")
    os.makedirs(work)
    program = Program(exe, display, work, session=False)
    step = "start"
    try:
        main = program.main_window()
        step = "a private runtime folder of mode 0700 while the program runs"
        folders = private_runtime_folders(program.tmp)
        if len(folders) != 1:
            raise StepFailed(f"{program.tmp} holds {folders}, expected one brisvane-runtime-*")
        mode = os.stat(os.path.join(program.tmp, folders[0])).st_mode & 0o7777
        if mode != 0o700:
            raise StepFailed(f"{folders[0]} has mode {mode:o}, expected 700")

        step = "the main window on the accessibility bus"
        program.wait(step, lambda: url_field_text(program.pid) is not None)
        step = "type the address and click 저장: the page loads, the dialog opens"
        program.type_address(main, url)
        click(main, BUTTON1)
        dialog = program.wait(step, lambda: next(
            (w for w in program.windows() if w != main and window_name(w)), None))

        step = "cancel the save dialog with Escape"
        focus(dialog)
        xdotool("key", "Escape")
        box = program.wait("the message for a cancelled dialog appears",
                           program.named("Brisvane"), timeout=60)
        message = program.wait("the message's text on the accessibility bus",
                               lambda: message_box_text(program.pid, "Brisvane"))
        if message != "저장 파일명을 지정하셔야 합니다.":
            raise StepFailed(f"the message reads {message!r}")
        step = "close the message with Enter"
        focus(box)
        xdotool("key", "Return")
        program.wait(step, lambda: box not in program.windows())

        step = "close the main window; the program ends"
        program.close(main)

        step = "the private runtime folder is gone"
        left = private_runtime_folders(program.tmp)
        if left:
            raise StepFailed(f"left in {program.tmp}: {left} holding "
                             f"{files_under(os.path.join(program.tmp, left[0]))[:20]}")
        step = "nothing left in the home or TMPDIR"
        left = left_behind(program)
        if left:
            raise StepFailed(f"left: {left[:20]}")
        print(f"without XDG_RUNTIME_DIR: private runtime folder {folders[0]} (mode 700) "
              f"removed at the end; nothing left in the home or TMPDIR")
    except StepFailed as failure:
        report_failure(program, step, failure)
        raise
    finally:
        program.stop()


# What a desktop program leaves in its home by GTK's doing, and may: the
# recent files list, which GTK writes back once a file chooser has been open
# (recording nothing here, as nothing was saved), and the settings folder the
# chooser makes for its list of servers.
GTK_KEEPS = {".local", os.path.dirname(RECENT_FILES), RECENT_FILES,
             ".config", os.path.join(".config", "gtk-3.0")}


def left_behind(program):
    """What the ended program left in its home, its temporary folder and
    its session's runtime folder, beyond what GTK keeps."""
    left = [os.path.join("TMPDIR", path) for path in files_under(program.tmp)]
    if program.runtime:
        left += [os.path.join("XDG_RUNTIME_DIR", path) for path in files_under(program.runtime)]
    home = [path for path in files_under(program.home) if path not in GTK_KEEPS]
    recent = os.path.join(program.home, RECENT_FILES)
    if os.path.exists(recent) and recorded_files(recent):
        home.append(f"{RECENT_FILES} recording {recorded_files(recent)}")
    if os.path.isdir(os.path.join(program.home, ".config", "gtk-3.0")):
        home += [os.path.join(".config", "gtk-3.0", path)
                 for path in files_under(os.path.join(program.home, ".config", "gtk-3.0"))]
    return left + [os.path.join("HOME", path) for path in home]


def ends_well_on_signal(exe, display, work, server_url, signum, session):
    """SIGINT (Ctrl+C), SIGTERM (a kill, logout) or SIGHUP (its terminal
    closed) while the save dialog is open on a loaded page ends the program
    as closing its window does: status 0, and nothing left in its home, its
    temporary folder or its session's runtime folder, which it was given or
    made itself."""
    name = signal.Signals(signum).name
    # Short names: the paths stay within SOCKET_ROOM.
    work = os.path.join(work, f"{name[3:].lower()}-{'s' if session else 'b'}")
    os.makedirs(work)
    program = Program(exe, display, work, session=session)
    step = "start"
    try:
        main = program.main_window()
        step = "the main window on the accessibility bus"
        program.wait(step, lambda: url_field_text(program.pid) is not None)
        step = "type the address and click 저장: the page loads, the dialog opens"
        program.type_address(main, server_url + "/page.html")
        click(main, BUTTON1)
        program.wait(step, lambda: next(
            (w for w in program.windows() if w != main and window_name(w)), None))
        step = f"{name}: the program ends"
        program.process.send_signal(signum)
        status = wait_for(step, lambda: program.process.poll() is not None
                          and [program.process.returncode])[0]
        if status != 0:
            raise StepFailed(f"brisvane exited with status {status}")
        step = "nothing left behind"
        left = left_behind(program)
        if left:
            raise StepFailed(f"left: {left[:20]}")
        where = "in the session's runtime folder" if session else "without XDG_RUNTIME_DIR"
        print(f"{name} with the save dialog open, {where}: the program ended with "
              f"status 0 and left nothing behind")
    except StepFailed as failure:
        report_failure(program, step, failure)
        raise
    finally:
        program.stop()


def wait_for_value(probe, timeout):
    try:
        return wait_for("", probe, timeout=timeout)
    except StepFailed:
        return False


# The programs' folders lie in the session's folder, in TMPDIR: the longest
# is TMPDIR/bv-e2e-XXXXXXXX/w/term-b/tmp. A program without
# XDG_RUNTIME_DIR makes its runtime folder in its TMPDIR only while that
# leaves room for the engine's socket names (55 bytes at most), else in
# /tmp: a TMPDIR longer than this puts the session in /tmp.
SOCKET_ROOM = 55 - len("/bv-e2e-XXXXXXXX/w/term-b/tmp")


def run_session(exe, display, session):
    """Runs this script again in a D-Bus session of its own. The services
    the bus starts for the programs (the accessibility bus, portals, the
    settings store) keep their files in the session's home and runtime
    folder, as a desktop's do: here they lie in `session`, not in the home
    the tests were given."""
    home = os.path.join(session, "home")
    runtime = os.path.join(session, "runtime")
    tmp = os.path.join(session, "tmp")
    # Beside, not in the session's TMPDIR, to keep the programs' paths short.
    work = os.path.join(session, "w")
    for d in (home, runtime, tmp, work):
        os.makedirs(d, mode=0o700)
    env = dict(os.environ, DISPLAY=display, BRISVANE_E2E_DISPLAY=display,
               BRISVANE_E2E_WORK=work, HOME=home, XDG_RUNTIME_DIR=runtime, TMPDIR=tmp)
    for name in ("DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                 "XDG_DATA_HOME", "XDG_STATE_HOME"):
        env.pop(name, None)
    return subprocess.run(["dbus-run-session", "--", sys.executable,
                           os.path.abspath(__file__), exe], env=env).returncode


def remove_session(session, timeout=20.0):
    """Removes the session's folder once its services have gone: the
    document portal's file system stays mounted in it until then."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            shutil.rmtree(session, ignore_errors=True)
        except OSError:
            # The portal's file system going away under the walk ("Software
            # caused connection abort"): it is gone at the next try.
            pass
        if not os.path.exists(session) or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    if os.path.exists(session):
        print(f"could not remove {session}: {files_under(session)[:10]}", file=sys.stderr)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    exe = os.path.abspath(sys.argv[1])
    for tool in ("Xvfb", "xdotool", "xprop", "dbus-run-session"):
        if shutil.which(tool) is None:
            print(f"missing tool: {tool} (scripts/deps.sh --tests)", file=sys.stderr)
            return 1

    try:
        atspi()
    except (ImportError, ValueError) as e:
        print(f"cannot read the program through AT-SPI ({e}): install python3-gi and "
              "gir1.2-atspi-2.0 (scripts/deps.sh --tests)", file=sys.stderr)
        return 1

    if os.environ.get("BRISVANE_E2E_DISPLAY") is None:
        xvfb, display = start_xvfb()
        base = tempfile.gettempdir()
        if len(base) > SOCKET_ROOM:
            base = "/tmp"
        session = tempfile.mkdtemp(prefix="bv-e2e-", dir=base)
        try:
            return run_session(exe, display, session)
        finally:
            remove_session(session)
            xvfb.terminate()
            xvfb.wait()

    display = os.environ["BRISVANE_E2E_DISPLAY"]
    work = os.environ["BRISVANE_E2E_WORK"]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PageHandler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    server_url = f"http://127.0.0.1:{server.server_address[1]}"
    try:
        save_once(exe, display, work, server_url)
        close_during_wait(exe, display, work, server_url)
        leaves_nothing_behind(exe, display, work, server_url)
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for session in (True, False):
                ends_well_on_signal(exe, display, work, server_url, signum, session)
        return 0
    except StepFailed:
        return 1
    finally:
        server.shutdown()


if __name__ == "__main__":
    sys.exit(main())
