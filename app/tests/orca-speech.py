#!/usr/bin/python3
"""What Orca says of the planner: the QA executable and Orca on a private X server and session bus,
Orca's speech read from its debug log.

An item that falls due while the window is up is said, with the keyboard on the ringing banner; in
the composer a preset says the new time it sets, and "儲存並新增下一件" says what it saved; an item's
detail sheet is read by its name (the time to that speech is printed); in the records, the date
filter reached with Tab and changed with Down says its new value. Keys go through XTest, as a
keyboard's would.

Usage: dbus-run-session -- orca-speech.py <divavozaz-qa>. Exit status 77 when Orca, pyatspi, Xvfb or
openbox is missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import tty
import uuid
from datetime import datetime, timedelta

from desktop_session import (ENDS_WITH_SCRIPT, application, ask, atspi, fail, find, press, start_xvfb,
                             state_names, type_key, wait, wait_for_window_manager, walk, watchdog,
                             window_of)


def own_process_space():
    """Orca refuses to start beside any other Orca of the same user (it looks for one by name among
    the user's processes): it runs in a process space of its own where the system allows one, so
    that another Orca of this user elsewhere neither blocks it nor is touched by it."""
    for prefix in (["unshare", "--pid", "--fork", "--mount-proc", "--kill-child"],
                   ["unshare", "--user", "--map-current-user", "--pid", "--fork", "--mount-proc",
                    "--kill-child"]):
        if subprocess.run(prefix + ["true"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            return prefix + ["--"]
    return []


class Session:
    def __init__(self, executable):
        self.executable = executable
        self.scratch = tempfile.mkdtemp(prefix="divavozaz-orca-")
        self.processes = []
        self.data_file = os.path.join(self.scratch, "data", "planner.json")

    def start(self):
        xvfb, display = start_xvfb()
        self.processes.append(xvfb)
        home = os.path.join(self.scratch, "home")
        runtime = os.path.join(self.scratch, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.environment = dict(os.environ)
        self.environment.update({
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
            # No speech server: Orca logs what it would say, and spawns none.
            "SPEECHD_CMD": "/bin/false",
        })
        self.spawn(["openbox", "--sm-disable"])
        wait_for_window_manager(display)
        # Orca's debug file is block-buffered unless it is a terminal: a pseudo-terminal makes it
        # line-buffered, so that each utterance can be read as it is said.
        master, slave = os.openpty()
        tty.setraw(slave)
        self.terminal = (master, slave)
        self.heard = []
        threading.Thread(target=self.listen, daemon=True).start()
        # What Orca prints of its own (a refusal to start, say) goes to a file the failure shows.
        self.orca_log = open(os.path.join(self.scratch, "orca.log"), "w")
        space = own_process_space()
        if space:
            # Another "Orca" of this user, as a developer who uses one has: it must not stop ours,
            # and ours must leave it alone.
            decoy = os.path.join(self.scratch, "orca")
            shutil.copy("/bin/sleep", decoy)
            self.other_orca = self.spawn([decoy, "3600"])
        self.orca = self.spawn(space + ["orca", "--debug-file", os.ttyname(slave)], stdout=self.orca_log)
        wait(lambda: "Screen reader on." in self.spoken() or self.orca.poll() is not None, "Orca to start speaking")
        if self.orca.poll() is not None:
            fail(f"Orca ended with {self.orca.returncode} before speaking: {self.printed()!r}")
        self.log = open(os.path.join(self.scratch, "planner.log"), "w")
        self.planner = self.spawn([self.executable, "--data-file", self.data_file], stdout=self.log)
        wait(lambda: os.path.exists(self.data_file + ".mcp.sock"), "the agent socket")

    def spawn(self, arguments, stdout=subprocess.DEVNULL):
        process = subprocess.Popen(ENDS_WITH_SCRIPT + arguments, env=self.environment, stdout=stdout,
                                   stderr=subprocess.STDOUT)
        self.processes.append(process)
        return process

    def listen(self):
        while True:
            try:
                chunk = os.read(self.terminal[0], 65536)
            except OSError:
                return
            if not chunk:
                return
            self.heard.append(chunk)

    def spoken(self):
        """Every utterance Orca sent to speech so far, in order."""
        text = b"".join(list(self.heard)).decode("utf-8", errors="replace")
        return re.findall(r"SPEECH OUTPUT: '(.*?)'\{", text)

    def hears(self, pattern):
        """Waits until Orca says something that matches `pattern` after what it said before."""
        before = len(self.spoken())
        return lambda: next((line for line in self.spoken()[before:] if re.search(pattern, line)), None)

    def stop(self):
        other = getattr(self, "other_orca", None)
        if other is not None and other.poll() is not None:
            fail("the other Orca of this user ended while the test ran")
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def printed(self):
        """What Orca printed of its own, not its speech."""
        self.orca_log.flush()
        with open(self.orca_log.name, encoding="utf-8", errors="replace") as log:
            return log.read()[-2000:]

    def logged(self):
        self.log.flush()
        with open(self.log.name, encoding="utf-8", errors="replace") as log:
            return log.read()[-4000:]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    # Every wait below has its own limit; this ends a call that never returns with where it stood.
    watchdog(540)
    for tool in ("orca", "Xvfb", "openbox"):
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed")
            return 77
    try:
        atspi()
    except (ImportError, ValueError) as error:
        print(f"skipped: pyatspi is not installed ({error})")
        return 77
    session = Session(sys.argv[1])
    try:
        session.start()
        app = wait(lambda: application(session.planner.pid), "the planner on the accessibility bus")
        window = wait(lambda: window_of(app), "the planner's window")
        wait(lambda: find(window, "push button", "安排一件事"), "the header's add button")

        # Due a minute ago: it rings at once.
        alarm = session.hears(r"提醒響鈴中：吃藥")
        banner = session.hears(r"停止鈴聲 push button")
        due = (datetime.now().astimezone() - timedelta(minutes=1)).replace(microsecond=0)
        reply = ask(session.data_file + ".mcp.sock", {
            "operation": "create", "requestID": str(uuid.uuid4()), "allowPast": True,
            "items": [{"title": "吃藥", "at": due.isoformat()}]})
        if not reply.get("ok"):
            fail(f"create: {reply}")
        said = wait(alarm, "Orca to say which item rings")
        wait(banner, "Orca to read the ringing banner's button, focused")

        # The stop gives the keyboard back and then says that the ringing stopped.
        stopped = session.hears(r"已停止鈴聲。")
        press(wait(lambda: find(window, "push button", "提醒響鈴中 · 停止鈴聲"), "the stop button"))
        quiet = wait(stopped, "Orca to say that the ringing stopped")

        press(find(window, "push button", "安排一件事"))
        composer = wait(lambda: find(window, "dialog", "安排一件事"), "the composer")
        preset = wait(lambda: find(composer, "push button", "1 小時後"), "the preset 1 小時後")
        preset.queryComponent().grabFocus()
        new_time = session.hears(r"提醒時間改為(今天|明天) \d\d:\d\d")
        press(preset)
        told = wait(new_time, "Orca to say the preset's new time")

        title = wait(lambda: find(composer, "text"), "the title field")
        title.queryComponent().grabFocus()
        title.queryEditableText().insertText(0, "洗碗", len("洗碗"))
        saved = session.hears(r"已安排「洗碗」，接著記下一件。")
        press(wait(lambda: find(composer, "push button", "儲存並新增下一件"), "儲存並新增下一件"))
        confirmed = wait(saved, "Orca to say what was saved")

        # The note section, opened by the user, says so with its title.
        toggle = wait(lambda: find(composer, "push button", "備註與可見範圍（選填）"), "the note section's toggle")
        toggle.queryComponent().grabFocus()
        opened = session.hears(r"備註與可見範圍（選填），已展開")
        press(toggle)
        expanded = wait(opened, "Orca to say that the note section opened")

        # The main save closes the sheet and gives the keyboard back to the header's button; what it
        # saved is still said, after that button.
        title = wait(lambda: find(composer, "text"), "the title field")
        title.queryComponent().grabFocus()
        title.queryEditableText().insertText(0, "洗衣", len("洗衣"))
        closed = session.hears(r"已安排「洗衣」。")
        press(wait(lambda: find(composer, "push button", "儲存安排"), "儲存安排"))
        closing = wait(closed, "Orca to say what the main save saved")

        # An item's details: the sheet is read by its name; the time from the press to that speech
        # is printed as a figure, not checked (this Orca writes a debug log of every event).
        row = wait(lambda: find(window, "push button", lambda name: name.startswith("洗碗，")), "the row of 洗碗")
        details = session.hears(r"事件詳情 dialog")
        pressed = time.monotonic()
        press(row)
        opened = wait(details, "Orca to read the detail sheet", poll=0.005)
        seconds = time.monotonic() - pressed
        sheet = wait(lambda: find(window, "dialog", "事件詳情"), "the detail sheet")
        press(wait(lambda: find(sheet, "push button", "關閉"), "the detail sheet's 關閉"))
        wait(lambda: find(window, "dialog") is None, "the detail sheet to close")

        # The records' date filter, reached and changed with the keyboard: its new value is said.
        press(wait(lambda: find(window, "page tab", "我分頁"), "the tab 我"))
        press(wait(lambda: find(window, "push button", "操作紀錄"), "the button 操作紀錄"))
        scope = wait(lambda: next((node for top in app for node in walk(top)
                                   if node.getRoleName() == "combo box" and node.name == "全部日期"), None),
                     "the records' date filter")
        for _ in range(16):
            if "focused" in state_names(scope):
                break
            before = len(session.spoken())
            type_key(session.environment["DISPLAY"], "Tab")
            wait(lambda: len(session.spoken()) > before or "focused" in state_names(scope), "Orca to read the next control")
        else:
            fail("Tab never reached the records' date filter")
        today = session.hears(r"今天：\d+ 次操作")
        type_key(session.environment["DISPLAY"], "Down")
        filtered = wait(today, "Orca to say the filter's new value")
        print(f"passed: Orca said {said!r}, {quiet!r}, {told!r}, {confirmed!r}, {expanded!r}, {closing!r}, "
              f"{filtered!r} and {opened!r}, {seconds * 1000:.0f} ms after the press on an item")
        return 0
    except AssertionError as error:
        print(f"FAILED: {error}\n--- Orca said ---\n" + "\n".join(session.spoken()[-40:])
              + f"\n--- Orca's output ---\n{session.printed() if hasattr(session, 'orca_log') else ''}"
              + f"\n--- planner output ---\n{session.logged() if hasattr(session, 'log') else ''}",
              file=sys.stderr)
        return 1
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main())
