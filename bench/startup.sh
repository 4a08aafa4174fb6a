#!/usr/bin/env bash
# Start-up of zuxa against two Qt windows, in the same run, turn by turn: a bare window and a
# window with labels, buttons, a text panel and a tray icon. Time from exec to the window being
# shown (polled with xdotool) and peak resident memory (VmHWM) one second after start; then the
# log_message flood figures.
#
#   scripts/test-desktop bench/startup.sh [BUILD_DIR] [RUNS] [CPUS]
#
# CPUS (say 0,1) runs every program on those processors only (taskset). STARTUP_ONLY=1 leaves
# out the log_message flood.
# Needs a display (scripts/test-desktop gives a private one). zuxa runs with a speech key and
# service hosts on 127.0.0.1 that nothing answers, in a temporary working folder and home (its
# database, log and single-instance folders too: a zuxa running elsewhere is not in the way).
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
RUNS="${2:-5}"
CPUS="${3:-}"
PIN=()
[ -n "$CPUS" ] && PIN=(taskset -c "$CPUS")
[ -n "${DISPLAY:-}" ] || { echo "startup.sh: needs DISPLAY (run it under scripts/test-desktop)"; exit 0; }
cmake --build "$BUILD" --target zuxa bench_minimal_window bench_labelled_window log_flood_bench >/dev/null || exit 0

TMP="$(mktemp -d /tmp/zuxa-bench.XXXXXX)"
trap 'rm -rf "$TMP"' EXIT
mkdir -p "$TMP/home" "$TMP/work/icons"
mkdir -m 700 "$TMP/run"
cp "$ROOT/icons/logo.png" "$TMP/work/icons/" 2>/dev/null

# measure NAME TITLE [program...] -> "ms rss_kb"
measure() {
    local title="$1"; shift
    local start end pid rss
    start=$(date +%s%N)
    ( cd "$TMP/work" && exec env HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/home/.config" \
        XDG_DATA_HOME="$TMP/home/.local/share" XDG_STATE_HOME="$TMP/home/.local/state" \
        ZUXA_RUNTIME_DIR="$TMP/run" \
        ZUXA_LOG_DIR="$TMP" SPEECH_KEY=bench ZUXA_STT_HOST=ws://127.0.0.1:9 \
        ZUXA_TTS_HOST=http://127.0.0.1:9 OPENAI_API_KEY= ${PIN[@]+"${PIN[@]}"} "$@" ) >/dev/null 2>&1 &
    pid=$!
    until xdotool search --onlyvisible --pid "$pid" --name "^${title}\$" >/dev/null 2>&1; do
        kill -0 "$pid" 2>/dev/null || { echo "fail 0"; return; }
    done
    end=$(date +%s%N)
    sleep 1
    rss=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    echo "$(( (end - start) / 1000000 )) $rss"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

declare -a MT MR LT LR ZT ZR
for i in $(seq "$RUNS"); do
    read -r t r < <(measure MinimalQt "$BUILD/bench/bench_minimal_window"); MT+=("$t"); MR+=("$r")
    read -r t r < <(measure LabelledQt "$BUILD/bench/bench_labelled_window"); LT+=("$t"); LR+=("$r")
    read -r t r < <(measure Dictoro "$BUILD/zuxa"); ZT+=("$t"); ZR+=("$r")
done
mt=$(printf '%s\n' "${MT[@]}" | median); mr=$(printf '%s\n' "${MR[@]}" | median)
lt=$(printf '%s\n' "${LT[@]}" | median); lr=$(printf '%s\n' "${LR[@]}" | median)
zt=$(printf '%s\n' "${ZT[@]}" | median); zr=$(printf '%s\n' "${ZR[@]}" | median)
echo "start-up, median of $RUNS runs${CPUS:+ on CPUs $CPUS} (exec until the window is visible; peak RSS 1 s after start)"
printf '  bare Qt window:             %5d ms  %6d KB\n' "$mt" "$mr"
printf '  labelled Qt window, tray:   %5d ms  %6d KB\n' "$lt" "$lr"
printf '  zuxa main window:           %5d ms  %6d KB\n' "$zt" "$zr"
awk -v z="$zt" -v m="$mt" -v l="$lt" -v zr="$zr" -v mr="$mr" -v lr="$lr" 'BEGIN {
    if (m > 0 && l > 0) printf "  time   zuxa/bare %.2f   zuxa/labelled %.2f\n", z / m, z / l
    if (mr > 0 && lr > 0) printf "  memory zuxa/bare %.2f   zuxa/labelled %.2f\n", zr / mr, zr / lr }'
echo "  all runs (ms): bare ${MT[*]} | labelled ${LT[*]} | zuxa ${ZT[*]}"
[ "${STARTUP_ONLY:-0}" = 1 ] && exit 0
echo
ZUXA_LOG_DIR="$TMP" "$BUILD/bench/log_flood_bench"
