#!/usr/bin/env bash
# Benchmark only, never run by the tests or CI: the fixed-charge flexible water box of
# the dynamics benchmark (scripts/make_water_box.py, SPC/Fw water) run by GROMACS
# (Debian's package, installed here with apt-get when missing) at the settings of
# BM_NvtWaterBoxPme: 9 Å cut-off, PME of order 6 on a 0.8 Å mesh (or the spacing
# asked for), real-space precision 1e-5, Nosé–Hoover at 298 K, a 1 fs step, no
# constraints. Prints one line per run with the simulated ns/day and the machine's
# load average at its start.
#
#   bench/peer_water.sh [--edge N] [--threads "1 8 15"] [--steps S] [--spacing NM]
#   bench/peer_water.sh --force-error [--edge N] [--spacing NM] [--rtol R]
#
# --force-error runs no dynamics: it prints the rms error per atom of the peer's
# forces on the box as made (kcal/(mol Å)) at the mesh spacing asked for and order 6,
# against the same forces on a 0.025 nm mesh with splines of order 12. The real-space
# sum is the same in both, so the difference is the reciprocal sum's error: the
# figure BM_PmeForceError gives for this program. --rtol sets the peer's real-space
# precision (1e-5 by default; erfc(0.31 * 9) = 7.96e-5 gives this program's splitting
# parameter at a 9 Å cut-off).
#
# --edge 13 is the 2197-water box, 22 the box of 10648 waters.
set -euo pipefail

edge=13
threads="1 8 15"
steps=3000
spacing=0.08
rtol=1e-5
force_error=
while [ $# -gt 0 ]; do
  case "$1" in
    --edge) edge="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --steps) steps="$2"; shift 2 ;;
    --spacing) spacing="$2"; shift 2 ;;
    --rtol) rtol="$2"; shift 2 ;;
    --force-error) force_error=1; shift ;;
    *) echo "peer_water.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done

if ! command -v gmx > /dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq gromacs > /dev/null
fi

src="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/peer_water.XXXXXX")"
[ -n "${PEER_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
cd "$work"
python3 "$src/scripts/make_water_box.py" box "$edge" > /dev/null

# The box as coordinates (nm) and a topology of SPC/Fw: charges -0.82/+0.41, the O-O
# Lennard-Jones term (C6 625.502 kcal/mol Å^6, C12 629326.9774 kcal/mol Å^12), O-H
# bonds of 1.012 Å with k/2 = 529.581 kcal/mol/Å², H-O-H angles of 113.24° with
# k/2 = 37.95 kcal/mol/rad²; the units of GROMACS are kJ/mol and nm.
python3 - "$edge" <<'EOF'
import sys
kcal = 4.184
lines = open("box.sle").read().split("\n")
edge = float(lines[1].split()[3]) / 10.0
xyz = [l.split() for l in open("box.xyz").read().split("\n")[1:] if l.strip()]
n = len(xyz)
with open("box.gro", "w") as f:
    f.write("water\n%d\n" % n)
    for k, w in enumerate(xyz):
        m, a = k // 3 + 1, k % 3
        name = ("OW", "HW1", "HW2")[a]
        x, y, z = (float(v) / 10.0 for v in w[1:4])
        f.write("%5d%-5s%5s%5d%8.3f%8.3f%8.3f\n" % (m % 100000, "SOL", name, (k + 1) % 100000, x, y, z))
    f.write("%10.5f%10.5f%10.5f\n" % (edge, edge, edge))
c6 = 625.502 * kcal * 1e-6
c12 = 629326.9774 * kcal * 1e-12
kb = 2 * 529.581 * kcal * 100.0
ka = 2 * 37.95 * kcal
with open("topol.top", "w") as f:
    f.write(f"""[ defaults ]
1 1 no 1.0 1.0
[ atomtypes ]
OW 15.999 0.0 A {c6:.6e} {c12:.6e}
HW 1.008 0.0 A 0.0 0.0
[ moleculetype ]
SOL 2
[ atoms ]
1 OW 1 SOL OW 1 -0.82 15.999
2 HW 1 SOL HW1 1 0.41 1.008
3 HW 1 SOL HW2 1 0.41 1.008
[ bonds ]
1 2 1 0.1012 {kb:.3f}
1 3 1 0.1012 {kb:.3f}
[ angles ]
2 1 3 1 113.24 {ka:.4f}
[ system ]
water
[ molecules ]
SOL {n // 3}
""")
EOF

common="cutoff-scheme = Verlet
coulombtype = PME
rcoulomb = 0.9
rvdw = 0.9
pme-order = 6
fourierspacing = $spacing
ewald-rtol = $rtol"
if [ -n "$force_error" ]; then
  for s in "$spacing" 0.025; do
    order=6
    [ "$s" = 0.025 ] && order=12
    printf '%s\n' "integrator = md" "nsteps = 0" "nstfout = 1" "nstcalcenergy = 1" \
      "$(printf '%s\n' "$common" | sed "s/^pme-order = .*/pme-order = $order/; s/^fourierspacing = .*/fourierspacing = $s/")" \
      "verlet-buffer-tolerance = -1" "rlist = 0.9" "constraints = none" > "f$s.mdp"
    gmx -quiet grompp -f "f$s.mdp" -c box.gro -p topol.top -o "f$s.tpr" -maxwarn 3 > "grompp_f$s.log" 2>&1
    gmx -quiet mdrun -s "f$s.tpr" -rerun box.gro -deffnm "f$s" -ntmpi 1 -ntomp 4 -pin off -nb cpu > "f$s.out" 2>&1
    gmx -quiet dump -f "f$s.trr" > "f$s.txt" 2> /dev/null
  done
  mesh="$(awk '/fourier-nx/ {print $3; exit}' "f$spacing.log")"
  python3 - "f$spacing.txt" f0.025.txt "$spacing" "$rtol" "$mesh" <<'EOF'
import math, re, sys
def forces(name):
    f, on = [], False
    for line in open(name):
        if re.match(r"\s+f \(", line):
            on = True
            continue
        if on:
            m = re.match(r"\s+f\[\s*\d+\]=\{([^}]*)\}", line)
            if not m:
                break
            f.append([float(v) for v in m.group(1).split(",")])
    return f
got, ref = forces(sys.argv[1]), forces(sys.argv[2])
d2 = sum((a - b) ** 2 for p, q in zip(got, ref) for a, b in zip(p, q))
f2 = sum(b * b for q in ref for b in q)
kcal_per_kj_nm = 1.0 / 4.184 / 10.0
print("gromacs atoms=%d spacing_nm=%s mesh=%s rtol=%s rms_force_error=%.3e relative_to_total_force=%.3e"
      % (len(got), sys.argv[3], sys.argv[5], sys.argv[4], math.sqrt(d2 / len(got)) * kcal_per_kj_nm, math.sqrt(d2 / f2)))
EOF
  exit 0
fi
printf '%s\n' "integrator = steep" "nsteps = 200" "$common" > em.mdp
cat > md.mdp <<EOF
integrator = md
dt = 0.001
nsteps = $steps
$common
tcoupl = nose-hoover
tc-grps = System
tau-t = 0.1
ref-t = 298
gen-vel = yes
gen-temp = 298
gen-seed = 2026
constraints = none
nstcalcenergy = 100
nstenergy = 0
nstlog = 0
nstxout-compressed = 0
EOF
gmx -quiet grompp -f em.mdp -c box.gro -p topol.top -o em.tpr -maxwarn 2 > grompp_em.log 2>&1
gmx -quiet mdrun -s em.tpr -deffnm em -ntmpi 1 -ntomp 4 -pin off > em.log 2>&1
gmx -quiet grompp -f md.mdp -c em.gro -p topol.top -o md.tpr -maxwarn 2 > grompp_md.log 2>&1
for t in $threads; do
  load="$(cut -d' ' -f1-3 /proc/loadavg)"
  gmx -quiet mdrun -s md.tpr -deffnm "md$t" -ntmpi 1 -ntomp "$t" -pin off -nb cpu -resethway -noconfout \
    > "md$t.out" 2>&1
  nsday="$(awk '/^Performance:/ {print $2}' "md$t.log")"
  nstlist="$(grep -o 'nstlist from [0-9]* to [0-9]*' "md$t.log" | awk '{print $NF}' | tail -1)"
  echo "gromacs waters=$(( edge * edge * edge )) threads=$t ns_per_day=$nsday nstlist=${nstlist:-?} load=\"$load\""
done
