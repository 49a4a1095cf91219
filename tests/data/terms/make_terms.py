#!/usr/bin/env python3
"""Writes the structures of the term checks: N-methylacetamide with one water
donating a hydrogen bond to its carbonyl oxygen (nmaw), and a sodium cation with
two waters (naw). Geometries are built from bond lengths and angles near the
force-field references, then displaced by fixed small offsets so that every
bonded term is away from its minimum."""
import math

def v(a, b, s=1.0):
    return [a[i] + s * b[i] for i in range(3)]

def unit(a):
    n = math.sqrt(sum(c * c for c in a))
    return [c / n for c in a]

def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]

def place(a, b, c, r, theta, phi):
    """Atom at distance r from c, angle b-c-new theta, dihedral a-b-c-new phi (deg)."""
    t, p = math.radians(theta), math.radians(phi)
    bc = unit([c[i] - b[i] for i in range(3)])
    n = unit(cross([b[i] - a[i] for i in range(3)], bc))
    m = cross(n, bc)
    d = [-r * math.cos(t), r * math.sin(t) * math.cos(p), r * math.sin(t) * math.sin(p)]
    return [c[i] + d[0] * bc[i] + d[1] * m[i] + d[2] * n[i] for i in range(3)]

def write_fixture(name, sle, atoms):
    """Writes name.sle and name.xyz (atom number and coordinates at 4 decimals)."""
    open(name + ".sle", "w").write(sle)
    with open(name + ".xyz", "w") as f:
        f.write("%d\n" % len(atoms))
        for k, a in enumerate(atoms, 1):
            f.write("%d %.4f %.4f %.4f\n" % (k, a[0], a[1], a[2]))


# N-methylacetamide, trans, atoms in the order of the .sle file.
C = [0.0, 0.0, 0.0]
O = [0.0, 1.229, 0.0]
CL = [-1.3128, -0.7702, 0.0]
N = [1.1209, -0.7252, 0.0]
H = place(CL, C, N, 1.010, 120.0, 180.0)
CR = place(CL, C, N, 1.449, 121.9, 0.0)
HL = [place(N, C, CL, 1.09, 109.5, ph) for ph in (60.0, 180.0, 300.0)]
HR = [place(C, N, CR, 1.09, 109.5, ph) for ph in (0.0, 120.0, 240.0)]
nma = [CL, HL[0], HL[1], HL[2], C, O, N, H, CR, HR[0], HR[1], HR[2]]
# Water: one hydrogen towards the carbonyl oxygen, O...O 2.85 A.
OW = [0.35, 4.05, 0.30]
HW1 = v(OW, unit([O[i] - OW[i] for i in range(3)]), 0.9572)
HW2 = place(O, HW1, OW, 0.9572, 104.52, 110.0)
atoms = nma + [OW, HW1, HW2]
shift = [(0.021, -0.013, 0.034), (-0.018, 0.025, 0.011), (0.030, 0.007, -0.022),
         (-0.012, -0.027, 0.016), (0.014, 0.019, -0.031), (-0.025, 0.011, 0.023),
         (0.017, -0.021, -0.014), (0.029, 0.013, 0.027), (-0.016, 0.024, -0.019),
         (0.022, -0.015, 0.012), (-0.031, 0.018, -0.026), (0.013, 0.028, 0.021),
         (0.011, -0.017, 0.015), (0.024, 0.021, -0.013), (-0.019, -0.012, 0.028)]
atoms = [v(a, s) for a, s in zip(atoms, shift)]

sle = """N-methylacetamide and one water
xyz  -  nonperiodique  20.0  20.0  20.0  4  4  4
---
Number of atoms :       15
---
6 CT 1 12.011 -0.27 -0.27 0.0 CL MOL 1 1 NMA
1 HA 2 1.008 0.09 0.09 0.0 HL1 MOL 2 1 NMA
1 HA 2 1.008 0.09 0.09 0.0 HL2 MOL 3 1 NMA
1 HA 2 1.008 0.09 0.09 0.0 HL3 MOL 4 1 NMA
6 C 4 12.011 0.51 0.51 0.0 C MOL 5 1 NMA
8 O 12 15.999 -0.51 -0.51 0.465 O MOL 6 1 NMA
7 N 14 14.007 -0.47 -0.47 0.530 N MOL 7 1 NMA
1 H 15 1.008 0.31 0.31 0.0 H MOL 8 1 NMA
6 CT 1 12.011 -0.11 -0.11 0.0 CR MOL 9 1 NMA
1 HA 2 1.008 0.09 0.09 0.0 HR1 MOL 10 1 NMA
1 HA 2 1.008 0.09 0.09 0.0 HR2 MOL 11 1 NMA
1 HA 2 1.008 0.09 0.09 0.0 HR3 MOL 12 1 NMA
8 OT 10 15.999 -0.834 -0.834 0.465 O WAT 13 2 WAT
1 HT 21 1.008 0.417 0.417 0.0 H1 WAT 14 2 WAT
1 HT 21 1.008 0.417 0.417 0.0 H2 WAT 15 2 WAT
bond block
---
Number of bonds :         13
---
       1       2       1       3       1       4       1       5
       5       6       5       7       7       8       7       9
       9      10       9      11       9      12      13      14
      13      15
"""
write_fixture("nmaw", sle, atoms)
sle_nmaw = sle

# The same N-methylacetamide with the water moved so that its hydrogen lies in the
# amide plane on a lone-pair direction of the carbonyl oxygen: 25 degrees off the
# C=O axis, O...H 2.85 A, O-H...O straight (nmaw_hb). The second hydrogen points
# away from the carbonyl.
nma = atoms[:12]
Cs, Os, CLs = nma[4], nma[5], nma[0]
ax = unit([Os[i] - Cs[i] for i in range(3)])
nrm = unit(cross([CLs[i] - Cs[i] for i in range(3)], ax))
side = cross(ax, nrm)
t = math.radians(25.0)
lobe = [math.cos(t) * ax[i] + math.sin(t) * side[i] for i in range(3)]
HB1 = v(Os, lobe, 2.85)
OB = v(HB1, lobe, 0.9572)
HB2 = place(Os, HB1, OB, 0.9572, 104.52, 120.0)
write_fixture("nmaw_hb", sle_nmaw, nma + [OB, HB1, HB2])

# Sodium with two waters, oxygens 2.4 and 2.6 A away, hydrogens pointing away.
na = [0.0, 0.0, 0.0]
w = []
for d, axis, tilt in ((2.40, (1.0, 0.0, 0.0), 0.2), (2.60, (-0.2, 1.0, 0.1), -0.3)):
    u = unit(list(axis))
    o = v(na, u, d)
    ref = [0.0, 0.0, 1.0]
    p = unit(cross(u, ref))
    h1 = v(o, unit(v([u[i] * math.cos(0.9121) for i in range(3)], p, math.sin(0.9121) + tilt)), 0.9572)
    h2 = v(o, unit(v([u[i] * math.cos(0.9121) for i in range(3)], p, -math.sin(0.9121) + tilt)), 0.9572)
    w += [o, h1, h2]
sle = """sodium cation and two waters
xyz  -  nonperiodique  20.0  20.0  20.0  4  4  4
---
Number of atoms :        7
---
11 NA 30 22.990 1.0 1.0 0.240 NA ION 1 1 SOD
8 OT 10 15.999 -0.834 -0.834 0.465 O WAT 2 2 WAT
1 HT 21 1.008 0.417 0.417 0.0 H1 WAT 3 2 WAT
1 HT 21 1.008 0.417 0.417 0.0 H2 WAT 4 2 WAT
8 OT 10 15.999 -0.834 -0.834 0.465 O WAT 5 3 WAT
1 HT 21 1.008 0.417 0.417 0.0 H1 WAT 6 3 WAT
1 HT 21 1.008 0.417 0.417 0.0 H2 WAT 7 3 WAT
bond block
---
Number of bonds :          4
---
       2       3       2       4       5       6       5       7
"""
write_fixture("naw", sle, [na] + w)

# Methanol with two waters (mtw00, mtw20, mtw35, mtw50). Water B accepts the hydroxyl
# hydrogen (O...H 1.90 A, straight). Water A donates to the hydroxyl oxygen: its
# hydrogen 1.90 A from the oxygen, O-H...O straight, on the line that leaves the
# oxygen perpendicular to the H...C direction, tilted out of the C-O-H plane by 0,
# 20, 35 and 50 degrees (the number in the name).
O = [0.0, 0.0, 0.0]
C2 = [1.43, 0.0, 0.0]
HO = place([1.43, 1.0, 0.0], C2, O, 0.96, 108.5, 180.0)
HC = [place(HO, O, C2, 1.09, 109.5, ph) for ph in (180.0, 60.0, 300.0)]
methanol = [C2, HC[0], HC[1], HC[2], O, HO]
oh = unit([HO[i] - O[i] for i in range(3)])
OB = v(HO, oh, 1.90)
# Water B's hydrogens 120 degrees from the O-H...O line, 104.52 degrees apart.
dih = math.degrees(math.acos((math.cos(math.radians(104.52)) - 0.25) / 0.75))
HB1 = place(C2, HO, OB, 0.9572, 120.0, 90.0)
HB2 = place(C2, HO, OB, 0.9572, 120.0, 90.0 + dih)
av = unit([C2[i] - HO[i] for i in range(3)])
aw = unit(cross([C2[i] - O[i] for i in range(3)], [HO[i] - O[i] for i in range(3)]))
out = cross(av, aw)
bis = [-(HO[i] + C2[i]) / 2 for i in range(3)]
if sum(out[i] * bis[i] for i in range(3)) < 0:
    out = [-c for c in out]
sle = """methanol and two waters
xyz  -  nonperiodique  20.0  20.0  20.0  4  4  4
---
Number of atoms :       12
---
6 CT 1 12.011 0.145 0.145 0.0 C MEO 1 1 MEO
1 HA 2 1.008 0.04 0.04 0.0 H1 MEO 2 1 MEO
1 HA 2 1.008 0.04 0.04 0.0 H2 MEO 3 1 MEO
1 HA 2 1.008 0.04 0.04 0.0 H3 MEO 4 1 MEO
8 OH 3 15.999 -0.683 -0.683 0.465 O MEO 5 1 MEO
1 HO 6 1.008 0.418 0.418 0.0 HO MEO 6 1 MEO
8 OT 10 15.999 -0.834 -0.834 0.465 O WAT 7 2 WAT
1 HT 21 1.008 0.417 0.417 0.0 H1 WAT 8 2 WAT
1 HT 21 1.008 0.417 0.417 0.0 H2 WAT 9 2 WAT
8 OT 10 15.999 -0.834 -0.834 0.465 O WAT 10 3 WAT
1 HT 21 1.008 0.417 0.417 0.0 H1 WAT 11 3 WAT
1 HT 21 1.008 0.417 0.417 0.0 H2 WAT 12 3 WAT
bond block
---
Number of bonds :          9
---
       1       2       1       3       1       4       1       5
       5       6       7       8       7       9      10      11
      10      12
"""
for tilt in (0, 20, 35, 50):
    t = math.radians(tilt)
    lone = [math.cos(t) * out[i] + math.sin(t) * aw[i] for i in range(3)]
    HA1 = v(O, lone, 1.90)
    OA = v(HA1, lone, 0.9572)
    HA2 = place(C2, HA1, OA, 0.9572, 104.52, 90.0)
    write_fixture("mtw%02d" % tilt, sle, methanol + [OA, HA1, HA2, OB, HB1, HB2])
