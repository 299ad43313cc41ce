#!/usr/bin/env bash
# The test run's Wine prefix has user folders of its own: Desktop, Documents
# and Downloads (where the host saves what it receives) resolve inside the
# prefix, never to a home folder that every prefix of this user shares.
set -uo pipefail
: "${WINEPREFIX:?names the prefix to check}"
prefix=$(realpath "$WINEPREFIX")
profile=$(wine cmd /c 'echo %USERPROFILE%' </dev/null 2>/dev/null | tr -d '\r')
[ -n "$profile" ] || { echo "no user profile in $WINEPREFIX"; exit 1; }
status=0
for folder in Desktop Documents Downloads; do
  # A Wine program now and then fails to start at all on a busy machine and
  # prints nothing: such a lookup is made again, twice at most.
  unix=
  for attempt in 1 2 3; do
    unix=$(winepath -u "$profile\\$folder" 2>/dev/null)
    [ -n "$unix" ] && break
    echo "winepath printed nothing for $folder (attempt $attempt)"
  done
  resolved=$(realpath -m "$unix")
  case "$resolved/" in
    "$prefix"/*) echo "$folder: $resolved" ;;
    *) echo "$folder is $resolved, outside the prefix $prefix"; status=1 ;;
  esac
done
exit $status
