#!/usr/bin/env bash
# The developer tool as a new user would try it: exact answers, exit statuses and the one-process mode.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
invoke=${ORVAN_INVOKE:?}
unset TAVRINE_API_URL ORVAN_INVOKE_DIALOG

expect() { # expect STATUS EXPECTED-OUTPUT -- ARGS...
    local want_status=$1 want=$2
    shift 3
    local got status
    got=$("$invoke" "$@" 2>/dev/null)
    status=$?
    if [ "$got" != "$want" ] || [ "$status" != "$want_status" ]; then
        echo "FAIL: orvan-invoke $*"
        echo "  want ($want_status): $want"
        echo "  got  ($status): $got"
        failures=$((failures + 1))
    fi
}

expect 1 'err "Command Load_Settings not found"' -- Load_Settings
expect 1 'err "Command load_settings  not found"' -- 'load_settings '
expect 1 'err "invalid args `path` for command `check_game_folder`: command check_game_folder missing required key path"' -- check_game_folder '{}'
expect 1 'err "invalid args `replace` for command `change_saves_folder`: invalid type: null, expected a boolean"' -- change_saves_folder '{"folder":"/x","replace":null}'
expect 0 'ok {"entries":[{"id":"duskWarden","status":"notInstalled"},{"id":"ironwatchPack","status":"notInstalled"},{"id":"emberTide","status":"notInstalled"},{"id":"wildReach","status":"notInstalled"},{"id":"rivalSurge","status":"notInstalled"}],"otherPackages":0,"packages":[],"duskWarden":false,"duskWardenPlayable":false}' -- dlc_state '{}'
expect 1 'err {"status":0,"error":"bad_request","message":"not a friends request: /v1/Friends","retryIn":null,"attemptsLeft":null}' -- tavrine_friends '{"path":"/v1/Friends","body":null}'
expect 1 'err "invalid args `body` for command `tavrine_friends`: command tavrine_friends missing required key body"' -- tavrine_friends '{"path":"/v1/friends"}'
expect 0 'ok {"dev":false,"choice":"production","url":"https://api.tavrine.invalid","site":"https://tavrine.invalid"}' -- tavrine_server '{"extra":true}'
expect 1 'err "only the development launcher chooses its Tavrine server"' -- tavrine_server_set '{"choice":"development"}'
expect 0 'ok null' -- update_state
expect 0 'open https://example.com/A
ok null' -- open_notice_link '{"url":"  https://example.com/A "}'
expect 0 'open MAILTO:x
ok null' -- open_notice_link '{"url":"MAILTO:x"}'
expect 1 'err "not an https or mailto link: https://"' -- open_notice_link '{"url":"https://"}'
expect 1 'err "not an https or mailto link: http://example.com"' -- open_notice_link '{"url":"http://example.com"}'
expect 1 'err "not an https or mailto link:    "' -- open_notice_link '{"url":"   "}'
expect 0 'open https://tavrine.invalid/zh-Hant/blog/
ok null' -- open_tavrine_blog '{"language":"zh-Hant"}'
expect 0 'open https://tavrine.invalid/en/blog/
ok null' -- open_tavrine_blog '{"language":"zh-hant"}'

# The server address follows TAVRINE_API_URL, taken as it is.
got=$(TAVRINE_API_URL='http://127.0.0.1:1/' "$invoke" tavrine_server)
[ "$got" = 'ok {"dev":false,"choice":"production","url":"http://127.0.0.1:1/","site":"https://tavrine.invalid"}' ] || { echo "FAIL: TAVRINE_API_URL: $got"; failures=$((failures + 1)); }

# Usage errors exit 2.
for args in "" "--wait" "--timeout x tavrine_server" "--bogus tavrine_server" "tavrine_server {bad" "tavrine_server {} extra"; do
    # shellcheck disable=SC2086
    "$invoke" $args >/dev/null 2>&1
    status=$?
    [ $status = 2 ] || { echo "FAIL: usage '$args' exited $status"; failures=$((failures + 1)); }
done

# One process answers each line in order; shared states persist between requests.
got=$(printf '%s\n' '{"cmd":"tavrine_events_start"}' '{"cmd":"tavrine_events_start","args":{}}' \
    '{"cmd":"tavrine_events_stop"}' '' '{"cmd":"open_tavrine_discord"}' '{"cmd":"nope"}' | "$invoke" -)
status=$?
want='ok null
ok null
ok null
open https://tavrine.invalid/discord
ok null
err "Command nope not found"'
if [ "$got" != "$want" ] || [ $status != 1 ]; then
    echo "FAIL: one-process mode ($status): $got"
    failures=$((failures + 1))
fi
printf '%s\n' 'not json' | "$invoke" - >/dev/null 2>&1
[ $? = 2 ] || { echo "FAIL: a malformed line is a usage error"; failures=$((failures + 1)); }

# Waiting for an event that never comes ends with status 1 after the limit.
"$invoke" --wait game-exit --timeout 0 update_state >/dev/null 2>&1
[ $? = 1 ] || { echo "FAIL: --wait without the event"; failures=$((failures + 1)); }

finish
