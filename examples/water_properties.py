#!/usr/bin/env python3
"""Measures the example water: density at 298 K and 1 atm, the O-O radial
distribution function g(r) and its first peak, and the temperature of each element
(equipartition between the oxygens and the hydrogens).

    water_properties.py RUN_DIR [--edge N] [--langevin-ps T] [--npt-ps T]
                        [--threads K] [--ff DIR] [--quendar EXE] [--blocks B]

Everything is written into RUN_DIR (created, outside the source tree): a box of
N^3 waters from scripts/make_water_box.py at 0.997 g/cm3, then two runs of quendar
with the options of examples/dyn_water_npt and the force field examples/ff:

1. a Langevin stage (work line "dyT lan", friction coefficient
   "Constante de couplage Langevin", amu/fs) at constant volume: the start draws
   the same velocity distribution for every mass, so that the oxygens start hot and
   the hydrogens cold; the friction of every particle brings each element to the
   target temperature;
2. the production at constant pressure (Nose-Hoover chains on the particles and on
   an isotropic barostat, "dyT NHP"), restarted from stage 1 (its block before the
   last, "Bloc de reprise : 0"), with fresh thermostat and barostat variables.

Reports every 20 steps, positions and momenta in the text restart file
("Mode trajectoire : 2"). --langevin-ps 0 leaves stage 1 out: the production then
starts from the first velocities.

Printed: the temperature of each element in the restart blocks of both stages
(every block up to step 400, then every 500 steps; from the momenta of the text
restart file, 3 degrees of freedom per atom); for the production, after its first
fifth is discarded, the density and the position of the first peak of the O-O g(r)
(a parabola through the highest bin and its two neighbours) per block, their means
with the standard errors of the block means, and the mean H-O-H angle and O-H
length. g(r) is written to RUN_DIR/gr_oo.dat and, when matplotlib can be imported,
plotted to RUN_DIR/gr_oo.png. --analyse-only reads the files of an earlier run (or
of one still going) with the same lengths given; --temperatures XVG only prints the
element temperatures of any text restart file.
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
AVOGADRO = 6.02214076e23
MASS_WATER = 15.999 + 2 * 1.008  # amu
BOLTZMANN = 0.001986266113817692  # kcal/mol/K
KINETIC = 4.186e-4  # amu A^2/fs^2 per kcal/mol
MASSES = {1: 1.008, 6: 12.011, 7: 14.007, 8: 15.999}  # of the example force field
NAMES = {1: "H", 6: "C", 7: "N", 8: "O"}


def option(text, label, value):
    """Sets the value of the option line that starts with label (after blanks)."""
    pat = re.compile(r"^( *" + re.escape(label) + r" *:).*$", re.M)
    if not pat.search(text):
        sys.exit(f"option line '{label}' not found in the template")
    return pat.sub(lambda m: m.group(1) + " " + value, text, count=1)


def parameter_file(template, work, ff, name, steps, report, stage, overrides=(), restart=True):
    t = template
    for label, value in overrides:
        t = option(t, label, value)
    t = re.sub(r"^Type de calcul : .*$", "Type de calcul : dyT " + ("lan" if stage == 1 else "NHP"), t, flags=re.M)
    t = re.sub(r"^ff$", ff, t, count=1, flags=re.M)
    t = re.sub(r"^work$", work, t, count=1, flags=re.M)
    t = re.sub(r"^water_box$", name, t, count=1, flags=re.M)
    t = option(t, "Pas de production (milliers)", str(-steps))
    t = option(t, "Intervalle de sortie", str(report))
    t = option(t, "Mode trajectoire", "2")
    t = option(t, "Reprise", "Yes" if stage == 2 and restart else "No")
    t = option(t, "Bloc de reprise", "0")
    if stage == 1:
        # The Langevin friction line follows the thermostat coupling line; the
        # coefficient divided by the mass is the friction rate of a particle (1/fs):
        # 0.16 gives 0.16/fs for a hydrogen and 0.01/fs for an oxygen.
        t = re.sub(r"^( *Couplage thermostat *:.*)$",
                   r"\1\n     - Constante de couplage Langevin  : 0.16", t, count=1, flags=re.M)
    return t


def run(exe, pfile, threads, log):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OMP_WAIT_POLICY="passive")
    with open(log, "w") as f:
        r = subprocess.run([exe, pfile], cwd=os.path.dirname(pfile), env=env, stdout=f, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        sys.exit(f"quendar stopped with status {r.returncode} on {pfile}; see {log}")


def restart_blocks(path):
    """Yields (step, rows) per block of a text restart file written with trajectory
    mode 2: after the block's report (lines starting with '#', the step in its
    "Iteration" line), a row (atomic number, position, momentum, dipole) per atom and
    component."""
    rows, started, step = [], False, None
    with open(path) as f:
        for line in f:
            if "Debut des coordonnees sauvegardees" in line:
                started = True
                continue
            if not started:
                continue
            if line.startswith("#"):
                if rows:
                    yield step, rows
                    rows = []
                m = re.match(r"# Iteration :\s*(\d+)", line)
                if m:
                    step = int(m.group(1))
                continue
            w = line.split()
            if len(w) >= 4:
                rows.append((int(w[0]), float(w[1]), float(w[2])))
    if rows:
        yield step, rows


def element_temperatures(rows):
    """Temperature of each element from 3 rows (x, y, z) per atom: sum of p^2/m over
    its atoms and components, over 3 k_B per atom."""
    sums, counts = {}, {}
    for k in range(0, len(rows) - 2, 3):
        z = rows[k][0]
        p2 = sum(rows[k + c][2] ** 2 for c in range(3))
        sums[z] = sums.get(z, 0.0) + p2 / MASSES[z] / KINETIC
        counts[z] = counts.get(z, 0) + 1
    return {z: sums[z] / (3.0 * counts[z] * BOLTZMANN) for z in sums}


def print_temperatures(path, label):
    print(f"\n{label}: temperature of each element per restart block (K)")
    last, head = None, None
    for step, rows in restart_blocks(path):
        t = element_temperatures(rows)
        if head is None:
            head = sorted(t, reverse=True)
            print("     step" + "".join(f"{NAMES[z]:>9s}" for z in head))
        # A restart appends its first block again, with the step it started from.
        if step != last and (step <= 400 or step % 500 == 0):
            print(f"  {step:7d}" + "".join(f" {t.get(z, 0.0):8.1f}" for z in head))
        last = step


def block_volumes(path):
    """(step, instantaneous volume) of each block of a text restart file, from the
    report that heads the block."""
    out, started, step = [], False, None
    with open(path) as f:
        for line in f:
            if "Debut des coordonnees sauvegardees" in line:
                started = True
            if not started:
                continue
            m = re.match(r"# Iteration :\s*(\d+)", line)
            if m:
                step = int(m.group(1))
            m = re.search(r"Vol  :\s*([0-9.Ee+-]+)", line)
            if m and step is not None:
                out.append((step, float(m.group(1))))
    return out


def frames(path):
    """Per frame of a multi-frame XYZ trajectory: the oxygen positions, and the sum
    and count of the H-O-H angles (degrees) and O-H lengths of the waters (an oxygen
    followed by its two hydrogens, as the box is written)."""
    with open(path) as f:
        while True:
            head = f.readline()
            if not head:
                return
            n = int(head.split()[0])
            f.readline()
            atoms = []
            for _ in range(n):
                w = f.readline().split()
                if len(w) < 4:
                    return  # a frame still being written
                atoms.append((w[0][0].upper(), (float(w[1]), float(w[2]), float(w[3]))))
            ox, ang, bond, nw = [], 0.0, 0.0, 0
            for k, (el, p) in enumerate(atoms):
                if el != "O":
                    continue
                ox.append(p)
                if k + 2 < n and atoms[k + 1][0] == "H" and atoms[k + 2][0] == "H":
                    u = [atoms[k + 1][1][c] - p[c] for c in range(3)]
                    v = [atoms[k + 2][1][c] - p[c] for c in range(3)]
                    lu, lv = math.sqrt(sum(c * c for c in u)), math.sqrt(sum(c * c for c in v))
                    cos = sum(u[c] * v[c] for c in range(3)) / (lu * lv)
                    ang += math.degrees(math.acos(max(-1.0, min(1.0, cos))))
                    bond += 0.5 * (lu + lv)
                    nw += 1
            yield ox, (ang, bond, nw)


def gr_histogram(ox, edge, dr, nbin, hist):
    n = len(ox)
    half2 = (0.5 * edge) ** 2
    for i in range(n - 1):
        xi, yi, zi = ox[i]
        for j in range(i + 1, n):
            dx = ox[j][0] - xi
            dy = ox[j][1] - yi
            dz = ox[j][2] - zi
            dx -= edge * round(dx / edge)
            dy -= edge * round(dy / edge)
            dz -= edge * round(dz / edge)
            r2 = dx * dx + dy * dy + dz * dz
            if r2 < half2:
                k = int(math.sqrt(r2) / dr)
                if k < nbin:
                    hist[k] += 2


def normalise(hist, nframes, n, volume, dr):
    rho = n / volume
    g = []
    for k, h in enumerate(hist):
        shell = 4.0 / 3.0 * math.pi * (((k + 1) * dr) ** 3 - (k * dr) ** 3)
        g.append(h / (nframes * n * rho * shell) if nframes else 0.0)
    return g


def first_peak(g, dr):
    """Position of the first maximum of g beyond 2 A, refined by a parabola through
    the highest bin and its neighbours."""
    k0 = int(2.0 / dr)
    k = max(range(k0, int(3.5 / dr)), key=lambda i: g[i])
    a, b, c = g[k - 1], g[k], g[k + 1]
    den = a - 2 * b + c
    shift = 0.5 * (a - c) / den if den != 0 else 0.0
    return (k + 0.5 + shift) * dr, b


def mean_err(xs):
    m = sum(xs) / len(xs)
    if len(xs) < 2:
        return m, float("nan")
    var = sum((x - m) ** 2 for x in xs) / (len(xs) - 1)
    return m, math.sqrt(var / len(xs))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("run_dir", nargs="?")
    ap.add_argument("--temperatures", metavar="XVG",
                    help="only print the temperature of each element in every block of this text restart file"
                         " (written with Mode trajectoire 2)")
    ap.add_argument("--edge", type=int, default=7, help="waters per box edge (default 7: 343 waters)")
    ap.add_argument("--langevin-ps", type=float, default=5.0, help="0: no Langevin stage, the production"
                    " starts from the first velocities")
    ap.add_argument("--npt-ps", type=float, default=20.0)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--blocks", type=int, default=5)
    ap.add_argument("--ff", default=os.path.join(HERE, "ff"))
    ap.add_argument("--quendar", default=os.path.join(ROOT, "build", "quendar"))
    ap.add_argument("--option", action="append", default=[], metavar="LABEL=VALUE",
                    help="sets an option line of the template (for example rpol1=9.0)")
    ap.add_argument("--analyse-only", action="store_true", help="analyse the files of an earlier run")
    a = ap.parse_args()

    if a.temperatures:
        print_temperatures(a.temperatures, a.temperatures)
        return
    if not a.run_dir:
        ap.error("a run directory is needed")
    overrides = [tuple(o.split("=", 1)) for o in a.option]
    rd = os.path.abspath(a.run_dir)
    if os.path.commonpath([rd, ROOT]) == ROOT:
        sys.exit("the run directory must lie outside the source tree")
    work = os.path.join(rd, "work")
    name = "water"
    dt = 1.0  # main step of the template, fs
    report = 20
    lan_steps = int(round(a.langevin_ps * 1000 / dt / report)) * report
    npt_steps = max(report, int(round(a.npt_ps * 1000 / dt / report)) * report)
    if not a.analyse_only:
        os.makedirs(work, exist_ok=True)
        for ext in (".out", ".xvg", ".cro", ".xpt"):
            p = os.path.join(work, name + ext)
            if os.path.exists(p):
                os.remove(p)
        subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make_water_box.py"), name, str(a.edge)],
                       cwd=work, check=True, stdout=subprocess.DEVNULL)
        template = open(os.path.join(HERE, "dyn_water_npt")).read()
        ff = os.path.abspath(a.ff)
        stages = ((1, lan_steps), (2, npt_steps)) if lan_steps > 0 else ((2, npt_steps),)
        for stage, steps in stages:
            pf = os.path.join(rd, f"stage{stage}")
            with open(pf, "w") as f:
                f.write(parameter_file(template, work, ff, name, steps, report, stage, overrides,
                                       restart=lan_steps > 0))
            run(a.quendar, pf, a.threads, os.path.join(rd, f"stage{stage}.log"))
            if stage == 1:
                # The production rewrites the listing: keep the Langevin stage's.
                shutil.copy(os.path.join(work, name + ".out"), os.path.join(rd, "stage1.out"))

    xvg = os.path.join(work, name + ".xvg")
    print(f"Example water: {a.edge ** 3} waters, 298 K; run directory {rd}")
    print_temperatures(xvg, "Langevin stage, then production at constant pressure" if lan_steps > 0
                       else "Production at constant pressure from the first velocities")

    # Production: the blocks of the restart file after the one stage 2 started from
    # (the block before the last of stage 1) give the volumes; the trajectory holds
    # the frames of stage 2, one per block. A run still going is read as far as it is.
    start = lan_steps - report if lan_steps > 0 else 0
    vols = [v for step, v in block_volumes(xvg) if step > start]
    nw = a.edge ** 3
    prod = list(frames(os.path.join(work, name + ".cro")))
    n = min(len(vols), len(prod))
    vols, prod = vols[:n], prod[:n]
    if not n:
        sys.exit("no production reports found")
    # Discard the first fifth of the production as the barostat's settling.
    skip = len(vols) // 5
    vols, prod = vols[skip:], prod[skip:]
    nb = max(1, min(a.blocks, len(vols)))
    size = len(vols) // nb
    dr, rmax = 0.02, 8.0
    nbin = int(rmax / dr)
    dens, peaks, gsum = [], [], [0.0] * nbin
    geometry = [0.0, 0.0, 0]
    for b in range(nb):
        vs = vols[b * size:(b + 1) * size]
        fs = prod[b * size:(b + 1) * size]
        dens.append(sum(nw * MASS_WATER / (v * 1e-24 * AVOGADRO) for v in vs) / len(vs))
        hist = [0.0] * nbin
        g = [0.0] * nbin
        for v, (ox, geo) in zip(vs, fs):
            geometry[0] += geo[0]
            geometry[1] += geo[1]
            geometry[2] += geo[2]
            h = [0.0] * nbin
            edge = v ** (1.0 / 3.0)
            gr_histogram(ox, edge, dr, nbin, h)
            gf = normalise(h, 1, len(ox), v, dr)
            for k in range(nbin):
                g[k] += gf[k] / len(vs)
        for k in range(nbin):
            gsum[k] += g[k] / nb
        peaks.append(first_peak(g, dr))
    d, de = mean_err(dens)
    p, pe = mean_err([x[0] for x in peaks])
    h, he = mean_err([x[1] for x in peaks])
    print(f"\nProduction at 1 atm: {len(vols)} reports after {skip} discarded, {nb} blocks")
    for b in range(nb):
        print(f"  block {b + 1}: density {dens[b]:.4f} g/cm3, O-O g(r) peak {peaks[b][0]:.3f} A"
              f" (height {peaks[b][1]:.2f})")
    print(f"Density          : {d:.4f} +/- {de:.4f} g/cm3 ({100 * (d / 0.997 - 1):+.1f} % from 0.997)")
    print(f"O-O g(r) peak    : {p:.3f} +/- {pe:.3f} A, height {h:.2f} +/- {he:.2f}")
    if geometry[2]:
        print(f"Mean H-O-H angle : {geometry[0] / geometry[2]:.1f} deg, mean O-H length"
              f" {geometry[1] / geometry[2]:.4f} A")
    with open(os.path.join(rd, "gr_oo.dat"), "w") as f:
        f.write("# r (A)   g_OO(r)\n")
        for k in range(nbin):
            f.write(f"{(k + 0.5) * dr:8.3f} {gsum[k]:10.5f}\n")
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        plt.plot([(k + 0.5) * dr for k in range(nbin)], gsum)
        plt.xlabel("r (Å)")
        plt.ylabel("g_OO(r)")
        plt.title(f"Example water, {nw} waters, 298 K, 1 atm")
        plt.savefig(os.path.join(rd, "gr_oo.png"), dpi=100)
        print(f"g(r) plotted to {os.path.join(rd, 'gr_oo.png')}")
    except ImportError:
        print(f"g(r) written to {os.path.join(rd, 'gr_oo.dat')} (matplotlib not present: no plot)")


if __name__ == "__main__":
    main()
