#!/usr/bin/python3
"""Two computers of one person in sync through a hosted service, as the person meets it.

One divavozaz-server (on SQLite, or on the run's PostgreSQL) and two release planners, each with its
own HOME, session bus, Secret Service keyring, X server and window manager, started with
--service-url. Each signs in through a real browser (headless chromium driven by Selenium) on the
service's own page, which sends the browser back to the planner's own listener on loopback: no
desktop entry of the planner is installed, and nothing is handed over by hand. Buttons are pressed over
AT-SPI, as a screen reader would; items are made and read through the agent socket.

Steps: A and B sign in as alice and link, C as carol; an item made on A shows on B; rescheduled on B
it moves on A; A invites carol, and C accepts the code; A, who shares today and tomorrow with carol,
makes a private item, and C sees A's other items but not that one; A proposes a shared event and C
accepts it, and both timelines show it agreed; A's new colours reach B, and the avatar A uploads shows
on C; the service is killed with -9 (while it is down, C still lists A as a friend and A's timeline
still shows the agreed event, both said to be from before) and started again, and nothing acknowledged is lost while the
planners go on; an item completed in A's window shows completed on B; A signs out and keeps its items,
and B is untouched. Each window is saved as a PNG per step in <output folder>
(build/screenshots/two-computers-<engine>/).

Usage: two-computers.py <folder of the built programs> sqlite|postgresql <output folder>
E2E_GDB=1 runs each planner under gdb, whose backtrace lands in the planner's log shown on failure.
Exit status 77 when a tool it needs (Xvfb, openbox, chromium's driver, Selenium, pyatspi, scrot) is
missing, or PostgreSQL when asked for it.
"""
import fnmatch
import json
import os
import re
import secrets
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import uuid
import zlib
from datetime import datetime, timedelta

import desktop_session
from desktop_session import (application, ask, atspi, fail, start_xvfb, state_names, stop_processes, wait,
                             wait_for_window_manager, walk)

# Two desks and a browser share the machine with the rest of the suite.
desktop_session.LIMIT = LIMIT = 180

PASSWORD = "correct horse battery staple"


def skip(why):
    print(f"skipped: {why}")
    sys.exit(77)


# The AT-SPI side runs in a child process per desk: pyatspi speaks to the session bus it starts on.
# Process 0 stands for the one planner on that bus, run under a debugger.
def planner_on_bus(pid):
    return application(pid, any_with_windows=pid == 0)


# Each step is "NAME" (press the button), "see:NAME" (wait until it shows), "absent:NAME" (nothing so
# named is in the tree) or "type:NAME=TEXT" (put TEXT in the showing, enabled text field named NAME; an
# empty NAME is the first unnamed one). A NAME with "*" matches as a shell pattern ("繳電費*": a row that
# reads its time and state after its title).
def press_mode(pid, steps):
    def named(node, name):
        return fnmatch.fnmatchcase(node.name, name) if "*" in name else node.name == name

    def shown(name):
        app = planner_on_bus(pid)
        if app is None:
            return None
        for node in walk(app):
            if named(node, name) and "showing" in state_names(node):
                return node
        return None

    def pressable(name):
        app = planner_on_bus(pid)
        if app is None:
            return None
        for node in walk(app):
            if named(node, name) and "showing" in state_names(node) and "enabled" in state_names(node):
                try:
                    actions = node.queryAction()
                except NotImplementedError:
                    continue
                for index in range(actions.nActions):
                    if actions.getName(index) in ("Press", "Toggle", "Activate"):
                        return node, actions, index
        return None

    def field(name):
        app = planner_on_bus(pid)
        if app is None:
            return None
        for node in walk(app):
            if node.getRoleName() == "text" and node.name == name and {"showing", "enabled"} <= state_names(node):
                return node
        return None

    for step in steps:
        if step.startswith("absent:"):
            app = wait(lambda: planner_on_bus(pid), "the planner on the bus")
            found = [node.name for node in walk(app) if named(node, step[7:])]
            if found:
                print(f"{found} is there", file=sys.stderr)
                sys.exit(1)
            continue
        if step.startswith("type:"):
            name, text = step[5:].split("=", 1)
            wait(lambda: field(name), f"a text field named {name!r}").queryEditableText().setTextContents(text)
            continue
        if step.startswith("see:"):
            wait(lambda: shown(step[4:]), f"{step[4:]} shown")
            continue
        node, actions, index = wait(lambda: pressable(step), f"a button named {step}")
        actions.doAction(index)


def labels_mode(pid):
    """Prints the showing labels' texts, one JSON list."""
    app = planner_on_bus(pid)
    print(json.dumps([node.name for node in walk(app) if node.getRoleName() == "label"
                      and "showing" in state_names(node)] if app else []))


def colour_mode(pid, name):
    """Prints the colour at the middle of the showing node named `name`, as "R G B", read from a
    screenshot of the display."""
    pyatspi = atspi()[1]
    app = planner_on_bus(pid)
    node = next(node for node in walk(app) if node.name == name and "showing" in state_names(node))
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    with tempfile.NamedTemporaryFile(suffix=".ppm") as shot:
        subprocess.run(["scrot", "--overwrite", shot.name], check=True, stderr=subprocess.DEVNULL)
        data = open(shot.name, "rb").read()
    # P6, a comment line from scrot maybe, then width, height, 255 and the bytes.
    fields = re.match(rb"P6\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+(\d+)\s", data)
    width = int(fields.group(1))
    at = fields.end() + 3 * ((box.y + box.height // 2) * width + box.x + box.width // 2)
    print(*data[at:at + 3])


def png(width, height, pixel):
    """A PNG of `pixel(x, y)` colours, (r, g, b) each."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Service:
    def __init__(self, programs, engine, scratch):
        self.program = os.path.join(programs, "divavozaz-server")
        self.scratch = scratch
        self.log = open(os.path.join(scratch, "service.log"), "ab")
        self.process = None
        self.base = None
        if engine == "sqlite":
            self.storage = ["--database", os.path.join(scratch, "service.sqlite3")]
        else:
            fixture = os.path.join(os.path.dirname(programs), "postgres-fixture", "server")
            if not os.path.exists(fixture):
                skip("the run's PostgreSQL is not there")
            binaries, port, password = open(fixture).read().split("\n")[:3]
            name = "two_computers_" + secrets.token_hex(6)
            subprocess.run([os.path.join(binaries, "createdb"), "-h", "127.0.0.1", "-p", port, "-U", "divavozaz",
                            name], env=dict(os.environ, PGPASSWORD=password), check=True)
            self.storage = ["--database", f"postgresql://divavozaz:{password}@127.0.0.1:{port}/{name}"]
        self.storage += ["--state-dir", os.path.join(scratch, "service-state")]

    def start(self, listen="127.0.0.1:0"):
        self.process = subprocess.Popen([self.program, "serve", "--listen", listen] + self.storage,
                                        stdout=subprocess.PIPE, stderr=self.log)
        line = self.process.stdout.readline().decode().strip()
        if not line.startswith("http://127.0.0.1:"):
            fail(f"the service did not start: {line!r}")
        self.base = line
        return line

    def add_user(self, name):
        subprocess.run([self.program, "user", "add", name] + self.storage, input=(PASSWORD + "\n").encode(),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(30)


class Desk:
    def __init__(self, name, programs, scratch, shots):
        self.name = name
        self.programs = programs
        self.root = os.path.join(scratch, name)
        self.shots = shots
        self.processes = []
        self.log = None
        os.makedirs(self.root)

    def spawn(self, arguments, **options):
        process = subprocess.Popen(arguments, env=self.env, **options)
        self.processes.append(process)
        return process

    def start(self, base):
        xvfb, display = start_xvfb()
        self.processes.append(xvfb)
        home = os.path.join(self.root, "home")
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.env = {
            "PATH": os.environ["PATH"],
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
        }
        # The desktop's own browser: a handler that notes the address, which the test's browser opens.
        self.opened = os.path.join(self.root, "opened")
        handler = os.path.join(self.root, "browser")
        with open(handler, "w") as script:
            script.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >>'{self.opened}'\n")
        os.chmod(handler, 0o755)
        applications = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "test-browser.desktop"), "w") as entry:
            entry.write(f"[Desktop Entry]\nType=Application\nName=Browser\nExec={handler} %u\n"
                        "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        os.makedirs(self.env["XDG_CONFIG_HOME"])
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as defaults:
            defaults.write("[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
                           "x-scheme-handler/https=test-browser.desktop\n")
        self.env["BROWSER"] = handler

        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address"], stdout=subprocess.PIPE)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        self.spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_window_manager(self.env["DISPLAY"])
        keyring = self.spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        keyring.stdin.write(PASSWORD.encode())
        keyring.stdin.close()
        # Asked before this daemon holds its name, the bus would start another one, locked and without
        # a default collection; asking the bus itself starts nothing.
        wait(lambda: "true" in subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"],
            env=self.env, capture_output=True, text=True).stdout, f"{self.name}'s keyring on the bus")
        wait(lambda: "/collection/" in subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
             "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.ReadAlias", "default"],
            env=self.env, capture_output=True, text=True).stdout, f"{self.name}'s keyring")

        self.data_file = os.path.join(self.env["XDG_DATA_HOME"], "DivavOzaz", "planner.json")
        self.log = open(os.path.join(self.root, "planner.log"), "w")
        debugger = ["gdb", "-batch", "-ex", "run", "-ex", "bt 40", "--args"] if os.environ.get("E2E_GDB") else []
        self.planner = self.spawn(debugger + [os.path.join(self.programs, "divavozaz"), "--service-url", base],
                                  stdout=self.log, stderr=subprocess.STDOUT)
        wait(lambda: os.path.exists(self.data_file + ".mcp.sock"), f"{self.name}'s agent socket")

    def pid(self):
        """The planner's process, as the AT-SPI modes take it."""
        return 0 if os.environ.get("E2E_GDB") else self.planner.pid

    def press(self, *names):
        result = subprocess.run([sys.executable, __file__, "--press", str(self.pid())] + list(names),
                                env=self.env, capture_output=True, text=True, timeout=LIMIT * len(names) + 60)
        if result.returncode != 0:
            fail(f"{self.name}: could not press {names}: {result.stderr[-2000:]}\n{self.logged()}")

    def read(self, mode, *arguments):
        """What a reading mode of this script prints about the planner, over AT-SPI."""
        result = subprocess.run([sys.executable, __file__, mode, str(self.pid())] + list(arguments), env=self.env,
                                capture_output=True, text=True, timeout=LIMIT)
        if result.returncode != 0:
            raise RuntimeError(result.stderr[-2000:])
        return result.stdout

    def labels(self):
        return json.loads(self.read("--labels"))

    def colour(self, name):
        return tuple(int(value) for value in self.read("--colour", name).split())

    def ask(self, request):
        return ask(self.data_file + ".mcp.sock", request)

    def items(self, scopes=("active",)):
        """The items of the scopes asked for (the active ones by default), by title."""
        found = {}
        for scope in scopes:
            reply = self.ask({"operation": "list", "scope": scope})
            if not reply.get("ok"):
                fail(f"{self.name}: list refused: {reply}")
            found.update({item["title"]: item for item in reply["items"]})
        return found

    def all_items(self):
        """Every item of today and tomorrow, finished ones too."""
        return self.items(("today", "tomorrow"))

    def settings(self):
        path = os.path.join(self.env["XDG_CONFIG_HOME"], "DivavOzaz", "app.divavozaz.desk.json")
        return open(path, encoding="utf-8").read() if os.path.exists(path) else ""

    def screenshot(self, step):
        path = os.path.join(self.shots, f"{step}-{self.name}.png")
        subprocess.run(["scrot", "--overwrite", path], env=self.env, check=True, stderr=subprocess.DEVNULL)
        return path

    def opened_addresses(self):
        if not os.path.exists(self.opened):
            return []
        return [line.strip() for line in open(self.opened) if line.strip()]

    def logged(self):
        if self.log is None:
            return "(not started)\n"
        self.log.flush()
        ended = self.planner.poll()
        status = "running" if ended is None else f"ended with {ended}"
        return f"({status})\n" + open(self.log.name, encoding="utf-8", errors="replace").read()[-20000:]

    def stop(self):
        stop_processes(self.processes)


class Browser:
    """Headless chromium, driven over its driver: fills the service's sign-in page and reads the
    address the service sends the browser back to the app with."""

    def __init__(self, profile):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service as DriverService

        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--disable-default-apps", f"--user-data-dir={profile}", "--window-size=1000,760"]:
            options.add_argument(argument)
        self.driver = webdriver.Chrome(service=DriverService(shutil.which("chromedriver")), options=options)

    def sign_in(self, authorize, name, shot):
        from selenium.webdriver.common.by import By

        self.driver.get(authorize)
        self.driver.find_element(By.NAME, "username").send_keys(name)
        self.driver.find_element(By.NAME, "password").send_keys(PASSWORD)
        self.driver.save_screenshot(shot)
        self.driver.find_element(By.CSS_SELECTOR, "button[type=submit]").click()

        def returned():
            # The service sends the browser to the planner's own listener on loopback, whose page
            # says the sign-in is done.
            url = self.driver.current_url
            if url.startswith("http://127.0.0.1:") and "已登入普蘭" in self.driver.page_source:
                return url
            return None

        return wait(returned, f"the service sending {name}'s browser back to the planner")

    def quit(self):
        self.driver.quit()


def sign_in_and_link(desk, step, user="alice"):
    before = len(desk.opened_addresses())
    # The words of a service of the user's own: its host, never Apple.
    host = desk.base.split("//")[1].split(":")[0].split("/")[0]
    desk.press("登入並開始")
    desk.press(f"登入 {host}")
    authorize = wait(lambda: desk.opened_addresses()[before:], f"{desk.name}'s browser opened")[0]
    if not authorize.startswith(desk.base.split("/v1/")[0] + "/auth/authorize?"):
        fail(f"{desk.name} sent the browser to {authorize}, not the service's own page")
    # Each computer has a browser of its own.
    browser = Browser(os.path.join(desk.root, "browser-profile"))
    try:
        browser.sign_in(authorize, user, os.path.join(desk.shots, f"{step}-browser-{desk.name}.png"))
        browser.driver.save_screenshot(os.path.join(desk.shots, f"{step}-browser-returned-{desk.name}.png"))
    finally:
        browser.quit()
    desk.press("備份並開始同步", "see:已同步至帳號", f"see:{user} · {host}", "完成")


def main(programs, engine, shots):
    for tool in ["Xvfb", "openbox", "chromium", "chromedriver", "scrot", "gdbus", "gnome-keyring-daemon"]:
        if not shutil.which(tool):
            skip(f"{tool} is not installed")
    try:
        import selenium  # noqa: F401
        import gi  # noqa: F401
    except ImportError as error:
        skip(f"{error}")
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    scratch = tempfile.mkdtemp(prefix="divavozaz-two-computers-")
    service = Service(programs, engine, scratch)
    desks = []
    try:
        base = service.start()
        service.add_user("alice")
        service.add_user("carol")
        a = Desk("a", programs, scratch, shots)
        b = Desk("b", programs, scratch, shots)
        c = Desk("c", programs, scratch, shots)
        desks = [a, b, c]
        for desk in desks:
            desk.base = base
            desk.start(base)
        for desk in desks:
            desk.screenshot("0-started")

        # 1. A and B sign in as alice and link (C as carol, for step 3); an item made on A shows on B.
        for desk, user in ((a, "alice"), (b, "alice"), (c, "carol")):
            sign_in_and_link(desk, "1-signed-in", user)
        at = (datetime.now().astimezone() + timedelta(hours=2)).replace(second=0, microsecond=0)
        made = a.ask({"operation": "create", "requestID": str(uuid.uuid4()).upper(),
                      "items": [{"title": "繳電費", "note": "", "at": at.isoformat()}]})
        if not made.get("ok"):
            fail(f"A could not make an item: {made}")
        wait(lambda: "繳電費" in b.items(), "A's item on B")
        for desk in desks:
            desk.screenshot("1-item-made-on-a")

        # 2. Rescheduled on B, it moves on A.
        item = b.items()["繳電費"]
        later = (at + timedelta(hours=1)).isoformat()
        moved = b.ask({"operation": "reschedule", "requestID": str(uuid.uuid4()).upper(),
                       "items": [{"id": item["id"], "expectedRevision": item["scheduleRevision"], "at": later}]})
        if not moved.get("ok"):
            fail(f"B could not reschedule: {moved}")
        wait(lambda: datetime.fromisoformat(a.items()["繳電費"]["at"]) == at + timedelta(hours=1),
             "B's new time on A")
        for desk in desks:
            desk.screenshot("2-rescheduled-on-b")

        # 3. A invites carol, sharing today and tomorrow with her; C accepts the code.
        a.press("好友分頁", "加入好友", "向這位好友分享今天／明天行程", "建立好友邀請碼")
        code = wait(lambda: [text for text in a.labels() if re.fullmatch("[2-9A-HJKMNP-Z]{16}", text)],
                    "the invitation code on A")[0]
        a.screenshot("3-invitation-made-on-a")
        a.press("完成")
        c.press("好友分頁", "加入好友", f"type:={code}", "查看邀請", "see:alice 邀請你成為好友", "接受好友邀請",
                "see:1 位好友")
        a.press("see:1 位好友", "see:carol")
        for desk in desks:
            desk.screenshot("3-friends")

        # 4. A makes a private item in its window; C sees A's other items, not that one.
        a.press("安排一件事", "type:行程名稱=看牙（私人）", "1 小時後", "備註與可見範圍（選填）", "這件事設為私人",
                "儲存安排", "see:看牙（私人）*")
        wait(lambda: a.ask({"operation": "list", "scope": "active"}).get("pendingSyncBatches") == 0
             and "看牙（私人）" in b.items(), "A's private item at the service")
        c.press("好友分頁", "alice", "see:alice的行程", "see:繳電費", "absent:看牙（私人）")
        for desk in desks:
            desk.screenshot("4-a-shared-with-c")
        c.press("完成")

        # 5. A proposes a shared event and C accepts it: both timelines show it agreed.
        a.press("好友分頁", "carol", "邀請一起安排", "type:行程名稱=一起吃晚餐", "30 分鐘後", "邀請好友參與",
                "see:一起吃晚餐，*，等待好友，與carol一起")
        c.press("行程分頁", "一起吃晚餐，*，待你回應，與alice一起", "接受安排", "see:一起吃晚餐，*，已約定，與alice一起")
        a.press("see:一起吃晚餐，*，已約定，與carol一起")
        for desk in desks:
            desk.screenshot("5-shared-event-agreed")

        # 6. A changes the colour theme: B follows. A uploads an avatar: C sees it.
        a.press("我分頁", "個人配色*", "海岸藍", "完成")
        wait(lambda: "345F79" in b.settings(), "A's colours on B")
        # Blue in the middle, red around it: the middle of the round avatar is blue.
        photo = os.path.join(a.root, "avatar.png")
        with open(photo, "wb") as file:
            file.write(png(128, 128, lambda x, y: (30, 120, 200) if 32 <= x < 96 and 32 <= y < 96 else (200, 60, 40)))
        # The profile card is titled with the name A's friends see: the account name.
        a.press("alice", "選擇／更換照片", f"type:檔名(N)：={photo}", "開啟(O)", "儲存大頭貼", "see:移除大頭貼",
                "完成")
        c.press("好友分頁", "see:alice的頭像")
        wait(lambda: all(abs(got - wanted) < 24 for got, wanted in zip(c.colour("alice的頭像"), (30, 120, 200))),
             "A's avatar on C")
        for desk in desks:
            desk.screenshot("6-colours-and-avatar-changed-on-a")

        # 7. The service killed with -9 and started again: the planners go on, nothing is lost.
        service.kill()
        made = a.ask({"operation": "create", "requestID": str(uuid.uuid4()).upper(),
                      "items": [{"title": "服務重啟時記下", "note": "", "at": at.isoformat()}]})
        if not made.get("ok"):
            fail(f"A could not make an item while the service was down: {made}")
        # While it is down, what each planner had stays in view, said to be from before: C's friend,
        # A's agreed shared event, and A's line naming the service it cannot reach.
        c.press("好友分頁", "see:暫時連不到同步服務：以下是 * 時的好友與共同安排，恢復連線後會自動更新。", "see:alice")
        a.press("行程分頁", "see:一起吃晚餐，*，已約定，與carol一起")
        for desk in desks:
            desk.screenshot("7-service-down")
        port = base.split(":")[2].split("/")[0]
        service.start(f"127.0.0.1:{port}")
        wait(lambda: "服務重啟時記下" in b.items() and "繳電費" in b.items(), "the item made in the gap on B")
        for desk in desks:
            desk.screenshot("7-service-restarted")

        # Completed on A, in its window: B shows it completed.
        a.press("行程分頁", "繳電費*", "標記完成")
        wait(lambda: b.all_items().get("繳電費", {}).get("state") == "completed", "A's completion on B")
        for desk in desks:
            desk.screenshot("7-completed-on-a")

        # 8. A signs out: it keeps its items, and B is untouched.
        kept = {"繳電費", "服務重啟時記下", "看牙（私人）"}
        a.press("我分頁", "帳號與同步*", "登出這台桌機", "登出", "see:登入 127.0.0.1")
        wait(lambda: set(a.all_items()) >= kept, "A's items after signing out")
        if set(b.all_items()) != kept:
            fail(f"B changed: {sorted(b.all_items())}")
        for desk in desks:
            desk.screenshot("8-a-signed-out")
        print(f"two computers in step on {engine}; screenshots in {shots}")
    except AssertionError as error:
        for desk in desks:
            try:
                desk.screenshot("failed")
            except Exception:
                pass
            print(f"--- {desk.name}'s planner\n{desk.logged()}", file=sys.stderr)
        print(f"--- service\n{open(os.path.join(scratch, 'service.log'), errors='replace').read()[-3000:]}",
              file=sys.stderr)
        print(f"two-computers: {error}", file=sys.stderr)
        return 1
    finally:
        for desk in desks:
            desk.stop()
        service.stop()
        # Kept for the run's check that no service log holds a secret.
        kept = os.path.join(programs, os.pardir, "service-logs")
        if os.path.isdir(kept):
            shutil.copy(os.path.join(scratch, "service.log"), os.path.join(kept, f"two-computers-{engine}.log"))
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--press":
        press_mode(int(sys.argv[2]), sys.argv[3:])
        sys.exit(0)
    if len(sys.argv) == 3 and sys.argv[1] == "--labels":
        labels_mode(int(sys.argv[2]))
        sys.exit(0)
    if len(sys.argv) == 4 and sys.argv[1] == "--colour":
        colour_mode(int(sys.argv[2]), sys.argv[3])
        sys.exit(0)
    if len(sys.argv) != 4 or sys.argv[2] not in ("sqlite", "postgresql"):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
