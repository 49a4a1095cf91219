#!/usr/bin/env python3
"""Writes the windows of the two-coordinate umbrella example: a sodium cation and
two waters, the first oxygen on the x axis and the second on the y axis of the
ion, at the Na-O distances 2.2, 2.5 and 2.8 A each (na_2w_RR_SS.sle/.xyz, RR and
SS the two distances in tenths of an A). Each water points its hydrogens away
from the ion, in the plane of the two Na-O axes."""
import math

from make_structures import AHOH, Structure, add, mul, water_from

DISTANCES = (2.2, 2.5, 2.8)


def na_two_waters(r1, r2):
    s = Structure(f"sodium cation and two waters, Na-O distances near {r1:.1f} and {r2:.1f} A")
    s.atom(11, "NA", 30, 22.99, 1.0, 0.24, "NA", "ION", 1, "SOD", [0.0, 0.0, 0.0])
    half = AHOH / 2
    for resid, (u, pl, r) in enumerate((([1, 0, 0], [0, 1, 0], r1), ([0, 1, 0], [1, 0, 0], r2)), start=2):
        d1 = add(mul(math.cos(half), u), mul(math.sin(half), pl))
        d2 = add(mul(math.cos(half), u), mul(-math.sin(half), pl))
        s.water(water_from(mul(r, u), d1, d2), resid)
    return s


if __name__ == "__main__":
    for r1 in DISTANCES:
        for r2 in DISTANCES:
            na_two_waters(r1, r2).write(f"na_2w_{round(10 * r1)}_{round(10 * r2)}")
