#!/usr/bin/env bash
# The diagnostic file through the developer tool: the plan, the archive's entries as zipinfo and unzip see
# them, the save dialog's answers, a full disk, a read-only place, two writers at once and the size cap.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
invoke=${ORVAN_INVOKE:?}
mounts=()
at_exit 'for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done'
export USER=orvantester
unset ORVAN_INVOKE_DIALOG ORVAN_KIT APPDIR
out=$home/out
create() { # create DIALOG-ANSWER [LEFT-OUT-JSON] [GAME-OUTPUT-JSON]
    ORVAN_INVOKE_DIALOG=$1 "$invoke" create_diagnostic \
        "{\"leftOut\":${2:-[\"crash/windows-application-errors.txt\"]},\"gameOutput\":${3:-[\"a line\"]}}"
}

# The per-user folder: the fake runtime lists one card, two settings files, a game run in two pieces that
# mentions private things, a build log.
mkdir -p "$data/runtime/logs" "$data/build/1.0" "$out"
cp "$build/test-programs/test-fake_runtime" "$data/runtime/orvan.exe"
cat >"$data/runtime/fake-scenario.json" <<'JSON'
{"list_gpus": [{"out": "{\"devices\":[{\"name\":\"Fake Card 9000\",\"uuid\":\"u-1\",\"type\":\"discrete\",\"vendorId\":4318}],\"automatic\":\"u-1\"}"}, {"exit": 0}]}
JSON
printf 'render_resolution = "auto"\nuser_name = "Zorblax"\n' >"$data/runtime/orvan.toml"
printf 'ui_language = "en"\n' >"$data/launcher.toml"
printf '[10:00:00] started by orvantester (Zorblax) in %s/games\n' "$home" >"$data/runtime/logs/orvan_R1.log"
printf '[10:00:01] [error] write me at player@example.com\n' >"$data/runtime/logs/orvan_R1.1.log"
printf 'compiling\nlinked\n' >"$data/build/1.0/build.log"

plan=$("$invoke" diagnostic_plan)
check "plan names" '["summary.txt","system.txt","settings/orvan.toml","settings/launcher.toml","logs/orvan_R1.log","build/build.log","launcher/game-output.txt","crash/windows-application-errors.txt"]' \
    "$(printf '%s' "${plan#ok }" | jq -c 'map(.name)')"
check "plan ticks" '[true,true,true,true,true,true,true,false]' "$(printf '%s' "${plan#ok }" | jq -c 'map(.included)')"
log_bytes=$(($(stat -c %s "$data/runtime/logs/orvan_R1.log") + $(stat -c %s "$data/runtime/logs/orvan_R1.1.log")))
check "plan sizes" "[2048,1024,2048,512,$log_bytes,17,0,0]" "$(printf '%s' "${plan#ok }" | jq -c 'map(.bytes)')"

# A whole archive: names and order, each entry deflated, dated 1980-01-01 00:00, mode 0644, made by Unix,
# no extra field; the contents redacted.
answer=$(create "$out/report.zip" '["crash/windows-application-errors.txt"]' '["game says hi to player@example.com","bye"]')
check "created" "ok {\"path\":\"$out/report.zip\",\"bytes\":$(stat -c %s "$out/report.zip" 2>/dev/null),\"files\":[\"summary.txt\",\"system.txt\",\"settings/orvan.toml\",\"settings/launcher.toml\",\"logs/orvan_R1.log\",\"build/build.log\",\"launcher/game-output.txt\"]}" "$answer"
check "zipinfo names" "summary.txt system.txt settings/orvan.toml settings/launcher.toml logs/orvan_R1.log build/build.log launcher/game-output.txt" \
    "$(zipinfo -1 "$out/report.zip" | tr '\n' ' ' | sed 's/ $//')"
verbose=$(zipinfo -v "$out/report.zip")
count() { grep -c -- "$1" <<<"$verbose"; }
check "dated 1980-01-01 00:00" 7 "$(count 'file last modified on (DOS date/time): *1980 Jan 1 00:00:00')"
check "mode 0644" 7 "$(count 'Unix file attributes (100644 octal): *-rw-r--r--')"
check "deflated" 7 "$(count 'compression method: *deflated')"
check "made by Unix" 7 "$(count 'file system or operating system of origin: *Unix')"
check "no extra fields" 7 "$(count 'length of extra field: *0 bytes')"
check "no archive comment" 1 "$(count '^There is no zipfile comment')"
check "game output" "game says hi to <email>
bye" "$(unzip -p "$out/report.zip" launcher/game-output.txt)"
check "game log joined and redacted" "[10:00:01] [error] write me at <email>
[10:00:00] started by <user> (<gamertag>) in <home>/games" "$(unzip -p "$out/report.zip" logs/orvan_R1.log)"
unzip -p "$out/report.zip" system.txt | grep -q "Fake Card 9000" || fail "system.txt names the runtime's card"
unzip -p "$out/report.zip" settings/orvan.toml | grep -q Zorblax && fail "the gamertag went into the archive"
unzip -p "$out/report.zip" | grep -q -e "$home" -e orvantester -e Zorblax && fail "something private in the archive"
unzip -p "$out/report.zip" summary.txt | grep -q "^  crash/" && fail "the unticked member is listed"

# Cancel: nothing. Nothing ticked: refused after the dialog, no file.
check "cancel" "ok null" "$(create cancel)"
check "nothing chosen" 'err {"kind":"nothingChosen"}' "$(create "$out/none.zip" \
    '["summary.txt","system.txt","settings/orvan.toml","settings/launcher.toml","logs/orvan_R1.log","build/build.log","launcher/game-output.txt","crash/windows-application-errors.txt"]')"
[ -e "$out/none.zip" ] || [ -e "$out/none.zip.part" ] && fail "nothing chosen left a file"
check "not a local file" 'err {"kind":"unwritable","detail":"not a local file: sftp://host/r.zip"}' \
    "$(create sftp://host/r.zip)"

# A name without extension gains .zip, and the shown file is that one; another extension is swapped.
shown=$(printf '%s\n' '{"cmd":"show_diagnostic"}' \
    '{"cmd":"create_diagnostic","args":{"leftOut":[],"gameOutput":[]}}' '{"cmd":"show_diagnostic"}' |
    ORVAN_INVOKE_DIALOG=$out/plain "$invoke" -)
check "no file shown before one is written" 'err "no diagnostic file written"' "$(sed -n 1p <<<"$shown")"
check "the .zip added is shown" "reveal $out/plain.zip" "$(sed -n 3p <<<"$shown")"
[ -f "$out/plain.zip" ] && [ ! -e "$out/plain" ] || fail "the archive is not at plain.zip"
# Once the archive is gone, or a folder stands at its name, there is nothing to show.
gone=$({
    printf '%s\n' '{"cmd":"create_diagnostic","args":{"leftOut":[],"gameOutput":[]}}'
    wait_until "the archive" '[ -f "$out/gone.zip" ]' >&2
    rm -f "$out/gone.zip" && printf '%s\n' '{"cmd":"show_diagnostic"}'
    mkdir "$out/gone.zip" && printf '%s\n' '{"cmd":"show_diagnostic"}'
} | ORVAN_INVOKE_DIALOG=$out/gone.zip "$invoke" -)
check "deleted archive" 'err "no diagnostic file written"' "$(sed -n 2p <<<"$gone")"
check "folder at its name" 'err "no diagnostic file written"' "$(sed -n 3p <<<"$gone")"
rmdir "$out/gone.zip"
create "$out/notes.txt" >/dev/null
[ -f "$out/notes.zip" ] || fail "notes.txt did not become notes.zip"

# An adjusted name that exists is refused before anything is written; a chosen existing file is replaced.
echo keep >"$out/taken.zip"
check "adjusted name exists" "err {\"kind\":\"unwritable\",\"detail\":\"$out/taken.zip already exists\"}" \
    "$(create "$out/taken.txt")"
check "kept" keep "$(cat "$out/taken.zip")"
create "$out/taken.zip" >/dev/null
zipinfo -1 "$out/taken.zip" >/dev/null 2>&1 || fail "the chosen existing file was not replaced"

# Two writers of one path at once: one after the other, both succeed.
create "$out/twice.zip" >"$home/first" &
first=$!
create "$out/twice.zip" >"$home/second"
wait $first
grep -q '^ok {' "$home/first" && grep -q '^ok {' "$home/second" || fail "concurrent writes: $(cat "$home/first" "$home/second")"
unzip -tq "$out/twice.zip" >/dev/null || fail "the archive of two writers is broken"
[ -e "$out/twice.zip.part" ] && fail "a temporary file was left"

# A full disk and a read-only place (mounting needs root; skipped otherwise).
if mkdir -p "$home/small" "$home/ro" && mount -t tmpfs -o size=1m tmpfs "$home/small" 2>/dev/null; then
    mounts+=("$home/small")
    # A played run (two pieces) whose text hardly compresses, larger than the whole mount.
    for piece in orvan_R2.log orvan_R2.1.log; do
        head -c 1500000 /dev/urandom | base64 -w 0 | tr 'A-Z0-9+/' 'a-za-l' | fold -w 70 >"$data/runtime/logs/$piece"
    done
    echo old >"$home/small/report.zip"
    check "disk full" 'err {"kind":"diskFull"}' "$(create "$home/small/report.zip")"
    check "old file intact" old "$(cat "$home/small/report.zip")"
    [ -e "$home/small/report.zip.part" ] && fail "the temporary file stayed on the full disk"
    rm "$data/runtime/logs/orvan_R2.log" "$data/runtime/logs/orvan_R2.1.log"
    if mount -t tmpfs -o ro,size=1m tmpfs "$home/ro" 2>/dev/null; then
        mounts+=("$home/ro")
        check "read-only" 'err {"kind":"unwritable","detail":"Read-only file system (os error 30)"}' \
            "$(create "$home/ro/report.zip")"
    fi
else
    echo "SKIP: tmpfs mounts need root"
fi

# Three runs of 30 MiB of text that hardly compresses: the logs are cut until the archive fits.
rm -f "$data/runtime/logs/"*
for run in A B C; do
    head -c 23592960 /dev/urandom | base64 -w 0 | tr 'A-Z0-9+/' 'a-za-l' | fold -w 80 >"$data/runtime/logs/orvan_$run.log"
done
# The logs pass through fixed buffers and scratch files: writing this archive takes hardly more memory than
# writing one of a single line (the sanitizer's quarantine of freed memory is turned off for the comparison).
peak_create() { # peak_create DIALOG-ANSWER: writes the archive and prints its largest resident size in KiB
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0 ORVAN_INVOKE_DIALOG=$1 \
        /usr/bin/time -f %M -o "$home/peak" "$invoke" create_diagnostic \
        '{"leftOut":["crash/windows-application-errors.txt"],"gameOutput":["a line"]}' >/dev/null
    cat "$home/peak"
}
large_peak=$(peak_create "$out/big.zip")
size=$(stat -c %s "$out/big.zip")
[ "$size" -le 19922944 ] || fail "the capped archive has $size bytes"
unzip -p "$out/big.zip" summary.txt | grep -qE "each game log keeps at most (16|8|4) MB" || fail "the summary does not name the cap"
[ "$(unzip -p "$out/big.zip" logs/orvan_A.log | grep -c 'bytes of this file left out')" = 1 ] || fail "the log carries no cut note"
rm -f "$data/runtime/logs/"*
printf '[10:00:00] one line\n' >"$data/runtime/logs/orvan_A.log"
small_peak=$(peak_create "$out/small.zip")
[ $((large_peak - small_peak)) -lt 32768 ] ||
    fail "90 MiB of logs took $((large_peak - small_peak)) KiB more memory than one line ($small_peak KiB)"

finish
