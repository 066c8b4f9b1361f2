#!/usr/bin/env bash
# The settings commands through the developer tool: a save and a load round-trip every field, a hand-written
# runtime settings file keeps its comments, a linked launcher.toml is read and written through, a file nested
# too deep is refused, and bad input is refused without touching either file.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
invoke=${ORVAN_INVOKE:?}
unset USERPROFILE
folder=$data

defaults='{"gameFolder":null,"userName":null,"fullscreen":true,"graphics":{"renderResolution":null},"uiLanguage":"auto","gameLanguage":null,"gameLanguageChosen":false,"achievementsView":"list","seenReleaseNotes":null,"gpu":null,"savesFolder":"'$home'/Documents/Games Saves/Stonereach3-Orvan","minimizeWhilePlaying":true,"account":null,"overlayKey":"F1"}'
check "fresh load" "ok $defaults" "$("$invoke" load_settings)"
[ -e "$folder" ] && fail "a load wrote files"

# Every field set to something other than its default; savesFolder is output only.
every='{"gameFolder":"/games/Stonereach 3.iso","userName":"Ann \"the\" Bold","fullscreen":false,"graphics":{"renderResolution":"3840x2160"},"uiLanguage":"zh-Hant","gameLanguage":"POL","gameLanguageChosen":true,"achievementsView":"grid","seenReleaseNotes":"0.6.14","gpu":"8f2c-uuid","savesFolder":"'$home'/Documents/Games Saves/Stonereach3-Orvan","minimizeWhilePlaying":false,"account":"local","overlayKey":"F9"}'
check "save" "ok null" "$("$invoke" save_settings "{\"settings\":$every}")"
check "load after save" "ok $every" "$("$invoke" load_settings)"
check "saves folder is not taken from a save" "ok null" \
    "$("$invoke" save_settings "{\"settings\":${every/Documents\/Games Saves\/Stonereach3-Orvan/elsewhere}}")"
check "load after a save naming another saves folder" "ok $every" "$("$invoke" load_settings)"

# A hand-written runtime settings file keeps its comments, unknown keys and tables through a save.
cat >"$folder/runtime/orvan.toml" <<'TOML'
# written by hand
fullscreen = true   # the game's own choice
mystery_cvar = 7

[audio]
# louder
volume = 80
TOML
check "save over a hand-written file" "ok null" "$("$invoke" save_settings "{\"settings\":$every}")"
want='# written by hand
fullscreen = false   # the game'"'"'s own choice
mystery_cvar = 7
gpu_plugin = "xenos"
game_data_root = "/games/Stonereach 3.iso"
user_name = "Ann \"the\" Bold"
user_language = 11
user_country = 82
render_resolution = "3840x2160"
network_mode = "system_link"
bind_tavrine_overlay = "F9"

[audio]
# louder
volume = 80'
check "hand-written file after the save" "$want" "$(cat "$folder/runtime/orvan.toml")"

# Refusals: the argument is read before anything runs, and neither file changes.
before=$(cat "$folder/runtime/orvan.toml" "$folder/launcher.toml")
check "missing uiLanguage" 'err "invalid args `settings` for command `save_settings`: missing field `uiLanguage`"' \
    "$("$invoke" save_settings '{"settings":{"fullscreen":true,"gameLanguageChosen":false}}')"
check "null fullscreen" 'err "invalid args `settings` for command `save_settings`: invalid type: null, expected a boolean"' \
    "$("$invoke" save_settings '{"settings":{"uiLanguage":"en","fullscreen":null,"gameLanguageChosen":false}}')"
check "short array" 'err "invalid args `settings` for command `save_settings`: invalid length 2, expected struct Settings with 14 elements"' \
    "$("$invoke" save_settings '{"settings":[null,null]}')"
check "files after refusals" "$before" "$(cat "$folder/runtime/orvan.toml" "$folder/launcher.toml")"

# The array form is taken too; the values left off take their defaults.
check "array form" "ok null" "$("$invoke" save_settings '{"settings":[null,null,true,[null],"en",null,false]}')"
got=$("$invoke" load_settings)
check "array form loads" 'ok {"gameFolder":null,"userName":null,"fullscreen":true,"graphics":{"renderResolution":null},"uiLanguage":"en","gameLanguage":null,"gameLanguageChosen":false,"achievementsView":"list","seenReleaseNotes":null,"gpu":null,"savesFolder":"'$home'/Documents/Games Saves/Stonereach3-Orvan","minimizeWhilePlaying":true,"account":null,"overlayKey":"F1"}' "$got"

# launcher.toml a link to the player's own file elsewhere: each start reads the saves folder it names, and a
# settings change writes through the link (in the file's mode) instead of setting the link aside.
mkdir -p "$home/mine"
printf 'saves_folder = "~/mysaves"\n' >"$home/mine/launcher.toml"
chmod 640 "$home/mine/launcher.toml"
rm -f "$folder/launcher.toml"
ln -s "$home/mine/launcher.toml" "$folder/launcher.toml"
got=$("$invoke" load_settings)
case $got in *'"savesFolder":"~/mysaves"'*) ;; *) fail "a linked launcher.toml is read: $got" ;; esac
check "save through the link" "ok null" "$("$invoke" save_settings "{\"settings\":${got#ok }}")"
check "dismissing What's new" "ok null" \
    "$("$invoke" save_settings "{\"settings\":$(printf '%s' "${got#ok }" | sed 's/"seenReleaseNotes":[^,]*/"seenReleaseNotes":"9.9.9"/')}")"
got=$("$invoke" load_settings)
case $got in *'"seenReleaseNotes":"9.9.9"'*'"savesFolder":"~/mysaves"'*) ;; *) fail "the next start: $got" ;; esac
[ -L "$folder/launcher.toml" ] || fail "the link was replaced"
[ -e "$folder/launcher.toml.bad" ] && fail "the link was set aside"
check "the linked file's mode" 640 "$(stat -c %a "$home/mine/launcher.toml")"
rm -f "$folder/launcher.toml"

# A settings file of one dotted key 50,000 levels deep (100 KB) used to crash every start: now launcher.toml
# reads as the defaults and the runtime settings file is refused as invalid TOML.
deep=$(printf 'k%.0s.' $(seq 50000))
printf '%s = 1\n' "${deep%.}" >"$folder/launcher.toml"
got=$("$invoke" load_settings)
case $got in 'ok {'*'"uiLanguage":"auto"'*) ;; *) fail "a deep launcher.toml: $got" ;; esac
rm -f "$folder/launcher.toml"
cp "$folder/runtime/orvan.toml" "$home/runtime-kept.toml"
printf '%s = 1\n' "${deep%.}" >"$folder/runtime/orvan.toml"
check "a deep runtime settings file" \
    "err \"$folder/runtime/orvan.toml is not valid TOML: TOML parse error at line 1, column 257: nesting deeper than 128 levels\"" \
    "$("$invoke" load_settings)"
cp "$home/runtime-kept.toml" "$folder/runtime/orvan.toml"

# A runtime settings file that is not TOML: both commands name it, and nothing is written.
printf 'fullscreen = \n' >"$folder/runtime/orvan.toml"
got=$("$invoke" load_settings)
status=$?
case $got in
"err \"$folder/runtime/orvan.toml is not valid TOML: TOML parse error at line 1, column "*) ;;
*) echo "FAIL: invalid TOML on load: $got"; failures=$((failures + 1)) ;;
esac
check "invalid TOML exits 1" 1 "$status"
"$invoke" save_settings "{\"settings\":$every}" >/dev/null
check "invalid file untouched" "fullscreen = " "$(cat "$folder/runtime/orvan.toml")"

finish
