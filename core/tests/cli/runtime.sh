#!/usr/bin/env bash
# A player's road without windows: install a developer build of the (fake) runtime, start it, see its output,
# its restart on request and its exit; then check that the game outlives the tool that started it.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
invoke=${ORVAN_INVOKE:?}
export ORVAN_RUNTIME_BUILD=$home/dev-build
unset ORVAN_KIT APPDIR
runtime=$data/runtime

mkdir -p "$ORVAN_RUNTIME_BUILD/assets" "$runtime/logs"
cp "$build/test-programs/test-fake_runtime" "$ORVAN_RUNTIME_BUILD/orvan.exe"
echo "asset" >"$ORVAN_RUNTIME_BUILD/assets/a.txt"
echo 'render_resolution = "auto"' >"$runtime/orvan.toml"
cat >"$runtime/fake-scenario.json" <<'JSON'
{"runs": [[{"out": "hello from the game"}, {"err": "a warning"}, {"exit": 75}],
          [{"out": "after the restart"}, {"exit": 0}]]}
JSON

out=$(printf '%s\n' '{"cmd":"get_runtime_status"}' '{"cmd":"install_runtime"}' \
    '{"cmd":"launch_game","args":{"joinCode":null,"offline":false}}' | "$invoke" --wait game-exit --timeout 20 -)
status=$?
[ $status = 0 ] || fail "one-process road exited $status"
has() { grep -qxF -- "$1" <<<"$out" || fail "no line: $1"; }
has "ok {\"installed\":false,\"buildFound\":true,\"updateAvailable\":true,\"path\":\"$runtime/orvan.exe\",\"source\":\"build\",\"updateKind\":null}"
has "ok {\"installed\":true,\"buildFound\":true,\"updateAvailable\":false,\"path\":\"$runtime/orvan.exe\",\"source\":\"build\",\"updateKind\":null}"
has 'ok null'
has 'window main minimize'
has 'event game-output {"stream":"stdout","line":"hello from the game"}'
has 'event game-output {"stream":"stderr","line":"a warning"}'
has 'event game-restart null'
has 'event game-output {"stream":"stdout","line":"after the restart"}'
has 'event game-exit {"code":0,"success":true}'
[ "$(grep -c '^event game-exit' <<<"$out")" = 1 ] || fail "one game-exit expected"
[ "$(cat "$runtime/orvan.toml")" = 'render_resolution = "auto"' ] || fail "orvan.toml was not kept"
[ -d "$runtime/logs" ] || fail "logs was not kept"
[ "$(cat "$runtime/assets/a.txt")" = asset ] || fail "assets were not installed"
[ "$(wc -l <"$runtime/fake-runs.jsonl")" = 2 ] || fail "the game should have run twice"
grep -q '"ORVAN_LAUNCHER":"1"' "$runtime/fake-runs.jsonl" || fail "ORVAN_LAUNCHER not set"
if [ $failures != 0 ]; then printf '%s\n' "$out"; fi

# A game started by a tool that exits at once keeps running: its writes fail with EPIPE instead of killing it.
cat >"$runtime/fake-scenario.json" <<'JSON'
{"runs": [[{"sleep_ms": 300}, {"write_until_closed": "survived"}, {"exit": 0}]]}
JSON
"$invoke" launch_game '{"offline":true}' >/dev/null || fail "launch_game for the survival check"
wait_until "the game's write failure" '[ -s "$runtime/survived" ]'
[ "$(cat "$runtime/survived" 2>/dev/null)" = EPIPE ] || fail "the game did not outlive the launcher: $(cat "$runtime/survived" 2>/dev/null)"

# Shaders: the same kind of run, with its two options last and its progress lines relayed.
cat >"$runtime/fake-scenario.json" <<'JSON'
{"runs": [[{"shaders": 2}, {"exit": 0}]]}
JSON
out=$("$invoke" --wait game-exit --timeout 20 prepare_shaders)
grep -qxF 'event game-output {"stream":"stdout","line":"ORVAN_SHADERS_DONE 2"}' <<<"$out" || fail "no shader lines: $out"
grep -q 'window main minimize' <<<"$out" && fail "prepare_shaders minimised the window"
tail -n 1 "$runtime/fake-runs.jsonl" | grep -qF '"--shader_precompile_only=true","--fullscreen=false"]' ||
    fail "shader options: $(tail -n 1 "$runtime/fake-runs.jsonl")"

# A flood of output: every line arrives whole, in order, and nothing else comes between the printed lines.
cat >"$runtime/fake-scenario.json" <<'JSON'
{"runs": [[{"flood": {"lines": 20000, "bytes": 80, "stream": "out"}}, {"exit": 0}]]}
JSON
"$invoke" --wait game-exit --timeout 60 launch_game '{"offline":true}' >"$home/flood.txt" || fail "launch_game for the flood"
line="event game-output {\"stream\":\"stdout\",\"line\":\"$(printf 'x%.0s' $(seq 80))\"}"
grep -a '^event game-output ' "$home/flood.txt" | cmp -s - <(yes -- "$line" | head -n 20000) ||
    fail "flooded lines differ: $(grep -a '^event game-output ' "$home/flood.txt" | sort | uniq -c | head -c 600)"
LC_ALL=C grep -avqE '^(event game-(output|exit) |ok |window main )' "$home/flood.txt" &&
    fail "stray output: $(LC_ALL=C grep -avE '^(event game-(output|exit) |ok |window main )' "$home/flood.txt" | head -c 300)"

finish
