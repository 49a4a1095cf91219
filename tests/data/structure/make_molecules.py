# Writes the water dimer, sodium with six waters, the periodic box of eight waters
# and N-methylacetamide fixtures (.sle and .xyz) of the structure tests.
O = "8 OT 10 15.999 -0.834 -0.834 1.4 O WAT {n} {r} WAT"
H = "1 HT 21 1.008 0.417 0.417 0.0 H{k} WAT {n} {r} WAT"


def write(name, title, box, recs, xyz, bonds):
    with open(name + ".sle", "w") as f:
        f.write(title + "\n" + box + "\n---\n" + f"Number of atoms : {len(recs):8d}\n---\n")
        f.write("".join(r + "\n" for r in recs))
        f.write(f"bond block\n---\nNumber of bonds :   {len(bonds):8d}\n---\n")
        flat = [a for p in bonds for a in p]
        for i in range(0, len(flat), 8):
            f.write("".join(f"{a:8d}" for a in flat[i:i + 8]) + "\n")
    with open(name + ".xyz", "w") as f:
        f.write(f"{len(recs)}\n" + "".join(f"{k + 1} {x:.4f} {y:.4f} {z:.4f}\n" for k, (x, y, z) in enumerate(xyz)))


def waters(nw, r0=1, n0=1, origin=lambda w: (3.0 * w, 0.0, 0.0)):
    recs, xyz, bonds = [], [], []
    for w in range(nw):
        n = n0 + 3 * w
        recs += [O.format(n=n, r=r0 + w), H.format(k=1, n=n + 1, r=r0 + w), H.format(k=2, n=n + 2, r=r0 + w)]
        x, y, z = origin(w)
        xyz += [(x, y, z), (x + 0.9572, y, z), (x - 0.24, y + 0.9266, z)]
        bonds += [(n, n + 1), (n + 2, n)]  # both orders of an O-H pair
    return recs, xyz, bonds


nobox = "xyz  -  nonperiodique  20.0  20.0  20.0  4  4  4"
write("water_dimer", "water dimer", nobox, *waters(2))
r, x, b = waters(6, r0=2, n0=2)
write("sodium_water", "sodium ion with six waters", nobox,
      ["11 NA 30 22.9898 1.0 1.0 0.24 NA ION 1 1 SOD"] + r, [(0.0, 0.0, 5.0)] + x, b)
write("water_box", "eight waters in a periodic box", "xyz  -  periodique  6.2  6.2  6.2  2  2  2",
      *waters(8, origin=lambda w: (3.1 * (w % 2), 3.1 * ((w // 2) % 2), 3.1 * (w // 4))))
nma = ["6 CT 1 12.011 -0.27 -0.27 0.878 CL MOL 1 1 NMA", "1 HA 2 1.008 0.09 0.09 0.0 HL1 MOL 2 1 NMA",
       "1 HA 2 1.008 0.09 0.09 0.0 HL2 MOL 3 1 NMA", "1 HA 2 1.008 0.09 0.09 0.0 HL3 MOL 4 1 NMA",
       "6 C 4 12.011 0.51 0.51 0.616 C MOL 5 1 NMA", "8 O 12 15.999 -0.51 -0.51 0.433 O MOL 6 1 NMA",
       "7 N 14 14.007 -0.47 -0.47 1.090 N MOL 7 1 NMA", "1 H 15 1.008 0.31 0.31 0.0 H MOL 8 1 NMA",
       "6 CT 1 12.011 -0.11 -0.11 0.878 CR MOL 9 1 NMA", "1 HA 2 1.008 0.09 0.09 0.0 HR1 MOL 10 1 NMA",
       "1 HA 2 1.008 0.09 0.09 0.0 HR2 MOL 11 1 NMA", "1 HA 2 1.008 0.09 0.09 0.0 HR3 MOL 12 1 NMA"]
write("nma", "N-methylacetamide", nobox, nma, [(0.5 * k, 0.0, 0.0) for k in range(12)],
      [(1, 2), (1, 3), (1, 4), (1, 5), (5, 6), (5, 7), (7, 8), (7, 9), (9, 10), (9, 11), (9, 12)])
