#!/usr/bin/env bash
# Runs the QA executable's built-in smoke test on a new data file, headless, with a PulseAudio null
# sink so that the chime is accepted, and requires a report in which every check passed, exit status 0
# and nothing on standard error.
set -euo pipefail
executable=$1

scratch=$(mktemp -d /tmp/divavozaz-smoke-XXXXXX)
pulse_pid=
cleanup() {
    [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CACHE_HOME="$scratch/home/.cache"
export PULSE_RUNTIME_PATH="$scratch/runtime/pulse" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"

pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --load="module-null-sink sink_name=smoke" --load="module-native-protocol-unix" \
    --log-target=stderr --log-level=error &
pulse_pid=$!
for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
pactl set-default-sink smoke

data_file="$scratch/data/planner.json"
# The exit status is the verdict (set -e ends the script on anything but 0); the verdict line is the
# only output.
verdict=$("$executable" --data-file "$data_file" --smoke-test 2>"$scratch/stderr")
echo "$verdict"
[ "$verdict" = "Smoke test passed: all 32 checks." ]
[ ! -s "$scratch/stderr" ]
report="$scratch/data/smoke-result.json"
cat "$report"
checks=$(grep -c '" : \(true\|false\)' "$report")
grep -q '"passed" : true' "$report"
[ "$checks" -eq 33 ] # the 32 checks and "passed"

# A second run on the same path stops at the preconditions, writes no report and fails.
rm "$report"
status=0
refusal=$("$executable" --data-file "$data_file" --smoke-test 2>&1 >/dev/null) || status=$?
[ "$status" -eq 1 ]
[ "$refusal" = "Smoke test requires the QA bundle and an empty data-file path." ]
[ ! -e "$report" ]
