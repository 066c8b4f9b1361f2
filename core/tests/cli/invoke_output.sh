#!/usr/bin/env bash
# What orvan-invoke prints into a pipe: each event as it happens (not at the end), everything the core does
# right after the awaited event (the window restore after the game's end), and a clear refusal, never a
# crash, for requests nested deeper than the bound.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
invoke=${ORVAN_INVOKE:?}
export ORVAN_RUNTIME_BUILD=$home/dev-build
unset ORVAN_KIT APPDIR
runtime=$data/runtime

mkdir -p "$ORVAN_RUNTIME_BUILD" "$runtime"
cp "$build/test-programs/test-fake_runtime" "$ORVAN_RUNTIME_BUILD/orvan.exe"
"$invoke" install_runtime | grep -q "^ok {\"installed\":true" || fail "install_runtime"
cat >"$runtime/fake-scenario.json" <<'JSON'
{"runs": [[{"out": "early line"}, {"until_file": "go"}, {"out": "late line"}, {"exit": 0}]]}
JSON

# The game writes a line, then waits for the test: the line must reach the pipe while the game still runs.
"$invoke" --wait game-exit --timeout 120 launch_game '{"offline":true}' | cat >"$home/out.txt" &
reader=$!
early='event game-output {"stream":"stdout","line":"early line"}'
wait_until "the first game line in the pipe while the game runs" 'grep -qxF -- "$early" "$home/out.txt"'
touch "$runtime/go"
wait $reader || fail "launch_game under --wait failed"

# After the awaited event, the restore and focus of the main window the core does next are printed too.
tail_lines=$(sed -n '/^event game-exit/,$p' "$home/out.txt")
want=$'event game-exit {"code":0,"success":true}\nwindow main restore\nwindow main focus'
[ "$tail_lines" = "$want" ] || fail "lines from the game's end on: [$tail_lines]"

# A flood of game output goes out in blocks, not in one write a line: every line arrives, and 20,000 events take
# far fewer writes than that.
cat >"$runtime/fake-scenario.json" <<'JSON'
{"runs": [[{"flood": {"lines": 20000, "bytes": 80, "stream": "out", "each": false}}, {"exit": 0}]]}
JSON
strace -f -qq -e trace=write -P "$home/flood.txt" -o "$home/writes" \
    "$invoke" --wait game-exit --timeout 120 launch_game '{"offline":true}' >"$home/flood.txt" ||
    fail "launch_game with a flood of output failed"
events=$(grep -c '^event game-output ' "$home/flood.txt")
[ "$events" = 20000 ] || fail "the flood gave $events game-output events, not 20000"
writes=$(grep -c 'write(1,' "$home/writes")
[ "$writes" -le 2000 ] || fail "20,000 events took $writes writes"

# Requests nested far deeper than the bound: refused with the reader's text, never a stack overflow.
deep=$(printf '%*s' 100000 '' | tr ' ' '[')$(printf '%*s' 100000 '' | tr ' ' ']')
out=$(printf '{"cmd":"tavrine_friends","args":{"path":"/v1/friends","body":%s}}\n' "$deep" | "$invoke" - 2>&1)
status=$?
[ $status = 2 ] || fail "orvan-invoke - with a deep request exited $status"
grep -qF 'line 1 is not a request {"cmd":...,"args":...}: nesting deeper than 256 levels' <<<"$out" ||
    fail "deep request through -: $out"
out=$("$invoke" tavrine_friends "{\"path\":\"/v1/friends\",\"body\":$(printf '%*s' 50000 '' | tr ' ' '[')$(printf '%*s' 50000 '' | tr ' ' ']')}" 2>&1)
status=$?
[ $status = 2 ] || fail "orvan-invoke with deep arguments exited $status"
grep -qF 'ARGS-JSON is not valid JSON: nesting deeper than 256 levels' <<<"$out" || fail "deep arguments: $out"

[ $failures = 0 ] || cat "$home/out.txt"
finish
