#!/usr/bin/env bash
# Saves commands in several launcher processes at once. A backup started while another process moves the
# saves folder waits for the move and copies the saves where they went, never the folder the move emptied:
# first forced (the move held before it stores the new folder, the backup waiting for it), then with moves,
# backups and settings saves started together, none of which may lose a save or answer with an empty backup.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
invoke=${ORVAN_INVOKE:?}
unset USERPROFILE ORVAN_KIT ORVAN_RUNTIME_BUILD
content=B13EBABEBABEBABE/3E7B19C4
a=$home/a
b=$home/b
files=10

mkdir -p "$a/$content/Headers/00000001"
for i in $(seq $files); do
    mkdir -p "$a/$content/00000001/cp$i"
    echo "checkpoint $i" >"$a/$content/00000001/cp$i/data"
done
check "first folder" "ok \"$a\"" "$("$invoke" change_saves_folder "{\"folder\":\"$a\",\"replace\":true}")"
size=$(find "$a/$content" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
move() { echo "{\"cmd\":\"change_saves_folder\",\"args\":{\"folder\":\"$1\",\"replace\":true}}"; }
# Whether process PID waits for a lock (a waiter's line in /proc/locks carries "->").
waits_for_lock() { grep -- '->' /proc/locks | grep -q " $1 "; }

# Forced: the settings lock held, so the move stops once its entries have moved and before it stores the
# folder; a backup started then waits for the move and must back up the folder the saves went to.
exec {held}>"$data/launcher.toml.lock"
flock "$held"
"$invoke" change_saves_folder "{\"folder\":\"$b\",\"replace\":true}" >"$home/move.out" 2>&1 &
mover=$!
wait_until "the move's entries in the new folder" '[ -e "$b/$content/00000001/cp$files/data" ]'
"$invoke" create_save_backup >"$home/backup.out" 2>&1 &
backer=$!
wait_until "the backup waiting for the move" 'waits_for_lock $backer'
flock -u "$held"
exec {held}>&-
wait $mover || fail "the move: $(cat "$home/move.out")"
wait $backer || fail "the backup: $(cat "$home/backup.out")"
check "forced: the move" "ok \"$b\"" "$(cat "$home/move.out")"
grep -q "^ok {\"id\":\"backup_[0-9_a-z]*\",\"createdMs\":[0-9]*,\"kind\":\"manual\",\"sizeBytes\":$size}$" "$home/backup.out" ||
    fail "forced: the backup during a move is not of the saves: $(cat "$home/backup.out")"

# Unforced: moves back and forth, backups and settings saves, each its own process, all started together.
settings='{"cmd":"save_settings","args":{"settings":{"gameFolder":null,"userName":"ann","fullscreen":true,"graphics":{"renderResolution":null},"uiLanguage":"de","gameLanguage":null,"gameLanguageChosen":false}}}'
moves=8 backups=20 saves=20
pids=()
for i in $(seq $moves); do
    to=$a; [ $((i % 2)) = 0 ] && to=$b
    move "$to" | "$invoke" - >"$home/move$i.out" 2>&1 &
    pids+=($!)
done
for i in $(seq $backups); do "$invoke" create_save_backup >"$home/backup$i.out" 2>&1 & pids+=($!); done
for i in $(seq $saves); do echo "$settings" | "$invoke" - >"$home/settings$i.out" 2>&1 & pids+=($!); done
for pid in "${pids[@]}"; do wait "$pid"; done
for i in $(seq $moves); do
    grep -q '^ok "' "$home/move$i.out" || fail "move $i: $(cat "$home/move$i.out")"
done
for i in $(seq $saves); do check "settings save $i" "ok null" "$(cat "$home/settings$i.out")"; done
empty=0
for i in $(seq $backups); do
    out=$(cat "$home/backup$i.out")
    grep -q '^ok {"id":"backup_' <<<"$out" || { fail "backup $i: $out"; continue; }
    grep -q "\"sizeBytes\":$size}$" <<<"$out" || empty=$((empty + 1))
done
check "backups that are not of the saves, of $backups" 0 $empty
now=$(sed -n 's/^saves_folder = "\(.*\)"$/\1/p' "$data/launcher.toml")
check "every save in the folder in use ($now)" $files "$(find "$now/$content/00000001" -type f | wc -l)"
other=$a; [ "$now" = "$a" ] && other=$b
check "nothing left in the other folder" "" "$(find "$other" -mindepth 1 -not -name '.*' | head -3)"

finish
