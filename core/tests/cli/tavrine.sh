#!/usr/bin/env bash
# An account's whole life through the developer tool against the stand-in service: create with a code,
# read, change and verify the e-mail, approve a browser, remove another device, export, delete; then the
# installation is no longer linked. Also the friends proxy's refusals and join_room's checks.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
invoke=${ORVAN_INVOKE:?}
standin=$build/test-programs/test-tavrine-standin
"$standin" >"$home/standin.out" &
standin_pid=$!
at_exit 'kill $standin_pid 2>/dev/null'
wait_until "the stand-in's port" "grep -q '^port ' \"\$home/standin.out\" 2>/dev/null"
port=$(awk '/^port /{print $2}' "$home/standin.out")
base=http://127.0.0.1:$port
export TAVRINE_API_URL=$base NO_PROXY='*'
unset USERPROFILE http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
saves="$home/Documents/Games Saves/Stonereach3-Orvan"
control() { curl -s -X POST "$base/control/$1" -d "${2:-{\}}" >/dev/null; }

# One tool process for the whole life, so the session token it holds carries from command to command.
mkfifo "$home/requests" "$home/answers"
"$invoke" - <"$home/requests" >"$home/answers" &
invoke_pid=$!
exec 3>"$home/requests" 4<"$home/answers"
ask() { # ask CMD ARGS-JSON: one request to the running tool, its answer line
    printf '{"cmd":"%s","args":%s}\n' "$1" "$2" >&3
    local line=""
    IFS= read -r -t 20 line <&4
    printf '%s' "$line"
}
dev_code() { sed 's/^ok //' | jq -r .devCode; }

check "status without a title" 'ok {"emailCodes":true,"maintenance":false,"maintenanceUntil":null,"motd":null,"game":null,"warnings":[]}' \
    "$(ask tavrine_status '{"titleId":null}')"
check "status of the game" 'ok {"emailCodes":true,"maintenance":false,"maintenanceUntil":null,"motd":null,"game":{"online":true,"maintenance":false,"maintenanceUntil":null,"motd":null,"minLauncher":"0.1.0"},"warnings":[]}' \
    "$(ask tavrine_status '{"titleId":"3E7B19C4"}')"

answer=$(ask tavrine_request_code '{"purpose":"create","email":"ann@example.test","gamertag":"  Ann ","language":"en"}')
code=$(dev_code <<<"$answer")
check "code answer" "ok {\"expiresIn\":600,\"resendIn\":60,\"codeNeeded\":true,\"devCode\":\"$code\"}" "$answer"
[ -f "$saves/identity.toml" ] || { echo "FAIL: no identity.toml"; failures=$((failures + 1)); }
check "identity mode" 600 "$(stat -c %a "$saves/identity.toml")"
check "a second code inside the wait" '"too_many_requests" 429 true' \
    "$(ask tavrine_request_code '{"purpose":"create","email":"ann@example.test","gamertag":null,"language":"en"}' | sed 's/^err //' | jq -c '[.error, .status, (.retryIn > 0)]' | tr -d '[]' | tr ',' ' ')"
check "a wrong code" 'err {"status":400,"error":"bad_code","message":"The code is wrong.","retryIn":null,"attemptsLeft":2}' \
    "$(ask tavrine_verify '{"purpose":"create","email":"ann@example.test","code":"000000x","gamertag":"Ann","language":null}')"
check "verify" 'ok {"gamertag":"Ann","tag":TAG,"emailVerified":true,"verifyBy":null}' \
    "$(ask tavrine_verify "{\"purpose\":\"create\",\"email\":\"ann@example.test\",\"code\":\" $code \",\"gamertag\":\" Ann \",\"language\":null}" | sed -E 's/"tag":[0-9]+/"tag":TAG/')"
verify_body=$(curl -s "$base/control/log" | jq -c '[.[] | select(.path == "/v1/account/verify")][-1].body | {code, gamertag, language, platform, title_id, purpose, keys: (keys | length)}')
check "verify body" "{\"code\":\"$code\",\"gamertag\":\"Ann\",\"language\":\"en\",\"platform\":\"Linux\",\"title_id\":\"3E7B19C4\",\"purpose\":\"create\",\"keys\":12}" "$verify_body"

account=$(ask tavrine_account '{}')
check "account" '"ann@example.test" 1' "$(sed 's/^ok //' <<<"$account" | jq -r '[.email, (.devices | length)] | @json' | tr -d '[]' | tr ',' ' ')"
control log/clear
ask tavrine_account '{}' >/dev/null
check "a held token costs one request" '["/v1/account"]' "$(curl -s "$base/control/log" | jq -c '[.[].path]')"

# E-mail change and verification
code=$(ask tavrine_email_code '{"email":"ann@other.test","language":"fr"}' | dev_code)
check "change e-mail" "ok null" "$(ask tavrine_change_email "{\"email\":\"ann@other.test\",\"code\":\"\\t$code \"}")"
check "e-mail changed" '"ann@other.test"' "$(ask tavrine_account '{}' | sed 's/^ok //' | jq -c .email)"
code=$(ask tavrine_verify_email_code '{"language":"en"}' | dev_code)
check "verify e-mail" "ok true" "$(ask tavrine_verify_email "{\"code\":\"$code\"}")"

# A browser waits with a code on the web site
control web-link '{"code":"ab12 CD34"}'
check "web link" 'ok {"browser":"Firefox on Linux","place":"Lyon, France"}' "$(ask tavrine_web_link '{"code":"ab12 CD34","language":"en"}')"
check "web link answer" "ok null" "$(ask tavrine_web_link_answer '{"code":"ab12 CD34","allow":true}')"
check "allow as text is refused" 'err "invalid args `allow` for command `tavrine_web_link_answer`: invalid type: string \"true\", expected a boolean"' "$(ask tavrine_web_link_answer '{"code":"x","allow":"true"}')"

# A second installation signs in to the same account; the first removes it.
code=$(ask tavrine_request_code '{"purpose":"signin","email":"ann@other.test","gamertag":null,"language":"en"}' | dev_code)
second=$(XDG_DATA_HOME=$home/data2 HOME=$home/home2 "$invoke" tavrine_verify "{\"purpose\":\"signin\",\"email\":\"ann@other.test\",\"code\":\"$code\",\"gamertag\":null,\"language\":\"en\"}")
check "second device signs in" "ok" "${second%% *}"
other_key=$(ask tavrine_account '{}' | sed 's/^ok //' | jq -r '.devices[1].public_key')
check "remove the other device" "ok null" "$(ask tavrine_remove_device "{\"publicKey\":\"$other_key\"}")"
check "one device left" 1 "$(ask tavrine_account '{}' | sed 's/^ok //' | jq '.devices | length')"

# The friends proxy lets only its paths through
check "friends path refused" 'err {"status":0,"error":"bad_request","message":"not a friends request: /v1/friends/","retryIn":null,"attemptsLeft":null}' \
    "$(ask tavrine_friends '{"path":"/v1/friends/","body":{}}')"
check "account path refused" 'err {"status":0,"error":"bad_request","message":"not a friends request: /v1/account","retryIn":null,"attemptsLeft":null}' \
    "$(ask tavrine_friends '{"path":"/v1/account","body":{}}')"
check "unblock passes" 'err {"status":404,"error":"not_found","message":"Not blocked.","retryIn":null,"attemptsLeft":null}' \
    "$(ask tavrine_friends '{"path":"/v1/friends/unblock","body":{"id":99}}')"
check "friends list" '{"blocked":[],"friends":[],"incoming":[],"invitations":[],"me":{"availability":"online"},"outgoing":[]}' \
    "$(ask tavrine_friends '{"path":"/v1/friends","body":{}}' | sed 's/^ok //')"

# join_room checks the code first, then the game
check "join: bad code" 'err {"kind":"startFailed","detail":"not a room code: abc_defgh"}' "$(ask join_room '{"code":"abc_defgh"}')"
check "join: game idle" 'err {"kind":"startFailed","detail":"the game is not running"}' "$(ask join_room '{"code":"aB3-xyz9"}')"
[ -e "$saves/tavrine-join-request.txt" ] && { echo "FAIL: join file written while idle"; failures=$((failures + 1)); }

# Export: sorted, 0600, cancel writes nothing, a failure keeps the old file
export_file=$home/out/tavrine-account.json
mkdir -p "$home/out"
check "export cancelled" "ok false" "$(ORVAN_INVOKE_DIALOG=cancel "$invoke" tavrine_export)"
[ -e "$export_file" ] && { echo "FAIL: cancel wrote a file"; failures=$((failures + 1)); }
check "export" "ok true" "$(ORVAN_INVOKE_DIALOG=$export_file "$invoke" tavrine_export)"
check "export mode" 600 "$(stat -c %a "$export_file")"
want_export=$(printf '{\n  "account": {\n    "devices": [\n      "KEY"\n    ],\n    "email": "ann@other.test",\n    "gamertag": "Ann",\n    "tag": TAG\n  },\n  "b": {\n    "x": [\n      {\n        "c": null,\n        "d": true\n      }\n    ],\n    "y": 1\n  },\n  "friends": [],\n  "note": "Grüße ✓ ☃",\n  "settings": {},\n  "zone": "Europe/Zürich"\n}')
check "export text" "$want_export" "$(sed -E 's/"tag": [0-9]+/"tag": TAG/; s/^      "[A-Za-z0-9+\/=]{44}"$/      "KEY"/' "$export_file")"
[ "$(tail -c 1 "$export_file")" = "}" ] || { echo "FAIL: export ends with a line end"; failures=$((failures + 1)); }
cp "$export_file" "$home/before.json"
control fault '{"path":"/v1/account/export","status":503,"body":"{\"error\":\"maintenance\"}"}'
check "export refused" 'err {"status":503,"error":"maintenance","message":"","retryIn":null,"attemptsLeft":null}' \
    "$(ORVAN_INVOKE_DIALOG=$export_file "$invoke" tavrine_export)"
mkdir -p "$home/out/folder.json"
check "export over a folder" "export" "$(ORVAN_INVOKE_DIALOG=$home/out/folder.json "$invoke" tavrine_export | sed 's/^err //' | jq -r .error)"
cmp -s "$export_file" "$home/before.json" || { echo "FAIL: failed exports changed the old file"; failures=$((failures + 1)); }

# Delete, then this installation is no longer linked
code=$(ask tavrine_delete_code '{"language":"en"}' | dev_code)
check "delete" "ok null" "$(ask tavrine_delete "{\"code\":\" $code\"}")"
check "sign-in after delete" 'err {"status":404,"error":"no_account","message":"This device has no account.","retryIn":null,"attemptsLeft":null}' \
    "$(ask tavrine_sign_in '{"gamertag":"Ann"}')"

exec 3>&-
wait "$invoke_pid" 2>/dev/null
finish
