#!/usr/bin/env python3
"""Writes a periodic fixture (.sle and .xyz) from the last complete block of a
run's text restart file: the positions of that block in the box of its constant-pressure
state, the topology and atom names of the structure the run started from.

    restart_to_fixture.py RESTART.xvg START_NAME NEW_NAME TITLE

START_NAME.sle and START_NAME.xyz are read from this directory and
NEW_NAME.sle and NEW_NAME.xyz written into it. The positions are wrapped into the
cell [0, edge) molecule by molecule (water: oxygen and its two hydrogens), each
molecule whole.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def last_block(path, natoms):
    """Edge of the cubic box and positions of the last complete block of the restart
    file (a run cut short may leave its last block unfinished)."""
    lines = open(path).read().splitlines()
    heads = [k for k, line in enumerate(lines) if "Valeurs instantanees :" in line]
    for at in reversed(heads):
        edge = float(lines[at].split(":")[1].split()[0])
        k = at
        while k < len(lines) and (lines[k].startswith("#") or not lines[k].strip()):
            k += 1
        rows = []
        while k < len(lines) and lines[k].strip() and not lines[k].startswith("#"):
            rows.append(float(lines[k].split()[1]))
            k += 1
        if len(rows) == 3 * natoms:
            return edge, [rows[i:i + 3] for i in range(0, len(rows), 3)]
    sys.exit("no complete block in " + path)


def main():
    restart, start, name, title = sys.argv[1:5]
    old = open(os.path.join(HERE, start + ".xyz")).read().splitlines()
    edge, xyz = last_block(restart, len(old) - 1)
    sle = open(os.path.join(HERE, start + ".sle")).read().splitlines()
    head = sle[1].split()
    head[3:6] = [f"{edge:.6f}"] * 3
    sle[0] = title
    sle[1] = "  ".join(head)
    with open(os.path.join(HERE, name + ".sle"), "w") as f:
        f.write("\n".join(sle) + "\n")
    with open(os.path.join(HERE, name + ".xyz"), "w") as f:
        f.write(title + ", coordinates in A\n")
        for k, (line, p) in enumerate(zip(old[1:], xyz)):
            if k % 3 == 0:  # each water whole, its oxygen in the cell
                shift = [c - c % edge for c in p]
            w = [c - s for c, s in zip(p, shift)]
            f.write(f"{line.split()[0]:<6}{w[0]:12.6f}{w[1]:12.6f}{w[2]:12.6f}\n")


if __name__ == "__main__":
    main()
