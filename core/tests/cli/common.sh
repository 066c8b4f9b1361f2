# Sourced by every command-line test (not a test itself): strict variables, the build folder, a temporary home
# (HOME and XDG_DATA_HOME inside it) removed when the script exits, and the failure count with fail, check and
# finish. A script that starts something it must stop registers the step with at_exit.
set -u
build=${ORVAN_BUILD_DIR:?}
mkdir -p "$build/test-tmp" && home=$(mktemp -d "$build/test-tmp/cli-$(basename "$0" .sh)-XXXXXX") || exit 1
exit_steps=()
at_exit() { exit_steps+=("$1"); } # at_exit COMMAND: run before the home is removed
leave() {
    local step
    for step in "${exit_steps[@]}"; do eval "$step"; done
    rm -rf "$home"
}
trap leave EXIT
export HOME=$home XDG_DATA_HOME=$home/data
data=$XDG_DATA_HOME/com.stonereach3orvan.launcher
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { # check DESCRIPTION WANT GOT
    if [ "$2" != "$3" ]; then
        fail "$1"
        echo "  want: $2"
        echo "  got:  $3"
    fi
}
wait_until() { # wait_until WHAT CONDITION: evaluates CONDITION until it holds; false after two minutes
    # The limit only ends a hang: a busy machine can take seconds to start a sanitized program.
    local deadline=$((SECONDS + 120))
    until eval "$2"; do
        [ "$SECONDS" -lt "$deadline" ] || { fail "timed out waiting for $1"; return 1; }
        sleep 0.05
    done
}
finish() { # the script's last line: the count, and the exit status
    echo "$failures failed"
    [ "$failures" = 0 ]
}
# package FILE CONTENT-ID BODY: a content package, an 868-byte header (magic, content id, type 2, title 3E7B19C4)
# and a body.
package() {
    python3 - "$@" <<'PY'
import sys
path, content_id, body = sys.argv[1], sys.argv[2], sys.argv[3]
header = bytearray(868)
header[0:4] = b"CON "
header[812:832] = bytes.fromhex(content_id)
header[836:840] = (2).to_bytes(4, "big")
header[864:868] = bytes.fromhex("3E7B19C4")
open(path, "wb").write(bytes(header) + body.encode() + b"\n")
PY
}
