// The induced-dipole interactions of the tree multipole engine: the field of the
// induced dipoles at the polarizable sites for the dipole solver (e/Å², no Coulomb
// factor), and the gradient and scalar virial of the charge-dipole and dipole-dipole
// interactions at fixed dipoles (kcal/mol/Å).
#pragma once

#include <cstdint>
#include <vector>

#include "fmm/charges.hpp"
#include "fmm/gathered.hpp"

namespace quendar {

// Near-field kernels of the dipole field: all pairs of a list, all pairs between two
// lists, minus the excluded pairs, minus what the exponential damping removes.
void muopt_ut(const FmmSites& s, const WorkList& A, const double* x, const double* mu, double* tmu);
void muopt_ab(const FmmSites& s, const WorkList& A, const WorkList& B, const double* x, const double* mu,
              double* tmu);
void muopt_abremote(const FmmSites& s, const WorkList& A, const WorkList& B, const double* x, const double* mu,
                    double* tmu);
void muopt_aadj(const FmmSites& s, const WorkList& A, const double* x, const double* mu, double* tmu);
void muopt_adamp(const FmmSites& s, const WorkList& A, const double* x, const double* mu, double* tmu);

class MuoptInteraction : public SiteInteraction {
 public:
  MuoptInteraction() : SiteInteraction(2) {}
  const double* mu = nullptr;
  double* tmu = nullptr;  // per-thread field columns of ld values
  int64_t ld = 0;
  // The sites in tree order, which the direct sums read and write when set.
  TreeOrder* order = nullptr;

  void direct_aa(DomainTree& t, int32_t a) override;
  void correct_aa(DomainTree& t, int32_t a) override;
  void combine_child_moments(DomainTree& t, int32_t p) override;
  void eval(DomainTree& t, int32_t icell, int32_t k) override;
  void direct_abremote(DomainTree& t, int32_t a, int32_t b) override;
  void direct_ab_group(DomainTree& t, int32_t a, const int32_t* b, int32_t nb) override;
  void leaf_moments(DomainTree& t, int32_t leaf) override;
  bool mac(const DomainTree& t, int32_t a, int32_t b) const override;
  void shift(DomainTree& t, int32_t from, int32_t to) override;
  void m2l_into(DomainTree& t, int32_t target, int32_t source) override;
  bool walk_key(const DomainTree& t, std::vector<double>& key) const override;
  void plan_ready(DomainTree& t, bool fresh) override;
  void begin_unit(DomainTree& t, int32_t r) override;
  void end_unit(DomainTree& t, int32_t r) override;
  bool deal_units(DomainTree& t, int32_t nunit) override;
  void begin_units(DomainTree& t) override;
  void end_units(DomainTree& t) override;

  // Where dealt units keep their direct sums in tree order, when given (the running
  // thread's result columns of order its scratch); dealt is set while the engine
  // deals the walk's units.
  UnitColumns* direct_units = nullptr;
  bool dealt = false;

  // The decisions kept from the last sweep (the walk's own plan): the upward pass
  // forms only the multipoles they read, and, when the walk then decides afresh,
  // those that the new decisions read.
  const FmmWalkPlan* kept = nullptr;
  int32_t domain_leaf = 0;
};

// Field of the dipoles mu at the sites of tree t (every particle of it a site),
// added into the per-thread columns tmu (leading dimension ld); the caller zeroes
// them and sums the columns afterwards, in then (when given: run by every thread of
// the walk's team once the field is whole, as FmmWalkSettings::then) or after.
void fmm_muopt(DomainTree& t, const FmmSites& s, FmmState& fs, CacheState& cache, int32_t domain_leaf,
               const double* x, const double* mu, double* tmu, int64_t ld, int32_t optflags,
               const std::function<void()>* then = nullptr);

// Near-field kernels of the induced-dipole forces: each pair's gradient g with
// respect to the first atom goes to it, -g to the partner, d.g to the virial.
void dipole_mu_mu(const FmmSites& s, const WorkList& A, const double* x, const double* mu, double& v, double* g);
void dipole_ab(const FmmSites& s, const WorkList& A, const WorkList& B, const double* x, const double* mu,
               double& v, double* g);
void dipole_qe_ab(const FmmSites& s, const WorkList& A, const WorkList& B, const double* x, const double* mu,
                  double& v, double* g);

class DipoleInteraction : public SiteInteraction {
 public:
  DipoleInteraction() : SiteInteraction(3) {}
  const double* mu = nullptr;
  double* gr = nullptr;  // per-thread gradient columns of ld values
  int64_t ld = 0;
  std::vector<double> virt;    // per thread, 16 apart
  std::vector<double> eval_v;  // per frontier cell
  // Where dealt units keep their gradients (rows of 3 nato atoms), when given;
  // dealt is set while the engine deals the walk's units. A unit adds into the
  // column its open hands the running thread and into that thread's slot of uvirt
  // (16 apart), kept per unit in unit_v.
  UnitColumns* units = nullptr;
  bool dealt = false;
  std::vector<double*> unit_cols;
  std::vector<double> uvirt, unit_v;
  bool deal_units(DomainTree& t, int32_t nunit) override;
  void begin_unit(DomainTree& t, int32_t r) override;
  void end_unit(DomainTree& t, int32_t r) override;
  void end_units(DomainTree& t) override;

  void direct_aa(DomainTree& t, int32_t a) override;
  void combine_child_moments(DomainTree& t, int32_t p) override;
  void eval(DomainTree& t, int32_t icell, int32_t k) override;
  void direct_abremote(DomainTree& t, int32_t a, int32_t b) override;
  void direct_ab_group(DomainTree& t, int32_t a, const int32_t* b, int32_t nb) override;
  void leaf_moments(DomainTree& t, int32_t leaf) override;
  bool mac(const DomainTree& t, int32_t a, int32_t b) const override;
  void shift(DomainTree& t, int32_t from, int32_t to) override;
  void m2l_into(DomainTree& t, int32_t target, int32_t source) override;
  void begin_eval(int32_t n) override;
};

// Gradient of the charge-dipole and dipole-dipole interactions of the induced
// dipoles mu over the atom tree t, added into the per-thread columns gr (leading
// dimension ld); the virial is added to virt. The exclusion and damping
// corrections are left to the caller's per-site pass, which applies them once for
// every site. The field-charge boxes and multipoles of column 2 are formed here.
void fmm_dipole(DomainTree& t, const FmmSites& s, FmmState& fs, CacheState& cache, int32_t domain_leaf,
                const double* x, const double* mu, double& virt, double* gr, int64_t ld);

}  // namespace quendar
