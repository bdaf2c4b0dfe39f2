#!/usr/bin/python3
"""What a screen reader reads of the planner: the real AT-SPI tree of the QA executable.

Runs the planner on a private X server with a window manager, inside the private session bus that
the caller (dbus-run-session) gives it, with Qt's accessibility bridge on; adds two items through
the agent socket and reads, as a screen reader does over AT-SPI: the home page (the focus card, the
section tabs), the events page's rows, the detail sheet over the page (a named dialog, the page
absent from the tree while it shows), and the composer's time wheels (names, values, adjusting).

Usage: atspi-tree.py <divavozaz-qa>. Exit status 77 when pyatspi, Xvfb or openbox is missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import uuid
from datetime import datetime, timedelta

from desktop_session import (EventLog, ask, application, atspi, describe, desktop_environment, fail, find,
                             find_all, press, start_xvfb, state_names, stop_processes, text_of, wait,
                             wait_for_window_manager, walk, watchdog, window_of)

try:
    atspi()
except (ImportError, ValueError) as error:
    print(f"skipped: pyatspi is not installed ({error})")
    sys.exit(77)


class Planner:
    def __init__(self, executable):
        self.scratch = tempfile.mkdtemp(prefix="divavozaz-atspi-")
        self.processes = []
        self.executable = executable

    def start(self):
        server = shutil.which("Xvfb")
        manager = shutil.which("openbox")
        if not server or not manager:
            print("skipped: Xvfb or openbox is not installed")
            sys.exit(77)
        xvfb, display = start_xvfb()
        self.processes.append(xvfb)
        environment = desktop_environment(self.scratch, display)
        self.processes.append(subprocess.Popen([manager, "--sm-disable"], env=environment,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for_window_manager(display)
        self.data_file = os.path.join(self.scratch, "data", "planner.json")
        self.log = open(os.path.join(self.scratch, "planner.log"), "w")
        self.planner = subprocess.Popen([self.executable, "--data-file", self.data_file], env=environment,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.processes.append(self.planner)

    def ask(self, request):
        return ask(self.data_file + ".mcp.sock", request)

    def stop(self):
        stop_processes(self.processes)
        shutil.rmtree(self.scratch, ignore_errors=True)

    def logged(self):
        self.log.flush()
        with open(self.log.name, encoding="utf-8", errors="replace") as log:
            return log.read()[-4000:]


def outside(window, dialog):
    """The showing nodes of the window that are neither the dialog's ancestors nor inside it. The
    window's menu bar lies outside the page the sheet covers and stays."""
    ancestors = set()
    node = dialog
    while node is not None:
        ancestors.add(node.path)
        node = node.parent
    inside = {node.path for node in walk(dialog)}
    stray = []
    menus = {node.path for bar in find_all(window, "menu bar", showing=False) for node in walk(bar)}
    for node in walk(window):
        if node.path in ancestors or node.path in inside or node.path in menus:
            continue
        if "showing" in state_names(node):
            stray.append(describe(node))
    return stray


def check_home(window, titles):
    tabs = wait(lambda: find(window, "page tab list"), "the section bar as a page tab list")
    home = find(tabs, "page tab", "首頁分頁")
    if home is None or "selected" not in state_names(home):
        fail("the home tab is not read as the selected page tab")
    brand = find(window, "label", "普蘭 DivavOzaz")
    if brand is None:
        fail("the brand group is missing")
    card = wait(lambda: find(window, "push button", lambda name: name.startswith(titles[0] + "，")),
                "the focus card named by its item")
    parts = card.name.split("，")
    if len(parts) < 3 or not re.search(r"\d\d:\d\d", parts[1]) or not parts[2]:
        fail(f"the focus card does not say its time and state: {card.name!r}")
    labels = find_all(window, "label", lambda name: name == titles[0])
    if not labels:
        fail("the item's title is not read as a label")
    # A named filler with nothing inside is a text read as no role at all.
    texts = [node for node in find_all(window, "filler", lambda name: bool(name)) if node.childCount == 0]
    if texts:
        fail("texts are read as fillers: " + ", ".join(describe(node) for node in texts))
    return card


def inside_of(node, root):
    """Whether `node` is `root` or lies within it (False for a node gone meanwhile)."""
    try:
        while node is not None:
            if node == root:
                return True
            node = node.parent
    except Exception:
        return False
    return False


def check_sheet(window, card, title):
    # What a screen reader hears while the sheet opens: the focus moving into it, and no burst of
    # events for what it covers (each one a question back to the planner before the sheet is read).
    log = EventLog(["object:state-changed", "object:property-change:accessible-name", "focus:"])
    press(card)
    dialog = log.pump_until(lambda: find(window, "dialog"), "the detail sheet as a dialog")
    log.pump_until(lambda: any(kind == "focus:" and inside_of(source, dialog) for kind, source, _ in log.events),
                   "the focus inside the detail sheet")
    log.stop()
    enabled = [describe(source) for kind, source, _ in log.events
               if kind in ("object:state-changed:enabled", "object:state-changed:sensitive")]
    if enabled:
        fail(f"{len(enabled)} changes of enabled state were told as the sheet opened: " + ", ".join(enabled[:12]))
    renamed = [describe(source) for kind, source, _ in log.events
               if kind == "object:property-change:accessible-name" and inside_of(source, dialog)]
    if renamed:
        fail("the sheet's new widgets were told as renamed: " + ", ".join(renamed[:12]))
    refocused = [kind for kind, source, _ in log.events if kind == "focus:" and source == card]
    if len(refocused) > 1:
        fail(f"the card was told as focused {len(refocused)} times as the sheet opened")
    if not dialog.name:
        fail("the detail sheet's dialog has no name")
    if "modal" not in state_names(dialog):
        fail("the detail sheet is not modal")
    name = dialog.name
    wait(lambda: find(dialog, name=lambda name: title in name), "the item's title in the sheet")
    stray = outside(window, dialog)
    if stray:
        fail(f"{len(stray)} nodes of the page are still read under the sheet: " + ", ".join(stray[:12]))
    if find(window, "page tab list") is not None:
        fail("the section bar is still read under the sheet")
    close = wait(lambda: find(dialog, "push button", "關閉"), "the sheet's close button")
    press(close)
    wait(lambda: find(window, "dialog") is None and find(window, "page tab list"), "the page back after the sheet")
    return name


def check_rows(window, titles):
    """The events page: one push button per item, named by its title, day and time, state."""
    press(find(window, "page tab", "行程分頁"))
    rows = []
    for title in titles:
        row = wait(lambda: find(window, "push button", lambda name: name.startswith(title + "，")),
                   f"the row of {title}")
        parts = row.name.split("，")
        if len(parts) != 4 or not re.fullmatch(r"\S+ \d\d:\d\d", parts[1]) or not parts[2] or parts[3] != "自己":
            fail(f"the row does not say its title, time, state and who: {row.name!r}")
        rows.append(row.name)
    press(find(window, "page tab", "首頁分頁"))
    wait(lambda: "selected" in state_names(find(window, "page tab", "首頁分頁")), "the home tab selected again")
    return rows


def check_wheels(window):
    add = wait(lambda: find(window, "push button", "安排一件事"), "the header's add button")
    press(add)
    composer = wait(lambda: find(window, "dialog", "安排一件事"), "the composer as the dialog 安排一件事")
    field_name = re.compile(r"選擇提醒時間，(今天|明天) \d\d:\d\d")
    field = wait(lambda: find(composer, "push button", lambda name: field_name.fullmatch(name)),
                 "the time field, named with its time")
    press(field)
    day = wait(lambda: find(composer, "spin button", "日期"), "the day wheel")
    hour = wait(lambda: find(composer, "spin button", "時"), "the hour wheel")
    minute = wait(lambda: find(composer, "spin button", "分"), "the minute wheel")
    if text_of(day) not in ("今天", "明天"):
        fail(f"the day wheel's value is not its label: {text_of(day)!r}")
    if not re.fullmatch(r"\d\d", text_of(hour)) or not re.fullmatch(r"\d\d", text_of(minute)):
        fail(f"the hour and minute wheels read {text_of(hour)!r} and {text_of(minute)!r}")
    for _ in range(3):
        press(day, "Increase")
    wait(lambda: text_of(day) == "明天", "the day wheel at 明天 after increments")
    if day.queryValue().currentValue != 1:
        fail("the day wheel's number is not its row")
    press(day, "Decrease")
    wait(lambda: text_of(day) == "今天", "the day wheel back at 今天")
    # The clamp: a decrement at the first row leaves it there. Actions are handled in order, so one
    # increment after it lands on the second row only if the wheel stayed on the first.
    press(day, "Decrease")
    wait(lambda: text_of(day) == "今天", "the day wheel clamped at 今天")
    press(day, "Increase")
    wait(lambda: text_of(day) == "明天", "the day wheel one row on from the clamp")
    press(day, "Decrease")
    wait(lambda: text_of(day) == "今天", "the day wheel back at 今天 after the clamp")
    before = int(text_of(minute))
    press(minute, "Increase")
    wait(lambda: text_of(minute) == f"{min(before + 1, 59):02d}", "the minute wheel one row on")
    # A preset keeps the focus and says the new time as a notification; the field's name follows.
    preset = wait(lambda: find(composer, "push button", "1 小時後"), "the preset 1 小時後")
    press(preset)
    said = wait(lambda: find(window, "notification", lambda name: name.startswith("提醒時間改為")),
                "the new time said as a notification")
    if not field.name.endswith(said.name.removeprefix("提醒時間改為")):
        fail(f"the field reads {field.name!r} after the preset said {said.name!r}")
    radios = find_all(composer, "radio button")
    if radios:
        chosen = [node for node in radios if "checked" in state_names(node)]
        if len(chosen) != 1:
            fail(f"{len(chosen)} category chips are checked")
        other = next(node for node in radios if "checked" not in state_names(node))
        name = other.name
        press(other, "Toggle")
        wait(lambda: "checked" in state_names(find(composer, "radio button", name)), "the toggled chip chosen")
        if len([node for node in find_all(composer, "radio button") if "checked" in state_names(node)]) != 1:
            fail("choosing a chip left another checked")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    watchdog(540)
    planner = Planner(sys.argv[1])
    try:
        planner.start()
        wait(lambda: os.path.exists(planner.data_file + ".mcp.sock"), "the agent socket")
        now = datetime.now().astimezone()
        titles = ["洗碗", "倒垃圾"]
        items = [{"title": titles[i], "at": (now + timedelta(hours=2 + i)).replace(second=0, microsecond=0).isoformat()}
                 for i in range(2)]
        reply = planner.ask({"operation": "create", "requestID": str(uuid.uuid4()), "items": items})
        if not reply.get("ok"):
            fail(f"create: {reply}")
        app = wait(lambda: application(planner.planner.pid), "the planner on the accessibility bus")
        if app.name != "普蘭待辦":
            fail(f"the application is named {app.name!r}")
        window = wait(lambda: window_of(app), "the planner's window")
        wait(lambda: "active" in state_names(window), "the planner's window active")
        card = check_home(window, titles)
        sheet = check_sheet(window, card, titles[0])
        rows = check_rows(window, titles)
        check_wheels(window)
        print(f"passed: home page ({card.name!r}), the rows {rows!r}, the sheet {sheet!r} alone over it, "
              "the composer's wheels")
        return 0
    except AssertionError as error:
        print(f"FAILED: {error}\n--- planner output ---\n{planner.logged()}", file=sys.stderr)
        return 1
    finally:
        planner.stop()


if __name__ == "__main__":
    sys.exit(main())
