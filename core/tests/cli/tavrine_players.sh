#!/usr/bin/env bash
# Two players, each an orvan-invoke process with its own saves folder: A sends B a friend request, and B's
# events channel relays it as a tavrine-event; B accepts and A sees the friend in its list.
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
curl -s -X POST "$base/control/settings" -d '{"email_codes":false}' >/dev/null

as() { # as PLAYER ARGS...: the tool run with that player's own home and saves folder
    local player=$1
    shift
    HOME=$home/$player XDG_DATA_HOME=$home/$player/data "$invoke" "$@"
}

for player in ann bob; do
    answer=$(as $player tavrine_verify "{\"purpose\":\"create\",\"email\":\"$player@example.test\",\"code\":null,\"gamertag\":\"$player\",\"language\":\"en\"}")
    [ "${answer%% *}" = ok ] || fail "$player could not create an account: $answer"
done
bob_tag=$(curl -s "$base/control/accounts" | jq -r '.[] | select(.gamertag == "bob") | .tag')

as bob --wait tavrine-event --timeout 20 tavrine_events_start >"$home/bob.out" &
bob_pid=$!
wait_until "bob's events stream to open" '[ "$(curl -s "$base/control/streams")" = 1 ]'

answer=$(as ann tavrine_friends "{\"path\":\"/v1/friends/request\",\"body\":{\"name\":\"bob#$bob_tag\"}}")
[ "$answer" = 'ok {"result":"requested"}' ] || fail "friend request: $answer"
wait $bob_pid || fail "bob's tool did not see the event"
grep -qx 'event tavrine-events-state {"connected":true}' "$home/bob.out" || fail "bob's channel did not report its stream open"
ann_tag=$(curl -s "$base/control/accounts" | jq -r '.[] | select(.gamertag == "ann") | .tag')
grep -qx "event tavrine-event {\"event\":\"friend_request\",\"data\":{\"id\":1,\"name\":\"ann#$ann_tag\"}}" "$home/bob.out" ||
    fail "bob did not get the friend request: $(cat "$home/bob.out")"

answer=$(as bob tavrine_friends '{"path":"/v1/friends/accept","body":{"id":1}}')
[ "$answer" = "ok {}" ] || fail "accept: $answer"
friends=$(as ann tavrine_friends '{"path":"/v1/friends","body":{}}' | sed 's/^ok //' | jq -r '[.friends[].name] | join(",")')
[ "$friends" = "bob#$bob_tag" ] || fail "ann's friends: $friends"

# Rooms: ann opens one; bob gets its code, is invited into it, and finds it gone once ann closes it.
# Data that the service spreads over several lines is still one line of the tool's output per event.
wait_until "no open events stream" '[ "$(curl -s "$base/control/streams")" = 0 ]'
as bob --wait tavrine-event --timeout 20 tavrine_events_start >"$home/bob-lines.out" &
bob_pid=$!
wait_until "one open events stream" '[ "$(curl -s "$base/control/streams")" = 1 ]'
curl -s -X POST "$base/control/event" \
    -d '{"gamertag":"bob","raw":"event: tally\ndata: [1,\r\ndata:  2,\ndata: {\"a b\": \"c d\"}]\n\n"}' >/dev/null
wait $bob_pid || fail "bob's tool did not see the event of several data lines"
grep -qxF 'event tavrine-event {"event":"tally","data":[1,2,{"a b":"c d"}]}' "$home/bob-lines.out" ||
    fail "the event of several data lines: $(cat "$home/bob-lines.out")"
[ "$(grep -cvE '^(event|ok) ' "$home/bob-lines.out")" = 0 ] || fail "lines that are no event or answer: $(cat "$home/bob-lines.out")"

check "invite without a room" 'err {"status":409,"error":"not_in_room","message":"You are not in a room.","retryIn":null,"attemptsLeft":null}' \
    "$(as ann tavrine_friends '{"path":"/v1/invitations","body":{"friend":2}}')"
curl -s -X POST "$base/control/room" -d '{"gamertag":"ann","code":"ROOM-ab12"}' >/dev/null
check "ann plays in a joinable room" '{"busy":false,"party":"joinable","status":"playing"}' \
    "$(as bob tavrine_friends '{"path":"/v1/friends","body":{}}' | sed 's/^ok //' | jq -c '.friends[0].presence')"
check "room code" 'ok {"code":"ROOM-ab12"}' "$(as bob tavrine_friends '{"path":"/v1/friends/room","body":{"id":1}}')"
invitation=$(as ann tavrine_friends '{"path":"/v1/invitations","body":{"friend":2}}' | sed 's/^ok //' | jq .id)
check "invitation room" 'ok {"code":"ROOM-ab12"}' "$(as bob tavrine_friends "{\"path\":\"/v1/invitations/room\",\"body\":{\"id\":$invitation}}")"
curl -s -X POST "$base/control/room" -d '{"gamertag":"ann"}' >/dev/null
check "closed room" 'err {"status":404,"error":"room_not_found","message":"The room has closed.","retryIn":null,"attemptsLeft":null}' \
    "$(as bob tavrine_friends "{\"path\":\"/v1/invitations/room\",\"body\":{\"id\":$invitation}}")"

finish
