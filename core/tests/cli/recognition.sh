#!/usr/bin/env bash
# Game recognition through the developer tool, as a reviewer would try it: fixture games made by
# test-game_fixture, checked by orvan-invoke-fixtures (which has the fixture registry built in) and by the
# shipped orvan-invoke (whose registry does not know the fixture editions).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
invoke=$build/orvan-invoke-fixtures
shipped=${ORVAN_INVOKE:?}
make=$build/test-programs/test-game_fixture
unset ORVAN_INVOKE_DIALOG
g=$home/games

expect() { # expect STATUS EXPECTED-OUTPUT -- COMMAND...
    local want_status=$1 want=$2
    shift 3
    local got status
    got=$("$@" 2>&1)
    status=$?
    if [ "$got" != "$want" ] || [ "$status" != "$want_status" ]; then
        echo "FAIL: ${*##*/}"
        echo "  want ($want_status): $want"
        echo "  got  ($status): $got"
        failures=$((failures + 1))
    fi
}
check_folder() { "$invoke" check_game_folder "{\"path\":\"$1\"}"; }

"$make" folder "$g/world" --languages INT,fra || exit 1
"$make" folder "$g/above/Disc1" --edition spain --languages INT,ESN || exit 1
"$make" image "$g/latam.iso" --edition latam --partition 0xFD90000 --languages ESM,PTB,INT || exit 1
"$make" image "$g/unknown.iso" --edition unknown --languages INT, || exit 1
"$make" folder "$g/other" --title 4D5307E6 || exit 1
"$make" image "$g/bad.iso" --xex-size 20 || exit 1
mkdir -p "$g/empty" "$g/deep/a/b" && cp "$g/world/default.xex" "$g/deep/a/b/"

expect 0 "ok {\"status\":\"ok\",\"folder\":\"$g/world\",\"titleId\":\"3E7B19C4\",\"mediaId\":\"5A5A0001\",\"versionId\":\"world\",\"versionName\":\"World\",\"languages\":[\"FRA\",\"INT\"]}" -- check_folder "$g/world"
expect 0 "ok {\"status\":\"ok\",\"folder\":\"$g/above/Disc1\",\"titleId\":\"3E7B19C4\",\"mediaId\":\"5A5A0002\",\"versionId\":\"spain\",\"versionName\":\"España\",\"languages\":[\"ESN\",\"INT\"]}" -- check_folder "$g/above"
expect 0 "ok {\"status\":\"ok\",\"folder\":\"$g/latam.iso\",\"titleId\":\"3E7B19C4\",\"mediaId\":\"5A5A0003\",\"versionId\":\"latam\",\"versionName\":\"Latinoamérica\",\"languages\":[\"ESM\",\"INT\",\"PTB\"]}" -- check_folder "$g/latam.iso"
expect 0 "ok {\"status\":\"wrongGame\",\"folder\":\"$g/other\",\"titleId\":\"4D5307E6\"}" -- check_folder "$g/other"
expect 0 "ok {\"status\":\"invalidXex\",\"folder\":\"$g/bad.iso\"}" -- check_folder "$g/bad.iso"
expect 0 "ok {\"status\":\"missingXex\",\"folder\":\"$g/empty\"}" -- check_folder "$g/empty"
expect 0 "ok {\"status\":\"missingXex\",\"folder\":\"$g/deep\"}" -- check_folder "$g/deep"
expect 0 "ok {\"status\":\"notADiscImage\",\"folder\":\"$g/world/default.xex\"}" -- check_folder "$g/world/default.xex"
expect 0 "ok {\"status\":\"notADirectory\",\"folder\":\"$g/gone\"}" -- check_folder "$g/gone"

# An edition the registry lacks reports both digests of its default.xex, as the usual tools compute them.
"$make" xex "$g/unknown.xex" --edition unknown || exit 1
xex_sha=$(sha256sum "$g/unknown.xex" | cut -d' ' -f1)
image_sha=$(tail -c +$((0x4000 + 1)) "$g/unknown.xex" | sha256sum | cut -d' ' -f1)
expect 0 "ok {\"status\":\"unsupportedVersion\",\"folder\":\"$g/unknown.iso\",\"titleId\":\"3E7B19C4\",\"mediaId\":\"5A5A0009\",\"languages\":[\"\",\"INT\"],\"xexSha256\":\"$xex_sha\",\"imageSha256\":\"$image_sha\"}" -- check_folder "$g/unknown.iso"

# The pickers answer from ORVAN_INVOKE_DIALOG; cancelling answers null.
expect 0 "ok {\"status\":\"ok\",\"folder\":\"$g/world\",\"titleId\":\"3E7B19C4\",\"mediaId\":\"5A5A0001\",\"versionId\":\"world\",\"versionName\":\"World\",\"languages\":[\"FRA\",\"INT\"]}" -- env ORVAN_INVOKE_DIALOG="$g/world" "$invoke" pick_game_folder
expect 0 "ok {\"status\":\"notADiscImage\",\"folder\":\"$g/world/default.xex\"}" -- env ORVAN_INVOKE_DIALOG="$g/world/default.xex" "$invoke" pick_game_image
expect 0 'ok null' -- env ORVAN_INVOKE_DIALOG=cancel "$invoke" pick_game_image
expect 0 'ok null' -- "$invoke" pick_game_folder

# The shipped tool carries the real registry: the same fixture is the game, but not a known build.
got=$("$shipped" check_game_folder "{\"path\":\"$g/latam.iso\"}")
case $got in
    'ok {"status":"unsupportedVersion",'*) ;;
    *) echo "FAIL: the shipped registry knows a fixture edition: $got"; failures=$((failures + 1)) ;;
esac

finish
