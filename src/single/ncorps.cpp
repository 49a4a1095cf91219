// N-body decomposition of the energy of the sub-elements.
//
// E(S) is the energy of a full evaluation in which only the particles of the
// sub-elements in S keep their charges, polarizabilities, induced dipoles and energy
// scale. E(k) = E({k}), einter = E(all) - sum E(k), the pair interaction
// dE(i, j) = E({i, j}) - E(i) - E(j), seij = sum dE(i, j), and the N-body remainder
// encorps = einter - seij.
//
// The evaluations run on a working copy of the record (the masked view): the
// shared record's charges and scale factors are never changed, so nothing has to be
// switched back, whether an evaluation ends normally or stops the run. The pair
// lists of the shared record, built once, serve every evaluation of the copy.
#include "single/ncorps.hpp"

#include <cmath>
#include <limits>
#include <memory>

#include "base/parallel.hpp"
#include "energy/engine.hpp"
#include "lists/list_driver.hpp"
#include "state/constants.hpp"

namespace quendar {

bool in_element(const FileOptions& fopt, const StructureArrays& arr, int32_t k, int32_t i) {
  if (!arr.segn.allocated() || i < arr.segn.lbound() || i > arr.segn.ubound()) return false;
  const std::string& s = arr.segn(i);
  for (int32_t l = 1; l <= fopt.nelem(k); ++l)
    if (fopt.elemen(l, k) == s) return true;
  return false;
}

namespace {

// Last index of a per-particle array that particle n reaches (n, or less when the
// array is shorter; 0 when it is not allocated).
int64_t last_of(const Array<double>& a, int64_t n) { return a.allocated() ? std::min(n, a.ubound()) : 0; }

// The working record of the masked evaluations and the reference state they start
// from: the values of every particle inside a sub-element, zero outside them, and
// the induced dipoles and dipole fields they are solved from.
class MaskedView {
 public:
  explicit MaskedView(const Partage& p, const std::vector<uint8_t>& inside)
      : w_(std::make_unique<Partage>(p)), n_(p.ntot_part), nato_(p.nato) {
    ref_ = {p.qq, p.qe, p.agroup, p.qs, p.qelec, p.q_met_damp};
    ref_p1_ = p.p1;
    ref_p2_ = p.p2;
    // Particles outside every sub-element take part in no evaluation.
    mask(fields(ref_), ref_p1_, ref_p2_, inside);
  }

  Partage& record() { return *w_; }
  const Array<double>& p1() const { return ref_p1_; }
  const Array<double>& p2() const { return ref_p2_; }

  // The dipoles of the last evaluation become the start of the next ones.
  void take_dipoles() {
    ref_p1_ = w_->p1;
    ref_p2_ = w_->p2;
  }

  // The view of the particles `keep`: reference values for them, zero for the
  // others, and the quantities the terms derive from the charges.
  void show(const std::vector<uint8_t>& keep) {
    Partage& w = *w_;
    const Fields f = fields(w);
    const std::array<const Array<double>*, 6> r = {&ref_.qq, &ref_.qe, &ref_.agroup, &ref_.qs, &ref_.qelec,
                                                   &ref_.q_met_damp};
    for (size_t k = 0; k < f.size(); ++k) *f[k] = *r[k];
    w.p1 = ref_p1_;
    w.p2 = ref_p2_;
    mask(f, w.p1, w.p2, keep);
    for (int64_t i = 1; i <= last_of(w.ecor, n_); ++i) w.ecor(i) = keep[static_cast<size_t>(i)] ? 1.0 : 0.0;
    derive(w);
  }

 private:
  struct Arrays {
    Array<double> qq, qe, agroup, qs, qelec, q_met_damp;
  };
  // The masked per-particle charges and polarizabilities, then the per-atom ones.
  using Fields = std::array<Array<double>*, 6>;
  static Fields fields(Arrays& a) { return {&a.qq, &a.qe, &a.agroup, &a.qs, &a.qelec, &a.q_met_damp}; }
  static Fields fields(Partage& w) { return {&w.qq, &w.qe, &w.agroup, &w.qs, &w.qelec, &w.q_met_damp}; }

  void mask(const Fields& f, Array<double>& p1, Array<double>& p2, const std::vector<uint8_t>& keep) const {
    for (size_t k = 0; k < f.size(); ++k) {
      Array<double>& v = *f[k];
      // The solvent-model and ionic-site charges are per atom.
      const int64_t last = last_of(v, k < 3 ? n_ : nato_);
      for (int64_t i = 1; i <= last; ++i)
        if (!keep[static_cast<size_t>(i)]) v(i) = 0.0;
    }
    for (Array<double>* d : {&p1, &p2}) {
      if (!d->allocated()) continue;
      for (int64_t i = 1; i <= n_; ++i)
        if (!keep[static_cast<size_t>(i)])
          for (int64_t c = 3 * i - 2; c <= 3 * i && c <= d->ubound(); ++c) (*d)(c) = 0.0;
    }
  }

  // Contiguous copies of the charged sites, the net charge and the Ewald
  // self-energy of the charges in force.
  void derive(Partage& w) const {
    if (w.qelec.allocated() && w.q_met.allocated())
      for (int32_t k = 1; k <= w.ncharge_tot; ++k) w.q_met(k) = w.qelec(w.nmet(k));
    if (w.qe_full.allocated())
      for (int32_t k = 1; k <= w.nnate; ++k) w.qe_full(k) = w.qe(w.natet(k));
    double q = 0.0, q2 = 0.0;
    for (int64_t i = 1; i <= last_of(w.qq, n_); ++i) {
      q += w.qq(i);
      q2 += w.qq(i) * w.qq(i);
    }
    w.qtot = q;
    if (w.modlong == LongRange::ewald) w.eself0 = -constants::coulomb * w.aper * q2 / std::sqrt(constants::pi);
  }

  std::unique_ptr<Partage> w_;
  int64_t n_, nato_;
  Arrays ref_;
  Array<double> ref_p1_, ref_p2_;
};

// The engine over the masked record and the result its evaluations share.
struct ViewEngine {
  EnergyEngine engine;
  EnergyResult res;
};

// One evaluation of the view: every level, with the short/long split when it is on,
// on the lists the shared record built.
NcorpsParts evaluate(ViewEngine& w, Array<double, 1>& x, Array<double, 1>& gr) {
  EnergyRequest rq;
  rq.fresh = false;
  EnergyResult& res = w.res;
  evaluate(w.engine, EnergyFrame{x}, rq, res, gr);
  const EnergyTerms& en = res.terms;
  NcorpsParts r;
  r.e = res.etot;
  r.rep = en.erep;
  r.qq = en.eqq;
  r.pol = en.epol;
  r.lh = en.elh + en.eslh;
  r.disp = en.ephob;
  r.tcm = en.etcm;
  r.coup = en.ecoup;
  r.sol = en.esol;
  r.inte = en.eitot;
  return r;
}

NcorpsParts minus(const NcorpsParts& a, const NcorpsParts& b, const NcorpsParts& c) {
  NcorpsParts d;
  d.e = a.e - b.e - c.e;
  d.rep = a.rep - b.rep - c.rep;
  d.qq = a.qq - b.qq - c.qq;
  d.pol = a.pol - b.pol - c.pol;
  d.lh = a.lh - b.lh - c.lh;
  d.disp = a.disp - b.disp - c.disp;
  d.tcm = a.tcm - b.tcm - c.tcm;
  d.coup = a.coup - b.coup - c.coup;
  d.inte = a.inte - b.inte - c.inte;
  return d;
}

// Adds v and v² to a running sum.
template <class S>
void add(S& s, S& s2, double v) {
  s += v;
  s2 += v * v;
}

void add_element(NcorpsSums& m, int32_t k, const NcorpsParts& e) {
  add(m.eim(k), m.eim2(k), e.e);
  add(m.eirm(k), m.eirm2(k), e.rep);
  add(m.eiqm(k), m.eiqm2(k), e.qq);
  add(m.eipm(k), m.eipm2(k), e.pol);
  add(m.eihm(k), m.eihm2(k), e.lh);
  add(m.eiim(k), m.eiim2(k), e.inte);
  add(m.eidm(k), m.eidm2(k), e.disp);
  add(m.eitm(k), m.eitm2(k), e.tcm);
  add(m.eicm(k), m.eicm2(k), e.coup);
}

void add_pair(NcorpsSums& m, int32_t i, int32_t j, const NcorpsParts& d) {
  add(m.eijm(i, j), m.eijm2(i, j), d.e);
  add(m.eijrm(i, j), m.eijrm2(i, j), d.rep);
  add(m.eijqm(i, j), m.eijqm2(i, j), d.qq);
  add(m.eijpm(i, j), m.eijpm2(i, j), d.pol);
  add(m.eijhm(i, j), m.eijhm2(i, j), d.lh);
  add(m.eijim(i, j), m.eijim2(i, j), d.inte);
  add(m.eijdm(i, j), m.eijdm2(i, j), d.disp);
  add(m.eijtm(i, j), m.eijtm2(i, j), d.tcm);
  add(m.eijcm(i, j), m.eijcm2(i, j), d.coup);
}

// What the shared record takes from the evaluations: the induced dipoles and
// dipole fields of all sub-elements together, the energy components and the solver
// statistics of the last evaluation, and a unit scale on every particle.
void hand_back(Partage& p, MaskedView* view) {
  if (view) {
    p.p1 = view->p1();
    p.p2 = view->p2();
    static_cast<EnergyComponents&>(p) = static_cast<const EnergyComponents&>(view->record());
    static_cast<DipoleStatistics&>(p) = static_cast<const DipoleStatistics&>(view->record());
  }
  p.ecor.fill(1.0);
}

}  // namespace

NcorpsResult ncorps(Partage& p, Array<double, 1>& x, Array<double, 1>& gr, double& etot, int32_t numdata) {
  NcorpsResult res;
  const bool traj = p.work == WorkType::tra || p.work2 == WorkType::tra;
  const bool cmpi = (parallel.pmaster_file(parallel.nrampi) || p.c_rep_exc) && !p.calch;
  const int32_t ngroup = std::min(p.ngroup, max_groups);

  if (!traj) rordre(p, true, x);

  // Membership of every particle, per sub-element (row 0: in any of them).
  const size_t n = static_cast<size_t>(std::max(p.ntot_part, 0)) + 1;
  std::vector<std::vector<uint8_t>> member(static_cast<size_t>(ngroup) + 1, std::vector<uint8_t>(n, 0));
  for (int32_t k = 1; k <= ngroup; ++k)
    for (int32_t i = 1; i <= p.ntot_part; ++i)
      if (in_element(p, p, k, i)) {
        member[static_cast<size_t>(k)][static_cast<size_t>(i)] = 1;
        member[0][static_cast<size_t>(i)] = 1;
        res.found = true;
      }
  if (!res.found) {
    if (cmpi) ncorps_none(numdata);
    hand_back(p, nullptr);
    return res;
  }

  if (cmpi) {
    if (traj)
      ncorps_frame_title(numdata);
    else
      ncorps_header(numdata, p.dashed80, p);
  }

  MaskedView view(p, member[0]);
  ViewEngine w{EnergyEngine{view.record()}, {}};

  // All sub-elements together.
  view.show(member[0]);
  res.etot = evaluate(w, x, gr).e;
  etot = res.etot;
  view.take_dipoles();
  if (cmpi) ncorps_table_head(numdata);

  // Each sub-element alone.
  std::vector<int32_t> found;
  res.ngroup_loc = ngroup;
  for (int32_t k = 1; k <= ngroup; ++k) {
    const auto& keep = member[static_cast<size_t>(k)];
    std::array<double, 3> mutot{0.0, 0.0, 0.0}, muqtot{0.0, 0.0, 0.0};
    bool any = false;
    for (int32_t i = 1; i <= p.ntot_part; ++i) {
      if (!keep[static_cast<size_t>(i)]) continue;
      any = true;
      if (i > p.nato) continue;
      for (int c = 0; c < 3; ++c) {
        const int64_t j = 3 * i - 2 + c;
        if (view.p1().allocated() && j <= view.p1().ubound()) mutot[static_cast<size_t>(c)] += view.p1()(j);
        if (p.qq.allocated() && i <= p.qq.ubound()) muqtot[static_cast<size_t>(c)] += p.qq(i) * x(j);
      }
    }
    if (!any) {
      if (cmpi) ncorps_missing(numdata, k);
      --res.ngroup_loc;
      continue;
    }
    found.push_back(k);
    view.show(keep);
    const NcorpsParts e = evaluate(w, x, gr);
    res.present[static_cast<size_t>(k)] = true;
    res.one[static_cast<size_t>(k)] = e;
    if (traj) add_element(p, k, e);
    if (k == 1) p.deltae_mono = e.e;
    if (k == 2) p.deltae_solvent = e.e;
    res.emono += e.e;
    // A neutral sub-element reports the dipole of its charges and induced dipoles,
    // a charged one (whose charge dipole depends on the origin) the induced part.
    const bool neutral = std::fabs(view.record().qtot) <= std::numeric_limits<double>::epsilon();
    double mu2 = 0.0;
    for (size_t c = 0; c < 3; ++c) {
      const double m = neutral ? mutot[c] + muqtot[c] : mutot[c];
      mu2 += m * m;
    }
    res.dipole[static_cast<size_t>(k)] = constants::debye * std::sqrt(mu2);
    if (cmpi) ncorps_row(numdata, k, e, res.dipole[static_cast<size_t>(k)]);
    if (p.calch && p.nsegname_alchemy == k) {
      etot = e.e;
      hand_back(p, &view);
      return res;
    }
  }
  if (p.calch && p.nsegname_alchemy == ngroup + 1) {
    hand_back(p, &view);
    return res;
  }

  if (cmpi) ncorps_pair_head(numdata);
  res.einter = res.etot - res.emono;
  const double epol_mono = res.present[1] ? res.one[1].pol : 0.0;

  // Pairs of the sub-elements found; each keeps its own number.
  std::vector<uint8_t> keep(n, 0);
  for (size_t a = 0; a + 1 < found.size(); ++a)
    for (size_t b = a + 1; b < found.size(); ++b) {
      const int32_t i = found[a], j = found[b];
      const auto &mi = member[static_cast<size_t>(i)], &mj = member[static_cast<size_t>(j)];
      for (size_t q = 0; q < n; ++q) keep[q] = mi[q] | mj[q];
      view.show(keep);
      const NcorpsParts eij = evaluate(w, x, gr);
      NcorpsPair pr{i, j, minus(eij, res.one[static_cast<size_t>(i)], res.one[static_cast<size_t>(j)])};
      res.seij += pr.delta.e;
      if (traj) add_pair(p, i, j, pr.delta);
      if (cmpi) ncorps_pair_row(numdata, i, j, pr.delta);
      p.deltae_pol = pr.delta.pol - epol_mono;
      p.deltae_coup = pr.delta.coup;
      res.pairs.push_back(pr);
    }

  res.encorps = res.einter - res.seij;
  if (cmpi) ncorps_summary(numdata, res.einter, res.seij, res.encorps);
  if (traj) {
    add(p.eintm, p.eintm2, res.einter);
    add(p.encom, p.encom2, res.encorps);
  }
  hand_back(p, &view);
  return res;
}

std::array<double, 10> segment_energy(const Partage& p, Array<double, 1>& x, int32_t k) {
  std::array<double, 10> c{};
  if (k < 1 || k > std::min(p.ngroup, max_groups)) return c;
  std::vector<uint8_t> keep(static_cast<size_t>(std::max(p.ntot_part, 0)) + 1, 0);
  bool any = false;
  for (int32_t i = 1; i <= p.ntot_part; ++i)
    if (in_element(p, p, k, i)) keep[static_cast<size_t>(i)] = 1, any = true;
  if (!any) return c;
  MaskedView view(p, keep);
  view.show(keep);
  ViewEngine w{EnergyEngine{view.record()}, {}};
  Array<double, 1> gr(Range(std::max<int64_t>(p.ntot_partc, 1)));
  const NcorpsParts e = evaluate(w, x, gr);
  const EnergyTerms& en = w.res.terms;
  c = {e.e, en.erep, en.eqq, en.epol, en.ephob, en.elh, en.eslh, en.etcm, en.ecoup, en.eitot};
  return c;
}

}  // namespace quendar
