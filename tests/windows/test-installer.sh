#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh prefix of its own: a silent install puts the bundle
# into the common VST3 folder and the uninstall key into the registry; the host tests and the
# version test then load the plug-in from the installed path; a silent uninstall removes the files
# and the key and leaves everything else as it was (another plug-in in the VST3 folder included).
#
#   test-installer.sh SETUP.exe PREFIX BUILT_MODULE HOST_TESTS.exe VERSION_TESTS.exe NOTICES MAKENSIS_LOG
set -euo pipefail

setup="$1" prefix="$2" built_module="$3" host_tests="$4" version_tests="$5" notices="$6" log="$7"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
wine_run="$here/../../tools/windows/wine-run"
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== the installer's notices"
# makensis reports the stub it wrote the installer with and the compressor; both are NSIS's.
grep -q '^Processed .* writing output (amd64-unicode)' "$log" || fail "$log names no 64-bit NSIS stub"
needed=(NSIS)
grep -q '^Using lzma' "$log" && needed+=(LZMA)
grep -q '^Using bzip2' "$log" && needed+=(bzip2)
for name in "${needed[@]}"; do
    grep -qwF "$name" "$notices" || fail "$(basename "$notices") does not name $name, which the installer holds"
done
echo "$(basename "$setup"): ${needed[*]}, and the module (its notices are checked on their own)"

rm -rf "$prefix"
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
drive="$prefix/drive_c"
common="$drive/Program Files/Common Files/VST3"
installed="$common/Morvane.vst3"
program_folder="$drive/Program Files/Halvorn/Morvane"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Morvane'

"$wine_run" "$prefix" cmd /c exit >/dev/null 2>&1 || fail "Wine could not make the prefix $prefix"
wineserver -w
# Another plug-in in the VST3 folder, which the uninstall must leave alone.
mkdir -p "$common/Other.vst3/Contents/x86_64-win"
echo "another maker's plug-in" >"$common/Other.vst3/Contents/x86_64-win/Other.vst3"

# Every file and folder under drive C (sizes included), and the list of uninstall keys. Wine's
# own temporary files and the registry's timestamps change by themselves: they are left out.
snapshot() {
    (cd "$drive" && find . -path './users/*/Temp' -prune -o -path './windows' -prune -o -printf '%y %s %p\n' | sort)
}
uninstall_keys() {
    { wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /reg:64 2>/dev/null || true; } \
        | tr -d '\r' | { grep -i '^HKEY' || true; } | sort
}
snapshot >"$prefix.before"
uninstall_keys >"$prefix.keys-before"

echo "== silent install: $(basename "$setup") /S"
"$wine_run" "$prefix" "$setup" /S || fail "the installer failed"
wineserver -w
[ -f "$installed/Contents/x86_64-win/Morvane.vst3" ] || fail "no module at $installed/Contents/x86_64-win/Morvane.vst3"
cmp "$built_module" "$installed/Contents/x86_64-win/Morvane.vst3" || fail "the installed module is not the built one"
for file in Uninstall.exe LICENSE.txt THIRD-PARTY-NOTICES.txt; do
    [ -f "$program_folder/$file" ] || fail "no $file in $program_folder"
done
(cd "$drive" && find "Program Files/Common Files/VST3/Morvane.vst3" "Program Files/Halvorn" -type f | sort)
values="$(wine reg query "$key" /reg:64 2>/dev/null | tr -d '\r')" || fail "no uninstall key $key"
echo "$values"
for expected in 'DisplayName +REG_SZ +Morvane$' 'DisplayVersion +REG_SZ +1\.0\.2$' 'Publisher +REG_SZ +Halvorn$' \
    'EstimatedSize +REG_DWORD +0x[0-9a-f]+$' 'UninstallString +REG_SZ +"C:\\Program Files\\Halvorn\\Morvane\\Uninstall\.exe"$' \
    'QuietUninstallString +REG_SZ +.*Uninstall\.exe" /S$'; do
    grep -qE "^ +$expected" <<<"$values" || fail "the uninstall key has no value matching '$expected'"
done
size_kib=$(($(sed -n 's/^ *EstimatedSize *REG_DWORD *//p' <<<"$values")))
actual_kib=$(($(du -sk "$installed" | cut -f1) + $(du -sk "$program_folder" | cut -f1)))
[ $((size_kib * 10)) -ge $((actual_kib * 9)) ] && [ $((size_kib * 10)) -le $((actual_kib * 11)) ] \
    || fail "EstimatedSize says $size_kib KiB, the files take $actual_kib KiB"

echo "== the host and version tests on the installed module"
module='C:\Program Files\Common Files\VST3\Morvane.vst3\Contents\x86_64-win\Morvane.vst3'
MORVANE_VST3_BUNDLE="$module" "$wine_run" "$prefix" "$host_tests" --gtest_brief=1 \
    || fail "the installed module fails the host tests"
"$wine_run" "$prefix" "$version_tests" "$module" --gtest_brief=1 || fail "the installed module's version resource"

echo "== silent uninstall: Uninstall.exe /S"
"$wine_run" "$prefix" 'C:\Program Files\Halvorn\Morvane\Uninstall.exe' /S || fail "the uninstaller failed"
# The uninstaller runs from a copy of itself in the temporary folder: wait until it is done.
wineserver -w
! wine reg query "$key" /reg:64 >/dev/null 2>&1 || fail "the uninstall key is still there"
uninstall_keys >"$prefix.keys-after"
diff -u "$prefix.keys-before" "$prefix.keys-after" || fail "the uninstall changed other uninstall keys"
snapshot >"$prefix.after"
diff -u "$prefix.before" "$prefix.after" || fail "the uninstall left the files above changed"
echo "installer test passed: installed, loaded from $module, uninstalled, nothing else changed"
