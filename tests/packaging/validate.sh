#!/usr/bin/env bash
# Validates the desktop entry or the AppStream metainfo with the freedesktop
# validators; any message, even a hint, fails. A deliberately broken copy must
# be rejected too, so a validator that accepts anything cannot pass the test.
#   validate.sh desktop FILE | validate.sh metainfo FILE
set -uo pipefail
kind=$1
file=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tembro-validate.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

case $kind in
  desktop)
    validate() { desktop-file-validate "$1"; }
    broken=$work/broken.desktop
    # Midi without its main category AudioVideo is an error.
    sed -e 's/^Categories=.*/Categories=Midi;/' "$file" >"$broken"
    ;;
  metainfo)
    validate() { appstreamcli validate --no-net --strict "$1"; }
    broken=$work/broken.metainfo.xml
    sed -e '/<summary>/d' "$file" >"$broken"
    ;;
  *)
    fail "unknown kind $kind"
    ;;
esac

# check FILE: the validator's verdict, where any message from
# desktop-file-validate (it exits 0 on hints) counts as a failure.
check() {
  local out status
  out=$(validate "$1" 2>&1)
  status=$?
  echo "$out"
  [ $status -eq 0 ] || return 1
  if [ "$kind" = desktop ] && [ -n "$out" ]; then
    return 1
  fi
}

[ -f "$file" ] || fail "$file does not exist"
check "$file" || fail "$file is not valid"
cmp -s "$file" "$broken" && fail "the broken copy of $file is not broken"
check "$broken" >/dev/null && fail "the validator accepted a broken file"
echo "PASS: $file"
