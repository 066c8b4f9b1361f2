#!/usr/bin/env bash
# Eight launcher processes that find no identity.toml at the same moment all end up signing with the one
# identity that was published; the file is 0600 and no temporary file stays behind.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
invoke=${ORVAN_INVOKE:?}
standin=$build/test-programs/test-tavrine-standin
"$standin" >"$home/standin.out" &
standin_pid=$!
at_exit 'kill $standin_pid 2>/dev/null'
wait_until "the stand-in's port" "grep -q '^port ' \"\$home/standin.out\" 2>/dev/null"
base=http://127.0.0.1:$(awk '/^port /{print $2}' "$home/standin.out")
export TAVRINE_API_URL=$base NO_PROXY='*'
unset USERPROFILE http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
saves="$home/Documents/Games Saves/Stonereach3-Orvan"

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

finish
