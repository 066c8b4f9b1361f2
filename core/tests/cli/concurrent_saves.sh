#!/usr/bin/env bash
# Two launcher processes saving the settings at once, 300 times each (both running before either makes its
# second save), while a third reads both files: every save answers ok, the reader only ever sees one whole
# version of each file, the game's own keys in the runtime settings file survive, and no temporary file is left.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
invoke=${ORVAN_INVOKE:?}
unset USERPROFILE
folder=$data

settings() { # settings NAME LANGUAGE
    echo '{"cmd":"save_settings","args":{"settings":{"gameFolder":null,"userName":"'"$1"'","fullscreen":true,"graphics":{"renderResolution":null},"uiLanguage":"'"$2"'","gameLanguage":null,"gameLanguageChosen":false}}}'
}

mkdir -p "$folder/runtime"
initial=$'# the game menu writes its own keys\nmystery_cvar = 7'
printf '%s\n' "$initial" >"$folder/runtime/orvan.toml"

rounds=300
answered() { cat "$home/$1.answers" 2>/dev/null | grep -c '^ok null$'; }
# A writer's requests: one save, then, once both writers have answered their first, the rest. Both processes
# are then running at once however the system schedules them, and each has all its other saves still to make.
requests() { # requests NAME LINE
    echo "$2"
    local looks=0
    until [ "$(answered ann)" -ge 1 ] && [ "$(answered bob)" -ge 1 ]; do
        looks=$((looks + 1))
        [ $looks -le 12000 ] || break # two minutes: the other writer is stuck; the checks below say so
        sleep 0.01
    done
    [ $looks -gt 12000 ] || touch "$home/$1.released"
    for _ in $(seq $((rounds - 1))); do echo "$2"; done
}
for who in ann:de bob:fr; do
    name=${who%%:*} language=${who##*:}
    requests "$name" "$(settings "$name" "$language")" | "$invoke" - >"$home/$name.answers" 2>&1 &
    eval "pid_$name=$!"
done

# The reader: each look at a file must find one of the whole versions the writers make.
seen=0
bad=0
while kill -0 "$pid_ann" 2>/dev/null || kill -0 "$pid_bob" 2>/dev/null; do
    if [ -e "$folder/launcher.toml" ]; then
        text=$(cat "$folder/launcher.toml")
        case "$text" in
        'ui_language = "de"'*'minimize_while_playing = true' | 'ui_language = "fr"'*'minimize_while_playing = true') ;;
        *) bad=$((bad + 1)); [ $bad -le 3 ] && echo "launcher.toml seen as: [$text]" ;;
        esac
    fi
    text=$(cat "$folder/runtime/orvan.toml")
    [ "$text" = "$initial" ] && continue # before the first save
    case "$text" in
    *'mystery_cvar = 7'*'user_name = "ann"'*'bind_tavrine_overlay = "F1"' | *'mystery_cvar = 7'*'user_name = "bob"'*'bind_tavrine_overlay = "F1"') ;;
    *) bad=$((bad + 1)); [ $bad -le 3 ] && echo "orvan.toml seen as: [$text]" ;;
    esac
    seen=$((seen + 1))
done
wait "$pid_ann" || fail "the first writer ended with an error"
wait "$pid_bob" || fail "the second writer ended with an error"
for name in ann bob; do
    [ -e "$home/$name.released" ] || fail "$name: the writers never ran at once (a first save went unanswered)"
done
[ $bad -eq 0 ] || fail "$bad of $seen looks at the files found a partial or empty file"
for name in ann bob; do
    oks=$(grep -c '^ok null$' "$home/$name.answers")
    [ "$oks" -eq $rounds ] || fail "$name: $oks of $rounds saves answered ok; others: $(grep -v '^ok null$' "$home/$name.answers" | sort | uniq -c | head -3)"
done
grep -q '^mystery_cvar = 7$' "$folder/runtime/orvan.toml" || fail "the game's own key was lost"
left=$(find "$folder" -name '*.tmp*' | head -3)
[ -z "$left" ] || fail "temporary files left: $left"

finish
