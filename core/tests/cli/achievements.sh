#!/usr/bin/env bash
# The Achievements command through the developer tool, as a reviewer would try it: a fixture game recognised by
# orvan-invoke-fixtures, a fake runtime that exports the achievements once, the unlock file the game keeps, and
# the answers for no game, no runtime and a failing export.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
invoke=$build/orvan-invoke-fixtures
make=$build/test-programs/test-game_fixture
export ORVAN_RUNTIME_BUILD=$home/dev-build
unset ORVAN_KIT APPDIR
runtime=$data/runtime
saves="$home/Documents/Games Saves/Stonereach3-Orvan"
expect() { # expect EXPECTED-OUTPUT ARGS-JSON
    local got
    got=$("$invoke" get_achievements "$2" 2>&1)
    if [ "$got" != "$1" ]; then
        echo "FAIL: get_achievements $2"
        echo "  want: $1"
        echo "  got:  $got"
        failures=$((failures + 1))
    fi
}

"$make" folder "$home/games/world" --languages INT,FRA || exit 1
game='{"gameFolder":"'$home'/games/world","gameLanguage":"FRA","uiLocale":"en"}'

expect 'ok {"status":"noGame"}' '{"gameFolder":null,"gameLanguage":null,"uiLocale":"en"}'
expect 'ok {"status":"noGame"}' '{"gameFolder":"'$home'/nothing","gameLanguage":null,"uiLocale":"en"}'
expect 'err "invalid args `uiLocale` for command `get_achievements`: command get_achievements missing required key uiLocale"' '{"gameFolder":null}'
expect 'ok {"status":"noRuntime"}' "$game"

mkdir -p "$ORVAN_RUNTIME_BUILD"
cp "$build/test-programs/test-fake_runtime" "$ORVAN_RUNTIME_BUILD/orvan.exe"
"$invoke" install_runtime >/dev/null || { echo "FAIL: install_runtime"; failures=$((failures + 1)); }

# The runtime fails once, then exports: two achievements, the second one secret, one icon.
export_json='{"titleId":"3e7b19c4","languages":["en","fr"],"achievements":[{"id":1,"gamerscore":10,"flags":8,"imageId":3,"label":{"en":"First","fr":"Premier"},"description":{"en":"Done"},"unachieved":{"en":"To do","fr":"A faire"}},{"id":2,"gamerscore":4294967295,"flags":0,"imageId":0,"label":{"en":"Secret"},"description":{"en":"Found"},"unachieved":{}}]}'
jq -n --arg e "$export_json" '{export:[[{out:"Orvan runtime"},{out:"{\"error\":\"no disc\"}"},{exit:2}],
    [{export_json:$e},{export_icon:{id:3,hex:"89504e47"}},{exit:0}]]}' >"$runtime/fake-scenario.json"
expect 'ok {"status":"unavailable","detail":"the runtime could not export the achievements (exit Some(2)) {\"error\":\"no disc\"}"}' "$game"
[ -e "$data/achievements/world.tmp" ] && { echo "FAIL: the failed export left world.tmp"; failures=$((failures + 1)); }
expect 'ok {"status":"ok","achievements":[{"id":1,"name":"Premier","description":"A faire","gamerscore":10,"hidden":false,"unlocked":false,"unlockedAt":null,"icon":"data:image/png;base64,iVBORw=="},{"id":2,"name":null,"description":null,"gamerscore":null,"hidden":true,"unlocked":false,"unlockedAt":null,"icon":null}],"unlockedCount":0,"earnedGamerscore":0,"totalGamerscore":9,"completedAt":null}' "$game"

# The game unlocks both; the export is used as it is, also without the runtime.
mkdir -p "$saves/achievements"
printf '[unlocked]\n"+1" = { filetime = 5 }\n001 = { filetime = 116444736000020000 }\n2 = { filetime = 116444736000010000 }\n' \
    >"$saves/achievements/3E7B19C4.toml"
rm "$runtime/orvan.exe"
expect 'ok {"status":"ok","achievements":[{"id":1,"name":"Premier","description":"Done","gamerscore":10,"hidden":false,"unlocked":true,"unlockedAt":2,"icon":"data:image/png;base64,iVBORw=="},{"id":2,"name":"Secret","description":"Found","gamerscore":4294967295,"hidden":true,"unlocked":true,"unlockedAt":1,"icon":null}],"unlockedCount":2,"earnedGamerscore":9,"totalGamerscore":9,"completedAt":2}' "$game"
[ "$(wc -l <"$runtime/fake-export-runs.jsonl")" = 2 ] || { echo "FAIL: expected two export runs"; failures=$((failures + 1)); }

finish
