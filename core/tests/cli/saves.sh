#!/usr/bin/env bash
# The saves commands through the developer tool: refusals while the (fake) game runs, destinations that are
# refused before anything is backed up, a replacing move that carries everything, a move to another file
# system, a move that fails halfway and leaves both folders whole, and backups, repair, reset and restore.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
invoke=${ORVAN_INVOKE:?}
shm=$(mktemp -d /dev/shm/orvan-cli-saves-XXXXXX)
at_exit 'rm -rf "$shm"'
export ORVAN_RUNTIME_BUILD=$home/dev-build
unset ORVAN_KIT APPDIR USERPROFILE
own=$data
saves=$home/Documents/Games\ Saves/Stonereach3-Orvan
content=B13EBABEBABEBABE/3E7B19C4
listing() { (cd "$1" && find . -print0 | sort -z | xargs -0 -I{} sh -c 'if [ -f "{}" ]; then echo "{} $(cat "{}")"; else echo "{}"; fi'); }
backups() { ls "$own/backups" 2>/dev/null | wc -l; }

mkdir -p "$ORVAN_RUNTIME_BUILD" "$own/runtime"
cp "$build/test-programs/test-fake_runtime" "$ORVAN_RUNTIME_BUILD/orvan.exe"
# The game runs until the test has its answers: it ends when the test creates game-end beside it.
echo '{"runs": [[{"until_file": "game-end"}, {"exit": 0}]]}' >"$own/runtime/fake-scenario.json"
mkdir -p "$saves/$content/Headers/00000001" "$saves/$content/00000001/cp1"
echo h >"$saves/$content/Headers/00000001/cp1.hdr"
echo d >"$saves/$content/00000001/cp1/data"
echo h >"$saves/$content/Headers/00000001/broken.hdr"
"$invoke" create_save_backup >/dev/null || fail "first backup"

# While the game runs: the changing commands refuse, status and a manual backup go on.
running='{"kind":"io","detail":"the game is running"}'
printf '%s\n' '{"cmd":"install_runtime"}' '{"cmd":"launch_game","args":{"offline":true}}' \
    "{\"cmd\":\"change_saves_folder\",\"args\":{\"folder\":\"$shm/x\",\"replace\":false}}" \
    '{"cmd":"repair_saves"}' '{"cmd":"reset_saves"}' \
    "{\"cmd\":\"restore_save_backup\",\"args\":{\"backupId\":\"$(ls "$own/backups")\"}}" \
    '{"cmd":"get_save_status"}' '{"cmd":"create_save_backup"}' |
    "$invoke" --wait game-exit --timeout 120 - >"$home/running.txt" 2>&1 &
runner=$!
wait_until "the last answer while the game runs" 'grep -q "^ok {\"id\":\"backup_" "$home/running.txt"'
touch "$own/runtime/game-end"
wait $runner || fail "the requests while the game ran: $(cat "$home/running.txt")"
out=$(cat "$home/running.txt")
check "refusals while running" "err $running
err $running
err $running
err $running" "$(grep -F '"the game is running"' <<<"$out")"
grep -q '^ok {"hasSaves":true,"checkpointCount":1,"isCorrupted":true,"status":"corrupted"' <<<"$out" ||
    fail "status while running: $out"
grep -q '^ok {"id":"backup_[0-9]*_manual\(_[0-9]*\)\?"' <<<"$out" || fail "manual backup while running: $out"
[ -f "$saves/$content/Headers/00000001/broken.hdr" ] || fail "something was repaired while running"

# Destinations refused before any backup.
before=$(backups)
for folder in "" "relative/saves" "$own/backups/mine" "$home" "$XDG_DATA_HOME"; do
    got=$("$invoke" change_saves_folder "{\"folder\":\"$folder\",\"replace\":true}")
    grep -q '^err {"kind":"io","detail":"the saves folder' <<<"$got" || fail "destination '$folder' gave: $got"
done
check "no backup for refused destinations" "$before" "$(backups)"

# Repair, then reset, then restore the backup made before the reset.
check "repair" "ok 1" "$("$invoke" repair_saves)"
[ -f "$saves/$content/Headers/00000001/broken.hdr" ] && fail "broken header stayed"
check "reset" "ok null" "$("$invoke" reset_saves)"
[ -z "$(ls "$saves/$content/Headers/00000001")" ] || fail "reset left headers"
reset_backup=$(ls "$own/backups" | grep auto_before_reset)
check "restore" "ok null" "$("$invoke" restore_save_backup "{\"backupId\":\"$reset_backup\"}")"
check "restored checkpoint" "d" "$(cat "$saves/$content/00000001/cp1/data")"
check "unknown backup" 'err {"kind":"backupMissing","detail":"../x"}' \
    "$("$invoke" restore_save_backup '{"backupId":"../x"}')"

# A replacing move to another file system carries identity, installed content and the unlock file.
echo "id = 1" >"$saves/identity.toml"
mkdir -p "$saves/0000000000000000/3E7B19C4/00000002/pack" "$saves/achievements" "$saves/cache"
echo pack >"$saves/0000000000000000/3E7B19C4/00000002/pack/file"
echo "[unlocked]" >"$saves/achievements/3E7B19C4.toml"
echo shaders >"$saves/cache/keep"
dest=$shm/new\ saves
mkdir -p "$dest/$content/Headers/00000001" "$dest/other"
echo theirs >"$dest/$content/Headers/00000001/theirs.hdr"
echo stays >"$dest/other/file"
want=$(cd "$saves" && find . -path ./cache -prune -o -print | sort)
check "conflict" "err {\"kind\":\"destinationHasSaves\",\"detail\":\"$dest\"}" \
    "$("$invoke" change_saves_folder "{\"folder\":\"$dest\",\"replace\":false}")"
check "replace" "ok \"$dest\"" "$("$invoke" change_saves_folder "{\"folder\":\"$dest\",\"replace\":true}")"
for f in identity.toml 0000000000000000/3E7B19C4/00000002/pack/file achievements/3E7B19C4.toml \
    "$content/00000001/cp1/data" other/file; do
    [ -f "$dest/$f" ] || fail "not carried: $f"
done
[ -e "$dest/$content/Headers/00000001/theirs.hdr" ] && fail "replaced content stayed"
check "only the cache stays behind" "cache" "$(ls "$saves")"
ls -a "$dest" | grep -q '^\.orvan' && fail "set-aside entries stayed"
grep -qF "saves_folder = \"$dest\"" "$own/launcher.toml" || fail "folder not stored"

# A move that fails halfway (a pipe cannot be copied to another file system) leaves both sides whole.
back=$home/back
mkdir -p "$back/zz" && echo mine >"$back/zz/file"
echo "theirs" >"$back/identity.toml"
mkfifo "$dest/zz-pipe"
src_before=$(listing "$dest")
dst_before=$(listing "$back")
got=$("$invoke" change_saves_folder "{\"folder\":\"$back\",\"replace\":true}")
check "halfway failure" "err {\"kind\":\"io\",\"detail\":\"$dest/zz-pipe: not a file, folder or link (a pipe, socket or device cannot be copied)\"}" "$got"
check "source whole after a failed move" "$src_before" "$(listing "$dest")"
check "destination whole after a failed move" "$dst_before" "$(listing "$back")"
grep -qF "saves_folder = \"$dest\"" "$own/launcher.toml" || fail "folder changed by a failed move"
[ -e "$own/saves-move.json" ] && fail "journal left after a failed move"

# A quick run of backups in one process, a checkpoint written as the game would, a reset and one more
# backup: the reset's backup, with that checkpoint, is still there, and no backup is dated in the future.
for i in $(seq 12); do echo '{"cmd":"create_save_backup"}'; done | "$invoke" - >/dev/null
mkdir -p "$dest/$content/00000001/late"
echo checkpoint >"$dest/$content/00000001/late/data"
echo h >"$dest/$content/Headers/00000001/late.hdr"
check "reset after quick backups" "ok null" "$("$invoke" reset_saves)"
"$invoke" create_save_backup >/dev/null
compgen -G "$own/backups/*_auto_before_reset*/00000001/late/data" >/dev/null ||
    fail "the checkpoint before the reset was pruned away: $(ls "$own/backups" | tr '\n' ' ')"
check "ten backups kept" "10" "$(backups)"
latest=$(($(date +%s) * 1000))
for created in $("$invoke" get_save_status | grep -o '"createdMs":[0-9]*' | cut -d: -f2); do
    [ "$created" -le "$latest" ] || fail "a backup dated in the future: $created > $latest"
done

# A destination holding only another installation's identity is not replaced without asking.
rm "$dest/zz-pipe"
other=$home/other-install
mkdir -p "$other" && echo 'id = "other"' >"$other/identity.toml"
check "identity-only destination" "err {\"kind\":\"destinationHasSaves\",\"detail\":\"$other\"}" \
    "$("$invoke" change_saves_folder "{\"folder\":\"$other\",\"replace\":false}")"
check "the other identity kept" 'id = "other"' "$(cat "$other/identity.toml")"

# The backups folder on another file system (a link to a tmpfs folder): backups and reset still work.
mv "$own/backups" "$shm/backups"
ln -s "$shm/backups" "$own/backups"
grep -q '^ok {"id":"backup_' <<<"$("$invoke" create_save_backup)" || fail "backup into a linked folder"
check "reset with a linked backups folder" "ok null" "$("$invoke" reset_saves)"

finish
