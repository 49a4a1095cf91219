// The analyses of the trajectory replay, one row each: what the replay prepares for an
// analysis before the first frame, what it calls on every analysed frame, in a fixed
// order, and what it calls once after the last frame. The rows are a table, so that the
// order stands in one place and a test can follow it with the calls recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>

#include "analysis/analyse_bins.hpp"
#include "analysis/axial_profiles.hpp"
#include "analysis/cluster_analyses.hpp"
#include "analysis/lindemann.hpp"
#include "analysis/local_density.hpp"
#include "analysis/mean_local_dipole.hpp"
#include "analysis/phipsi_map.hpp"
#include "analysis/replay_report.hpp"
#include "analysis/solvent_structure.hpp"
#include "analysis/segment_analyses.hpp"
#include "analysis/trajectory_replay.hpp"
#include "energy/engine.hpp"
#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// One replay call: the frame the analyses receive, the switches derived from the
// options, and the working storage the replay owns for its analyses (allocated by the
// set-up rows, released with the call).
struct ReplayRun {
  ReplayRun(Partage& p_, Array<double, 1>& x_, Array<double, 1>& xd_, Array<double, 1>& pt_, Array<double, 1>& pm1_,
            Array<double, 1>& gr_, int32_t ndimprob_, Array<double, 2>& prob_, Array<double, 2>& gmoy_pmf_)
      : p(p_), x(x_), xd(xd_), pt(pt_), pm1(pm1_), gr(gr_), ndimprob(ndimprob_), prob(prob_), gmoy_pmf(gmoy_pmf_) {}

  Partage& p;
  Array<double, 1>& x;                  // the structure's coordinates
  Array<double, 1>&xd, &pt, &pm1, &gr;  // the frame: positions, momenta, induced dipoles by particle
  int32_t ndimprob;
  Array<double, 2>&prob, &gmoy_pmf;  // umbrella-sampling tables, handed on

  // The frame being analysed.
  int32_t nni = 0;                        // its iteration
  double timei = 0.0, timei_old = 0.0;    // its time and that of the previous frame read (fs)
  ReplayFrameValues values;               // what the frame adds to the run sums
  ReplaySums sums;                        // the run sums
  bool cnb = false;                       // isolated system
  EnergyResult energy;                    // the frame's evaluation, when the analyses ask for one

  // Switches derived from the options at set-up.
  bool log = false;      // <structure>.dat is open on p.numdata
  bool cinite = false;   // an energy evaluation per frame
  bool cordre = false;   // otherwise a rebuild of the pair lists per frame
  bool alchemy = false;  // free-energy replay active
  // The test-area sums and table of the last frame's free-energy section.
  FepProgress alc;
  Array<double, 2> alc_table{Range(0, 33), Range(1)};

  // Files of the analyses (0 when not open).
  int32_t nupdb = 0, numex = 0, numpot = 0;

  AnalyseBins bins;

  // Working storage.
  Array<double, 1> xmean_dev, xmean_dev2;  // displacement per sub-element
  std::vector<double> avegm;               // geometric monitor: sums per pair of groups (avegm_slot)
  double rmsd = 0.0, rmsmoy = 0.0, rmsmoy2 = 0.0;
  Array<double, 1> vpot, eelec;  // potential and field at the particles
  int32_t maxah1 = 1, maxah2 = 1;
  double d1_prec = 1.0, d2_prec = 1.0;
  Array<int32_t, 2> nahist;  // two-dimensional map of the aggregate analysis
  SolventStructure solvent;  // histograms, water dipoles and lists of the solvent structure
  Array<int32_t, 1> ntau, neven, ncn;
  AxialProfiles axe;  // axial or radial solvent profiles
  LindemannSums lind;     // Lindemann index
  LocalDipoleSums ldip;   // induced dipoles of the type-1 atoms
  LocalFrameSums cla;     // local coordinates in the first constrained class
  LocalDensity den;       // local solvent density: selection, sums, alpha-carbon frame
  PhiPsiGrids phi;        // phi/psi map
  SegmentMeans seg;       // mean values of the segment groups
  ClusterAnalysis clu;    // cluster lifetimes or molecular association

  // Analyses this build does not have: each is named once per replay.
  std::set<std::string> noted;
  void missing(const std::string& what);
};

enum class Step { setup, frame, end };

// One row: when it runs (its step and condition) and what it does.
struct DispatchRow {
  Step step;
  const char* name;
  bool (*on)(const ReplayRun&);
  void (*run)(ReplayRun&);
};

// The switches of the run from the options: the per-frame log, the energy step.
void replay_switches(ReplayRun& r);

// The rows of all steps, each step's rows in their order.
std::span<const DispatchRow> dispatch_rows();

// Runs the rows of one step whose condition holds, in order; with `call`, each such row
// is handed to it instead of run (a test records the sequence so).
void dispatch(Step step, ReplayRun& r, const std::function<void(const DispatchRow&)>& call = {});

}  // namespace quendar
