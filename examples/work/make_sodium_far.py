#!/usr/bin/env python3
"""Writes sodium_water_far (.sle, .xyz, .alc): the sodium cation with its six waters
of sodium_water (segments ION and WAT) and, 30 A away along x, the six uncharged and
unpolarizable carbon atoms of octahedron (segment CLAS), beyond every cut-off of
the cluster: the energy of the two parts is the sum of their own. The site list is
that of sodium_water (the cation at half charge)."""


def read(name):
    with open(name) as f:
        return f.read().split("\n")


SHIFT = 30.0
na, oc = read("sodium_water.sle"), read("octahedron.sle")
start = lambda lines: lines.index("---", lines.index("---") + 1) + 1
n_na, n_oc = int(na[3].split(":")[1]), int(oc[3].split(":")[1])
atoms = na[start(na):start(na) + n_na]
for k, rec in enumerate(oc[start(oc):start(oc) + n_oc], start=n_na + 1):
    w = rec.split()
    w[9] = str(k)  # the atom number
    w[10] = str(int(na[start(na) + n_na - 1].split()[10]) + 1)  # one residue after the last water
    atoms.append(" ".join(w))
bonds = na[start(na) + n_na:]
with open("sodium_water_far.sle", "w") as f:
    f.write("sodium cation with six waters, and six carbon atoms 30 A away\n")
    f.write(na[1] + "\n---\n")
    f.write(f"Number of atoms : {n_na + n_oc:8d}\n---\n")
    f.write("\n".join(atoms + bonds))
xyz = read("sodium_water.xyz")[1:1 + n_na]
for line in read("octahedron.xyz")[1:1 + n_oc]:
    w = line.split()
    xyz.append(f"{w[0]:<6s}{float(w[1]) + SHIFT:12.6f}{float(w[2]):12.6f}{float(w[3]):12.6f}")
with open("sodium_water_far.xyz", "w") as f:
    f.write("sodium cation with six waters, and six carbon atoms 30 A away, coordinates in A\n")
    f.write("\n".join(xyz) + "\n")
with open("sodium_water.alc") as f, open("sodium_water_far.alc", "w") as g:
    g.write(f.read())
