// The charge interaction of the tree multipole engine: Coulomb energy, gradient and
// scalar virial of the full charges qq (kcal/mol, kcal/mol/Å) and the field of the
// field charges qe at the polarizable sites (e/Å², no Coulomb factor), with the
// excluded pairs removed; the damping correction of near pairs, a pass over the
// charge-field rows, is added by the caller.
#pragma once

#include <cstdint>
#include <vector>

#include "fmm/engine.hpp"
#include "fmm/gathered.hpp"
#include "fmm/sites.hpp"
#include "state/constants.hpp"
#include "state/fmm_state.hpp"
#include "state/tree_state.hpp"

namespace quendar {

inline constexpr double coulomb_half = 0.5 * constants::coulomb;

// Boxes of a cell, shared by the interactions that read the charges qe.
void box_reset(ParticleBox& b, int32_t n);
void box_widen(ParticleBox& b, const double* p);
void box_merge(ParticleBox& b, const ParticleBox& c);
// Centre of the bounding box and its half diagonal.
void box_centre(ParticleBox& b);
// Column-2 box and multipole of the field charges of a leaf / of an inner cell.
void leaf_qe(DomainTree& t, const FmmSites& s, const double* x, int32_t leaf);
void combine_qe(DomainTree& t, int32_t p);

// Work list: element 0 the count, then particle numbers.
using WorkList = std::vector<int32_t>;
void cell_list(const DomainTree& t, int32_t c, WorkList& wl);
// The members of wl whose 0/1 flag is set, in order.
void filter_list(const WorkList& wl, const int32_t* flag, WorkList& out);

// The particles of a cell a and of a group of cells b (one list for the group), each
// with its polarizable sites (p) and its charged atoms (q): what every direct sum
// between cells reads.
struct CellLists {
  WorkList a, b, pa, qa, pb, qb;
  void gather(const DomainTree& t, const FmmSites& s, int32_t ca, const int32_t* cb, int32_t nb);
  // The lists a and b alone.
  void gather_cells(const DomainTree& t, int32_t ca, const int32_t* cb, int32_t nb);
};

// Near-field kernels. e, v, g: the calling thread's energy, virial and gradient
// column; ef: its field column.
void coulomb_qq_ut(const FmmSites& s, const WorkList& A, const WorkList& B, const double* x, double& e, double& v,
                   double* g);
void coulomb_qq_adja(const FmmSites& s, const WorkList& A, const WorkList& B, const double* x, double& e,
                     double& v, double* g);
void coulomb_qq_ab(const FmmSites& s, const WorkList& A, const WorkList& B, const double* x, double& e, double& v,
                   double* g);
void coulomb_qq_abremote(const FmmSites& s, const WorkList& A, const WorkList& B, const double* x, double& e,
                         double& v, double* g);
void coulomb_qe_ab(const FmmSites& s, const WorkList& A, const WorkList& B, const double* x, double* ef);
void coulomb_qe_adja(const FmmSites& s, const WorkList& A, const double* x, double* ef);

// What the interactions over the sites share: the sites they read, the cache phase
// they mark while walking, and one direct sum of a cell with a single other cell
// as a group of one.
class SiteInteraction : public FmmInteraction {
 public:
  const FmmSites* s = nullptr;
  CacheState* cache = nullptr;

  void direct_ab(DomainTree& t, int32_t a, int32_t b) override { direct_ab_group(t, a, &b, 1); }
  void direct_abremote_all(DomainTree& t, const InteractList& il) override;
  void open_cache(DomainTree&) override;
  void close_cache(DomainTree&) override;

 protected:
  explicit SiteInteraction(int32_t cache_phase) : phase(cache_phase) {}

 private:
  int32_t phase;
};

class EsInteraction : public SiteInteraction {
 public:
  EsInteraction() : SiteInteraction(1) {}
  int32_t nt = 1;
  std::vector<double> eqc, virt;  // per thread, 16 apart
  double* gr = nullptr;           // per-thread gradient columns of ld values
  int64_t ld = 0;
  std::vector<double> ef;         // per-thread field columns of 3 nato values
  std::vector<double> eval_e;     // per frontier cell: energy of the far field
  // The particles in tree order, which the direct sums read and write when set.
  TreeOrder* order = nullptr;
  bool clear_cache = false;
  // Where dealt units keep their direct sums in tree order, when given (the running
  // thread's result columns of order its scratch); dealt is set while the engine
  // deals the walk's units. A unit's energy and virial go to the thread's slots of
  // ueqc and uvirt (16 apart), kept per unit in unit_e and unit_v.
  UnitColumns* units = nullptr;
  bool dealt = false;
  std::vector<double> ueqc, uvirt, unit_e, unit_v;
  bool deal_units(DomainTree& t, int32_t nunit) override;
  void begin_unit(DomainTree& t, int32_t r) override;
  void end_unit(DomainTree& t, int32_t r) override;
  void end_units(DomainTree& t) override;

  void direct_aa(DomainTree& t, int32_t a) override;
  void correct_aa(DomainTree& t, int32_t a) override;
  void combine_child_moments(DomainTree& t, int32_t p) override;
  void eval(DomainTree& t, int32_t icell, int32_t k) override;
  // The remote sums go pair by pair through direct_abremote.
  void direct_abremote_all(DomainTree&, const InteractList&) override {}
  void direct_abremote(DomainTree& t, int32_t a, int32_t b) override;
  void direct_ab_group(DomainTree& t, int32_t a, const int32_t* b, int32_t nb) override;
  void leaf_moments(DomainTree& t, int32_t leaf) override;
  bool mac(const DomainTree& t, int32_t a, int32_t b) const override;
  void shift(DomainTree& t, int32_t from, int32_t to) override;
  void m2l_into(DomainTree& t, int32_t target, int32_t source) override;
  void begin_eval(int32_t n) override;
};

// One charge pass over tree t. Adds the Coulomb energy to eqc and subtracts the
// virial from pstres11; adds the field into eelec (3 per particle, without the
// damping correction of near pairs, which is a pass over the charge-field rows),
// adds the gradient into the per-thread columns gr (leading dimension ld).
// only_tree builds the expansions only.
void fmm_electrostatic(DomainTree& t, const FmmSites& s, FmmState& fs, CacheState& cache, int32_t domain_leaf,
                       const double* x, double& eqc, double& pstres11, double* eelec, double* gr, int64_t ld,
                       bool only_tree = false);

}  // namespace quendar
