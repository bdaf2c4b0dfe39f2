#!/usr/bin/python3
"""What Orca says of the planner: the QA executable and Orca on a private X server and session bus,
Orca's speech read as it is sent to speech.

An item that falls due while the window is up is said, with the keyboard on the ringing banner; in
the composer a preset says the new time it sets, and "儲存並新增下一件" says what it saved; an item's
detail sheet is read by its name (the time to that speech is printed); in the records, the date
filter reached with Tab and changed with Down says its new value. Keys go through XTest, as a
keyboard's would.

Usage: own-session.sh /usr/bin/python3 orca-speech.py <divavozaz-qa>. Exit status 77 when Orca, pyatspi, Xvfb or
openbox is missing.
"""
import shutil
import sys
import time
import uuid
from datetime import datetime, timedelta

from desktop_session import application, ask, atspi, fail, find, press, type_key, wait, watchdog, window_of
from orca_session import OrcaSession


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
    session = OrcaSession(sys.argv[1])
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

        # The records' date filter, reached and changed with the keyboard as a user does it: each Tab
        # once Orca has read where the last one went, Down once Orca has read the filter. (Read from
        # AT-SPI instead, the focus runs ahead of Orca, and a Tab sent meanwhile goes past the filter.)
        press(wait(lambda: find(window, "page tab", "我分頁"), "the tab 我"))
        records = session.hears(r"操作紀錄 dialog")
        press(wait(lambda: find(window, "push button", "操作紀錄"), "the button 操作紀錄"))
        wait(records, "Orca to read the records")
        for _ in range(16):
            sent = time.monotonic()
            type_key(session.environment["DISPLAY"], "Tab")
            heard = wait(lambda: [text for at, text in session.timed() if at > sent], "Orca to read the next control")
            if any("全部日期 combo box" in text for text in heard):
                break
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
