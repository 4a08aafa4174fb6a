#!/usr/bin/env bash
# Bounds of the real zuxa binary under hostile conditions:
#  1. quit while another program (the sqlite3 shell) holds the database: the time from the
#     Ctrl+Alt+X key to the end of the process, with no lock, with the write lock held from
#     before the start (zuxa starts and reads, every write waits) and with every lock held
#     once zuxa runs; median of RUNS quits each;
#  2. memory while the PRIMARY selection's owner sends it without end (INCR) and read-aloud
#     asks for it (pieces of 64 KiB): resident memory sampled every 100 ms for 10 s, and
#     whether dictation went on (the phrase after the command was recognised).
#
#   scripts/test-desktop bench/bounds.sh [BUILD_DIR] [RUNS]
#
# ZUXA_BINARY=path measures another zuxa binary (an older build, say) with this build's fakes.
#
# Needs the private desktop of scripts/test-desktop (display, tray, microphone pipe). The
# speech and chat services are the fakes on 127.0.0.1. A run of a binary that lets memory grow
# is ended once it passes 1.5 GB.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
RUNS="${2:-5}"
[ -n "${DISPLAY:-}" ] || { echo "bounds.sh: needs DISPLAY (run it under scripts/test-desktop)"; exit 0; }
command -v sqlite3 >/dev/null || { echo "bounds.sh: needs the sqlite3 shell"; exit 0; }
PROGRAM="${ZUXA_BINARY:-$BUILD/zuxa}"
for f in "$PROGRAM" "$BUILD/fake_speech_server" "$BUILD/fake_chat_server" \
    "$BUILD/tests/platform/selection_owner"; do
    [ -x "$f" ] || { echo "bounds.sh: $f is missing (build the tests)"; exit 0; }
done

TMP="$(mktemp -d /tmp/zuxa-bounds.XXXXXX)"
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    exec 3>&- 2>/dev/null
    rm -rf "$TMP"
}
trap cleanup EXIT

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
log_count() {
    local n
    n=$(grep -c -F -- "$1" "$TMP/work/app_log.txt" 2>/dev/null)
    echo "${n:-0}"
}
wait_for_log() {  # wait_for_log TEXT COUNT SECONDS
    local deadline=$(( $(now_ms) + $3 * 1000 ))
    until [ "$(log_count "$1")" -ge "$2" ]; do
        [ "$(now_ms)" -ge "$deadline" ] && return 1
        sleep 0.02
    done
}

# The fakes, once: speech (script in $TMP/speech.json) and chat (answers "[]").
echo '[]' > "$TMP/chat.txt"
start_fakes() {
    "$BUILD/fake_speech_server" --script "$TMP/speech.json" --log "$TMP/speech_events.jsonl" \
        > "$TMP/speech_ports" 2>/dev/null &
    PIDS+=($!)
    "$BUILD/fake_chat_server" 0 "$TMP/chat.txt" "$TMP/chat_requests.jsonl" > "$TMP/chat_port" &
    PIDS+=($!)
    local i
    for i in $(seq 200); do
        grep -q TTS_PORT "$TMP/speech_ports" 2>/dev/null && [ -s "$TMP/chat_port" ] && break
        sleep 0.05
    done
    STT="ws://127.0.0.1:$(sed -n 's/STT_PORT=//p' "$TMP/speech_ports")"
    TTS="http://127.0.0.1:$(sed -n 's/TTS_PORT=//p' "$TMP/speech_ports")"
    CHAT="http://127.0.0.1:$(head -1 "$TMP/chat_port")/v1"
}

mkdir -p "$TMP/home" "$TMP/work/icons"
cp "$ROOT/icons/logo.png" "$TMP/work/icons/" 2>/dev/null
start_zuxa() {
    ( cd "$TMP/work" && exec env HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/home/.config" \
        ZUXA_LOG_DIR="$TMP/work" ZUXA_RUNTIME_DIR="$TMP/runtime" SPEECH_KEY=bench \
        ZUXA_STT_HOST="$STT" ZUXA_TTS_HOST="$TTS" OPENAI_API_KEY=bench OPENAI_BASE_URL="$CHAT" \
        "$PROGRAM" ) >/dev/null 2>&1 &
    ZUXA=$!
}

# As on a first start of the day: no run rows (the catch-up and the scheduler write them, so
# both wait for the lock), and a row from before the last slot for the catch-up.
seed_database() {
    local slot stamp
    slot=$(( $(date +%-H) / 3 * 3 ))
    stamp="$(date -d "today $slot:00 -1 hour" '+%Y-%m-%d %H:%M:%S')"
    sqlite3 "$TMP/work/zuxa.db" \
        "DELETE FROM scheduled_ai_runs; DELETE FROM speech_log; INSERT INTO speech_log (speech_text, timestamp) VALUES ('waits', '$stamp');"
}

# quit_once MODE -> milliseconds from the key to the end of the process ("fail" if none in 30 s)
quit_once() {
    local mode="$1" before started t0 t1 holder=""
    if [ "$mode" != none ]; then
        rm -f "$TMP/lock.fifo"; mkfifo "$TMP/lock.fifo"
        sqlite3 "$TMP/work/zuxa.db" < "$TMP/lock.fifo" >/dev/null 2>&1 &
        holder=$!
        exec 3>"$TMP/lock.fifo"
        echo ".timeout 5000" >&3
        echo "BEGIN IMMEDIATE;" >&3
        sleep 0.2
    fi
    before=$(log_count "AI processing scheduler started")
    start_zuxa
    if ! wait_for_log "AI processing scheduler started" $((before + 1)) 20; then
        kill "$ZUXA" 2>/dev/null; echo fail; return
    fi
    if [ "$mode" = exclusive ]; then
        echo "COMMIT; PRAGMA locking_mode = EXCLUSIVE; BEGIN IMMEDIATE; UPDATE speech_log SET ai_processed = ai_processed; COMMIT;" >&3
        sleep 0.2
    fi
    t0=$(now_ms)
    xdotool key ctrl+alt+x
    started=$t0
    while kill -0 "$ZUXA" 2>/dev/null; do
        [ $(( $(now_ms) - started )) -gt 30000 ] && { kill -9 "$ZUXA"; echo fail; break; }
        sleep 0.005
    done
    t1=$(now_ms)
    wait "$ZUXA" 2>/dev/null
    if [ -n "$holder" ]; then exec 3>&-; wait "$holder" 2>/dev/null; fi
    echo $(( t1 - t0 ))
}

echo '[]' > "$TMP/speech.json"
start_fakes
# A first start makes the database; then the row for the catch-up.
start_zuxa
wait_for_log "AI processing scheduler started" 1 20
xdotool key ctrl+alt+x; wait "$ZUXA" 2>/dev/null
seed_database

echo "quit with the database held by another program (Ctrl+Alt+X until the process ended;"
echo "median of $RUNS, all runs in brackets):"
for mode in none write exclusive; do
    declare -a T=()
    for i in $(seq "$RUNS"); do T+=("$(quit_once "$mode")"); seed_database; done
    label=$(case $mode in none) echo "no lock";; write) echo "write lock from before the start";;
                          exclusive) echo "every lock once it runs";; esac)
    printf '  %-34s %6s ms  [%s]\n' "$label" "$(printf '%s\n' "${T[@]}" | grep -v fail | median)" "${T[*]}"
    unset T
done
grep -c "Background work did not end in time" "$TMP/work/app_log.txt" 2>/dev/null |
    awk '{print "  exits that left background work behind: " $1}'
grep -c "Shutdown took too long" "$TMP/work/app_log.txt" 2>/dev/null |
    awk '{print "  exits by the watchdog: " $1}'

# 2. Memory while the selection's owner sends without end.
kill "${PIDS[@]}" 2>/dev/null; wait 2>/dev/null; PIDS=()
cat > "$TMP/speech.json" <<'EOF'
[{"text": "Zuxa, read this text.", "at_seconds": 1.0},
 {"text": "Still here.", "at_seconds": 6.0}]
EOF
start_fakes
for i in $(seq 20000); do printf 'w%05d ' "$i"; done > "$TMP/round.txt"
"$BUILD/tests/platform/selection_owner" --ready "$TMP/owner.ready" --log "$TMP/owner.log" \
    --primary-file "$TMP/round.txt" --incr 65536 --endless &
PIDS+=($!)
for i in $(seq 200); do [ -s "$TMP/owner.ready" ] && break; sleep 0.05; done
if [ -n "${ZUXA_TEST_MIC_PIPE:-}" ]; then
    ( while :; do head -c 3200 /dev/zero; sleep 0.1; done > "$ZUXA_TEST_MIC_PIPE" ) 2>/dev/null &
    PIDS+=($!)
fi
before=$(log_count "Keyboard shortcuts enabled:")
start_zuxa
wait_for_log "Keyboard shortcuts enabled:" $((before + 1)) 20
sleep 0.5
rss_start=$(awk '/VmRSS/ {print $2}' "/proc/$ZUXA/status")
xdotool key ctrl+alt+s
peak=$rss_start
samples=()
for i in $(seq 100); do
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$ZUXA/status" 2>/dev/null) || break
    [ -n "$rss" ] || break
    [ "$rss" -gt "$peak" ] && peak=$rss
    [ $((i % 10)) -eq 0 ] && samples+=("$((rss / 1024))")
    if [ "$rss" -gt 1572864 ]; then samples+=("ended at 1.5 GB"); break; fi
    sleep 0.1
done
went_on=$(log_count "Recognized: Still here.")
cut=$(log_count "The selection is longer than")
spoke=$(log_count "Command: Spoke selected text")
kill "$ZUXA" 2>/dev/null; wait "$ZUXA" 2>/dev/null
echo
echo "memory while the selection's owner sends without end (10 s from Start):"
echo "  resident at start: $((rss_start / 1024)) MB, peak: $((peak / 1024)) MB"
echo "  each second (MB): ${samples[*]}"
echo "  read aloud: $spoke, cut reported: $cut, dictation went on (next phrase recognised): $went_on"
