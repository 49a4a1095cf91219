#!/usr/bin/env python3
"""Turns the periodic reports of a dynamics listing into a table of time series,
and plots them.

    listing_series.py LISTING [--sle FILE] [--csv OUT] [--plot OUT.png]

LISTING is the listing of a dynamics run (<structure>.out, or #<structure>.out.N#,
the name under which a later run on the structure kept it). Each report of the run
("Iteration : N   t fs" followed by "Instantaneous values") gives one row: the step,
the time (ps), the temperature (K), the pressure (atm), the volume (A^3), the density
(g/cm^3) and every energy of the report's instantaneous values (kcal/mol: Etot, Epot,
Ecin and the components, under the labels of the listing). The density is the mass
of the structure's atoms over the volume; the mass is read from the structure file
(--sle, by default <structure>.sle beside the listing), and an isolated structure,
whose volume is that of its cell grid, gets no density.

The table goes to --csv (default: <structure>.csv, or <structure>.out.N.csv for a
kept listing), comma-separated
with a header line. With --plot, and when matplotlib can be imported, the
temperature, the pressure, the density and the energies are drawn against the time.
"""
import argparse
import csv
import os
import re
import sys

AMU_PER_A3_TO_G_PER_CM3 = 1.66053906660

ITERATION = re.compile(r"^  Iteration :\s+(\d+)\s+([-+0-9.Ee]+) fs\s*$")
VALUE = re.compile(r"([A-Za-z][A-Za-z0-9_]*)\s*:\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[EeDd][-+]?\d+)?)")


def structure_mass(sle):
    """Mass (amu) of the atoms of a .sle file and whether its box is periodic: the
    box kind is the third word of line 2, the count is in columns 19-26 of line 4,
    the atom lines follow from line 6 with the atomic number first and the mass
    fourth; extra centres (negative atomic numbers) are left out."""
    with open(sle) as f:
        lines = f.read().splitlines()
    kind = lines[1].split()[2] if len(lines) > 1 and len(lines[1].split()) > 2 else ""
    periodic = kind in ("periodique", "periodisol") or kind.startswith("dpd")
    count = int(lines[3][18:26])
    mass = 0.0
    for line in lines[5:5 + count]:
        w = line.split()
        if int(w[0]) > 0:
            mass += float(w[3])
    return mass, periodic


def reports(text):
    """The reports of a listing: (step, time in fs, {label: value}) per report."""
    out = []
    lines = text.splitlines()
    k = 0
    while k < len(lines):
        m = ITERATION.match(lines[k])
        if not m:
            k += 1
            continue
        step, time_fs = int(m.group(1)), float(m.group(2))
        values = {}
        j = k + 1
        # The instantaneous values: from their title to the first blank line after them.
        while j < len(lines) and "Instantaneous values" not in lines[j] and not ITERATION.match(lines[j]):
            j += 1
        if j < len(lines) and "Instantaneous values" in lines[j]:
            j += 1
            while j < len(lines) and not lines[j].strip():
                j += 1
            while j < len(lines) and lines[j].strip():
                for label, value in VALUE.findall(lines[j]):
                    values[label] = float(value.replace("D", "E").replace("d", "e"))
                j += 1
            out.append((step, time_fs, values))
        k = j
    return out


def listing_base(path):
    """The structure path of a listing (<structure>.out), and for a listing an
    earlier run kept under its back-up name (#<structure>.out.N#) the suffix
    ".out.N" that tells its table from that of the current listing."""
    d, name = os.path.split(path)
    m = re.fullmatch(r"#(.+)\.out\.(\d+)#", name)
    if m:
        return os.path.join(d, m.group(1)), ".out." + m.group(2)
    return os.path.splitext(path)[0], None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("listing")
    ap.add_argument("--sle", help="structure file (default: <structure>.sle beside the listing)")
    ap.add_argument("--csv", help="table to write (default: the listing with the extension .csv)")
    ap.add_argument("--plot", help="picture of the series (PNG), drawn when matplotlib is present")
    a = ap.parse_args()

    with open(a.listing) as f:
        rows = reports(f.read())
    if not rows:
        sys.exit(f"{a.listing}: no report of a dynamics run (\"Iteration : N  t fs\" with instantaneous values)")
    base, kept = listing_base(a.listing)
    sle = a.sle or base + ".sle"
    mass, periodic = structure_mass(sle) if os.path.exists(sle) else (None, False)
    if mass is None:
        print(f"no structure file {sle}: no density (give it with --sle)", file=sys.stderr)

    energies = []
    for _, _, v in rows:
        for label in v:
            if label not in ("Temp", "Pres", "Vol") and label not in energies:
                energies.append(label)
    header = ["step", "time_ps", "T_K", "P_atm", "volume_A3", "density_g_cm3"] + [e + "_kcal_mol" for e in energies]
    table = []
    for step, time_fs, v in rows:
        vol = v.get("Vol")
        dens = mass / vol * AMU_PER_A3_TO_G_PER_CM3 if (mass and periodic and vol) else None
        row = [step, time_fs / 1000.0, v.get("Temp"), v.get("Pres"), vol, dens] + [v.get(e) for e in energies]
        table.append(row)

    out = a.csv or base + (kept or "") + ".csv"
    with open(out, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(header)
        for row in table:
            w.writerow(["" if x is None else (f"{x:.6g}" if isinstance(x, float) else x) for x in row])
    print(f"{len(table)} reports of {a.listing} written to {out}")

    if a.plot:
        try:
            import matplotlib
            matplotlib.use("Agg")
            import matplotlib.pyplot as plt
        except ImportError:
            print("matplotlib not present: no plot")
            return
        t = [r[1] for r in table]
        panels = [("temperature (K)", [r[2] for r in table]), ("pressure (atm)", [r[3] for r in table])]
        if periodic and mass:
            panels.append(("density (g/cm$^3$)", [r[5] for r in table]))
        fig, axes = plt.subplots(len(panels) + 1, 1, sharex=True, figsize=(7, 2.2 * (len(panels) + 1)))
        for ax, (label, y) in zip(axes, panels):
            ax.plot(t, y)
            ax.set_ylabel(label)
        for e in ("Etot", "Epot"):
            if e in energies:
                axes[-1].plot(t, [r[6 + energies.index(e)] for r in table], label=e)
        axes[-1].set_ylabel("energy (kcal/mol)")
        axes[-1].legend()
        axes[-1].set_xlabel("time (ps)")
        fig.tight_layout()
        fig.savefig(a.plot, dpi=100)
        print(f"plot written to {a.plot}")


if __name__ == "__main__":
    main()
