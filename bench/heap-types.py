#!/usr/bin/env python3
"""Names the engine's objects in a heap recording of the web process.

The engine's library ships without symbols, but each kind of DOM object has a heap of its own
whose descriptor carries the object's type name. This reads heaptrack's list of what was still
allocated at the end (`heaptrack_print -m 0 -l 1 -p 0 -a 0 -T 0 -n 4000 -f <file>`), finds for each
backtrace the first frame inside the engine's library, looks at the call before it for the heap
descriptor it passed, and prints per type how many objects were made during the recording and how
many were still alive at its end. Record with Malloc=1 so the engine allocates where heaptrack
sees it (bench/long-shift's HEAPTRACK switch does this), and with a collection just before the end,
so that what is left is kept, not garbage.

    bench/heap-types.py <leaks.txt> [path of libwebkit2gtk-4.1.so]
"""
import collections
import re
import struct
import subprocess
import sys

LEAKS = sys.argv[1]
LIB = sys.argv[2] if len(sys.argv) > 2 else '/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0'
data = open(LIB, 'rb').read()


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


# Loadable segments, to turn an address in the library into a place in the file.
segments = []
for line in run('readelf', '-lW', LIB).splitlines():
    parts = line.split()
    if parts and parts[0] == 'LOAD':
        offset, vaddr, filesz = int(parts[1], 16), int(parts[2], 16), int(parts[4], 16)
        executable = 'E' in parts[6:-1]
        segments.append((vaddr, vaddr + filesz, offset, executable))


def file_offset(vaddr):
    for start, end, offset, _ in segments:
        if start <= vaddr < end:
            return vaddr - start + offset
    raise ValueError(hex(vaddr))


code = [(start, end) for start, end, _, executable in segments if executable]
relocated = {}
for line in run('readelf', '-rW', LIB).splitlines():
    parts = line.split()
    if len(parts) >= 4 and parts[2] == 'R_X86_64_RELATIVE':
        relocated[int(parts[0], 16)] = int(parts[3], 16)


def pointer(vaddr):
    if vaddr in relocated:
        return relocated[vaddr]
    at = file_offset(vaddr)
    return struct.unpack('<Q', data[at:at + 8])[0]


def text(vaddr):
    at = file_offset(vaddr)
    return data[at:data.index(b'\0', at)].decode(errors='replace')


def heap_type(ref):
    """A heap reference points at its type: size, alignment, then the type's name."""
    kind = pointer(ref)
    size, _ = struct.unpack('<II', data[file_offset(kind):file_offset(kind) + 8])
    name = re.search(r'HeapType = ([\w:]+)', text(pointer(kind + 8)))
    return (name.group(1).split('::')[-1], size) if name else None


def before(ret):
    listing = run('objdump', '-d', '--no-show-raw-insn', f'--start-address={ret - 0x60:#x}', f'--stop-address={ret:#x}', LIB)
    return [line for line in listing.splitlines() if re.match(r'\s*[0-9a-f]+:', line)]


# The library's load address: the frame that called the run loop returns just after one of the
# library's calls to it.
report = open(LEAKS).read()
caller = re.search(r'WTF::RunLoop::run\(\)\n(?:\s+in [^\n]*\n)?\s*(0x[0-9a-f]+)', report)
sites = [int(m.group(1), 16) for m in re.finditer(r'^\s*([0-9a-f]+):\s+call\s+[0-9a-f]+ <_ZN3WTF7RunLoop3runEv@plt>', run('objdump', '-d', '--no-show-raw-insn', LIB), re.M)]
base = None
for site in sites:
    for length in (5, 6):
        # heaptrack names a return address less one, inside the call.
        candidate = int(caller.group(1), 16) - (site + length - 1)
        if candidate % 0x1000 == 0:
            base = candidate
if base is None:
    sys.exit('could not find where the library was loaded')

known = {}


def type_at(ret):
    if ret not in known:
        known[ret] = None
        for line in reversed(before(ret)):
            ref = re.search(r'lea\s+0x[0-9a-f]+\(%rip\),%rdi\s+# ([0-9a-f]+)', line)
            if ref:
                try:
                    known[ret] = heap_type(int(ref.group(1), 16))
                except (ValueError, struct.error):
                    pass
                break
    return known[ret]


UNIT = {'': 1, 'K': 1024, 'M': 1024 ** 2, 'G': 1024 ** 3}
rows = collections.defaultdict(lambda: [0.0, 0, 0])
for block in re.split(r'\n(?=\S[^\n]*leaked over)', report):
    head = re.match(r'\s*([\d.]+)([KMG]?)B? leaked over (\d+) calls', block)
    if not head:
        continue
    for frame in re.findall(r'^\s*(0x[0-9a-f]+)\s*$', block, re.M):
        ret = int(frame, 16) - base
        if any(start <= ret < end for start, end in code):
            found = type_at(ret)
            if found:
                row = rows[found[0]]
                row[0] += float(head.group(1)) * UNIT[head.group(2)]
                row[1] += int(head.group(3))
                row[2] = found[1]
            break

print(f'{"type":32s} {"alive":>7s} {"made":>7s}  bytes alive')
for name, (alive, made, size) in sorted(rows.items(), key=lambda row: -row[1][0]):
    print(f'{name:32s} {alive / size:7.0f} {made:7d}  {alive / 1024:8.0f} KiB')
