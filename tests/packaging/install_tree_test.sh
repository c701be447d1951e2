#!/usr/bin/env bash
# Installs a built tree into a fresh prefix with cmake --install and checks what
# a Linux desktop needs: exactly the expected files, the executable, a valid
# desktop entry and metainfo that name each other, the executable and the
# icon, and the icon at every hicolor size.
#   install_tree_test.sh BUILD_DIR APP_ID BINDIR DATADIR SIZE...
set -uo pipefail
build=$1
id=$2
bindir=$3
datadir=$4
shift 4
sizes=("$@")

work=$(mktemp -d "${TMPDIR:-/tmp}/tembro-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install failed" >&2
  exit 1
fi

desktop=$datadir/applications/$id.desktop
metainfo=$datadir/metainfo/$id.metainfo.xml
expected=("$bindir/tembro" "$desktop" "$metainfo")
for size in "${sizes[@]}"; do
  expected+=("$datadir/icons/hicolor/${size}x${size}/apps/$id.png")
done

# The tree holds exactly these files.
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/installed"
if ! diff -u "$work/expected" "$work/installed" >"$work/tree.diff"; then
  fail "the installed tree differs from the expected one (- expected, + installed):"
  cat "$work/tree.diff" >&2
fi

# The executable.
exe=$prefix/$bindir/tembro
if [ ! -x "$exe" ]; then
  fail "$bindir/tembro is not an executable file"
elif [ "$(head -c 4 "$exe" | od -An -tx1 | tr -d ' \n')" != 7f454c46 ]; then
  fail "$bindir/tembro is not an ELF program"
fi

# key NAME FILE: the value of an untranslated key of the desktop entry.
key() { sed -n "s/^$1=//p" "$2"; }

# The desktop entry.
d=$prefix/$desktop
if [ -f "$d" ]; then
  out=$(desktop-file-validate "$d" 2>&1)
  if [ $? -ne 0 ] || [ -n "$out" ]; then
    fail "desktop-file-validate: $out"
  fi
  [ "$(key Name "$d")" = Tembro ] || fail "the desktop entry's Name is \"$(key Name "$d")\", not \"Tembro\""
  exec_word=$(key Exec "$d" | cut -d' ' -f1)
  [ "$exec_word" = tembro ] && [ -x "$prefix/$bindir/$exec_word" ] ||
    fail "Exec=$(key Exec "$d") does not start the installed executable"
  [ "$(key Exec "$d")" = "tembro %F" ] || fail "Exec=$(key Exec "$d") does not pass the files (%F)"
  [ "$(key Icon "$d")" = "$id" ] || fail "Icon=$(key Icon "$d") is not the installed icon $id"
  for category in AudioVideo Audio Midi Player; do
    key Categories "$d" | tr ';' '\n' | grep -qx "$category" || fail "Categories lacks $category"
  done
  # The type shared-mime-info gives .mid, .midi and .kar, and its alias.
  for type in audio/midi audio/x-midi; do
    key MimeType "$d" | tr ';' '\n' | grep -qx "$type" || fail "MimeType lacks $type"
  done
fi

# The metainfo.
m=$prefix/$metainfo
if [ -f "$m" ]; then
  appstreamcli validate --no-net --strict "$m" >"$work/appstream.log" 2>&1 ||
    fail "appstreamcli validate: $(cat "$work/appstream.log")"
  # The tree as a whole: the metainfo finds its desktop entry.
  appstreamcli validate-tree --no-net --strict "$prefix" >"$work/appstream-tree.log" 2>&1 ||
    fail "appstreamcli validate-tree: $(cat "$work/appstream-tree.log")"
  grep -q "<id>$id</id>" "$m" || fail "the metainfo's id is not $id"
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$m" ||
    fail "the metainfo does not launch $id.desktop"
  grep -q '<binary>tembro</binary>' "$m" || fail "the metainfo does not provide the binary tembro"
  grep -q '<release version="1.0.0"' "$m" || fail "the metainfo lacks the release 1.0.0"
  grep -q '<screenshot type="default">' "$m" && grep -q '<image>https://[^<]*\.png</image>' "$m" ||
    fail "the metainfo lacks a default screenshot"
  grep -q '<description>' "$m" || fail "the metainfo lacks a description"
fi

# The icons: PNG images of the size their folder names, 8-bit RGBA.
for size in "${sizes[@]}"; do
  png=$prefix/$datadir/icons/hicolor/${size}x${size}/apps/$id.png
  [ -f "$png" ] || continue
  header=$(head -c 26 "$png" | od -An -v -tu1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
  read -r -a b <<<"$header"
  if [ "${#b[@]}" -lt 26 ] || [ "${b[*]:0:8}" != "137 80 78 71 13 10 26 10" ]; then
    fail "${size}x${size}/apps/$id.png is not a PNG image"
    continue
  fi
  width=$(((b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19]))
  height=$(((b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23]))
  [ "$width" -eq "$size" ] && [ "$height" -eq "$size" ] ||
    fail "${size}x${size}/apps/$id.png is $width x $height pixels"
  [ "${b[24]}" -eq 8 ] && [ "${b[25]}" -eq 6 ] ||
    fail "${size}x${size}/apps/$id.png is not 8-bit RGBA (depth ${b[24]}, colour type ${b[25]})"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; installed files:" >&2
  sed 's/^/  /' "$work/installed" >&2
  exit 1
fi
echo "PASS: $(wc -l <"$work/installed") files installed under $prefix as expected"
