#!/usr/bin/env bash
# The x86 machine: where this machine's kernel runs no 32-bit programs, the
# 32-bit flavors' installers run inside a software-emulated x86_64 machine
# (qemu-system-x86_64 without KVM) that boots Debian's own kernel, whose
# 32-bit emulation is on.  Its root folder is a Debian of its own with the
# 32-bit wine, the i386 ODBC drivers and PostgreSQL, shared with the guest
# over 9p; the repository is shared at the same path as here.  The guest
# has no network card: nothing it does leaves it.
#
#   scripts/x86-machine.sh needed      exits 0 (and says why) when the x86
#                                      flavors must run in the machine here
#   scripts/x86-machine.sh build       makes out/x86-machine/, or makes it
#                                      again when its inputs changed
#   scripts/x86-machine.sh run [VAR=VALUE...] [--keep FROM[:TO]...] -- COMMAND...
#                                      boots the machine, runs COMMAND in the
#                                      repository there, prints its output as
#                                      it comes and exits with its status
#
# TN_X86_MACHINE=always uses the machine even where the kernel runs 32-bit
# programs (to try it), never: not at all (the x86 flavors are then skipped
# where the kernel cannot run them); auto (the default) where it cannot.
#
# The cache (out/x86-machine/): root/ (the guest's root folder), boot/ (its
# kernel and initrd.img), root.inputs and boot.inputs (what they were made
# from: a change makes that part again), root/x86/prefix-win32.tar (the
# win32 wine prefix, made at the first run and kept with the root folder),
# console.log (the guest's console of the last run, written as it comes).
#
# In the guest, out/ of the repository is a folder in its memory: the wine
# prefix is unpacked there at each boot, the runs work there, and what a
# run keeps (--keep demo: out/demo; --keep windows:windows/x86-machine: the
# guest's out/windows into out/windows/x86-machine here) is copied back when
# it ends, wine prefixes left out.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
MACHINE=${TN_X86_MACHINE_DIR:-$ROOT/out/x86-machine}
SUITE=bookworm
# What the guest runs: the 32-bit wine and the i386 ODBC stack as in
# install-deps.sh, the X tools of the windows tier, makensis, the database
# tools, and the assembler of can-run-32bit.sh.
GUEST_PACKAGES=(
  wine wine32:i386 libodbc2:i386 libsqliteodbc:i386 odbc-postgresql:i386 unixodbc
  xvfb xauth xdotool x11-apps imagemagick nsis zip unzip sqlite3 postgresql
  binutils procps psmisc file
)
# The modules that reach the 9p shares, in the order they load.
MODULES=(
  drivers/virtio/virtio drivers/virtio/virtio_ring drivers/virtio/virtio_pci_modern_dev
  drivers/virtio/virtio_pci_legacy_dev drivers/virtio/virtio_pci net/9p/9pnet net/9p/9pnet_virtio
  fs/netfs/netfs fs/fscache/fscache fs/9p/9p
)
# The guest's processors and memory.  The qemu64 processor, not "max": with
# the latter's SMAP every 32-bit wine process of the guest crashes (QEMU 7.2).
CPUS=${TN_X86_MACHINE_CPUS:-2}
MEMORY=${TN_X86_MACHINE_MEMORY:-4G}

say() { echo "x86-machine: $*" >&2; }
die() { say "$*"; exit 1; }

needed() {
  [ -n "${TN_IN_X86_MACHINE:-}" ] && return 1
  case ${TN_X86_MACHINE:-auto} in
    always) echo "TN_X86_MACHINE=always"; return 0 ;;
    never) return 1 ;;
  esac
  local why
  if why=$("$ROOT/scripts/can-run-32bit.sh"); then return 1; fi
  echo "$why"
}

# The kernel package that linux-image-amd64 names today.
kernel_package() {
  apt-cache depends --no-recommends linux-image-amd64 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}

# What the cache is made from, one line each, in two parts made apart: the
# root folder (the Debian release and the guest's packages) and the boot
# files (the kernel package and its version, the modules).  The format
# numbers say how they are made: raise one when build_root or build_boot
# changes.  The guest's start is written again at every run: it takes no
# rebuild.
ROOT_FORMAT=1 BOOT_FORMAT=2
root_inputs() {
  echo "format $ROOT_FORMAT"
  echo "suite $SUITE"
  echo "packages ${GUEST_PACKAGES[*]}"
}
boot_inputs() {  # kernel package
  echo "format $BOOT_FORMAT"
  echo "kernel $1 $(apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ { print $2 }')"
  echo "modules ${MODULES[*]}"
}

# ---- building -------------------------------------------------------------------

chroot_mounts() {  # up|down, root
  local r=$2
  if [ "$1" = up ]; then
    mount -t proc proc "$r/proc"
    mount --rbind /sys "$r/sys" && mount --make-rslave "$r/sys"
    mount --bind /dev "$r/dev"
    mount -t devpts devpts "$r/dev/pts" -o newinstance,ptmxmode=0666
  else
    umount "$r/dev/pts" 2>/dev/null || true
    umount "$r/dev" 2>/dev/null || true
    umount -R "$r/sys" 2>/dev/null || true
    umount "$r/proc" 2>/dev/null || true
  fi
}

build_root() {  # folder
  local r=$1 mirror
  mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/*.sources 2>/dev/null)
  [ -n "$mirror" ] || mirror=$(awk '/^deb / { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
  [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
  say "debootstrap $SUITE from $mirror into ${r#"$ROOT"/}"
  debootstrap --arch=amd64 --variant=minbase "$SUITE" "$r" "$mirror"
  # The guest's packages come from where this machine's come from.
  cp -a /etc/apt/sources.list.d/. "$r/etc/apt/sources.list.d/" 2>/dev/null || true
  [ -s /etc/apt/sources.list.d/debian.sources ] && : >"$r/etc/apt/sources.list"
  grep -l '^Acquire::' /etc/apt/apt.conf.d/* 2>/dev/null | xargs -r cp -t "$r/etc/apt/apt.conf.d/"
  # No service starts while packages are installed in the chroot.
  printf '#!/bin/sh\nexit 101\n' >"$r/usr/sbin/policy-rc.d" && chmod +x "$r/usr/sbin/policy-rc.d"
  trap 'chroot_mounts down "$r"' EXIT
  chroot_mounts up "$r"
  chroot "$r" dpkg --add-architecture i386
  chroot "$r" apt-get update -qq
  # The postinst of libglib2.0-0:i386 tries to run i386 programs, which this
  # kernel may not: it says so and the rest goes on.
  DEBIAN_FRONTEND=noninteractive chroot "$r" apt-get install -y -qq --no-install-recommends \
    "${GUEST_PACKAGES[@]}" || true
  chroot "$r" dpkg --configure -a || true
  local p
  for p in "${GUEST_PACKAGES[@]}"; do
    chroot "$r" dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok' ||
      die "the guest lacks $p after its installation (see the log above)"
  done
  chroot "$r" apt-get clean
  chroot_mounts down "$r"
  trap - EXIT
  rm -f "$r/usr/sbin/policy-rc.d"
  cp /bin/busybox "$r/usr/local/bin/busybox"
  mkdir -p "$r/x86"
}

build_boot() {  # kernel package, folder
  local pkg=$1 dir=$2 k
  rm -rf "$dir" && mkdir -p "$dir/deb"
  (cd "$dir/deb" && apt-get download -o APT::Sandbox::User=root "$pkg" >/dev/null && dpkg-deb -x ./*.deb unpacked)
  cp "$dir"/deb/unpacked/boot/vmlinuz-* "$dir/kernel"
  k=$(echo "$dir"/deb/unpacked/lib/modules/*/kernel)
  mkdir -p "$dir/initramfs"/{bin,proc,sys,dev,newroot,lib/modules}
  cp /bin/busybox "$dir/initramfs/bin/busybox"
  local m names=()
  for m in "${MODULES[@]}"; do
    cp "$k/$m.ko" "$dir/initramfs/lib/modules/" || die "the kernel package has no $m.ko"
    names+=("${m##*/}")
  done
  cat >"$dir/initramfs/init" <<EOF
#!/bin/busybox sh
# Loads the modules of the 9p shares, mounts the guest's root folder and
# hands over to its own start.
/bin/busybox --install -s /bin
mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev
# In the order of their needs: a module whose needs are not loaded yet
# waits for the next round.
for round in 1 2 3 4 5; do
  for m in ${names[*]}; do
    grep -q "^\$m " /proc/modules || insmod /lib/modules/\$m.ko 2>/dev/null
  done
done
for m in ${names[*]}; do grep -q "^\$m " /proc/modules || echo "the module \$m did not load"; done
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose root /newroot ||
  { echo "the guest root did not mount"; poweroff -f; }
umount /proc /sys; mount --move /dev /newroot/dev 2>/dev/null || umount /dev
exec switch_root /newroot /x86/init
EOF
  chmod +x "$dir/initramfs/init"
  (cd "$dir/initramfs" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1 >"$dir/initrd.img")
  rm -rf "$dir/deb" "$dir/initramfs"
}

# The guest's own start (PID 1): the system's folders, the repository at its
# path, then the job; its output goes to the second serial port, which the
# host reads as it comes; its status is its last line.  Then power off.
guest_init() {
  cat <<'EOF'
#!/bin/bash
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
mount -t proc proc /proc; mount -t sysfs sys /sys
mountpoint -q /dev || mount -t devtmpfs dev /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts; mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /tmp; mount -t tmpfs tmpfs /run
# Bash's process substitution needs /dev/fd.
ln -sfn /proc/self/fd /dev/fd
ln -sfn /proc/self/fd/0 /dev/stdin; ln -sfn /proc/self/fd/1 /dev/stdout; ln -sfn /proc/self/fd/2 /dev/stderr
busybox ip link set lo up
hostname x86-machine
echo "[guest] up at $(cut -d' ' -f1 /proc/uptime) s, kernel $(uname -r), $(nproc) processors"
repo=$(tr ' ' '\n' </proc/cmdline | sed -n 's/^tn.repo=//p')
mkdir -p "$repo"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 repo "$repo" || echo "[guest] the repository did not mount"
stty -F /dev/ttyS1 raw -echo 2>/dev/null
TN_IN_X86_MACHINE=1 /bin/bash /x86/job.sh </dev/null >/dev/ttyS1 2>&1
status=$?
echo "x86-machine status $status" >/dev/ttyS1
echo "[guest] job ended with status $status at $(cut -d' ' -f1 /proc/uptime) s"
sync
busybox poweroff -f
EOF
}

build() {
  needed >/dev/null || [ "${1:-}" = --force ] || { echo "not needed: this kernel runs 32-bit programs"; return 0; }
  for tool in qemu-system-x86_64 debootstrap busybox; do
    command -v "$tool" >/dev/null || die "no $tool: run make deps"
  done
  [ "$(id -u)" -eq 0 ] || die "building the machine takes root (debootstrap, chroot)"
  local pkg root_want boot_want started=$SECONDS made=
  pkg=$(kernel_package)
  [ -n "$pkg" ] || die "apt knows no linux-image-amd64 (apt-get update?)"
  root_want=$(root_inputs) boot_want=$(boot_inputs "$pkg")
  mkdir -p "$MACHINE"
  # Each part is made in a folder of its own and moved in place only when
  # complete: an interrupted build leaves nothing half made.
  if ! [ -d "$MACHINE/root/x86" ] || [ "$(cat "$MACHINE/root.inputs" 2>/dev/null)" != "$root_want" ]; then
    [ -d "$MACHINE/root.new" ] && { chroot_mounts down "$MACHINE/root.new"; rm -rf "$MACHINE/root.new"; }
    build_root "$MACHINE/root.new"
    rm -rf "$MACHINE/root" "$MACHINE/prefix-win32.tar" "$MACHINE/prefix-win32.mark" "$MACHINE/root.inputs"
    mv "$MACHINE/root.new" "$MACHINE/root"
    echo "$root_want" >"$MACHINE/root.inputs"
    made+=" root"
  fi
  if ! [ -s "$MACHINE/boot/kernel" ] || [ "$(cat "$MACHINE/boot.inputs" 2>/dev/null)" != "$boot_want" ]; then
    build_boot "$pkg" "$MACHINE/boot.new"
    rm -rf "$MACHINE/boot" "$MACHINE/boot.inputs"
    mv "$MACHINE/boot.new" "$MACHINE/boot"
    echo "$boot_want" >"$MACHINE/boot.inputs"
    made+=" boot"
  fi
  if [ -n "$made" ]; then
    echo "made:$made in $((SECONDS - started)) s ($(du -sh "$MACHINE" | cut -f1))"
  else
    echo "up to date ($(du -sh "$MACHINE" 2>/dev/null | cut -f1))"
  fi
}

# ---- running --------------------------------------------------------------------

# ARGUMENTS as one line of the shell, each quoted, after env.
command_line() {  # arguments...
  local line=env argument
  for argument in "$@"; do line+=" $(printf %q "$argument")"; done
  echo "$line"
}

# The job the guest runs: out/ in its memory, the wine prefix of the cache
# unpacked there, COMMAND, then the prefix kept (when it is new) and the
# folders to keep copied back.
job_script() {  # keep..., --, vars..., --, command...
  local keep=() vars=()
  while [ "$1" != -- ]; do keep+=("$1"); shift; done
  shift
  while [ "$1" != -- ]; do vars+=("$1"); shift; done
  shift
  cat <<EOF
set -u
cd $(printf %q "$ROOT")
mkdir -p out /x86/host-out
mount --bind out /x86/host-out
mount -t tmpfs -o size=75% tmpfs out
mkdir -p out/wine
started=\$(cut -d' ' -f1 /proc/uptime)
if [ -s /x86/prefix-win32.tar ]; then tar -C out/wine -xf /x86/prefix-win32.tar; fi
[ -s /x86/windows-times.last ] && cp /x86/windows-times.last out/
echo "[guest] ready at \$(cut -d' ' -f1 /proc/uptime) s (prefix unpacked in \$(awk -v a=\$started -v b=\$(cut -d' ' -f1 /proc/uptime) 'BEGIN { printf "%.0f", b - a }') s)" >/dev/ttyS0
$(command_line "${vars[@]}" "$@")
status=\$?
# The prefix is kept once it is made, and again when wine made it anew.
mark=out/wine/prefix-win32/.tn-prefix-made
if [ -e "\$mark" ] && ! cmp -s "\$mark" /x86/prefix-win32.mark; then
  tar -C out/wine -cf /x86/prefix-win32.tar.new prefix-win32 && mv /x86/prefix-win32.tar.new /x86/prefix-win32.tar &&
    cp "\$mark" /x86/prefix-win32.mark
fi
# Each case's seconds order the windows tier's queue at the next run.
if [ -s out/windows/times.txt ]; then
  cat /x86/windows-times.last out/windows/times.txt 2>/dev/null |
    awk '{ seconds[\$2] = \$1 } END { for (name in seconds) print seconds[name], name }' >/x86/windows-times.new &&
    mv /x86/windows-times.new /x86/windows-times.last
fi
EOF
  local k
  for k in "${keep[@]}"; do
    local from=${k%%:*} to=${k#*:}
    cat <<EOF
if [ -d out/$from ]; then
  rm -rf /x86/host-out/$to && mkdir -p /x86/host-out/$to &&
    tar -C out/$from --exclude='./*/lane-*/prefix' --exclude='./prefix-*' -cf - . | tar -C /x86/host-out/$to -xf -
fi
EOF
  done
  echo 'exit $status'
}

run() {
  local vars=() keep=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case $1 in
      --keep) keep+=("$2"); shift 2 ;;
      *=*) vars+=("$1"); shift ;;
      *) die "run: unknown argument '$1' (VAR=VALUE, --keep FOLDER, then -- COMMAND)" ;;
    esac
  done
  [ "${1:-}" = -- ] && shift
  [ $# -gt 0 ] || die "run: no command"
  [ -d "$MACHINE/root/x86" ] && [ -s "$MACHINE/boot/kernel" ] || die "no machine in ${MACHINE#"$ROOT"/}: run make x86-machine"
  # One machine at a time: its root folder and its serial ports are shared.
  exec 8>"$MACHINE/lock"
  flock -n 8 || { say "waiting for the other run of the machine to end"; flock 8; }
  guest_init >"$MACHINE/root/x86/init" && chmod +x "$MACHINE/root/x86/init"
  job_script "${keep[@]}" -- "${vars[@]}" -- "$@" >"$MACHINE/root/x86/job.sh"
  local out=$MACHINE/job.out console=$MACHINE/console.log qemu status
  : >"$out"; : >"$console"
  qemu-system-x86_64 -machine q35 -accel tcg,thread=multi -cpu qemu64 -smp "$CPUS" -m "$MEMORY" \
    -display none -no-reboot -nic none -monitor none \
    -serial "file:$console" -serial "file:$out" \
    -kernel "$MACHINE/boot/kernel" -initrd "$MACHINE/boot/initrd.img" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 tn.repo=$ROOT" \
    -virtfs "local,path=$MACHINE/root,mount_tag=root,security_model=passthrough,id=root" \
    -virtfs "local,path=$ROOT,mount_tag=repo,security_model=passthrough,id=repo" \
    </dev/null >>"$console" 2>&1 &
  qemu=$!
  trap 'kill "$qemu" 2>/dev/null; wait "$qemu" 2>/dev/null' EXIT
  trap 'exit 130' INT TERM
  # The job's output as it comes, its status line left out.
  tail -n +1 -f --pid="$qemu" "$out" | grep --line-buffered -v '^x86-machine status [0-9]*$' || true

  wait "$qemu" || true
  trap - EXIT
  status=$(sed -n 's/^x86-machine status \([0-9]*\)$/\1/p' "$out" | tail -n 1)
  if [ -z "$status" ]; then
    say "the machine stopped before the job ended; the end of its console (${console#"$ROOT"/}):"
    tail -n 15 "$console" >&2
    return 1
  fi
  return "$status"
}

case ${1:-} in
  needed) needed ;;
  build) shift; build "$@" ;;
  run) shift; run "$@" ;;
  *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
esac
