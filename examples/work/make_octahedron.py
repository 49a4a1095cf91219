#!/usr/bin/env python3
"""Writes the structure of the restraint-transformation examples: six uncharged,
unpolarizable carbon atoms of segment CLAS on the vertices of an octahedron of
radius 5 A around the origin (octahedron.sle, octahedron.xyz), far enough apart
that the force field between them is small beside the restraint; its own shape
(octahedron.xla, the structure itself) and a target shape (octahedron_target.xla:
the octahedron stretched by 10 percent along x and squeezed by 5 percent along z). The .xla files
name the frame atoms 1 and 2 in columns 68-73 and 75-80 of their first line, then
give one atom a line in the format (6x,3f12.5)."""

R = 5.0
VERTICES = [(R, 0, 0), (0, R, 0), (0, 0, R), (-R, 0, 0), (0, -R, 0), (0, 0, -R)]


def xla(name, coords):
    with open(name, "w") as f:
        f.write(f"{'restrained class: ' + name:<67s}{1:6d} {2:6d}\n")
        for x, y, z in coords:
            f.write(f"{'':6s}{x:12.5f}{y:12.5f}{z:12.5f}\n")


with open("octahedron.sle", "w") as f:
    f.write("six carbon atoms on an octahedron of radius 5 A\n")
    f.write("xyz  -  nonperiodique  20.0  20.0  20.0  4  4  4\n---\n")
    f.write(f"Number of atoms : {len(VERTICES):8d}\n---\n")
    for n in range(1, len(VERTICES) + 1):
        f.write(f"6 CT 1 12.011 0.0 0.0 0.0 C{n} CLAS {n} 1 CLA\n")
    f.write("bonds\n---\nNumber of bonds :          0\n---\n")
with open("octahedron.xyz", "w") as f:
    f.write("six carbon atoms on an octahedron of radius 5 A, coordinates in A\n")
    for n, (x, y, z) in enumerate(VERTICES, start=1):
        f.write(f"C{n:<5d}{x:12.6f}{y:12.6f}{z:12.6f}\n")
xla("octahedron.xla", VERTICES)
xla("octahedron_target.xla", [(1.1 * x, y, 0.95 * z) for x, y, z in VERTICES])
