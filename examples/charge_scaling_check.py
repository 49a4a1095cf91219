#!/usr/bin/env python3
"""Checks the free-energy estimators of alchemical dynamics on the charge scaling
of a sodium cation in a closed water droplet: thermodynamic integration (TI) and
free-energy perturbation (FEP) of the same transformation are to agree within two
standard errors, and the forward (charge 1 -> 1/2) and backward (1/2 -> 1)
transformations are to give opposite free energies within their errors.

    charge_scaling_check.py RUN_DIR [--waters N] [--windows W] [--therm S]
                            [--equil S] [--sample S] [--margin A] [--wall K]
                            [--blocks B] [--jobs J] [--ff DIR] [--quendar EXE]
                            [--analyse-only]

Everything is written into RUN_DIR (created, outside the source tree). The droplet
is the cation and the N waters (default 20) of the relaxed box
examples/work/water_box64 nearest to the oxygen of its first water, which the
cation replaces; it is held by the harmonic droplet wall ("Type de mur repulsif"
K kcal/mol/A^2, default 10) at MARGIN A (default 2) beyond its farthest atom, so
that no water evaporates: the ensemble at every lambda is an equilibrium one. (An
open cluster is not: its waters leave, the more the weaker the charge, and the two
directions then sample different systems.) The two structures differ only in the
cation's charge, and each one's site list takes it to the other's.

Four runs of quendar with the options of examples/fep_sodium_water at 300 K
(0.5 fs, Nose-Hoover chain), one thread each, J of them at a time (default 4): TI
forward and backward, FEP forward and backward, each in W + 1 windows (default 5),
after S steps of thermalisation at its start state (default 20000), of EQUIL steps
of equilibration (default 20000) and SAMPLE steps of sampling (default 120000, a
sample every 50 steps): about 720000 steps, a quarter of an hour per run. The
arrangement of the waters around the cation relaxes in tens of ps: with windows of
2 + 20 ps the forward change still comes out about 1 kcal/mol larger than the
backward one (each window starts from the arrangement of the one before).

The TI errors come from block averages: the samples of each window cut into B
consecutive blocks (default 4, 15 ps each at the default lengths); the
derivative's statistical inefficiency in the droplet is tens to hundreds of
samples, so that shorter blocks would not be independent and would understate the
error. The error of the path
free energy adds the window errors in quadrature with the trapezoid weights of the
windows (the end segments to lambda = 0 and 1 counted with the end windows). A FEP
window's free energy, kT ln of the means of exp(-dU/kT) towards both neighbours,
has the error kT times the relative spread of the exponentials (the summary's
column, both directions summed) over the square root of the independent samples:
the window's sample count over the statistical inefficiency of the TI samples of
the same direction nearest in lambda (the exponentials of a window of width 1/W
follow the same slow motions as the derivative).

Printed: per run the free energy of the summary ("EXtrapolated DG values" of the
total energy) with its error, the TI window means with their block errors and
inefficiencies, and the four checks with their verdicts. --analyse-only reads the
runs of an earlier call with the same lengths.
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BOLTZMANN = 0.001986266113817692  # kcal/mol/K
TEMPERATURE = 300.0
SAMPLING = 50  # steps between two samples of a window
RUNS = [("ti_forward", "full", "TI"), ("ti_backward", "half", "TI"),
        ("fep_forward", "full", "FEP"), ("fep_backward", "half", "FEP")]


def option(text, label, value):
    """Sets the value of the option line that starts with label (after blanks)."""
    pat = re.compile(r"^( *" + re.escape(label) + r" *:).*$", re.M)
    if not pat.search(text):
        sys.exit(f"option line '{label}' not found in the template")
    return pat.sub(lambda m: m.group(1) + " " + value, text, count=1)


def box_waters():
    """The molecules (O, H1, H2 positions) and the edge of the relaxed example box."""
    with open(os.path.join(HERE, "work", "water_box64.xyz")) as f:
        lines = f.read().split("\n")[1:]
    with open(os.path.join(HERE, "work", "water_box64.sle")) as f:
        edge = float(f.read().split("\n")[1].split()[3])
    pts = [tuple(map(float, l.split()[1:4])) for l in lines if l.strip()]
    return [pts[3 * i:3 * i + 3] for i in range(len(pts) // 3)], edge


def droplet(n):
    """The n waters nearest to the first oxygen of the box, whole, in the frame
    centred on that oxygen (minimum images)."""
    mols, edge = box_waters()
    if not 1 <= n < len(mols):
        sys.exit(f"--waters must be 1 .. {len(mols) - 1}")
    c = mols[0][0]

    def image(d):
        return tuple(d[k] - edge * round(d[k] / edge) for k in range(3))

    near = []
    for m in mols[1:]:
        o = image(tuple(m[0][k] - c[k] for k in range(3)))
        hs = [tuple(o[k] + image(tuple(h[k] - m[0][k] for k in range(3)))[k] for k in range(3)) for h in m[1:]]
        near.append((math.dist(o, (0.0, 0.0, 0.0)), [o] + hs))
    near.sort(key=lambda t: t[0])
    return [w for _, w in near[:n]]


def write_structure(path, charge, other, waters):
    """The .sle topology, .xyz coordinates and .alc site list (the cation to the
    charge `other`, type, mass and polarizability kept)."""
    radius = max(math.dist(p, (0.0, 0.0, 0.0)) for w in waters for p in w)
    edge = max(20.0, 2.0 * radius + 8.0)
    n = 1 + 3 * len(waters)
    s = [f"sodium cation at charge {charge} in a droplet of {len(waters)} waters",
         f"xyz  -  nonperiodique  {edge:.1f}  {edge:.1f}  {edge:.1f}  4  4  4",
         "---", f"Number of atoms :   {n:6d}", "---", f"11 NA 30 22.99 {charge} {charge} 0.24 NA ION 1 1 SOD"]
    for m in range(len(waters)):
        a = 2 + 3 * m
        s.append(f"8 OT 10 15.999 -0.658 -0.658 0.85 OH2 WAT {a} {m + 2} TIP")
        s.append(f"1 HT 21 1.008 0.329 0.329 0.41 H1 WAT {a + 1} {m + 2} TIP")
        s.append(f"1 HT 21 1.008 0.329 0.329 0.41 H2 WAT {a + 2} {m + 2} TIP")
    bonds = [(2 + 3 * m, 2 + 3 * m + h) for m in range(len(waters)) for h in (1, 2)]
    s += ["bonds", "---", f"Number of bonds :   {len(bonds):6d}", "---"]
    s += ["".join(f"{p:8d}{q:8d}" for p, q in bonds[i:i + 4]) for i in range(0, len(bonds), 4)]
    with open(path + ".sle", "w") as f:
        f.write("\n".join(s) + "\n")
    x = ["sodium cation in a water droplet, coordinates in A", f"NA  {0.0:12.6f}{0.0:12.6f}{0.0:12.6f}"]
    for w in waters:
        x += [f"{nm:4s}{p[0]:12.6f}{p[1]:12.6f}{p[2]:12.6f}" for nm, p in zip(("OH2", "H1", "H2"), w)]
    with open(path + ".xyz", "w") as f:
        f.write("\n".join(x) + "\n")
    with open(path + ".alc", "w") as f:
        f.write(f"the cation to charge {other}\n   1 -> 30 11 NA 22.99 {other} {other} 0.24\n")


def parameter_file(a, structure, method):
    with open(os.path.join(HERE, "fep_sodium_water")) as f:
        t = f.read()
    t = "Charge scaling of the sodium cation in a water droplet.\n\n" + t[t.index("Type de calcul"):]
    t = re.sub(r"^ff$", os.path.abspath(a.ff), t, count=1, flags=re.M)
    t = re.sub(r"^work$", ".", t, count=1, flags=re.M)
    t = re.sub(r"^sodium_water$", structure, t, count=1, flags=re.M)
    t = option(t, "Methode", method)
    t = option(t, "Nombre de fenetres", str(a.windows))
    t = option(t, "Equilibration (milliers de pas)", str(-a.equil))
    t = option(t, "Production (milliers de pas)", str(-a.sample))
    t = option(t, "Etapes de thermalisation", "1" if a.therm > 0 else "0")
    t = option(t, "Pas par etape (centaines)", str(-a.therm))
    t = option(t, "Intervalle de sortie", str(a.equil + a.sample))
    wall = (f"     Mur repulsif exterieur en phase gazeuse : Yes\n Rayon du mur                          : {a.margin}\n"
            f"     - Type de mur repulsif (elastique = 0) : {a.wall}\n")
    return re.sub(r"^( RATTLE  )", wall.replace("\\", "\\\\") + r"\1", t, count=1, flags=re.M)


def launch(a):
    waters = droplet(a.waters)
    procs, queue = [], []
    for name, start, method in RUNS:
        d = os.path.join(a.run_dir, name)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        write_structure(os.path.join(d, "sodium_" + start), 1.0 if start == "full" else 0.5,
                        0.5 if start == "full" else 1.0, waters)
        with open(os.path.join(d, "donnee"), "w") as f:
            f.write(parameter_file(a, "sodium_" + start, method))
        queue.append((name, d))
    env = dict(os.environ, OMP_NUM_THREADS="1", OMP_WAIT_POLICY="passive")
    t0 = time.time()
    while queue or procs:
        while queue and len(procs) < a.jobs:
            name, d = queue.pop(0)
            log = open(os.path.join(d, "run.log"), "w")
            procs.append((name, subprocess.Popen([a.quendar, "donnee"], cwd=d, env=env, stdout=log,
                                                 stderr=subprocess.STDOUT), log))
        time.sleep(0.2)
        for item in list(procs):
            name, p, log = item
            if p.poll() is not None:
                log.close()
                procs.remove(item)
                if p.returncode != 0:
                    sys.exit(f"quendar stopped with status {p.returncode} in {name}; see its run.log")
                print(f"{name} done after {time.time() - t0:.0f} s", flush=True)


def summary(path):
    """Rows (window, lambda, value, spread) of the total energy and the path free
    energy of a .fep summary."""
    rows, on, dg = [], False, None
    with open(path) as f:
        for line in f:
            if "# Energy type :  Etot" in line:
                on = True
            elif "# Extrapolated values at order" in line:
                on = False
            elif "EXtrapolated DG values :" in line:
                dg = float(line.split(":")[1].split()[0])
                break
            elif on and line.strip() and not line.startswith("#"):
                w = line.split()
                rows.append((int(w[0]), float(w[1]), float(w[4]), float(w[5])))
    if dg is None:
        sys.exit(f"no path free energy in {path}")
    return rows, dg


def ti_samples(path, h):
    """The TI samples of a listing, window by window: the total-energy line of every
    "--TI--" table, its difference over 2h; a result line closes a window."""
    windows, table = [[]], False
    with open(path) as f:
        for line in f:
            if line.startswith("--TI--"):
                table = True
            elif table and line.startswith(" Etot "):
                windows[-1].append(float(line[6:].split()[2]) / (2.0 * h))
                table = False
            elif line.startswith(" Iteration : ") and "dF/d(1-lambda)" in line:
                windows.append([])
    return windows[:-1]


def block_error(v, blocks):
    n = len(v) // blocks
    means = [sum(v[b * n:(b + 1) * n]) / n for b in range(blocks)]
    m = sum(means) / blocks
    return math.sqrt(sum((x - m) ** 2 for x in means) / (blocks * (blocks - 1)))


def naive_error(v):
    m = sum(v) / len(v)
    return math.sqrt(max(sum((x - m) ** 2 for x in v) / len(v), 0.0) / len(v))


def weights(lams):
    """Trapezoid weights of windows at lams (decreasing) over [0, 1]."""
    n = len(lams)
    w = []
    for i in range(n):
        up = 1.0 if i == 0 else lams[i - 1]
        down = 0.0 if i == n - 1 else lams[i + 1]
        w.append(0.5 * (up - down) + (1.0 - lams[0] if i == 0 else 0.0) * 0.5 + (lams[-1] if i == n - 1 else 0.0) * 0.5)
    return w


def analyse(a):
    kt = BOLTZMANN * TEMPERATURE
    nsample = a.sample // SAMPLING
    res = {}
    for name, start, method in RUNS:
        d = os.path.join(a.run_dir, name)
        rows, dg = summary(os.path.join(d, f"sodium_{start}.fep"))
        res[name] = {"dg": dg, "rows": rows}
        if method == "TI":
            cl = (1.0 - 2.0 * 0.04 / a.windows) / a.windows
            samples = ti_samples(os.path.join(d, f"sodium_{start}.out"), 0.01 * cl)
            if len(samples) != len(rows) or any(len(s) != nsample for s in samples):
                sys.exit(f"{name}: {len(samples)} windows of TI samples, expected {len(rows)} of {nsample}")
            lams = [r[1] for r in rows]
            errs = [block_error(s, a.blocks) for s in samples]
            ineff = [max((e / max(naive_error(s), 1e-12)) ** 2, 1.0) for e, s in zip(errs, samples)]
            w = weights(lams)
            res[name].update(lams=lams, means=[sum(s) / len(s) for s in samples], errs=errs, ineff=ineff,
                             err=math.sqrt(sum((wi * e) ** 2 for wi, e in zip(w, errs))))
    for name, start, method in RUNS:
        if method != "FEP":
            continue
        ti = res["ti_forward" if start == "full" else "ti_backward"]
        var = 0.0
        for _, lam, _, spread in res[name]["rows"]:
            g = ti["ineff"][min(range(len(ti["lams"])), key=lambda i: abs(ti["lams"][i] - lam))]
            var += (kt * spread) ** 2 * g / nsample
        res[name]["err"] = math.sqrt(var)
    print(f"\nSodium cation, charge 1 <-> 1/2, in a droplet of {a.waters} waters (wall {a.wall} kcal/mol/A^2, "
          f"{a.margin} A margin), 300 K; {a.windows + 1} windows of {a.equil} + {a.sample} steps (0.5 fs), "
          f"{a.therm} steps of thermalisation; TI errors from {a.blocks} blocks per window\n")
    for name, _, method in RUNS:
        r = res[name]
        print(f"  {name:13s} DG = {r['dg']:9.3f} +- {r['err']:6.3f} kcal/mol")
    for name in ("ti_forward", "ti_backward"):
        r = res[name]
        print(f"\n  {name}: lambda, mean dU/d(1-lambda), block error, statistical inefficiency")
        for lam, m, e, g in zip(r["lams"], r["means"], r["errs"], r["ineff"]):
            print(f"    {lam:7.4f} {m:10.3f} {e:8.3f} {g:8.1f}")
    checks = [("TI forward vs FEP forward", res["ti_forward"], res["fep_forward"], -1.0),
              ("TI backward vs FEP backward", res["ti_backward"], res["fep_backward"], -1.0),
              ("TI forward vs TI backward", res["ti_forward"], res["ti_backward"], 1.0),
              ("FEP forward vs FEP backward", res["fep_forward"], res["fep_backward"], 1.0)]
    print("\n  check (two standard errors)        difference    2 sigma   verdict")
    ok = True
    for label, x, y, sign in checks:
        diff = x["dg"] + sign * y["dg"]
        two = 2.0 * math.hypot(x["err"], y["err"])
        ok = ok and abs(diff) < two
        print(f"  {label:32s} {diff:10.3f} {two:10.3f}   {'agree' if abs(diff) < two else 'DISAGREE'}")
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("run_dir")
    ap.add_argument("--waters", type=int, default=20)
    ap.add_argument("--windows", type=int, default=4)
    ap.add_argument("--therm", type=int, default=20000)
    ap.add_argument("--equil", type=int, default=20000)
    ap.add_argument("--sample", type=int, default=120000)
    ap.add_argument("--margin", type=int, default=2)
    ap.add_argument("--wall", type=int, default=10)
    ap.add_argument("--blocks", type=int, default=4)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--ff", default=os.path.join(HERE, "ff"))
    ap.add_argument("--quendar", default=shutil.which("quendar") or os.path.join(HERE, "..", "build", "quendar"))
    ap.add_argument("--analyse-only", action="store_true")
    a = ap.parse_args()
    if a.sample % SAMPLING or a.equil % SAMPLING or a.sample // SAMPLING < 2 * a.blocks or a.blocks < 2:
        sys.exit(f"--equil and --sample must be multiples of {SAMPLING}, with two samples per block at least")
    if a.wall < 2:
        sys.exit("--wall must be a force constant of 2 kcal/mol/A^2 at least (0 and 1 are the elastic wall)")
    a.run_dir = os.path.abspath(a.run_dir)
    if os.path.commonpath([a.run_dir, os.path.dirname(HERE)]) == os.path.dirname(HERE):
        sys.exit("RUN_DIR must lie outside the source tree")
    os.makedirs(a.run_dir, exist_ok=True)
    if not a.analyse_only:
        launch(a)
    sys.exit(0 if analyse(a) else 1)


if __name__ == "__main__":
    main()
