#!/usr/bin/env python3
"""Writes the example structures (.sle topology and .xyz coordinates) of this
directory: a cyclic water hexamer, a methanol-water pair, a sodium cation with
six waters (also with five solvent sites around it) and a hydrogen-bonded
N-methylacetamide dimer. Bond lengths and angles sit at the minima of the
example force field (../ff/CHARMM.FFM, and the 0.9572 A / 104.52 deg water of
the water model), so that the intramolecular terms stay small and the listing
shows the intermolecular binding."""
import math

HEADER = "xyz  -  nonperiodique  20.0  20.0  20.0  4  4  4"
ROH, AHOH = 0.9572, math.radians(104.52)


def add(a, b): return [a[k] + b[k] for k in range(3)]
def sub(a, b): return [a[k] - b[k] for k in range(3)]
def mul(s, a): return [s * a[k] for k in range(3)]
def dot(a, b): return sum(a[k] * b[k] for k in range(3))
def norm(a): return mul(1.0 / math.sqrt(dot(a, a)), a)
def cross(a, b): return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def perp(u, hint):
    """Unit vector perpendicular to the unit vector u, in the plane of u and hint."""
    return norm(sub(hint, mul(dot(hint, u), u)))


def water_from(o, d1, hint):
    """Water with its oxygen at o, first O-H along d1, second O-H in the plane of
    d1 and hint, at the model's angle."""
    u = norm(d1)
    v = perp(u, hint)
    h1 = add(o, mul(ROH, u))
    h2 = add(o, mul(ROH, add(mul(math.cos(AHOH), u), mul(math.sin(AHOH), v))))
    return [o, h1, h2]


def methyl(c, x, ref, r=1.09):
    """Three hydrogens on carbon c, tetrahedral around the bond c-x, one of them
    in the plane of x, c and ref (staggered or eclipsed as ref chooses)."""
    a = norm(sub(c, x))                     # away from the attached atom
    b = perp(a, sub(ref, x))
    e = cross(a, b)
    ct, st = math.cos(math.radians(180.0 - 109.47)), math.sin(math.radians(180.0 - 109.47))
    hs = []
    for k in range(3):
        phi = 2.0 * math.pi * k / 3.0
        d = add(mul(ct, a), mul(st, add(mul(math.cos(phi), b), mul(math.sin(phi), e))))
        hs.append(add(c, mul(r, d)))
    return hs


class Structure:
    def __init__(self, title):
        self.title, self.recs, self.xyz, self.bonds = title, [], [], []

    def atom(self, z, name_t, typ, mass, q, alpha, name, seg, resid, resn, x):
        n = len(self.recs) + 1
        self.recs.append(f"{z} {name_t} {typ} {mass} {q} {q} {alpha} {name} {seg} {n} {resid} {resn}")
        self.xyz.append((name, x))
        return n

    def water(self, xs, resid):
        o = self.atom(8, "OT", 10, 15.999, -0.658, 0.85, "OH2", "WAT", resid, "TIP", xs[0])
        h1 = self.atom(1, "HT", 21, 1.008, 0.329, 0.41, "H1", "WAT", resid, "TIP", xs[1])
        h2 = self.atom(1, "HT", 21, 1.008, 0.329, 0.41, "H2", "WAT", resid, "TIP", xs[2])
        self.bonds += [(o, h1), (o, h2)]

    def write(self, name, header=HEADER):
        with open(name + ".sle", "w") as f:
            f.write(self.title + "\n" + header + "\n---\n")
            f.write(f"Number of atoms : {len(self.recs):8d}\n---\n")
            f.write("".join(r + "\n" for r in self.recs))
            f.write(f"bonds\n---\nNumber of bonds :   {len(self.bonds):8d}\n---\n")
            flat = [a for p in self.bonds for a in p]
            for i in range(0, len(flat), 8):
                f.write("".join(f"{a:8d}" for a in flat[i:i + 8]) + "\n")
        with open(name + ".xyz", "w") as f:
            f.write(self.title + ", coordinates in A\n")
            for nm, (x, y, z) in self.xyz:
                f.write(f"{nm:<4s} {x:11.6f} {y:11.6f} {z:11.6f}\n")


def hexamer():
    """Cyclic hexamer: oxygens on a puckered hexagon with O...O = 2.80 A, each
    water donating one hydrogen to the next along the ring, the free hydrogens
    alternately above and below the ring."""
    s = Structure("cyclic water hexamer")
    r, dz = 2.78, 0.25
    os = [[r * math.cos(math.pi * k / 3), r * math.sin(math.pi * k / 3), dz * (-1) ** k] for k in range(6)]
    for k in range(6):
        o, nxt = os[k], os[(k + 1) % 6]
        out = norm([o[0], o[1], 0.0])
        hint = add(mul(0.4, out), [0.0, 0.0, 1.0 * (-1) ** k])
        s.water(water_from(o, sub(nxt, o), hint), k + 1)
    return s


def sodium_water():
    """Na+ with six waters on the octahedron axes, Na-O = 2.40 A, each water's
    dipole pointing away from the ion and the three axis pairs in crossed planes."""
    s = Structure("sodium cation with six waters")
    s.atom(11, "NA", 30, 22.99, 1.0, 0.24, "NA", "ION", 1, "SOD", [0.0, 0.0, 0.0])
    axes = [[1, 0, 0], [0, 1, 0], [0, 0, 1]]
    planes = [[0, 1, 0], [0, 0, 1], [1, 0, 0]]  # second in-plane direction per axis
    resid = 2
    for a, pl in zip(axes, planes):
        for sign in (1, -1):
            u = mul(sign, a)
            o = mul(2.40, u)
            half = AHOH / 2
            d1 = add(mul(math.cos(half), u), mul(math.sin(half), pl))
            s.water(water_from(o, d1, add(mul(math.cos(half), u), mul(-math.sin(half), pl))), resid)
            resid += 1
    return s


def sodium_water_sites():
    """The sodium cation with six waters and five pseudo-particles of a solvent's
    base level around it, the first of them far out on the z axis: with counter-ion
    placement on, that first centre becomes the chloride that neutralises the
    cation, and the others are the sites it may move to."""
    s = sodium_water()
    s.title = "sodium cation with six waters and five solvent sites"
    for k, x in enumerate([[0.0, 0.0, 9.0], [-6.0, 0.0, 0.0], [5.2, 0.0, 0.0], [3.2, 3.2, 3.2],
                           [0.0, -5.6, 0.0]]):
        s.atom(-1, "PP", 100, 18.015, 0.0, 1.47, "PP", "SOLV", 9 + k, "PPS", x)
    return s


def sodium_water_box(kind):
    """The sodium cation with six waters at the centre of a cube of 18 A filled with
    the base level of a pseudo-particle solvent: the sites of a 5 x 5 x 5 lattice of
    3.6 A (a density near the solvent's 1 g/cm3 of 18 amu particles, 0.021 per A^3),
    each moved by up to 0.2 A on every axis (a fixed seed), and those nearer than
    3.2 A to a solute atom left out. kind is the box kind of the header: periodique
    (Ewald summation) or periodisol (a periodic solvent box, the solute's
    electrostatics without images)."""
    import random
    rng = random.Random(18)
    s = sodium_water()
    s.title = f"sodium cation with six waters in an 18 A {kind} box of pseudo-particles"
    solute = [x for _, x in s.xyz]
    edge, m = 18.0, 5
    step = edge / m
    resid = 8
    for i in range(m):
        for j in range(m):
            for k in range(m):
                x = [-edge / 2 + (c + 0.5) * step + rng.uniform(-0.2, 0.2) for c in (i, j, k)]
                if all(math.dist(x, a) >= 3.2 for a in solute):
                    s.atom(-1, "PP", 100, 18.015, 0.0, 1.47, "PP", "SOLV", resid, "PPS", x)
                    resid += 1
    return s


def methanol_water():
    """Water donating a hydrogen bond to the methanol oxygen, O...O = 2.85 A, the
    donor O-H on the line between the oxygens and the acceptor oxygen's lone-pair
    side facing it; the methyl group staggered against the hydroxyl."""
    s = Structure("water donating a hydrogen bond to methanol")
    c = [0.0, 0.0, 0.0]
    o = [1.41, 0.0, 0.0]
    a = math.radians(180.0 - 108.5)
    h = add(o, mul(0.945, [math.cos(a), math.sin(a), 0.0]))
    nc = s.atom(6, "CT", 1, 12.011, 0.145, 0.878, "C", "MEO", 1, "MEO", c)
    no = s.atom(8, "OH", 3, 15.999, -0.683, 0.465, "O", "MEO", 1, "MEO", o)
    nh = s.atom(1, "HO", 6, 1.008, 0.418, 0.0, "HO", "MEO", 1, "MEO", h)
    s.bonds += [(nc, no), (no, nh)]
    # One methyl hydrogen anti to the hydroxyl hydrogen.
    for k, hx in enumerate(methyl(c, o, add(o, sub(o, h)))):
        s.bonds.append((nc, s.atom(1, "HA", 2, 1.008, 0.04, 0.0, f"H{k + 1}", "MEO", 1, "MEO", hx)))
    # Acceptor direction: away from the bisector of C-O-H, tilted out of the
    # molecular plane towards a lone pair.
    bis = norm(add(norm(sub(c, o)), norm(sub(h, o))))
    lone = norm(add(mul(-math.cos(math.radians(20.0)), bis), [0.0, 0.0, math.sin(math.radians(20.0))]))
    ow = add(o, mul(2.85, lone))
    u = norm(sub(o, ow))                      # donor O-H towards the methanol oxygen
    s.water(water_from(ow, u, add(mul(-0.3, u), [0.0, -1.0, 0.0])), 2)
    return s


def nma(s, shift, resid):
    """trans-N-methylacetamide in the xy plane: C=O along +y, the N-H anti to it."""
    def p(v): return add(v, shift)
    c = [0.0, 0.0, 0.0]
    o = [0.0, 1.229, 0.0]
    at = lambda deg, r, base: add(base, [r * math.cos(math.radians(deg)), r * math.sin(math.radians(deg)), 0.0])
    n = at(90.0 + 122.9, 1.335, c)
    cl = at(90.0 - 120.4, 1.522, c)
    to_c = 90.0 + 122.9 - 180.0               # direction N -> C
    hn = at(to_c - 120.0, 1.010, n)
    cr = at(to_c + 121.9, 1.449, n)
    seg = f"NM{resid}"
    ncl = s.atom(6, "CT", 1, 12.011, -0.27, 0.878, "CL", seg, resid, "NMA", p(cl))
    hl = [s.atom(1, "HA", 2, 1.008, 0.09, 0.0, f"HL{k + 1}", seg, resid, "NMA", p(x))
          for k, x in enumerate(methyl(cl, c, o))]
    nc = s.atom(6, "C", 4, 12.011, 0.51, 0.616, "C", seg, resid, "NMA", p(c))
    no = s.atom(8, "O", 12, 15.999, -0.51, 0.433, "O", seg, resid, "NMA", p(o))
    nn = s.atom(7, "N", 14, 14.007, -0.47, 1.090, "N", seg, resid, "NMA", p(n))
    nh = s.atom(1, "H", 15, 1.008, 0.31, 0.0, "H", seg, resid, "NMA", p(hn))
    ncr = s.atom(6, "CT", 1, 12.011, -0.11, 0.878, "CR", seg, resid, "NMA", p(cr))
    hr = [s.atom(1, "HA", 2, 1.008, 0.09, 0.0, f"HR{k + 1}", seg, resid, "NMA", p(x))
          for k, x in enumerate(methyl(cr, n, c))]
    s.bonds += [(ncl, h) for h in hl] + [(ncl, nc), (nc, no), (nc, nn), (nn, nh), (nn, ncr)]
    s.bonds += [(ncr, h) for h in hr]
    return p(o), p(hn), p(n)


def nma_dimer():
    """Two trans-NMA in one plane, the N-H of the first donating to the C=O of
    the second: H...O = 1.90 A along the N-H direction (N...O = 2.91 A)."""
    s = Structure("N-methylacetamide dimer, N-H...O=C hydrogen bond")
    o1, h1, n1 = nma(s, [0.0, 0.0, 0.0], 1)
    target = add(h1, mul(1.90, norm(sub(h1, n1))))
    nma(s, sub(target, o1), 2)
    return s


if __name__ == "__main__":
    hexamer().write("water_hexamer")
    methanol_water().write("methanol_water")
    sodium_water().write("sodium_water")
    sodium_water_sites().write("sodium_water_sites")
    box = hexamer()
    box.title = "cyclic water hexamer in a periodic 16 A cube"
    box.write("water_hexamer_box", "xyz  -  periodique  16.0  16.0  16.0  4  4  4")
    for kind, name in (("periodique", "sodium_water_box"), ("periodisol", "sodium_water_solvent")):
        sodium_water_box(kind).write(name, f"xyz  -  {kind}  18.0  18.0  18.0  4  4  4")
    nma_dimer().write("nma_dimer")
