#!/usr/bin/python3
"""How long a screen reader user waits for an item's detail sheet: the time from Return on the
item's row (a key through XTest, as a keyboard's) to Orca sending the sheet's name to speech.

Runs the given planner (the QA executable) under Orca on a private X server, with a window manager
at 1366x768 and Orca without its debug log, inside the session bus the caller gives it:

    app/tests/own-session.sh /usr/bin/python3 bench/sheet_speech.py build/test/bin/divavozaz-qa [rounds]

Each round starts a new planner process (cold: its first sheet), focuses the row, waits until Orca
has read it and gone quiet, then presses Return; the sheet is opened twice more in the same process
(warm). Prints every time and the medians; a round where Orca never reads the sheet is counted as
missed.
"""
import os
import statistics
import sys
import time
import uuid
from datetime import datetime, timedelta

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "tests"))

from desktop_session import application, ask, find, press, type_key, wait, watchdog, window_of  # noqa: E402
from orca_session import OrcaSession  # noqa: E402

SHEET = "事件詳情 dialog"


def quiet(session, seconds=0.4):
    """Waits until Orca has said nothing for `seconds`."""
    def settled():
        said = session.timed()
        return not said or time.monotonic() - said[-1][0] >= seconds
    wait(settled, "Orca to go quiet", poll=0.05)


def open_sheet(session, window, row):
    """Focuses `row`, presses Return and returns the seconds to Orca's reading of the sheet."""
    row.queryComponent().grabFocus()
    wait(lambda: any(text.startswith("洗碗") for text in session.spoken()[-3:]), "Orca to read the row")
    quiet(session)
    before = len(session.timed())
    pressed = time.monotonic()
    type_key(session.environment["DISPLAY"], "Return")
    at = wait(lambda: next((at for at, text in session.timed()[before:] if SHEET in text), None),
              "Orca to read the detail sheet", poll=0.01)
    sheet = wait(lambda: find(window, "dialog", "事件詳情"), "the detail sheet")
    press(wait(lambda: find(sheet, "push button", "關閉"), "the sheet's 關閉"))
    wait(lambda: find(window, "dialog") is None, "the sheet to close")
    return at - pressed


def one_process(executable):
    session = OrcaSession(executable)
    try:
        session.start()
        now = datetime.now().astimezone()
        reply = ask(session.data_file + ".mcp.sock", {
            "operation": "create", "requestID": str(uuid.uuid4()),
            "items": [{"title": "洗碗", "at": (now + timedelta(hours=2)).replace(second=0, microsecond=0).isoformat()}]})
        if not reply.get("ok"):
            raise AssertionError(f"create: {reply}")
        app = wait(lambda: application(session.planner.pid), "the planner on the accessibility bus")
        window = wait(lambda: window_of(app), "the planner's window")
        press(wait(lambda: find(window, "page tab", "行程分頁"), "the events tab"))
        row = wait(lambda: find(window, "push button", lambda name: name.startswith("洗碗，")), "the row of 洗碗")
        return [open_sheet(session, window, row) for _ in range(3)]
    finally:
        session.stop()


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 5
    watchdog(300 * rounds)
    cold, warm, missed = [], [], 0
    for _ in range(rounds):
        try:
            first, *then = one_process(sys.argv[1])
        except AssertionError as error:
            missed += 1
            print(f"missed: {error}", flush=True)
            continue
        cold.append(first)
        warm.extend(then)
        print(f"{first * 1000:.0f} ms cold, then " + ", ".join(f"{s * 1000:.0f}" for s in then) + " ms", flush=True)
    if cold:
        print(f"median: {statistics.median(cold) * 1000:.0f} ms cold ({len(cold)}), "
              f"{statistics.median(warm) * 1000:.0f} ms warm ({len(warm)}); "
              f"slowest {max(cold + warm) * 1000:.0f} ms; {missed} rounds missed")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
