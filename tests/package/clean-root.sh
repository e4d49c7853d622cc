#!/usr/bin/env bash
# The package on a clean Debian 12: makes a minimal bookworm root with debootstrap from the Debian
# mirror this machine's apt uses, installs the package there with apt (which fetches every
# dependency from that mirror), then runs `voxlet-service --version` and one /api/clean round
# against the service started inside the root.
#
# Not part of make test: it downloads a base system and the package's dependencies (a few
# hundred MB) and needs root for debootstrap and chroot. Build the package first (make package).
# Usage: tests/package/clean-root.sh [ROOT-FOLDER]   (default: a fresh folder under /var/tmp)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-build}
case $BUILD in /*) ;; *) BUILD=$root/$BUILD ;; esac
version=$(tr -d '[:space:]' <"$root/VERSION")
deb=$BUILD/voxlet_${version}_amd64.deb
[ "$(id -u)" -eq 0 ] || { echo "clean-root.sh needs root (debootstrap, chroot)" >&2; exit 1; }
[ -f "$deb" ] || { echo "no package at $deb: run make package first" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "debootstrap is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

# The mirror this machine's apt reaches: the first Debian archive in its sources (deb822 or one-line).
mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs:[[:space:]]*//p' | tr ' ' '\n' \
  | grep -v security | grep -m1 . || true)
[ -n "$mirror" ] || mirror=$(grep -hE '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
  | awk '{print $2}' | grep -v security | head -1)
[ -n "$mirror" ] || { echo "no Debian mirror in /etc/apt/sources.list*" >&2; exit 1; }

made=0
if [ -n "${1:-}" ]; then target=$1; else target=$(mktemp -d /var/tmp/voxlet-clean-root.XXXXXX); made=1; fi
service_pid=
cleanup() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  umount "$target/proc" 2>/dev/null || true
  # A folder made here goes with the run (never while something is still mounted in it); one
  # named by the caller stays for a look.
  if [ "$made" = 1 ] && ! mountpoint -q "$target/proc"; then rm -rf "$target"; fi
}
trap cleanup EXIT

echo "# debootstrap bookworm from $mirror into $target"
debootstrap --variant=minbase bookworm "$target" "$mirror" >"$target.debootstrap.log" 2>&1 \
  || { tail -20 "$target.debootstrap.log"; exit 1; }
rm -f "$target.debootstrap.log"
echo "# Debian $(cat "$target/etc/debian_version") root ready"

mount -t proc proc "$target/proc"
cp "$deb" "$target/tmp/"
cp /etc/resolv.conf "$target/etc/resolv.conf"
in_root() { chroot "$target" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
# The root has no _apt user set up for apt's download sandbox yet.
in_root apt-get -o APT::Sandbox::User=root update -qq
echo "# apt-get install ./$(basename "$deb")"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" \
  >"$target/tmp/apt.log" 2>&1 || { tail -30 "$target/tmp/apt.log"; exit 1; }
echo "# installed: $(in_root dpkg-query -W -f='${Package} ${Version} (${Installed-Size} KiB)' voxlet)," \
  "$(in_root dpkg-query -W -f='${binary:Package}\n' | wc -l) packages in the root"

echo "\$ voxlet-service --version"
in_root voxlet-service --version || echo "# (exit status $?)"

# The service as the user unit would start it (no user manager in a chroot), on a free port.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Straight through chroot and env, which both exec, so $! is the service itself and the clean-up
# can stop it (a shell function here would leave a subshell in between).
chroot "$target" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  voxlet-service --listen="127.0.0.1:$port" --data-dir=/root/voxlet-data >"$target/tmp/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 300); do curl -fsS "http://127.0.0.1:$port/healthz" >/dev/null 2>&1 && break; sleep 0.2; done
echo "# $(head -1 "$target/tmp/service.log")"
body='{"transcript": "um so the package installs on a clean root comma and the service answers period"}'
echo "\$ curl -X POST http://127.0.0.1:$port/api/clean -d '$body'"
answer=$(curl -fsS -X POST "http://127.0.0.1:$port/api/clean" -H 'content-type: application/json' -d "$body")
echo "$answer"
[ "$answer" = "So the package installs on a clean root, and the service answers." ] || { echo "unexpected answer"; exit 1; }
echo "\$ curl http://127.0.0.1:$port/ | grep -o '<title>.*</title>'"
curl -fsS "http://127.0.0.1:$port/" | grep -o '<title>.*</title>'
echo "clean-root: ok"
