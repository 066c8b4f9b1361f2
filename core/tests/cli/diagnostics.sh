#!/usr/bin/env bash
# The diagnostics' commands through the developer tool: the system description of this machine, and the build
# log shown only for a build.log inside the per-user build folder.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
invoke=${ORVAN_INVOKE:?}
unset ORVAN_INVOKE_DIALOG

# The system description: five keys in order, this machine's architecture, Linux.
info=$("$invoke" get_system_info)
check "system info status" 0 $?
check "system info keys" '["chip","gpus","memoryGb","arch","os"]' "$(printf '%s' "${info#ok }" | jq -c keys_unsorted)"
check "system info os and arch" "linux $(uname -m)" "$(printf '%s' "${info#ok }" | jq -r '.os + " " + .arch')"
check "memory in whole GiB" "$(awk '/MemTotal/ { printf "%d", $2 / 1048576 }' /proc/meminfo)" \
    "$(printf '%s' "${info#ok }" | jq -r .memoryGb)"

# Before the first build there is no build folder: the system's error for it.
mkdir -p "$home/elsewhere" && echo log >"$home/elsewhere/build.log"
check "no build folder yet" 'err "No such file or directory"' \
    "$("$invoke" show_build_log "{\"path\":\"$home/elsewhere/build.log\"}")"

mkdir -p "$data/build/1.0/sub"
echo log >"$data/build/1.0/build.log"
echo log >"$data/build/1.0/Build.log"
ln -s "$home/elsewhere/build.log" "$data/build/1.0/sub/build.log"
check "the build log is shown" "reveal $data/build/1.0/build.log
ok null" "$("$invoke" show_build_log "{\"path\":\"$data/build/1.0/sub/../build.log\"}")"
check "a link out is refused" "err \"not a build log: $data/build/1.0/sub/build.log\"" \
    "$("$invoke" show_build_log "{\"path\":\"$data/build/1.0/sub/build.log\"}")"
check "another letter case is refused" "err \"not a build log: $data/build/1.0/Build.log\"" \
    "$("$invoke" show_build_log "{\"path\":\"$data/build/1.0/Build.log\"}")"
check "climbing out is refused" "err \"not a build log: $data/build/../../../elsewhere/build.log\"" \
    "$("$invoke" show_build_log "{\"path\":\"$data/build/../../../elsewhere/build.log\"}")"
check "a missing log" 'err "No such file or directory"' \
    "$("$invoke" show_build_log "{\"path\":\"$data/build/2.0/build.log\"}")"

finish
