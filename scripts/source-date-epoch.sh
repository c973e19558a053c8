# Sourced by the packing scripts: sets and exports SOURCE_DATE_EPOCH, the
# time every packed file carries (seconds since 1970): from the environment
# when set, else the time of the last commit of the checkout at $1, else (no
# git, or not a checkout) 2026-01-01 00:00:00 UTC, said on standard error.
# A value zip cannot store (before 1980, after 2107) ends the script with
# status 2 and one line.
source_date_epoch() {
  local root="$1" script
  script="$(basename "$0")"
  if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    if ! SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null)"; then
      SOURCE_DATE_EPOCH=1767225600
      echo "$script: no SOURCE_DATE_EPOCH and no git history at $root: file times 2026-01-01 00:00:00 UTC" >&2
    fi
  fi
  if ! [[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]{1,10}$ ]] || [ "$SOURCE_DATE_EPOCH" -lt 315532800 ] ||
    [ "$SOURCE_DATE_EPOCH" -gt 4354819199 ]; then
    echo "$script: SOURCE_DATE_EPOCH '$SOURCE_DATE_EPOCH' is not a time from 1980 to 2107 in seconds since 1970" >&2
    exit 2
  fi
  export SOURCE_DATE_EPOCH
}
