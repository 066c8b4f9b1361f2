#!/usr/bin/env bash
# The compiler commands through the developer tool, against the compilers installed on this machine.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
invoke=${ORVAN_INVOKE:?}
export TMPDIR=$home

# clang 19 is installed (scripts/deps/build.list): the report is ready with its version.
got=$("$invoke" get_compiler_status)
[[ $got =~ ^ok\ \{\"status\":\"ready\",\"version\":\"clang\ 19\.[0-9]+\.[0-9]+\"\}$ ]] || fail "ready: $got"

# PATH limited to clang 14: the plain name is taken from PATH (the LLVM folders come after it), and the
# probe refuses that compiler.
mkdir -p "$home/bin14" && ln -s /usr/bin/clang++-14 "$home/bin14/clang++"
got=$(PATH=$home/bin14 "$invoke" get_compiler_status)
want='ok {"status":"missing","found":"clang 14.0.6","problem":"clang 14.0.6 is older than clang 18","install":{"kind":"manual"},"manual":"Install clang 18 or newer with the C++ standard library (on Debian or Ubuntu: apt-get install clang-19)","manualNote":null,"installerRunning":false}'
[ "$got" = "$want" ] || fail "PATH limited to clang 14: $got"

# A PATH without any clang: clang 19's LLVM folder is found after it (its probe then fails, since the
# linker is not on that PATH either).
mkdir -p "$home/empty"
got=$(PATH=$home/empty "$invoke" get_compiler_status)
[[ $got == 'ok {"status":"missing","found":"clang 19.'* ]] || fail "LLVM folders: $got"

# Without PATH nothing is searched, and nothing can be installed from the launcher.
got=$(env -u PATH "$invoke" get_compiler_status)
want='ok {"status":"missing","found":null,"problem":null,"install":{"kind":"manual"},"manual":"Install clang 18 or newer with the C++ standard library (on Debian or Ubuntu: apt-get install clang-19)","manualNote":null,"installerRunning":false}'
[ "$got" = "$want" ] || fail "no PATH: $got"
got=$(env -u PATH "$invoke" install_compiler)
[ "$got" = 'err "the compiler cannot be installed from the launcher on this system"' ] || fail "install: $got"

# No probe folder is left in the temporary folder.
leftovers=$(find "$home" -maxdepth 1 -name 'orvan-compiler-probe-*' | wc -l)
[ "$leftovers" = 0 ] || fail "probe folders left: $leftovers"

finish
