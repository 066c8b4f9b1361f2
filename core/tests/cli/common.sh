# Sourced by every command-line test (not a test itself): strict variables, the build folder, a temporary home
# (HOME and XDG_DATA_HOME inside it) removed when the script exits, and the failure count with fail, check and
# finish. A script that starts something it must stop registers the step with at_exit.
set -u
build=${ORVAN_BUILD_DIR:?}
home=$(mktemp -d "$build/test-tmp/cli-$(basename "$0" .sh)-XXXXXX") || exit 1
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
finish() { # the script's last line: the count, and the exit status
    echo "$failures failed"
    [ "$failures" = 0 ]
}
