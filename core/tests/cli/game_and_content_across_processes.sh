#!/usr/bin/env bash
# Saves and content operations of several launcher processes at once, through the developer tool with the
# fake runtime: an operation that waited for another process's saves folder move works in the new folder; a
# game that one process runs is known to the others, which refuse to change saves, content, the runtime or
# the launcher until it ends (or its launcher dies); a start waits for another process's move; a content removal or a .zip install
# killed part-way never leaves content half installed, and what it left is cleared by the next content
# command or start; the runtime's content tool ends with its launcher, and no launcher works under what it
# left running. Every wait is for a condition: a process blocked on a lock (as /proc/locks shows it), a
# file the fake game writes, a folder that changed.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
invoke=$build/orvan-invoke-fixtures
export ORVAN_RUNTIME_BUILD=$home/dev-build
# The update source: nothing listens there, and an install refused for a running game never asks it.
export ORVAN_TEST_UPDATE_ENDPOINT=http://127.0.0.1:9/latest.json ORVAN_TEST_UPDATE_TARGET=$home/bin/orvan-launcher
unset ORVAN_KIT APPDIR ORVAN_INVOKE_DIALOG USERPROFILE
runtime=$data/runtime
in_content=0000000000000000/3E7B19C4/00000002
save_content=B13EBABEBABEBABE/3E7B19C4

# blocked PID [LOCK-FILE]: the process waits for a file lock (for that lock file).
blocked() {
    local file='[0-9]+'
    [ $# -gt 1 ] && file=$(stat -c %i "$2")
    grep -Eq -- "-> FLOCK +ADVISORY +(WRITE|READ) +$1 [0-9a-f]+:[0-9a-f]+:$file " /proc/locks
}
# waits_for PID LOCK-FILE: waits until the process waits for a lock, then tells whether it is that one.
waits_for() { wait_for $1 blocked $1 && blocked $1 "$2"; }
# wait_for PID CONDITION...: polls the condition while the process lives; fails when it ended first.
wait_for() {
    local pid=$1
    shift
    until "$@"; do
        kill -0 "$pid" 2>/dev/null || "$@" || return 1
        sleep 0.01
    done
}
# hold_settings / release_settings: this shell holds the settings lock, so a saves folder move stops, with
# the saves and content locks held and everything moved, just before it stores the new folder. Processes
# started meanwhile get "8>&-", or they would hold it too.
hold_settings() { exec 8>>"$data/launcher.toml.lock" && flock 8; }
release_settings() { exec 8>&-; }
saves_folder() { sed -n 's/^saves_folder = "\(.*\)"$/\1/p' "$data/launcher.toml"; }
state_of() { # state_of KEY: the pack's status in dlc_state
    "$invoke" dlc_state | sed -n "s/.*{\"id\":\"$1\",\"status\":\"\([a-zA-Z]*\)\"}.*/\1/p"
}

mkdir -p "$ORVAN_RUNTIME_BUILD" "$home/game/StoneGame/CookedXbox360" "$home/in/nested" "$data" "$home/bin"
echo "the launcher" >"$ORVAN_TEST_UPDATE_TARGET"
cp "$build/test-programs/test-fake_runtime" "$ORVAN_RUNTIME_BUILD/orvan.exe"
echo "game data" >"$home/game/StoneGame/CookedXbox360/StoneGame.xxx"
saves=$home/saves0
mkdir -p "$saves/$save_content/Headers/00000001" "$saves/$save_content/00000001/cp1"
echo h >"$saves/$save_content/Headers/00000001/cp1.hdr"
echo d >"$saves/$save_content/00000001/cp1/data"
printf 'saves_folder = "%s"\n' "$saves" >"$data/launcher.toml"
mkdir -p "$runtime"
printf 'game_data_root = "%s"\n' "$home/game" >"$runtime/orvan.toml"
"$invoke" install_runtime >/dev/null || fail "install_runtime"
package "$home/in/iron.con" 1111111111111111111111111111111111111111 "Ironwatch Pack"
package "$home/in/nested/Wild Reach.con" 3333333333333333333333333333333333333333 "Wild Reach"
(cd "$home/in" && zip -q -r wild.zip nested)
backup=$("$invoke" create_save_backup | sed -n 's/^ok {"id":"\([^"]*\)".*/\1/p')
[ -n "$backup" ] || fail "no backup to restore"

# A command that waits for another process's move acts on the folder the move made current.
# move_then TO COMMAND ARGS: a move to TO stops before storing it; then COMMAND starts and waits for it.
move_then() { # move_then TO LOCK-FILE COMMAND ARGS: COMMAND waits for LOCK-FILE while the move holds it
    local to=$1 lock=$2
    shift 2
    hold_settings
    "$invoke" change_saves_folder "{\"folder\":\"$to\",\"replace\":false}" >"$home/move.out" 2>&1 8>&- &
    local mover=$!
    waits_for $mover "$data/launcher.toml.lock" ||
        fail "the move to $to did not wait for the settings lock: $(cat "$home/move.out")"
    "$invoke" "$@" >"$home/second.out" 2>&1 8>&- &
    local second=$!
    waits_for $second "$lock" || fail "$1 did not wait for the move: $(cat "$home/second.out")"
    release_settings
    wait $mover
    wait $second
    grep -qxF "ok \"$to\"" "$home/move.out" || fail "move to $to: $(cat "$home/move.out")"
    [ "$(saves_folder)" = "$to" ] || fail "the stored saves folder is $(saves_folder), not $to"
}
move_then "$home/saves1" "$data/saves.lock" restore_save_backup "{\"backupId\":\"$backup\"}"
grep -qx 'ok null' "$home/second.out" || fail "restore after the move: $(cat "$home/second.out")"
[ -e "$saves/B13EBABEBABEBABE" ] && fail "the restore wrote into the old saves folder"
[ "$(cat "$home/saves1/$save_content/00000001/cp1/data" 2>/dev/null)" = d ] || fail "the restore did not reach the new folder"
saves=$home/saves1

move_then "$home/saves2" "$data/content.lock" install_dlc "{\"package\":\"$home/in/iron.con\"}"
grep -qxF 'ok "Ironwatch Pack"' "$home/second.out" || fail "install after the move: $(cat "$home/second.out")"
[ -e "$saves/dlc-packages.json" ] && fail "the install wrote dlc-packages.json into the old saves folder"
[ -e "$saves/$in_content" ] && fail "the install put content into the old saves folder"
[ -f "$home/saves2/dlc-packages.json" ] && [ -d "$home/saves2/$in_content/iron.con" ] ||
    fail "the install did not reach the new folder"
saves=$home/saves2

# A game run by one launcher process is known to every other one.
echo '{"runs":[[{"touch":"game-up"},{"until_file":"game-end"}]]}' >"$runtime/fake-scenario.json"
"$invoke" --wait game-exit --timeout 120 launch_game '{"offline":true}' >"$home/game.out" 2>&1 &
game=$!
wait_for $game test -e "$runtime/game-up" || fail "the game did not start: $(cat "$home/game.out")"
refusals() {
    local saves_running='err {"kind":"io","detail":"the game is running"}'
    local content_running='err "the game is running: close it first"'
    local got
    for request in "change_saves_folder|{\"folder\":\"$home/saves9\",\"replace\":false}|$saves_running" \
        "repair_saves|{}|$saves_running" "reset_saves|{}|$saves_running" \
        "restore_save_backup|{\"backupId\":\"$backup\"}|$saves_running" \
        "install_dlc|{\"package\":\"$home/in/wild.zip\"}|$content_running" \
        "remove_dlc|{\"id\":\"ironwatchPack\"}|$content_running" \
        "install_runtime|{}|err {\"kind\":\"alreadyRunning\"}" \
        "install_update|{}|err \"the game is running: close it to update the launcher\""; do
        IFS='|' read -r command arguments want <<<"$request"
        got=$("$invoke" "$command" "$arguments" 2>&1 | tail -n 1)
        [ "$got" = "$want" ] || fail "$1: $command answered $got"
    done
}
runtime_file=$(stat -c %i "$runtime/orvan.exe")
refusals "while another process runs the game"
[ "$(stat -c %i "$runtime/orvan.exe")" = "$runtime_file" ] || fail "the runtime was installed again while the game ran"
[ "$(cat "$ORVAN_TEST_UPDATE_TARGET")" = "the launcher" ] || fail "the launcher's executable changed while the game ran"
[ "$(saves_folder)" = "$saves" ] || fail "the saves folder changed while the game ran"
[ "$(state_of ironwatchPack)" = installed ] || fail "the pack went while the game ran"
# A second start from another process is refused too.
got=$("$invoke" launch_game '{"offline":true}' 2>&1 | tail -n 1)
[ "$got" = 'err {"kind":"alreadyRunning"}' ] || fail "a second start in another process: $got"
touch "$runtime/game-end"
wait $game || fail "the game's launcher: $(cat "$home/game.out")"

# A launcher that dies leaves no game "running" behind, even while its game goes on.
rm -f "$runtime/game-up" "$runtime/game-end"
"$invoke" --wait game-exit --timeout 120 launch_game '{"offline":true}' >"$home/game.out" 2>&1 &
game=$!
wait_for $game test -e "$runtime/game-up" || fail "the game did not start again"
refusals "before its launcher died"
kill -9 $game
wait $game 2>/dev/null
got=$("$invoke" repair_saves 2>&1 | tail -n 1)
[ "$got" = "ok 0" ] || fail "after the game's launcher died, repair_saves answered $got"
touch "$runtime/game-end"

# A start waits for another process's move and starts the game in the new folder.
echo '{"runs":[[{"exit":0}]]}' >"$runtime/fake-scenario.json"
hold_settings
"$invoke" change_saves_folder "{\"folder\":\"$home/saves3\",\"replace\":false}" >"$home/move.out" 2>&1 8>&- &
mover=$!
waits_for $mover "$data/launcher.toml.lock" || fail "the move to saves3 did not wait for the settings lock"
"$invoke" --wait game-exit --timeout 60 launch_game '{"offline":true}' >"$home/game.out" 2>&1 8>&- &
game=$!
waits_for $game "$data/saves.lock" || fail "the start did not wait for the move: $(cat "$home/game.out")"
release_settings
wait $mover
wait $game || fail "the start after the move: $(cat "$home/game.out")"
tail -n 1 "$runtime/fake-runs.jsonl" | grep -qF "\"--user_data_root=$home/saves3\"" ||
    fail "the game started with $(tail -n 1 "$runtime/fake-runs.jsonl" | grep -o '"--user_data_root=[^"]*"')"
saves=$home/saves3

# A removal killed part-way: the pack is either whole or gone, never half there and still "installed"; with
# the content in the saves folder, and on another file system (0000000000000000 a link to /dev/shm) too.
saves=$(saves_folder)
pack=$saves/$in_content/iron.con
killed_removal() { # killed_removal WHERE
    [ -d "$pack" ] || "$invoke" install_dlc "{\"package\":\"$home/in/iron.con\"}" >/dev/null
    python3 - "$pack" <<'PY'
import os, sys
for i in range(20000):
    open(os.path.join(sys.argv[1], "f%05d" % i), "w").close()
PY
    local files before remover left leftover state
    files=$(find "$pack" -type f | wc -l)
    before=$(stat -c %y "$pack")
    "$invoke" remove_dlc '{"id":"ironwatchPack"}' >"$home/remove.out" 2>&1 &
    remover=$!
    changed() { [ ! -d "$pack" ] || [ "$(stat -c %y "$pack" 2>/dev/null)" != "$before" ]; }
    wait_for $remover changed
    kill -9 $remover 2>/dev/null
    wait $remover 2>/dev/null
    left=$(find "$pack" -type f 2>/dev/null | wc -l)
    leftover=$(find "$saves/$in_content/.dlc-removing" -type f 2>/dev/null | wc -l)
    echo "removal $1 killed with $left of $files files in the pack folder and $leftover set aside"
    state=$(state_of ironwatchPack)
    if [ "$state" = installed ]; then
        [ "$left" = "$files" ] || fail "$1: a pack with $left of $files files is reported installed"
    else
        [ -e "$pack" ] && fail "$1: the pack is reported $state while $left of its files stay"
    fi
    [ -e "$saves/$in_content/.dlc-removing" ] && fail "$1: the content command did not finish the removal"
    [ -e "$saves/.dlc-removing" ] && fail "$1: the removal set the pack aside in the saves folder"
}
killed_removal "in the saves folder"
elsewhere=$(mktemp -d /dev/shm/orvan-cli-content-XXXXXX)
at_exit 'rm -rf "$elsewhere"'
if [ "$(stat -c %d "$elsewhere")" != "$(stat -c %d "$saves")" ]; then
    mkdir -p "$saves/$in_content" && cp -a "$saves/0000000000000000/." "$elsewhere/" && rm -rf "$saves/0000000000000000" &&
        ln -s "$elsewhere" "$saves/0000000000000000"
    killed_removal "on another file system"
    rm "$saves/0000000000000000" && mkdir "$saves/0000000000000000" && cp -a "$elsewhere/." "$saves/0000000000000000/"
else
    echo "/dev/shm is on the saves folder's file system: no removal on another one"
fi

# A .zip install killed while the runtime installs leaves its extraction folder; the next content command,
# or a start, removes it.
echo '{"content":{"install":{"steps":[{"touch":"installing"},{"until_file":"never"}]}}}' >"$runtime/fake-scenario.json"
for next in dlc_state launch_game; do
    rm -f "$runtime/installing"
    "$invoke" install_dlc "{\"package\":\"$home/in/wild.zip\"}" >"$home/install.out" 2>&1 &
    installer=$!
    wait_for $installer test -e "$runtime/installing" || fail "the install did not reach the runtime: $(cat "$home/install.out")"
    tool=$(ps -o pid= --ppid $installer | tr -d ' ')
    kill -9 $installer $tool 2>/dev/null
    wait $installer 2>/dev/null
    [ -d "$saves/.dlc-from-zip" ] || fail "the killed install left no extraction folder (nothing to check)"
    echo '{"runs":[[{"exit":0}]]}' >"$runtime/fake-scenario.json"
    if [ $next = launch_game ]; then
        "$invoke" --wait game-exit --timeout 60 launch_game '{"offline":true}' >/dev/null 2>&1 || fail "launch_game"
    else
        "$invoke" $next >/dev/null 2>&1 || fail "$next"
    fi
    [ -e "$saves/.dlc-from-zip" ] && fail "$next left the extraction folder of the killed install"
    echo '{"content":{"install":{"steps":[{"touch":"installing"},{"until_file":"never"}]}}}' >"$runtime/fake-scenario.json"
done

# A launcher killed while the runtime's content tool installs from a .zip: the tool ends with it, and while a
# process it left running lives, the next content command waits for it instead of clearing the extraction
# folder under it (nor starts another tool), and no package of the killed install appears.
alive() { [ -r "/proc/$1/stat" ] && [ "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d ' ' -f 1)" != Z ]; }
rm -f "$runtime/installing" "$runtime/go" "$runtime/release"
echo '{"content":{"install":{"steps":[{"grandchild_until":"release"},{"touch":"installing"},{"until_file":"go"}]}}}' \
    >"$runtime/fake-scenario.json"
"$invoke" install_dlc "{\"package\":\"$home/in/wild.zip\"}" >"$home/install.out" 2>&1 &
installer=$!
wait_for $installer test -e "$runtime/installing" || fail "the install did not reach the runtime: $(cat "$home/install.out")"
tool=$(ps -o pid= --ppid $installer | tr -d ' ')
kill -9 $installer
wait $installer 2>/dev/null
touch "$runtime/go" # what a tool that ran on would take as its cue to install
wait_until "the content tool's end with its launcher" "! alive $tool"
"$invoke" dlc_state >"$home/next.out" 2>&1 &
next=$!
waits_for $next "$data/content.lock" ||
    fail "the next content command did not wait for what the tool left running: $(cat "$home/next.out")"
[ -d "$saves/.dlc-from-zip" ] || fail "the extraction folder went while what the tool left running lived"
touch "$runtime/release"
wait $next || fail "the next content command: $(cat "$home/next.out")"
[ -e "$saves/.dlc-from-zip" ] && fail "the next content command left the extraction folder"
[ -e "$saves/$in_content/Wild Reach.con" ] && fail "the content tool installed after its launcher died"
grep -qF '"Wild Reach.con"' "$home/next.out" && fail "a package of the killed install is listed: $(cat "$home/next.out")"

finish
