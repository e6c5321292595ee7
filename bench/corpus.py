#!/usr/bin/env python3
"""Makes a benchmark corpus of client files and its manifest.

usage: corpus.py mixed|single FOLDER

mixed   about 1 GiB in 2,000 files: many small, some medium, a few large (fixed seed)
single  one file of 1 GiB

Writes the files under FOLDER and the manifest to FOLDER/manifest.json (not listed in itself).
Does nothing when FOLDER/manifest.json already exists for the same kind.
"""
import hashlib
import json
import math
import os
import random
import sys

MiB = 1024 * 1024


def sizes(kind):
    if kind == "single":
        return [1024 * MiB]
    rng = random.Random(20261216)
    log_uniform = lambda lo, hi: int(math.exp(rng.uniform(math.log(lo), math.log(hi))))
    out = [log_uniform(1024, 128 * 1024) for _ in range(1700)]
    out += [log_uniform(128 * 1024, 4 * MiB) for _ in range(280)]
    out += [rng.randint(20 * MiB, 56 * MiB) for _ in range(20)]
    rng.shuffle(out)
    return out


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("mixed", "single"):
        sys.exit(__doc__)
    kind, folder = sys.argv[1], sys.argv[2]
    manifest_path = os.path.join(folder, "manifest.json")
    stamp = os.path.join(folder, ".corpus-kind")
    if os.path.exists(manifest_path) and open(stamp).read() == kind:
        return
    os.makedirs(folder, exist_ok=True)
    block = os.urandom(4 * MiB)
    files = []
    for index, size in enumerate(sizes(kind)):
        path = "big.pak" if kind == "single" else f"data{index % 20}/pack{index % 7}/file{index}.pak"
        target = os.path.join(folder, path)
        os.makedirs(os.path.dirname(target) or folder, exist_ok=True)
        digest = hashlib.sha256()
        with open(target, "wb") as out:
            prefix = f"{index}:".encode()
            out.write(prefix)
            digest.update(prefix)
            left = size - len(prefix)
            offset = index * 4099 % len(block)
            while left > 0:
                piece = block[offset:offset + left] if offset else block[:left]
                out.write(piece)
                digest.update(piece)
                left -= len(piece)
                offset = 0
        files.append({"path": path, "sha256": digest.hexdigest(), "size": size})
    with open(manifest_path, "w") as out:
        json.dump({"files": files}, out)
    with open(stamp, "w") as out:
        out.write(kind)
    total = sum(f["size"] for f in files)
    print(f"corpus: {len(files)} files, {total / MiB:.0f} MiB in {folder}", file=sys.stderr)


if __name__ == "__main__":
    main()
