#!/usr/bin/env python3
"""Writes ion_methanol.sle/.xyz: the example sodium cation with six waters and, 5 Å
beyond one of them, the example methanol with the water it binds."""
import pathlib

here = pathlib.Path(__file__).resolve().parent
src = here.parents[3] / "examples" / "work"


def load(name):
    sle = (src / f"{name}.sle").read_text().splitlines()
    xyz = (src / f"{name}.xyz").read_text().splitlines()
    n = int(sle[3].split(":")[1])
    bonds = [int(v) for line in sle[9 + n:] for v in line.split()]
    return sle[5:5 + n], xyz[1:1 + n], bonds


ion, ion_xyz, ion_bonds = load("sodium_water")
meo, meo_xyz, meo_bonds = load("methanol_water")
shift = (7.4, 0.0, 0.0)
moved = []
for line in meo_xyz:
    w = line.split()
    moved.append(f"{w[0]:<4s}" + "".join(f"{float(v) + d:12.6f}" for v, d in zip(w[1:], shift)))
recs = ion + meo
out = []
for k, r in enumerate(recs, 1):
    w = r.split()
    w[9] = str(k)
    if k > len(ion):
        w[10] = str(int(w[10]) + len(ion) // 3 + 1)  # residues after the ion's seven
    out.append(" ".join(w))
n0 = len(ion)
bonds = ion_bonds + [b + n0 if b else 0 for b in meo_bonds]
pairs = [bonds[i:i + 8] for i in range(0, len(bonds), 8)]
sle = ["sodium cation with six waters and a methanol bound to a water",
       "xyz  -  nonperiodique  30.0  30.0  30.0  4  4  4", "---",
       f"Number of atoms :{len(recs):9d}", "---"] + out + [
       "bonds", "---", f"Number of bonds :{len(bonds) // 2:11d}", "---"]
sle += ["".join(f"{v:8d}" for v in p) for p in pairs]
(here / "ion_methanol.sle").write_text("\n".join(sle) + "\n")
(here / "ion_methanol.xyz").write_text(
    "\n".join(["sodium, six waters, methanol and water, coordinates in A"] + ion_xyz + moved) + "\n")
