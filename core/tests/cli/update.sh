#!/usr/bin/env bash
# The launcher update without windows, against a loopback HTTPS host with a certificate made here and
# packages signed here by the minisign CLI (orvan-invoke-fixtures reads its update source from ORVAN_TEST_*).
# Every refused install must show the launcher, close the update window, and leave no record, no temporary
# file and the target executable's bytes as they were.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
invoke=$build/orvan-invoke-fixtures
host_pid=
at_exit '[ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null'
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1 # a proxy of the machine never sees the loopback host
unset ORVAN_KIT APPDIR ORVAN_INVOKE_DIALOG
record=$data/update-pending.json
# The launcher's version from core/app.json, and the versions around it.
current=$(jq -r .version "$(dirname "${BASH_SOURCE[0]}")/../../app.json")
IFS=. read -r major minor patch <<<"$current"
older=$major.$minor.$((patch - 1)) next=$major.$minor.$((patch + 1)) later=$major.$minor.$((patch + 2))

# A certificate for 127.0.0.1, a release key and another key, the host.
mkdir -p "$home/www" "$home/bin"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$home/host.key" -out "$home/host.crt" 2>/dev/null ||
    { echo "FAIL: openssl could not make the test certificate"; exit 1; }
minisign -G -W -f -p "$home/release.pub" -s "$home/release.key" >/dev/null
minisign -G -W -f -p "$home/other.pub" -s "$home/other.key" >/dev/null
"$build/test-programs/test-update_host" "$home/host.crt" "$home/host.key" "$home/www" >"$home/port" &
host_pid=$!
wait_until "the update host's port" '[ -s "$home/port" ]'
port=$(head -n1 "$home/port")
[ -n "$port" ] || { echo "FAIL: the update host did not start"; exit 1; }
base=https://127.0.0.1:$port

export ORVAN_TEST_UPDATE_ENDPOINT=$base/launcher-updates/latest.json
export ORVAN_TEST_UPDATE_KEY=$(base64 -w0 "$home/release.pub")
export ORVAN_TEST_UPDATE_CA=$home/host.crt
export ORVAN_TEST_UPDATE_TARGET=$home/bin/orvan-launcher

# The package: the next version's executable (any bytes will do here), signed for it on this platform.
head -c 300000 /dev/urandom >"$home/www/next"
minisign -S -s "$home/release.key" -m "$home/www/next" -t "version:$next platform:linux-x86_64" >/dev/null
cp "$home/www/next" "$home/www/next-other-key"
minisign -S -s "$home/other.key" -m "$home/www/next-other-key" -t "version:$next platform:linux-x86_64" >/dev/null
cp "$home/www/next" "$home/www/old"
minisign -S -s "$home/release.key" -m "$home/www/old" -t "version:$older platform:linux-x86_64" >/dev/null
{ cat "$home/www/next"; printf x; } >"$home/www/next-tampered"
cp "$home/www/next.minisig" "$home/www/next-tampered.minisig"

# manifest VERSION URL SIGNED-FILE [NOTES-JSON]
manifest() {
    local signature
    signature=$(base64 -w0 "$home/www/$3.minisig")
    printf '{"version":"%s","notes":%s,"pub_date":"2026-12-17T00:00:00Z","platforms":{"linux-x86_64":{"url":"%s","signature":"%s"}}}' \
        "$1" "${4:-null}" "$2" "$signature" >"$home/www/latest.json"
}

reset_target() {
    printf 'the old launcher\n' >"$home/bin/orvan-launcher"
    chmod 0751 "$home/bin/orvan-launcher"
    rm -f "$record"
}

# refused NAME EXPECTED-TEXT: install_update fails with a text holding EXPECTED-TEXT and leaves nothing behind.
# Its peak memory in KiB is left in $home/peak. A download that never gives up ends at the timeout (status 124).
refused() {
    local name=$1 want=$2 out status
    reset_target
    out=$(timeout 300 /usr/bin/time -f %M -o "$home/peak" "$invoke" install_update 2>&1)
    status=$?
    [ $status = 1 ] || fail "$name: exit status $status"
    grep -q "^err \".*$want" <<<"$out" || fail "$name: no refusal with '$want' in: $(tail -n1 <<<"$out")"
    grep -qx "window main show" <<<"$out" || fail "$name: the launcher was not shown"
    if grep -qx "window update open" <<<"$out"; then
        grep -qx "window update close" <<<"$out" || fail "$name: the update window stayed open"
    fi
    [ -e "$record" ] && fail "$name: a record was left"
    [ "$(ls -A "$home/bin")" = orvan-launcher ] || fail "$name: left in the folder: $(ls -A "$home/bin")"
    [ "$(cat "$home/bin/orvan-launcher")" = "the old launcher" ] || fail "$name: the executable changed"
    [ "$(stat -c %a "$home/bin/orvan-launcher")" = 751 ] || fail "$name: the executable's mode changed"
    progress_is_monotonic "$name" "$out"
}

progress_is_monotonic() {
    grep '^event update-progress ' <<<"$2" | sed -E 's/.*"downloaded":([0-9]+).*/\1/' | sort -n -c 2>/dev/null ||
        fail "$1: progress went backwards"
}

manifest $next "http://127.0.0.1:$port/files/next" next
refused "an http package address" "not an https address"
manifest $next "$base/to-http/next" next
refused "a redirect to http" "redirected to an address that is not https"
manifest $next "$base/files/missing" next
refused "a missing package" "HTTP 404"
manifest $next "$base/redirect/6/next" next
refused "six redirects" "download failed"
manifest $next "$base/announced-huge" next
refused "an announced package over 256 MiB" "announces more than the 268435456 bytes allowed"
# The body is held once, never twice while it grows: at most the cap and 128 MiB besides, which covers a
# sanitized build's shadow of the body (an eighth of it). Such a build's quarantine would keep up to 256 MiB of
# freed memory resident as well: it is kept small for this run.
manifest $next "$base/endless" next
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=8 \
    refused "a chunked package over 256 MiB" "larger than the 268435456 bytes allowed"
peak=$(tail -n1 "$home/peak")
[ "$peak" -le $(((256 + 128) * 1024)) ] || fail "a chunked package over 256 MiB: the download peaked at $peak KiB"
# Only these downloads get a one-second window for the rule of 1 KiB/s: on a busy machine a sound download can
# pause that long. A byte now and then does not keep a download alive.
manifest $next "$base/stall/next" next
export ORVAN_TEST_UPDATE_STALL_SECONDS=1
refused "a stalled download" "download failed"
manifest $next "$base/drip/next" next
refused "a drip-fed package" "download failed: fewer than 1024 bytes arrived in 1000 ms"
ORVAN_TEST_UPDATE_ENDPOINT=$base/drip/latest.json refused "a drip-fed manifest" "fewer than 1024 bytes arrived"
unset ORVAN_TEST_UPDATE_STALL_SECONDS
# A manifest that comes fast enough but never ends fails at its overall limit.
ORVAN_TEST_UPDATE_MANIFEST_SECONDS=2 ORVAN_TEST_UPDATE_ENDPOINT=$base/trickle refused "a manifest that never ends" "timed out"
manifest $next "$base/truncated/next" next
refused "a truncated package" "download failed"
manifest $next "$base/files/next-tampered" next-tampered
refused "a tampered package" "does not match its content"
manifest $next "$base/files/next-other-key" next-other-key
refused "a package signed by another key" "signed with another key"
manifest $next "$base/files/old" old
refused "an old package relabelled as newer" "signed as version $older, not $next"
manifest $current "$base/files/next" next
refused "no newer version" "no update available"
head -c 1100000 /dev/zero | tr '\0' ' ' >"$home/www/latest.json"
refused "an oversized manifest" "announces more than the 1048576 bytes allowed"
printf '{"version":"%s","version":"%s","platforms":{}}' "$next" "$later" >"$home/www/latest.json"
refused "a manifest with a doubled key" "manifest cannot be read"
ORVAN_TEST_UPDATE_ENDPOINT=http://127.0.0.1:$port/launcher-updates/latest.json refused "an http manifest address" "not an https address"

# The check: nothing stored, nothing shown; notes become items.
manifest $next "$base/files/next" next '"- One\r\n  two\r\n- Three"'
out=$("$invoke" check_for_update)
[ "$out" = 'ok {"version":"'$next'","currentVersion":"'$current'","notes":"- One\r\n  two\r\n- Three","items":["One two","Three"]}' ] ||
    fail "check_for_update: $out"
manifest $current "$base/files/next" next
out=$("$invoke" check_for_update)
[ "$out" = 'ok null' ] || fail "check_for_update without a newer version: $out"
out=$(ORVAN_TEST_UPDATE_KEY= "$invoke" check_for_update)
[ "$out" = 'err "updates are off in this build: it has no update key"' ] || fail "check without a key: $out"

# What killed installs left beside the executable (their temporary copy of the new version, named by the
# process that wrote it) goes at the next check or install; a running process's temporary and every other
# file stay.
# A process id above the system's largest can never run: a finished process's id could be taken again by
# another process of a busy machine before the check looks.
dead=$(($(cat /proc/sys/kernel/pid_max) + 1))
sleep 60 &
live=$!
plant_leftovers() {
    reset_target
    head -c 4096 /dev/urandom >"$home/bin/.orvan-launcher.$dead.0123456789abcdef.tmp"
    for name in ".orvan-launcher.$live.00000000000000ff.tmp" ".orvan-launcher.$$.fedcba9876543210.tmp" \
        ".orvan-launcher.$dead.0123.tmp" ".orvan-launcher.$dead.0123456789ABCDEF.tmp" ".orvan-launcher.tmp" \
        "orvan-launcher.$dead.0123456789abcdef.tmp" ".orvan-launcher.$dead.0123456789abcdef.tmp.keep" \
        ".other.$dead.0123456789abcdef.tmp" ".orvan-launcher.x$dead.0123456789abcdef.tmp" notes.txt; do
        printf 'keep\n' >"$home/bin/$name"
    done
    mkdir "$home/bin/.orvan-launcher.$dead.aaaaaaaaaaaaaaaa.tmp"
    ln -s "$home/bin/notes.txt" "$home/bin/.orvan-launcher.$dead.bbbbbbbbbbbbbbbb.tmp"
}
kept_after() { # kept_after NAME: only the dead process's temporary is gone
    [ -e "$home/bin/.orvan-launcher.$dead.0123456789abcdef.tmp" ] && fail "$1: the killed install's temporary is still there"
    [ "$(ls -A "$home/bin" | wc -l)" = 13 ] || fail "$1: the folder holds $(ls -A "$home/bin" | tr '\n' ' ')"
    [ "$(cat "$home/bin/notes.txt")" = keep ] || fail "$1: notes.txt changed"
}
manifest $current "$base/files/next" next
plant_leftovers
out=$("$invoke" check_for_update)
[ "$out" = 'ok null' ] || fail "check_for_update with leftovers: $out"
kept_after check_for_update
rm -rf "$home"/bin/.orvan-launcher.* "$home"/bin/orvan-launcher.* "$home"/bin/.other.* "$home/bin/notes.txt"
plant_leftovers
"$invoke" install_update >/dev/null 2>&1
kept_after install_update
kill $live
rm -rf "$home"/bin/.orvan-launcher.* "$home"/bin/orvan-launcher.* "$home"/bin/.other.* "$home/bin/notes.txt"

# A game running: refused at once, nothing else happens.
export ORVAN_RUNTIME_BUILD=$home/dev-build
runtime=$XDG_DATA_HOME/com.stonereach3orvan.launcher/runtime
mkdir -p "$ORVAN_RUNTIME_BUILD" "$runtime"
cp "$build/test-programs/test-fake_runtime" "$ORVAN_RUNTIME_BUILD/orvan.exe"
echo '{"runs": [[{"sleep_ms": 3000}, {"exit": 0}]]}' >"$runtime/fake-scenario.json"
manifest $next "$base/files/next" next
reset_target
out=$(printf '%s\n' '{"cmd":"install_runtime"}' '{"cmd":"launch_game","args":{"offline":true}}' '{"cmd":"install_update"}' |
    "$invoke" - 2>&1)
[ "$(tail -n1 <<<"$out")" = 'err "the game is running: close it to update the launcher"' ] || fail "game running: $(tail -n1 <<<"$out")"
grep -q '^window update' <<<"$out" && fail "game running: the update window was touched"
unset ORVAN_RUNTIME_BUILD
[ "$(cat "$home/bin/orvan-launcher")" = "the old launcher" ] || fail "game running: the executable changed"

# The install that works: progress up to the package's size, the phases in order, the record, the new
# executable in place with the old mode, and the restart.
manifest $next "$base/chunked/next" next '"- New things\n- More"'
reset_target
out=$("$invoke" install_update 2>&1)
status=$?
[ $status = 0 ] || fail "install: exit status $status: $(tail -n3 <<<"$out")"
[ "$(tail -n1 <<<"$out")" = restart ] || fail "install did not end with the restart: $(tail -n1 <<<"$out")"
phases=$(grep '^event update-phase ' <<<"$out" | cut -d' ' -f3 | tr '\n' ' ')
[ "$phases" = '"download" "verify" "install" "restart" ' ] || fail "install phases: $phases"
grep -q '^event update-progress {"downloaded":300000,"total":null}$' <<<"$out" || fail "install: no final progress"
progress_is_monotonic install "$out"
cmp -s "$home/bin/orvan-launcher" "$home/www/next" || fail "install: the executable is not the package"
[ "$(stat -c %a "$home/bin/orvan-launcher")" = 751 ] || fail "install: the mode changed"
[ "$(cat "$record" 2>/dev/null)" = '{"from":"'$current'","to":"'$next'","notes":["New things","More"],"phase":"game"}' ] ||
    fail "install: record $(cat "$record" 2>/dev/null)"
[ "$(ls -A "$home/bin")" = orvan-launcher ] || fail "install: left in the folder: $(ls -A "$home/bin")"

finish
