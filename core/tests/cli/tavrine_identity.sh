#!/usr/bin/env bash
# Eight launcher processes that find no identity.toml at the same moment all end up signing with the one
# identity that was published; the file is 0600 and no temporary file stays behind.
set -u
invoke=${ORVAN_INVOKE:?}
standin=${ORVAN_BUILD_DIR:?}/test-programs/test-tavrine-standin
home=$(mktemp -d "${ORVAN_BUILD_DIR}/test-tmp/cli-XXXXXX")
"$standin" >"$home/standin.out" &
standin_pid=$!
trap 'kill $standin_pid 2>/dev/null; rm -rf "$home"' EXIT
for _ in $(seq 50); do grep -q '^port ' "$home/standin.out" 2>/dev/null && break; sleep 0.1; done
base=http://127.0.0.1:$(awk '/^port /{print $2}' "$home/standin.out")
export TAVRINE_API_URL=$base HOME=$home XDG_DATA_HOME=$home/data NO_PROXY='*'
unset USERPROFILE http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
saves="$home/Documents/Games Saves/Stonereach3-Orvan"
failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }

for round in 1 2 3; do
    rm -rf "$saves"
    curl -s -X POST "$base/control/log/clear" -d "{}" >/dev/null
    pids=()
    for i in $(seq 8); do
        "$invoke" tavrine_sign_in '{"gamertag":"P"}' >"$home/out.$i" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid"; done
    keys=$(curl -s "$base/control/log" | jq -r '[.[] | select(.path == "/v1/auth/challenge") | .body.public_key] | unique | length')
    [ "$keys" = 1 ] || fail "round $round: the processes signed with $keys different keys"
    [ "$(ls -A "$saves")" = identity.toml ] || fail "round $round: the saves folder holds $(ls -A "$saves" | tr '\n' ' ')"
    [ "$(stat -c %a "$saves/identity.toml")" = 600 ] || fail "round $round: identity.toml is not 0600"
    grep -q '"error":"no_account"' "$home/out.1" || fail "round $round: unexpected answer $(cat "$home/out.1")"
done

[ "$failures" -eq 0 ] || exit 1
echo "tavrine_identity: all checks passed"
