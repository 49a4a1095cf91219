// Energy components, virial and the gradient levels.
//
// Energies in kcal/mol. Suffix 1 is the level-1 (short-range, or one-level) part,
// suffix 2 the level-2 part (full range minus level 1 after a two-level evaluation).
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "state/aligned_allocator.hpp"
#include "state/array.hpp"

namespace quendar {

// The mesh arrays the FFT reads and writes in place.
using MeshVector = std::vector<double, AlignedAllocator<double>>;

// The energy driver's plan of a structure's evaluations (energy/plan.hpp).
struct EvaluationPlan;

// The energy components and totals of one evaluation (kcal/mol): what a result of the
// engine hands its caller by value.
struct EnergyTerms {
  // Components zeroed by every evaluation.
  double ewint = 0.0, efix = 0.0, ephob2 = 0.0, elh = 0.0, eitot = 0.0, ebond = 0.0,
         eang = 0.0, etor = 0.0, etimp = 0.0, erep = 0.0, epol1 = 0.0, epol2 = 0.0,
         eq1 = 0.0, eq2 = 0.0, esol1 = 0.0, ecou1 = 0.0, esol2 = 0.0, ecou2 = 0.0,
         esurf = 0.0, edir = 0.0, eadj = 0.0, eself1 = 0.0, eself = 0.0, ereplh = 0.0,
         ephob1 = 0.0, est = 0.0, ereac = 0.0, ecion = 0.0, etcm = 0.0, eslh = 0.0,
         e3tc = 0.0, e_nb = 0.0, ecou_rep = 0.0;
  // Totals.
  double ecoup = 0.0, esol = 0.0, ephob = 0.0, epol = 0.0, eqq = 0.0;
  // Dispersion tail energy and virial.
  double elrc_vdw = 0.0, vlrc_vdw = 0.0;
  // Accelerated-dynamics boosts of the last evaluation that applied them.
  double vamd_pot = 0.0, vamd_tor = 0.0;
};

// Components, totals, virial and gradient buffers of one evaluation, and what the
// energy driver keeps from one evaluation to the next.
struct EnergyComponents : EnergyTerms {
  // Virial tensors (kcal/mol); the scalar virial of the terms collects in pstres(1,1).
  Array<double, 2> pstres{Range(3), Range(3)};
  Array<double, 2> pstres_full{Range(3), Range(3)};
  // Wall time spent in the energy driver (s).
  double deltate = 0.0;
  bool cshort = false;      // the short-level hydrogen-bond call is running
  bool csplit = false;      // the evaluation runs the two levels of the split
  bool cdipole_pc = false;  // the full-range dipoles of a two-level evaluation are solved

  // Per-thread gradient buffers: length_optimal rows, columns 0..nthreads-1.
  Array<double, 2> gp1_omp, gp2_omp;
  // Every column of gp1_omp is zero over its first length_gr0 rows: the one-level
  // reduction clears them as it adds them, and the next evaluation's level 1 starts
  // from them without zeroing them again.
  bool gp1_clear = false;
  int32_t length_gr0 = 0;  // leading rows of a column that reach the gradient levels
  // Sizes fixed on the first evaluation of a structure.
  int64_t length_gr_nato = 0;        // atoms' components raised to a multiple of L
  int64_t length_reduction_gr0 = 0;  // one thread's slice in the reductions
  int64_t length_efield = 0;         // one thread's slice of a field

  // Mass-weighted torque of the total gradient.
  double dangular_x = 0.0, dangular_y = 0.0, dangular_z = 0.0;

  // The terms of the structure's evaluations and its long-range method, made by the
  // first evaluation of the structure.
  std::shared_ptr<const EvaluationPlan> plan;
};

// Work data of the bonded terms kept between calls.
struct BondedWork {
  // Reference O-H length (Å) and H-O-H angle (rad) of the water model, taken from
  // the model on the first internal-water evaluation of a structure.
  bool have_water_reference = false;
  double rw0 = 0.0, thw0 = 0.0;
  // Per proper torsion: its energy and the gradient of atoms a, b, d, kept between
  // the two passes of the torsion term. Grown when needed, never shrunk.
  std::vector<double> torsion_store;
  // Per water group: its internal energy and its r dE/dr, written by the team and
  // summed in group order after it. Grown when needed, never shrunk.
  std::vector<double> water_energy, water_virial;
};

// Reciprocal-space results of the Ewald and particle-mesh terms.
// FFTW plans of one mesh, made once per mesh size and reused (ewald/fft_mesh.cpp).
struct FftPlans;

struct EwaldState {
  double virt_rec0 = 0.0, virt_rec1 = 0.0, virt_ewald_q = 0.0;
  double gx_pme = 0.0, gy_pme = 0.0, gz_pme = 0.0;
  Array<std::complex<double>> spm;
  int32_t nveck = 0;
  // Splitting constant alpha (1/Å) and its derived factors.
  double aper = 0.0, aper2 = 0.0, aper3 = 0.0, aper4 = 0.0;
  double gper1 = 0.0, gper2 = 0.0, gper3 = 0.0, fmg2 = 0.0;
  double pi2per = 0.0;  // pi²/alpha², Å²
  double vbox2 = 0.0, vbox_nhpdim_old = 0.0;
  int32_t maxper = 0;   // reciprocal cut-off index
  // Plain-Ewald reciprocal vectors m (no 2pi), three per vector from place 1, and
  // exp(-pi² m²/alpha²)/m² per vector from place 1.
  std::vector<double> dveck, gfexp;
  // Mesh of the particle-mesh sum and its half sizes.
  int32_t nkx = 0, nky = 0, nkz = 0, nlx = 0, nly = 0, nlz = 0;
  // Truncated-power coefficients of the B-splines of order n, n-1, n-2 (from 1).
  std::vector<double> ci_spline, cfact_spline_0, cfact_spline_1, cfact_spline_2;
  // Influence function per point of the half spectrum, x fastest, place 0 = zero vector.
  std::vector<double> gf;
  // Per axis, the factors of the influence function: the reciprocal-vector components
  // m (1/Å) of the mesh indices for the box of gf (x: hx = 0..nkx/2; y, z: every index),
  // from which the virial sums form their factors point by point, and the B-spline
  // moduli |b(m)|² (x: hx = 0..nkx/2; z times 1/(pi V) of the box of the set-up), whose
  // product gf carries.
  std::vector<double> mrec_x, mrec_y, mrec_z, bmod_x, bmod_y, bmod_z;
  // Charge meshes (real, x fastest): the field charges qe, and the permanent charges
  // qq when they differ somewhere (cq_differ); 64-byte aligned, so that the FFT reads
  // them in place. Scaled coordinates (mesh units, three per atom from place 0) of the
  // last spreading.
  MeshVector qr, qr_qq;
  std::vector<double> x_pme_rec;
  std::vector<double> qe_pme_rec;  // the charges qe of the last spreading, atom i at i-1
  // Coordinates (Å, three per atom from place 0) and box edges of the last spreading,
  // by which a later call at the same geometry is known without scaling again; empty
  // when the mesh was remade since.
  std::vector<double> x_pme_raw;
  double box_pme_rec[3] = {0.0, 0.0, 0.0};
  bool cq_differ = false;
  // Atoms (from 1) in the order of the first z node of their stencil and, within a z
  // node, of the first y node: those of z node k at zbin_atoms[zbin_first[k] ..
  // zbin_first[k+1]-1]; the spreading walks them by z slab.
  std::vector<int32_t> zbin_first, zbin_atoms;
  // Count of the charge spreadings made so far: a field formed on the stencils and
  // charge mesh of one spreading is known by it.
  uint64_t spreadings = 0;
  // Stencils of the last spreading, in the order of zbin_atoms: at position k the first
  // node of each axis (spboundf, from place 3k) and the weights M_n and first
  // derivatives at the ascending nodes (x padded to a multiple of 4 values with zeros,
  // then y, then z, from place k times the record length). spline_order is the order
  // they were made for, 0 before any. The second derivatives are not kept: the gather
  // of dipoles' forces, their one reader, makes them from x_pme_rec as it goes.
  std::vector<int32_t> spboundf;
  std::vector<double> bsplines, bsplinep;
  int32_t spline_order = 0;
  double eself0 = 0.0;  // charge self-energy, kcal/mol
  Array<double, 2> pstres_full_rec0{Range(3), Range(3)};
  std::shared_ptr<FftPlans> fft;
};

// Read by the energy terms, filled elsewhere; each joins its owner's record when the
// owner's folder declares one.
// Free-energy set-up: proper torsions whose end atoms get the 1-4 repulsion
// correction, and the coupling weights of the two end states.
struct FreeEnergyTerms {
  Array<int32_t> mtor_rep;
  bool calch_tor = false;
  double diter1_alc = 1.0, diter2_alc = 0.0;  // the weights the parameters are at
};
// Replica exchange: scale factors of the selected segments.
struct ReplicaScales {
  Array<double> ecor_hre;
};
// Analysis: running mean coordinates and the rms-temperature switch.
struct AnalysisAverages {
  Array<double> xave;
  bool ctemp_rmsd = false;
};
// Dynamics: mean momentum.
struct DynamicsMomentum {
  double pmoy_x = 0.0, pmoy_y = 0.0, pmoy_z = 0.0;
};

struct EnergyState : EnergyComponents, BondedWork, EwaldState,
                     FreeEnergyTerms, ReplicaScales, AnalysisAverages,
                     DynamicsMomentum {};

}  // namespace quendar
