#!/usr/bin/env python3
"""Writes na_first.sle/.xyz and na_last.sle/.xyz: the example sodium cation with six
waters, the ion moved off the centre (so that the waters' field at it is not zero),
its record first as in the example, and last with the bonds renumbered."""
import pathlib

here = pathlib.Path(__file__).resolve().parent
src = here.parents[3] / "examples" / "work"
sle = (src / "sodium_water.sle").read_text().splitlines()
xyz = (src / "sodium_water.xyz").read_text().splitlines()
n = 19
xyz[1] = "NA      0.600000    0.400000    0.200000"
head, recs, tail = sle[:5], sle[5:5 + n], sle[5 + n:]
(here / "na_first.sle").write_text("\n".join(sle) + "\n")
(here / "na_first.xyz").write_text("\n".join(xyz) + "\n")
new = lambda a: n if a == 1 else a - 1  # file number after the move
moved = recs[1:] + [recs[0]]
out = []
for k, r in enumerate(moved, 1):
    w = r.split()
    w[9] = str(k)
    out.append(" ".join(w))
bonds = tail[:4]
for line in tail[4:]:
    nums = [new(int(v)) for v in line.split()]
    bonds.append("".join(f"{v:8d}" for v in nums))
(here / "na_last.sle").write_text("\n".join(head + out + bonds) + "\n")
(here / "na_last.xyz").write_text("\n".join([xyz[0]] + xyz[2:1 + n] + [xyz[1]]) + "\n")
