#!/usr/bin/env bash
# Installs the Debian package on this machine and checks it as a user would meet it, then removes
# it again: apt installs it with its dependencies; the service comes up as the user unit (or
# directly, where no user manager runs) on 127.0.0.1:8787 and serves the website from
# /usr/share/voxlet; a voxlet:// link opened with xdg-open reaches the installed program under
# Xvfb; `apt-get remove --purge voxlet` leaves none of the package's files behind.
#
# It installs system-wide, so it runs as root and only in CI (.ci/run, after make test), never
# in make test on a developer's machine. Build the package first (make package).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-build}
case $BUILD in /*) ;; *) BUILD=$root/$BUILD ;; esac
version=$(tr -d '[:space:]' <"$root/VERSION")
deb=$BUILD/voxlet_${version}_amd64.deb

if [ -z "${VOXLET_PACKAGE_TEST_INNER:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "install.sh installs system-wide: run it as root (CI does)" >&2; exit 1; }
  [ -f "$deb" ] || { echo "no package at $deb: run make package first" >&2; exit 1; }
  if dpkg-query -W -f='${Status}' voxlet 2>/dev/null | grep -q 'ok installed'; then
    echo "voxlet is installed already; this test installs and purges it, so it will not run here" >&2; exit 1
  fi
  export VOXLET_PACKAGE_TEST_INNER=1
  exec timeout --kill-after=15 900 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$@"
fi

tmp=$(mktemp -d /tmp/voxlet-package-test.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if dpkg-query -W -f='${Status}' voxlet 2>/dev/null | grep -q 'ok installed'; then
    DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq voxlet >/dev/null 2>&1 || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
failed=0
ok() { echo "ok - $*"; }
fail() { echo "not ok - $*"; failed=1; }
wait_for() {  # wait_for SECONDS CMD...: retries CMD every 0.2 s until it succeeds or time is up
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do [ $SECONDS -lt $deadline ] || return 1; sleep 0.2; done
}
# Whatever the system folders hold under Voxlet's names; compared before and after.
traces() { find /etc /usr /var/lib /opt -xdev \( -iname '*voxlet*' -o -path '*/northpier*' \) 2>/dev/null | LC_ALL=C sort; }

before=$(traces)
export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y -qq "$deb" >"$tmp/apt.log" 2>&1; then
  apt-get update -qq >/dev/null 2>&1 || true
  apt-get install -y -qq "$deb" >>"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; echo "not ok - apt-get install failed"; exit 1; }
fi
ok "apt-get install $(basename "$deb")"
files=$(dpkg -L voxlet)
for f in /usr/bin/voxlet /usr/bin/voxlet-service /usr/share/voxlet/console/index.html \
  /usr/lib/systemd/user/voxlet-service.service /etc/xdg/autostart/com.northpier.voxlet.desktop \
  /usr/share/gnome-shell/extensions/voxlet@northpier.com/metadata.json; do
  [ -e "$f" ] || fail "$f is not installed"
done
[ "$(voxlet-service --version 2>/dev/null || true)" != "" ] && ok "voxlet-service --version: $(voxlet-service --version)" \
  || echo "# voxlet-service --version prints nothing yet"

# A user of our own: the service and the program keep their data in this home.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share XDG_CACHE_HOME=$tmp/home/.cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

# The service: as the user unit where a user manager runs, else started the way the unit does.
if systemctl --user show-environment >/dev/null 2>&1; then
  systemctl --user daemon-reload
  systemctl --user start voxlet-service.service
  how="the user unit"
else
  ! curl -fsS http://127.0.0.1:8787/healthz >/dev/null 2>&1 || { echo "not ok - something already answers on 127.0.0.1:8787"; exit 1; }
  exec_start=$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/user/voxlet-service.service)
  # shellcheck disable=SC2086 # the unit's command line, split as systemd splits it
  $exec_start >"$tmp/service.log" 2>&1 &
  pids+=($!)
  how="the unit's command line (no user manager here)"
fi
if wait_for 60 curl -fsS http://127.0.0.1:8787/healthz; then ok "service up on 127.0.0.1:8787 through $how"
else fail "the service did not come up through $how"; cat "$tmp/service.log" 2>/dev/null || true; fi

cleaned=$(curl -fsS -X POST http://127.0.0.1:8787/api/clean -H 'content-type: application/json' \
  -d '{"transcript": "um hello comma world period"}' || true)
[ "$cleaned" = "Hello, world." ] && ok "/api/clean answers \"$cleaned\"" || fail "/api/clean answered \"$cleaned\""
home=$(curl -sS -o /dev/null -w '%{http_code}' http://127.0.0.1:8787/) landing=$(curl -fsS http://127.0.0.1:8787/ || true)
[ "$home" = 200 ] && grep -q 'Spoken, then written' <<<"$landing" && ok "the landing page from /usr/share/voxlet" \
  || fail "the landing page: status $home"
missing=$(curl -sS -o /dev/null -w '%{http_code}' http://127.0.0.1:8787/no-such-page)
[ "$missing" = 404 ] && ok "unknown paths answer 404" || fail "an unknown path answered $missing"

# The program, observed: what its pages receive is appended to a file (its test switch).
observe=$tmp/observe.jsonl
: >"$observe"
seen() { grep -qF "$1" "$observe"; }
VOXLET_TEST_OBSERVE=$observe /usr/bin/voxlet >"$tmp/voxlet.log" 2>&1 &
pids+=($!)
if wait_for 120 seen '"event":"started"'; then ok "the installed program starts under Xvfb"
else fail "the installed program did not start"; tail -20 "$tmp/voxlet.log"; fi
handler=$(xdg-mime query default x-scheme-handler/voxlet || true)
[ "$handler" = com.northpier.voxlet.desktop ] && ok "xdg-mime: voxlet:// opens com.northpier.voxlet.desktop" \
  || fail "xdg-mime names \"$handler\" for voxlet://"
timeout 60 xdg-open 'voxlet://auth?code=x' >"$tmp/xdg-open.log" 2>&1 || fail "xdg-open failed: $(cat "$tmp/xdg-open.log")"
if wait_for 60 seen '"payload":["voxlet://auth?code=x"]'; then ok "xdg-open voxlet://auth?code=x reached the installed program"
else fail "the link did not reach the program"; tail -5 "$observe"; fi
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
pids=()
[ "$how" = "the user unit" ] && systemctl --user stop voxlet-service.service

# Purge: none of the package's files, and nothing else under Voxlet's names, stays.
apt-get remove --purge -y -qq voxlet >"$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log"; fail "apt-get remove --purge failed"; }
left=$(while read -r f; do [ -f "$f" ] || [ -L "$f" ] && echo "$f"; done <<<"$files" || true)
[ -z "$left" ] && ok "no file of the package is left" || fail "left behind: $left"
after=$(traces)
extra=$(comm -13 <(echo "$before") <(echo "$after"))
[ -z "$extra" ] && ok "nothing new under Voxlet's names in /etc, /usr, /var/lib, /opt" || fail "left behind: $extra"

exit $failed
