#!/usr/bin/env bash
# Exits 0 when this kernel runs 32-bit x86 programs (IA32 emulation on),
# 1 otherwise, and prints the reason on stdout when it cannot.  Assembles
# and runs a tiny i386 program that exits with 42: only a kernel that really
# executes it gives that code back.
set -u
tools=(as ld)
for t in "${tools[@]}"; do
  command -v "$t" >/dev/null || { echo "no '$t' to build the 32-bit probe"; exit 1; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '.globl _start\n_start:\n movl $1, %%eax\n movl $42, %%ebx\n int $0x80\n' >"$dir/p.s"
if ! as --32 "$dir/p.s" -o "$dir/p.o" 2>/dev/null || ! ld -m elf_i386 "$dir/p.o" -o "$dir/p" 2>/dev/null; then
  echo "the assembler or linker cannot make i386 programs"
  exit 1
fi
"$dir/p" 2>/dev/null
rc=$?
if [ "$rc" -ne 42 ]; then
  echo "the kernel does not run 32-bit programs (probe exit code $rc; IA32 emulation off?)"
  exit 1
fi
exit 0
