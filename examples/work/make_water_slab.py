#!/usr/bin/env python3
"""Writes water_slab64 (.sle, .xyz): the 64 waters of water_box64 (a 12.43 A cube at
0.997 g/cm3) as a slab between two liquid-vapour interfaces normal to z, the box
lengthened to 36 A along z and the waters shifted by 11.8 A along it, so that the
slab's periodic images along z lie 23.6 A apart."""

LZ, SHIFT = 36.0, 11.8

with open("water_box64.sle") as f:
    sle = f.read().split("\n")
words = sle[1].split()
sle[0] = "64 tippp waters of water_box64 as a slab of 12.43 A between two interfaces normal to z"
sle[1] = f"xyz  -  periodique  {words[3]}  {words[4]}  {LZ:.6f}  2  2  6"
with open("water_slab64.sle", "w") as f:
    f.write("\n".join(sle))
with open("water_box64.xyz") as f:
    xyz = f.read().split("\n")
out = ["64 tippp waters of water_box64 as a slab between two interfaces normal to z, coordinates in A"]
for line in xyz[1:]:
    w = line.split()
    if len(w) < 4:
        continue
    out.append(f"{w[0]:<6s}{float(w[1]):12.6f}{float(w[2]):12.6f}{float(w[3]) + SHIFT:12.6f}")
with open("water_slab64.xyz", "w") as f:
    f.write("\n".join(out) + "\n")
