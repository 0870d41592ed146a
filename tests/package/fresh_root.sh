# Fresh Debian 12 (amd64) roots for the package tests, sourced by them.
# A root is an overlay in a private mount namespace over a debootstrap of
# Debian 12 (minbase), kept in the cache folder with any layer made on it and
# with apt's lists and downloads, so that only a first run fetches them
# (TAVIK_DEBIAN_MIRROR names the archive). Needs root; otherwise, and where
# no namespace or overlay can be made, the test says SKIPPED and why, and
# exits 77.
#   fresh_root_enter CACHE_DIR "$0" "$@"   first thing: re-runs the test in
#                                          the namespace, sets up the base
#   mount_root NAME LAYER...               a throwaway root over the layers
#   open_layer NAME LAYER... / close_layer NAME
#                                          a layer kept in the cache
#   in_root ROOT COMMAND                   the command in the root's shell

fresh_root_mirror=${TAVIK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
skip() {
  echo "SKIPPED: $*"
  exit 77
}
die() {
  echo "FAIL: $*"
  exit 1
}
step() { echo "== $(date +%T) $*"; }

fresh_root_enter() {
  mkdir -p "$1"
  cache=$(cd "$1" && pwd)
  shift
  if [[ ${TAVIK_FRESH_ROOT_NAMESPACE-} != 1 ]]; then
    [[ $(id -u) -eq 0 ]] || skip "a fresh root needs root; this runs as $(id -un)"
    local tool
    for tool in unshare chroot debootstrap flock; do
      command -v "$tool" >/dev/null || skip "$tool is not available (scripts/deps.sh installs it)"
    done
    unshare --mount --propagation private true 2>/dev/null ||
      skip "this machine allows no private mount namespace"
    exec unshare --mount --propagation private env TAVIK_FRESH_ROOT_NAMESPACE=1 bash "$@"
  fi
  # In the namespace: every mount goes with it. One test at a time per cache.
  exec 9>"$cache/lock"
  flock 9
  scratch=$(mktemp -d)
  trap 'cd /; umount -R "$scratch" 2>/dev/null; rmdir "$scratch" 2>/dev/null || true' EXIT
  mount -t tmpfs tavik-fresh-roots "$scratch" || skip "no tmpfs can be mounted here"
  mkdir -p "$cache/apt-lists/partial" "$cache/apt-archives/partial"
  base=$cache/debian12
  if [[ ! -f $cache/debian12.done ]]; then
    step "debootstrap of Debian 12 into the cache (first run only)"
    # Every layer kept on the old base goes with it.
    rm -rf "$base" "$cache"/*.done
    debootstrap --variant=minbase bookworm "$base" "$fresh_root_mirror" >"$cache/debootstrap.log" 2>&1 ||
      die "debootstrap: $(tail -5 "$cache/debootstrap.log")"
    # The archive's lists and downloads live in the cache's folders from now on.
    rm -rf "$base/var/lib/apt/lists"/* "$base/var/cache/apt/archives"/*.deb
    touch "$cache/debian12.done"
  fi
}

overlay() {
  local upper=$1 work=$2 at=$3 lower
  shift 3
  lower=$(
    IFS=:
    echo "$*"
  )
  mkdir -p "$upper" "$work" "$at"
  mount -t overlay overlay -o "lowerdir=$lower,upperdir=$upper,workdir=$work" "$at" ||
    skip "no overlay file system can be made here"
  mount -t proc proc "$at/proc"
  mount --rbind /dev "$at/dev"
  mount --make-rprivate "$at/dev"
  mount --bind "$cache/apt-lists" "$at/var/lib/apt/lists"
  mount --bind "$cache/apt-archives" "$at/var/cache/apt/archives"
  cp /etc/resolv.conf "$at/etc/resolv.conf"
}

# mount_root NAME LAYER...: at $scratch/NAME/root, the layers (the first on
# top) under an upper layer in the tmpfs.
mount_root() {
  local at=$scratch/$1
  shift
  overlay "$at/upper" "$at/work" "$at/root" "$@"
}

# open_layer NAME LAYER...: at $scratch/NAME/root, the layers under the kept
# layer $cache/NAME, made anew; close_layer NAME unmounts it and marks it done.
open_layer() {
  local name=$1
  shift
  rm -rf "${cache:?}/$name" "$cache/$name.work" "$cache/$name.done"
  overlay "$cache/$name" "$cache/$name.work" "$scratch/$name/root" "$@"
}
close_layer() {
  local at=$scratch/$1/root
  umount -R "$at/dev" "$at/proc" "$at/var/lib/apt/lists" "$at/var/cache/apt/archives"
  rm -f "$at/etc/resolv.conf"
  umount "$at"
  rm -rf "${cache:?}/$1.work"
  touch "$cache/$1.done"
}

# in_root ROOT COMMAND: the command in the root's shell, from /root, with a
# clean environment but for what the command sets itself.
in_root() {
  chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive /bin/bash -c "cd /root && $2"
}
