// The evaluation plan of a structure: the ordered terms of each gradient level of one
// energy evaluation and the long-range method of the full range. Built once per
// structure from the options and the structure (which terms exist, which long-range
// method, which solvent), built again whenever a setting it was made from changes,
// and walked by the energy driver at every evaluation.
//
// A term has one shape: a set-up, run on the structure's first evaluation (parameters
// copied or checked once), and an evaluation over the frame it is given (coordinates, fields,
// dipoles, the level's gradient columns) into named outputs (energy components of the
// energy record, gradient columns, the virial).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/timers.hpp"
#include "energy/engine.hpp"
#include "polarization/long_range_field.hpp"
#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// The particle-mesh part's net gradient as a share of each particle (see
// mesh_net_share): add(g, k0, k1) adds it to the values k0..k1-1 of the gradient g
// (three a particle).
struct MeshNetShare {
  double gnet[3] = {0.0, 0.0, 0.0};  // the net gradient
  const double* cm = nullptr;        // the masses, null for an even share
  double mtot = 0.0;                 // their sum
  double even = 0.0;                 // the even share, -1/n
  void add(double* g, int64_t k0, int64_t k1) const {
    for (int64_t i = k0 / 3; 3 * i < k1; ++i) {
      const double w = cm ? -cm[i] / mtot : even;
      const int64_t c0 = std::max<int64_t>(k0 - 3 * i, 0), c1 = std::min<int64_t>(k1 - 3 * i, 3);
      for (int64_t c = c0; c < c1; ++c) g[3 * i + c] += w * gnet[c];
    }
  }
};

// The frame of one evaluation and its working outputs, handed to every term.
struct Evaluation {
  Themes t;  // the run's records by name
  const LongRangeField& field;
  const EnergyRequest& rq;  // what the caller asked
  Array<double>& xa;  // coordinates
  const double* x;    // ... from element 1
  double *e = nullptr, *e2 = nullptr;    // field of the charges: short level (or one level), full range
  double *p1 = nullptr, *p2 = nullptr;   // dipoles and their field: short level (or one level)
  double *p1c = nullptr, *p2c = nullptr; // ... full range under the split
  double *gr1 = nullptr, *gr2 = nullptr; // gradient levels 1 and 2
  double *T1 = nullptr, *T2 = nullptr;   // the threads' columns of levels 1 and 2 (the levels with one thread)
  double viriel = 0.0;     // scalar virial of the current terms, added to pstres(1,1)
  double ephob1_lh = 0.0;  // the water model's r^-6 part of ephob1 from the full pass (split)
  // The values of gr1 (from the first) that already hold the mesh's net share, added by
  // the reduction of the threads' columns as it wrote them, and that share.
  int64_t mesh_net_added = 0;
  MeshNetShare mesh_net;

  Evaluation(const Themes& themes, const LongRangeField& method, Array<double>& coords, const EnergyRequest& request);
};

// Timer slot 0: a term outside any timer group.
inline constexpr Timer no_group = static_cast<Timer>(0);

struct Term {
  const char* name;
  void (*setup)(Themes&, const double* x) = nullptr;  // none when null; x: the first coordinates
  void (*evaluate)(Evaluation&) = nullptr;
  Timer group = no_group;             // a timer that brackets a run of consecutive terms
};

// What a plan was built from: when any of it differs, the plan is built again.
struct PlanKey {
  const void* owner = nullptr;  // the record the plan was built for
  LongRange modlong = LongRange::all_pairs;
  bool clim1 = false, celectric_pol = false, cffm_classic = false, camd_pot_ns = false;
  bool cthreads = false, solvent_levels = false, cfmm = false;
  bool operator==(const PlanKey&) const = default;
};

struct EvaluationPlan {
  PlanKey key;
  const LongRangeField* field = nullptr;
  std::vector<Term> fast;    // the fast level gr0
  std::vector<Term> medium;  // one level: everything else into gr1 (the short range under the split)
  std::vector<Term> split;   // two levels: the short range into gr1, the full range minus it into gr2
};

// Whether the evaluation takes the particle-mesh part's net gradient off its particles
// (a mesh with charges or dipoles, and particles), and the share of each: in proportion
// to its mass, or even without masses (none set, or all zero).
bool mesh_net_taken(const Themes& t);
MeshNetShare mesh_net_share(const Themes& t);

// The long-range method object of a method number; an unknown number stops the run.
const LongRangeField& long_range_field(LongRange m);

// The field of the fixed charges at the polarizable sites over the full range by the
// record's long-range method, into eelec (the step before the dipoles are solved).
void full_charge_field(const Themes& t, const double* x, double* eelec);

// The plan of the record's structure, built when absent or out of date; on the
// structure's first evaluation its terms are set up at the coordinates x.
const EvaluationPlan& evaluation_plan(Themes& t, const double* x);

// Runs the terms of one level, each timer group bracketing its run of terms.
void walk(const std::vector<Term>& terms, Evaluation& ev);

}  // namespace quendar
