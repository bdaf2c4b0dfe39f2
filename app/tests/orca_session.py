"""The planner under Orca on a private X server: what Orca says, with the time it said it.

Orca runs as a user would run it, without its debug log (which asks the planner about every event it
writes down and slows Orca several times over); a customization file of its own, which Orca loads
at start, copies each utterance to a file with the monotonic time it was sent to speech. No speech
server runs: Orca is told to spawn none.
"""
import json
import os
import re
import shutil
import subprocess
import tempfile

from desktop_session import (ENDS_WITH_SCRIPT, desktop_environment, fail, start_xvfb, stop_processes, wait,
                             wait_for_window_manager)

# Loaded by Orca from its settings folder: appends [time, utterance] to SPOKEN, one JSON array a line.
HOOK = """import json, logging, time

class _Spoken(logging.Handler):
    def __init__(self, path):
        super().__init__()
        self.stream = open(path, "a", buffering=1, encoding="utf-8")

    def emit(self, record):
        self.stream.write(json.dumps([time.monotonic(), record.getMessage()], ensure_ascii=False) + "\\n")

_speech = logging.getLogger("speech")
_speech.setLevel(logging.INFO)
_speech.addHandler(_Spoken(SPOKEN))
"""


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


class OrcaSession:
    def __init__(self, executable):
        self.executable = executable
        self.scratch = tempfile.mkdtemp(prefix="divavozaz-orca-")
        self.processes = []
        self.data_file = os.path.join(self.scratch, "data", "planner.json")
        self.spoken_file = os.path.join(self.scratch, "spoken")

    def start(self, arguments=()):
        xvfb, display = start_xvfb()
        self.processes.append(xvfb)
        self.environment = desktop_environment(self.scratch, display)
        # No speech server: Orca says nothing aloud, and spawns none.
        self.environment["SPEECHD_CMD"] = "/bin/false"
        settings = os.path.join(self.environment["XDG_DATA_HOME"], "orca")
        os.makedirs(settings)
        with open(os.path.join(settings, "orca-customizations.py"), "w") as hook:
            hook.write(f"SPOKEN = {self.spoken_file!r}\n" + HOOK)
        open(self.spoken_file, "w").close()
        self.spawn(["openbox", "--sm-disable"])
        wait_for_window_manager(display)
        # What Orca prints of its own (a refusal to start, say) goes to a file the failure shows.
        self.orca_log = open(os.path.join(self.scratch, "orca.log"), "w")
        space = own_process_space()
        if space:
            # Another "Orca" of this user, as a developer who uses one has: it must not stop ours,
            # and ours must leave it alone.
            decoy = os.path.join(self.scratch, "orca")
            shutil.copy("/bin/sleep", decoy)
            self.other_orca = self.spawn([decoy, "3600"])
        self.orca = self.spawn(space + ["orca"], stdout=self.orca_log)
        wait(lambda: "Screen reader on." in self.spoken() or self.orca.poll() is not None, "Orca to start speaking")
        if self.orca.poll() is not None:
            fail(f"Orca ended with {self.orca.returncode} before speaking: {self.printed()!r}")
        self.log = open(os.path.join(self.scratch, "planner.log"), "w")
        self.planner = self.spawn([self.executable, "--data-file", self.data_file, *arguments], stdout=self.log)
        wait(lambda: os.path.exists(self.data_file + ".mcp.sock"), "the agent socket")

    def spawn(self, arguments, stdout=subprocess.DEVNULL):
        process = subprocess.Popen(ENDS_WITH_SCRIPT + arguments, env=self.environment, stdout=stdout,
                                   stderr=subprocess.STDOUT)
        self.processes.append(process)
        return process

    def timed(self):
        """Every utterance Orca sent to speech so far, in order: (monotonic time, text)."""
        said = []
        with open(self.spoken_file, encoding="utf-8") as spoken:
            for line in spoken:
                if not line.endswith("\n"):
                    break  # being written
                at, message = json.loads(line)
                text = re.fullmatch(r"SPEECH OUTPUT: '(.*)'(?: voice=\S+)?", message, re.S)
                if text:
                    said.append((at, text.group(1)))
        return said

    def spoken(self):
        """Every utterance Orca sent to speech so far, in order."""
        return [text for _, text in self.timed()]

    def hears(self, pattern):
        """Waits until Orca says something that matches `pattern` after what it said before."""
        before = len(self.spoken())
        return lambda: next((line for line in self.spoken()[before:] if re.search(pattern, line)), None)

    def stop(self):
        other = getattr(self, "other_orca", None)
        if other is not None and other.poll() is not None:
            fail("the other Orca of this user ended while the test ran")
        stop_processes(self.processes)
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
