#!/usr/bin/env bash
# Downloadable content through the developer tool with the test table of known packs (orvan-invoke-fixtures):
# packages and zips made here, installed by the fake runtime, the package list byte for byte, the campaign
# add-on's patch and state, the game start's options, refusals while the game runs, and two installs at once.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
invoke=$build/orvan-invoke-fixtures
export ORVAN_RUNTIME_BUILD=$home/dev-build
unset ORVAN_KIT APPDIR ORVAN_INVOKE_DIALOG
runtime=$data/runtime
saves=$home/saves
content=$saves/0000000000000000/3E7B19C4/00000002
expect() { # expect WANT-LINE COMMAND ARGS
    local want=$1 got
    shift
    got=$("$invoke" "$@" 2>&1 | tail -n 1)
    [ "$got" = "$want" ] || fail "$1: want $want, got $got"
}
tool_runs() { if [ -f "$runtime/fake-tool-runs.jsonl" ]; then wc -l <"$runtime/fake-tool-runs.jsonl"; else echo 0; fi; }

mkdir -p "$ORVAN_RUNTIME_BUILD" "$home/game/StoneGame/CookedXbox360" "$home/in/nested" "$saves"
cp "$build/test-programs/test-fake_runtime" "$ORVAN_RUNTIME_BUILD/orvan.exe"
echo "game data" >"$home/game/StoneGame/CookedXbox360/StoneGame.xxx"
mkdir -p "$data"
printf 'saves_folder = "%s"\n' "$saves" >"$data/launcher.toml"
package "$home/in/iron.con" 1111111111111111111111111111111111111111 "Ironwatch Pack"
package "$home/in/nested/Wild Reach.con" 3333333333333333333333333333333333333333 "Wild Reach"
package "$home/in/campaign.con" abababababababababababababababababababab "Dusk Warden campaign"
(cd "$home/in" && zip -q -r wild.zip nested)

# Refusals in their order: no game, then a runtime that is not ready.
expect 'err "no game folder"' install_dlc "{\"package\":\"$home/in/iron.con\"}"
mkdir -p "$runtime"
printf 'game_data_root = "%s"\n' "$home/game" >"$runtime/orvan.toml"
expect 'err "the runtime needs its update first (Play installs it)"' install_dlc "{\"package\":\"$home/in/iron.con\"}"
"$invoke" install_runtime >/dev/null || fail "install_runtime"

# Two known packs, one from a zip: the list is written byte for byte.
expect 'ok "Ironwatch Pack"' install_dlc "{\"package\":\"$home/in/iron.con\"}"
expect 'ok "Wild Reach"' install_dlc "{\"package\":\"$home/in/wild.zip\"}"
printf '{\n  "ironwatchPack": "iron.con",\n  "wildReach": "Wild Reach.con"\n}' | cmp -s - "$saves/dlc-packages.json" ||
    fail "dlc-packages.json: $(cat "$saves/dlc-packages.json")"
[ -e "$saves/.dlc-from-zip" ] && fail "the extraction folder was left behind"
expect 'ok {"entries":[{"id":"duskWarden","status":"notInstalled"},{"id":"ironwatchPack","status":"installed"},{"id":"emberTide","status":"notInstalled"},{"id":"wildReach","status":"installed"},{"id":"rivalSurge","status":"notInstalled"}],"otherPackages":0,"packages":["Wild Reach.con","iron.con"],"duskWarden":false,"duskWardenPlayable":false}' dlc_state

# The campaign add-on: installed, its patch built, then ready; a second state runs no tool.
expect 'ok "Dusk Warden campaign"' install_dlc "{\"package\":\"$home/in/campaign.con\"}"
[ -f "$runtime/dlc/script-patch/dlc_patch.json" ] || fail "no patch after the campaign install"
before=$(tool_runs)
expect 'ok {"entries":[{"id":"duskWarden","status":"ready"},{"id":"ironwatchPack","status":"installed"},{"id":"emberTide","status":"notInstalled"},{"id":"wildReach","status":"installed"},{"id":"rivalSurge","status":"notInstalled"}],"otherPackages":0,"packages":["Wild Reach.con","campaign.con","iron.con"],"duskWarden":true,"duskWardenPlayable":true}' dlc_state
[ "$(tool_runs)" = "$before" ] || fail "a second dlc_state ran the runtime"
# A newer runtime rebuilds the patch.
touch -d '+1 hour' "$runtime/orvan.exe"
"$invoke" dlc_state >/dev/null
[ "$(tool_runs)" = $((before + 1)) ] || fail "a newer orvan.exe did not rebuild the patch"
tail -n 1 "$runtime/fake-tool-runs.jsonl" | grep -qF "\"--make_dlc_patch=$runtime/dlc/script-patch\"" || fail "patch options"

# The game start passes the content options after the cache root, in order.
"$invoke" --wait game-exit --timeout 20 launch_game '{"offline":true}' >/dev/null || fail "launch_game"
tail -n 1 "$runtime/fake-runs.jsonl" | grep -qF "\"--cache_root=$data/cache\",\"--update_data_root=$runtime/dlc/script-patch\",\"--dlc_campaign=true\",\"--network_mode=system_link\"]" ||
    fail "launch options: $(tail -n 1 "$runtime/fake-runs.jsonl")"

# While the game runs, content is neither installed nor removed.
echo '{"runs":[[{"sleep_ms":1500}]]}' >"$runtime/fake-scenario.json"
out=$(printf '%s\n' '{"cmd":"launch_game","args":{"offline":true}}' \
    "{\"cmd\":\"install_dlc\",\"args\":{\"package\":\"$home/in/iron.con\"}}" \
    '{"cmd":"remove_dlc","args":{"id":"ironwatchPack"}}' | "$invoke" --wait game-exit --timeout 20 -)
[ "$(grep -c '^err "the game is running: close it first"$' <<<"$out")" = 2 ] || fail "not refused while the game runs: $out"

# Two installs at once never overlap: each run holds a marker the other would see.
echo '{"content":{"install":{"exclusive":"busy","steps":[{"sleep_ms":700}]}}}' >"$runtime/fake-scenario.json"
"$invoke" install_dlc "{\"package\":\"$home/in/wild.zip\"}" >"$home/first.txt" &
first=$!
"$invoke" install_dlc "{\"package\":\"$home/in/iron.con\"}" >"$home/second.txt"
wait $first
grep -qxF 'ok "Wild Reach"' "$home/first.txt" || fail "first concurrent install: $(cat "$home/first.txt")"
grep -qxF 'ok "Ironwatch Pack"' "$home/second.txt" || fail "second concurrent install: $(cat "$home/second.txt")"

# Removal, and the dialog seam of the picker.
expect 'ok null' remove_dlc '{"id":"duskWarden"}'
expect 'err "it is not installed"' remove_dlc '{"id":"duskWarden"}'
expect 'ok null' remove_dlc '{"id":"wildReach"}'
printf '{\n  "ironwatchPack": "iron.con"\n}' | cmp -s - "$saves/dlc-packages.json" || fail "after removal: $(cat "$saves/dlc-packages.json")"
ORVAN_INVOKE_DIALOG="$home/in/iron.con" expect "ok \"$home/in/iron.con\"" pick_dlc_package
ORVAN_INVOKE_DIALOG=cancel expect 'ok null' pick_dlc_package

finish
