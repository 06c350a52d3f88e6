#!/usr/bin/env bash
# cmake --install into a scratch prefix: the program, the module where the installed program
# finds it, the man page, the bash completion, the shared headers and a pkg-config file a host
# can build against;
# the version the man page and the changelog give is the project's.
# Usage: install_check.sh BUILD_DIR SOURCE_DIR VERSION
set -uo pipefail
build="${1:?usage: install_check.sh BUILD_DIR SOURCE_DIR VERSION}"
source_dir="${2:?}"
version="${3:?}"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"
for file in bin/morbex-host lib/morbex/morbex_mp3.so share/man/man1/morbex-host.1 include/morbex/host_abi.h \
            include/morbex/interface_names.h lib/pkgconfig/morbex.pc share/doc/morbex_mp3/LICENSE \
            share/doc/morbex_mp3/docs/files.md share/doc/morbex_mp3/docs/benchmarks.md \
            share/bash-completion/completions/morbex-host; do
  [[ -e "$prefix/$file" ]] || fail "not installed: $file"
done
# The installed program finds the installed module, with nothing pointing at the build.
out="$(env -u MORBEX_MODULE "$prefix/bin/morbex-host" modules 2>&1)" || fail "installed morbex-host modules: $out"
grep -q "Module: $prefix/bin/../lib/morbex/morbex_mp3.so" <<<"$out" || fail "the installed module was not used: $out"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[[ "$(pkg-config --modversion morbex)" == "$version" ]] || fail "pkg-config version: $(pkg-config --modversion morbex)"
[[ -f "$(pkg-config --variable=moduledir morbex)/morbex_mp3.so" ]] || fail "moduledir does not hold the module"
if command -v c++ >/dev/null 2>&1; then
  printf '#include <morbex/interface_names.h>\nint main() { return morbex::kFirstSourcePass > 0 ? 0 : 1; }\n' >"$prefix/host.cpp"
  # shellcheck disable=SC2046
  c++ -std=c++17 $(pkg-config --cflags morbex) "$prefix/host.cpp" -o "$prefix/host" && "$prefix/host" ||
    fail "a host does not build against the installed header"
fi

grep -q "^\.TH MORBEX-HOST 1 .*\"morbex-host $version\"" "$source_dir/man/morbex-host.1" || fail "the man page's version is not $version"
grep -q "^## $version " "$source_dir/CHANGELOG.md" || fail "CHANGELOG.md has no entry for $version"

if ((failures > 0)); then
  echo "$failures install check(s) failed"
  exit 1
fi
echo "install checks passed"
