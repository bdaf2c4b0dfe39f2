"""What the desktop tests share: polled waits, a private X server, the agent socket, and reading the
planner over AT-SPI as a screen reader does.

pyatspi is imported on first use of an AT-SPI helper, so that a script whose parent process only
starts servers runs without it.
"""
import faulthandler
import json
import os
import socket
import subprocess
import time

# Seconds any one condition may take on a loaded machine; a script may set its own.
LIMIT = 120


def fail(message):
    raise AssertionError(message)


def watchdog(seconds):
    """Ends the script with every thread's stack after `seconds`: a call that never returns shows
    where it stands instead of outliving the test's own time limit."""
    faulthandler.dump_traceback_later(seconds, exit=True)


def wait(condition, what, limit=None, poll=0.2):
    """Polls `condition` every `poll` seconds until it gives a true value, which is returned; `limit`
    defaults to LIMIT."""
    deadline = time.monotonic() + (LIMIT if limit is None else limit)
    while True:
        try:
            value = condition()
        except Exception:  # a window or an object going away while read: read again
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            fail(f"timed out waiting for: {what}")
        time.sleep(poll)


# A command prefix that ends the command with SIGKILL once this script's process is gone, however it
# ended: the accessibility library aborts the process when the bus stops answering, and an X server or
# Orca left behind would hold the test's output open and keep a later Orca from starting.
ENDS_WITH_SCRIPT = ["setpriv", "--pdeathsig", "KILL", "--"]


def start_xvfb(size="1366x768x24"):
    """Xvfb on a free display: the process and its DISPLAY value."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(ENDS_WITH_SCRIPT + ["Xvfb", "-displayfd", str(write), "-screen", "0", size, "-nolisten",
                                                "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            os.close(read)
            fail("Xvfb did not start")
        number += chunk
    os.close(read)
    return xvfb, ":" + number.decode().strip()


def desktop_environment(scratch, display):
    """The environment of a planner on X display `display`: a home and a runtime folder of its own
    under `scratch`, Qt on X with its accessibility bridge on, and motion reduced."""
    home = os.path.join(scratch, "home")
    runtime = os.path.join(scratch, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    environment = dict(os.environ)
    environment.update({
        "DISPLAY": display,
        "HOME": home,
        "XDG_RUNTIME_DIR": runtime,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "QT_QPA_PLATFORM": "xcb",
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "PRANE_REDUCE_MOTION": "1",
        "LC_ALL": "C.UTF-8",
    })
    return environment


def stop_processes(processes):
    """Ends `processes`, the last started first: each is asked to stop, and killed after 30 s."""
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def wait_for_window_manager(display):
    """Waits until a window manager holds `display`'s screen. A window mapped before it does is never
    made active: its focus changes stay inside Qt and reach no screen reader."""
    def held():
        shown = subprocess.run(["xprop", "-display", display, "-root", "_NET_SUPPORTING_WM_CHECK"],
                               capture_output=True, text=True)
        return shown.returncode == 0 and "window id" in shown.stdout
    wait(held, "the window manager on " + display)


def type_key(display, name):
    """Presses and releases the key of keysym `name` ("Tab", "Down") on X display `display` through
    XTest, as a keyboard would: it reaches the focused window, and the screen reader hears it."""
    import ctypes
    import ctypes.util

    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    xtest = ctypes.CDLL(ctypes.util.find_library("Xtst"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        fail(f"cannot open the X display {display}")
    try:
        code = x11.XKeysymToKeycode(connection, x11.XStringToKeysym(name.encode()))
        if not code:
            fail(f"no key for {name!r}")
        xtest.XTestFakeKeyEvent(connection, code, 1, 0)
        xtest.XTestFakeKeyEvent(connection, code, 0, 0)
        x11.XFlush(connection)
    finally:
        x11.XCloseDisplay(connection)


def ask(socket_path, request):
    """One request on the planner's agent socket; its reply."""
    request["expiresAt"] = int(time.time()) + 60
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.settimeout(LIMIT)
        connection.connect(socket_path)
        connection.sendall(json.dumps(request, ensure_ascii=False).encode() + b"\n")
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = connection.recv(65536)
            if not chunk:
                break
            reply += chunk
    return json.loads(reply)


_atspi = None


def atspi():
    """(Atspi, pyatspi), imported once."""
    global _atspi
    if _atspi is None:
        import gi

        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        import pyatspi

        # A call on the accessibility bus gives up after 10 s (by default it may wait out the bus's
        # own 25 s, call after call): a peer that stops answering fails a wait rather than holding it.
        Atspi.set_timeout(10000, 30000)
        _atspi = (Atspi, pyatspi)
    return _atspi


def state_names(node):
    pyatspi = atspi()[1]
    return {pyatspi.stateToString(s) for s in node.getState().getStates()}


def children(node):
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield child


def walk(node):
    yield node
    for child in children(node):
        yield from walk(child)


def find_all(root, role=None, name=None, showing=True):
    """Nodes by role name and name (a text, or a test of the text); only those showing unless told."""
    found = []
    for node in walk(root):
        if role is not None and node.getRoleName() != role:
            continue
        if name is not None and not (name(node.name) if callable(name) else node.name == name):
            continue
        if showing and "showing" not in state_names(node):
            continue
        found.append(node)
    return found


def find(root, role=None, name=None):
    nodes = find_all(root, role, name)
    return nodes[0] if nodes else None


def press(node, action="Press"):
    actions = node.queryAction()
    for index in range(actions.nActions):
        if actions.getName(index) == action:
            actions.doAction(index)
            return
    fail(f"{node.getRoleName()} {node.name!r} has no {action} action")


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def describe(node):
    return f"[{node.getRoleName()}] {node.name!r}"


def application(pid, any_with_windows=False):
    """The application of process `pid` on the accessibility bus; with `any_with_windows`, the first one
    that has a window (a bus of its own with one planner, run under a debugger)."""
    Atspi, pyatspi = atspi()
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        if app.get_process_id() == pid or (any_with_windows and app.childCount > 0):
            # Every read goes to the planner: nothing the library kept from before stands in for it.
            app.set_cache_mask(Atspi.Cache.NONE)
            return app
    return None


def window_of(app):
    frames = [node for node in children(app) if node.getRoleName() == "frame" and "showing" in state_names(node)]
    return frames[0] if frames else None


class EventLog:
    """The AT-SPI events of the given kinds ("object:state-changed", "focus:"...) from when it is
    made until `stop`, each as (type, source, detail1). Events arrive only while `pump_until` runs."""

    def __init__(self, kinds):
        Atspi = atspi()[0]
        self.events = []
        self.kinds = kinds
        self.listener = Atspi.EventListener.new(self._heard)
        for kind in kinds:
            self.listener.register(kind)

    def _heard(self, event):
        self.events.append((event.type, event.source, event.detail1))

    def pump_until(self, condition, what, limit=None):
        """Delivers the events that came, then tests `condition`, as `wait` polls it."""
        from gi.repository import GLib
        context = GLib.MainContext.default()

        def delivered_then_tested():
            while context.iteration(False):
                pass
            return condition()

        return wait(delivered_then_tested, what, limit, poll=0.02)

    def stop(self):
        for kind in self.kinds:
            self.listener.deregister(kind)
