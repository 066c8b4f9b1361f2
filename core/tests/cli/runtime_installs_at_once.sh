#!/usr/bin/env bash
# The runtime installed from a developer build by two launcher processes at once: the copy holds the runtime
# lock for its whole length, as the kit build does, so a second install is refused instead of copying over it,
# and the runtime is reported ready only with every file of the build.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
invoke=${ORVAN_INVOKE:?}
export ORVAN_RUNTIME_BUILD=$home/dev-build
unset ORVAN_KIT APPDIR
runtime=$data/runtime
assets=400

mkdir -p "$ORVAN_RUNTIME_BUILD/assets" "$data"
cp "$build/test-programs/test-fake_runtime" "$ORVAN_RUNTIME_BUILD/orvan.exe"
for ((i = 0; i < assets; i++)); do echo "asset $i" >"$ORVAN_RUNTIME_BUILD/assets/a$i.txt"; done
installed_assets() { find "$runtime/assets" -type f 2>/dev/null | wc -l; }

# Another process holds the runtime lock (a kit build holds it for its whole build): the copy is refused and
# changes nothing.
exec 8>>"$data/runtime.lock" && flock 8
got=$("$invoke" install_runtime 2>&1 | tail -n 1)
check "an install while another process holds the runtime" 'err {"kind":"alreadyRunning"}' "$got"
[ -e "$runtime/orvan.exe" ] || [ "$(installed_assets)" != 0 ] && fail "the refused install copied files"
exec 8>&-

# Two installs started together, round after round: each one is whole or refused, and the runtime is ready
# only with every asset.
refused=0
rounds=10
for ((round = 0; round < rounds; round++)); do
    rm -rf "$runtime"
    "$invoke" install_runtime >"$home/first.out" 2>&1 &
    first=$!
    "$invoke" install_runtime >"$home/second.out" 2>&1 &
    second=$!
    wait $first
    wait $second
    for out in first second; do
        answer=$(tail -n 1 "$home/$out.out")
        case $answer in
        'ok {"installed":true,"buildFound":true,"updateAvailable":false,'*) ;;
        'err {"kind":"alreadyRunning"}') refused=$((refused + 1)) ;;
        *) fail "round $round: the $out install answered $answer" ;;
        esac
    done
    status=$("$invoke" get_runtime_status)
    case $status in
    'ok {"installed":true,"buildFound":true,"updateAvailable":false,'*)
        [ "$(installed_assets)" = $assets ] && cmp -s "$runtime/orvan.exe" "$ORVAN_RUNTIME_BUILD/orvan.exe" ||
            fail "round $round: ready with $(installed_assets) of $assets assets" ;;
    *) fail "round $round: after both installs the status is $status" ;;
    esac
done
echo "two installs at once, $rounds rounds: $refused of $((2 * rounds)) refused while the other copied"

finish
