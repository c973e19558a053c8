#!/usr/bin/env bash
# Makes sure this machine runs 32-bit x86 programs (Wine's 32-bit side needs
# it). Most amd64 kernels run them natively and are left alone; only where
# the kernel refuses them is qemu user-mode emulation registered for them
# (binfmt_misc), which lasts until reboot.
#   scripts/i386-emulation.sh --check   exit 0 when 32-bit programs run, 1 when refused; changes nothing
#   scripts/i386-emulation.sh           registers the emulator when they are refused (needs qemu-user-static)
# It decides by running a tiny 32-bit program, carried here as bytes, so that
# the check works on a fresh machine before any compiler is installed.
# BINFMT_MISC and I386_PROBE (a program to run instead of the carried one)
# let the tests play a refusing kernel.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binfmt="${BINFMT_MISC:-/proc/sys/fs/binfmt_misc}"
qemu=/usr/bin/qemu-i386-static
# Magic and mask: a 32-bit little-endian ELF executable or shared object for
# the i386. F: the interpreter is opened now, so it serves in any mount
# namespace later.
registration=':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$qemu"':F'

# A static i386 ELF executable of 93 bytes whose one segment runs
# `xor ebx,ebx; mov bl,42; xor eax,eax; inc eax; int 0x80`: exit(42).
write_probe() {
  printf '%b' \
    '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' `# 32-bit, little-endian, version 1` \
    '\x02\x00\x03\x00\x01\x00\x00\x00' `# executable, i386, version 1` \
    '\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00' `# entry 0x08048054, program headers at 52, no sections` \
    '\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00' `# flags, sizes, one program header` \
    '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' `# loadable, the file at 0x08048000` \
    '\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' `# 93 bytes, read and execute` \
    '\x31\xdb\xb3\x2a\x31\xc0\x40\xcd\x80' >"$1"
  chmod 755 "$1"
}

# True when a 32-bit program runs here and exits as it should. The probe
# lies in the checkout's build/, where test programs run anyway (a /tmp
# mounted noexec would look like a refusing kernel).
runs_32_bit() {
  local probe status=0
  if [ -n "${I386_PROBE:-}" ]; then
    probe="$I386_PROBE"
  else
    mkdir -p "$root/build"
    probe="$(mktemp "$root/build/i386-probe.XXXXXX")"
    write_probe "$probe"
  fi
  "$probe" >/dev/null 2>&1 || status=$?
  [ -n "${I386_PROBE:-}" ] || rm -f "$probe"
  [ "$status" = 42 ]
}

if [ "$#" -gt 1 ] || { [ "$#" = 1 ] && [ "$1" != --check ]; }; then
  echo "usage: scripts/i386-emulation.sh [--check]" >&2
  exit 2
fi
if runs_32_bit; then
  [ "$#" = 1 ] || echo "i386-emulation: this machine runs 32-bit programs; nothing to register"
  exit 0
fi
[ "$#" = 0 ] || exit 1

[ -x "$qemu" ] || { echo "i386-emulation: the kernel refuses 32-bit programs and $qemu is missing (package qemu-user-static)" >&2; exit 1; }
if [ ! -e "$binfmt/register" ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt"
fi
if [ -e "$binfmt/qemu-i386" ]; then
  echo 1 >"$binfmt/qemu-i386"  # registered but switched off
else
  printf '%s' "$registration" >"$binfmt/register"
fi
runs_32_bit || { echo "i386-emulation: 32-bit programs still do not run after registering $qemu" >&2; exit 1; }
echo "i386-emulation: the kernel refuses 32-bit programs; registered $qemu for them until reboot"
