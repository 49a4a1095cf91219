// Replica scaling of the force field, the exchange buffer of a replica's dynamic state,
// and the energy at other coordinates that keeps the trajectory's state.
#include "freeenergy/replica.hpp"

#include <algorithm>
#include <cmath>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/stop.hpp"
#include "io/input.hpp"
#include "io/units.hpp"
#include "structure/messages.hpp"

namespace quendar {

namespace {

constexpr int32_t pair_lo = 200, pair_hi = 40200;  // pair tables, 200 a + b

// The first word of a free-format line: up to a blank, a comma or a slash.
std::string_view first_word(std::string_view line) {
  const size_t a = line.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  const size_t b = line.find_first_of(" \t,/", a);
  return line.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a);
}

[[noreturn]] void lam_value_error(const std::string& path, int64_t line, double v) {
  fatal("(//,' Hamiltonian scaling value for replica exchange not allowed, i.e. < 0 or > 1, must stop',/,"
        "' In ',a,', line ',i0,' : ',es16.8,//)",
        trimmed(path), line, v);
}

// One line of the segment-mode scaling call.
void replica_report(int32_t out, double lambda, double s) {
  if (parallel.pmaster_file(parallel.nrampi))
    io::put(out, "(' Replica scaling : lambda = ',f12.8,', sqrt(lambda) = ',f12.8)", lambda, s);
}

// Every element of a in [lo, hi] of its range set to v.
void fill_all(Array<double>& a, double v) {
  if (a.allocated()) a.fill(v);
}

}  // namespace

std::vector<double> read_lam(const std::string& path, int32_t n_rep_exc) {
  int32_t unit = 0;
  nficout(1, unit);
  fopen(1024, path, unit);
  std::vector<double> lambda;
  std::string line;
  int64_t at = 0;  // line number
  while (static_cast<int32_t>(lambda.size()) < n_rep_exc) {
    const io::ReadResult rr = io::read_line(unit, line);
    ++at;
    if (rr != io::ReadResult::ok) {
      io::close(unit);
      file_error("replica_hamiltonian", path, at,
                 "the file ends after " + std::to_string(lambda.size()) + " scaling values, " +
                     std::to_string(n_rep_exc) + " replicas need one each");
    }
    const std::string_view w = first_word(line);
    if (w.empty()) continue;  // blank line
    double v = 0.0;
    if (!io::try_real(w, v)) {
      io::close(unit);
      io::put(message_unit(), "(//,' Input conversion error in ',a,', line ',i0,' : the scaling value ',a,"
                              "' is not a number, must stop',//)",
              trimmed(path), at, std::string(w));
      throw run_stopped(2, "input conversion error");
    }
    // Both ends are allowed; a value outside stops the run, also on a replica that
    // would never be used. NaN is outside as well.
    if (!(v >= 0.0 && v <= 1.0)) {
      io::close(unit);
      lam_value_error(path, at, v);
    }
    lambda.push_back(v);
  }
  io::close(unit);
  return lambda;
}

ReplicaRecords replica_records(const Themes& t) { return {t.repopt, t.fopt, t.run, t.top, t.grp, t.st, t.ff}; }

void replica_setup(const ReplicaRecords& r, ReplicaReference& ref) {
  if (r.repopt.n_segname_hre > max_groups)
    fatal("(//,' Error : the replica scaling names sub-element ',i0,', the sub-element list has at most ',i0,"
          "', must stop',//)",
          r.repopt.n_segname_hre, max_groups);
  ref = ReplicaReference{};
  std::string name;
  namefic(1024, r.run.nom3, ".lam", name);
  ref.lambda = read_lam(name, r.repopt.n_rep_exc);
  ref.pseudo = r.st.natc > r.st.nato;
  ref.all_atom = r.repopt.n_segname_hre < 1;

  ref.agroup_ref = r.st.agroup;
  ref.qe_full_ref = r.st.qe_full;
  ref.qq_ref = r.st.qq;
  ref.qe_ref = r.st.qe;
  if (ref.pseudo) {
    ref.qs_ref = r.st.qs;
    ref.q_damp_ref = r.st.q_met_damp;
    if (r.st.qelec.allocated()) ref.q_met_ref = r.st.q_met;
  }
  if (!ref.all_atom) {
    ref.ready = true;
    return;
  }
  ref.parlh_ref.resize(201);
  for (int32_t j = 0; j <= 200; ++j) ref.parlh_ref[static_cast<size_t>(j)] = r.ff.parlh(1, j);
  ref.partc_ref.resize(401);
  for (int32_t j = 0; j <= 400; ++j) ref.partc_ref[static_cast<size_t>(j)] = r.ff.partc(1, j);
  ref.ceps_ref = r.ff.ceps;
  ref.rvw_ref = r.ff.rvw;
  ref.coxp_ref = r.ff.coxp;
  ref.crtor_ref.allocate(Range(pair_lo, pair_hi));
  for (int32_t k = pair_lo; k <= pair_hi; ++k) ref.crtor_ref(k) = r.ff.crtor(2, k);
  ref.edens_ref.resize(max_types);
  ref.erepmet_ref.resize(max_types);
  for (int32_t t = 1; t <= max_types; ++t) {
    ref.edens_ref[static_cast<size_t>(t - 1)] = r.ff.edens_atom2(t);
    ref.erepmet_ref[static_cast<size_t>(t - 1)] = r.ff.erepmet(1, t);
  }
  // Proper and improper torsions alike take their terms from all three slots, so the
  // force constants of every entry any slot names are scaled. Each entry is kept
  // once, so that the parallel scaling writes it from one thread.
  if (r.ff.vtor.allocated() && r.ff.nttor.allocated()) {
    std::vector<char> named(static_cast<size_t>(r.ff.vtor.ubound(2) + 1), 0);
    for (int32_t i = 1; i <= r.top.ntor(2); ++i)
      for (int32_t k = 1; k <= 3; ++k) {
        const int32_t e = r.ff.nttor(3 * (i - 1) + k);
        if (e >= 1 && !named[static_cast<size_t>(e)]) {
          named[static_cast<size_t>(e)] = 1;
          ref.torsion_entries.push_back(e);
        }
      }
    std::sort(ref.torsion_entries.begin(), ref.torsion_entries.end());
    for (int32_t e : ref.torsion_entries) ref.vtor_ref.push_back(r.ff.vtor(1, e));
  }
  ref.ready = true;
}

namespace {

// Per-atom values of the first n entries scaled from their references.
void scale_from(Array<double>& a, const Array<double>& ref, int64_t n, double f) {
  if (!a.allocated() || !ref.allocated()) return;
  double* d = a.base();
  const double* r = ref.base();
#pragma omp parallel for schedule(static) num_threads(team())
  for (int64_t i = 1; i <= n; ++i) d[i] = f * r[i];
}

void scale_all_atom(const ReplicaRecords& r, const ReplicaReference& ref, double lambda, double s) {
  const int32_t nt = team();
  const auto nent = static_cast<int64_t>(ref.torsion_entries.size());
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int64_t k = 0; k < nent; ++k)
    r.ff.vtor(1, ref.torsion_entries[static_cast<size_t>(k)]) = lambda * ref.vtor_ref[static_cast<size_t>(k)];
  scale_from(r.st.qq, ref.qq_ref, r.st.nato, s);
  scale_from(r.st.qe, ref.qe_ref, r.st.nato, s);
  scale_from(r.st.qe_full, ref.qe_full_ref, std::min<int64_t>(r.st.nato, ref.qe_full_ref.ubound()), s);
  scale_from(r.st.agroup, ref.agroup_ref, r.st.nato, s);
  {
    double* ceps = r.ff.ceps.base();
    double* rvw = r.ff.rvw.base();
    const double* ceps0 = ref.ceps_ref.base();
    const double* rvw0 = ref.rvw_ref.base();
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int32_t k = pair_lo; k <= pair_hi; ++k) {
      ceps[k] = lambda * ceps0[k];
      rvw[k] = lambda * rvw0[k];
    }
  }
  for (int32_t j = 0; j <= 200; ++j) r.ff.parlh(1, j) = lambda * ref.parlh_ref[static_cast<size_t>(j)];
  for (int32_t j = 0; j <= 400; ++j) r.ff.partc(1, j) = lambda * ref.partc_ref[static_cast<size_t>(j)];
  for (int32_t k = pair_lo; k <= pair_hi; ++k) r.ff.crtor(2, k) = lambda * ref.crtor_ref(k);
  fill_all(r.st.rvwalc1, 1.0 - lambda);

  if (!ref.pseudo) return;
  // The repulsion of every pair with the pseudo-particle type keeps its force-field
  // prefactor; under the pseudo-particle bias its exponent follows lambda, except
  // for the pseudo-particle self-pair, which keeps both.
  const int32_t ntis = r.st.ntype(r.st.natc);
  for (int32_t t = 1; t <= max_types; ++t) {
    for (const int32_t k : {max_types * t + ntis, max_types * ntis + t}) {
      r.ff.rvw(k) = ref.rvw_ref(k);
      if (r.repopt.c_rep_bias_pp) r.ff.coxp(k) = lambda * ref.coxp_ref(k);
    }
  }
  if (r.repopt.c_rep_bias_pp) {
    for (int32_t t = 1; t <= max_types; ++t) {
      r.ff.edens_atom2(t) = lambda * ref.edens_ref[static_cast<size_t>(t - 1)];
      r.ff.erepmet(1, t) = lambda * ref.erepmet_ref[static_cast<size_t>(t - 1)];
    }
    fill_all(r.st.rvwalcs, 1.0 - lambda);
    fill_all(r.st.rvwalc2, 1.0 - lambda);
  }
  scale_from(r.st.q_met_damp, ref.q_damp_ref, r.st.nato, s);
  scale_from(r.st.qs, ref.qs_ref, r.st.nato, s);
  if (r.st.qelec.allocated()) scale_from(r.st.q_met, ref.q_met_ref, r.grp.ncharge_tot, s);
  r.ff.rvw(201 * ntis) = ref.rvw_ref(201 * ntis);
  r.ff.coxp(201 * ntis) = ref.coxp_ref(201 * ntis);
}

// The atoms of the segments of sub-element k take charges and polarizabilities
// sqrt(lambda) times their references (as the all-atom mode scales them) and the
// pair factor sqrt(lambda), so that the terms among selected atoms scale by lambda
// and those between a selected atom and the rest by sqrt(lambda).
void scale_segments(const ReplicaRecords& r, const ReplicaReference& ref, double lambda, double s) {
  replica_report(r.run.stdout_mult_file, lambda, s);
  const int32_t k = r.repopt.n_segname_hre;
  const int32_t nnames = r.fopt.nelem(k);
  std::vector<char> selected(static_cast<size_t>(r.st.nato) + 1, 0);
  for (int32_t i = 1; i <= r.st.nato; ++i)
    for (int32_t n = 1; n <= nnames; ++n)
      if (r.st.segn(i) == r.fopt.elemen(n, k)) selected[static_cast<size_t>(i)] = 1;
  for (int32_t m = 1; m <= r.st.nato; ++m) {
    const int32_t i = r.st.natvdw(m);
    if (i < 1 || i > r.st.nato || !selected[static_cast<size_t>(i)]) continue;
    r.st.ecor(i) = s;
    r.st.agroup(i) = s * ref.agroup_ref(i);
    r.st.qe(i) = s * ref.qe_ref(i);
    r.st.qq(i) = s * ref.qq_ref(i);
    r.st.rvwalc1(i) = 1.0 - lambda;
    if (ref.pseudo) {
      r.st.qs(i) = s * ref.qs_ref(i);
      r.st.q_met_damp(i) = s * ref.q_damp_ref(i);
      if (r.repopt.c_rep_bias_pp) r.st.rvwalc2(i) = r.st.rvwalcs(i) = 1.0 - lambda;
    }
  }
  if (r.st.qe_full.allocated())
    for (int32_t m = 1; m <= r.ff.nnate; ++m) {
      const int32_t i = r.st.natet(m);
      if (i >= 1 && i <= r.st.nato && selected[static_cast<size_t>(i)]) r.st.qe_full(m) = s * ref.qe_full_ref(m);
    }
  if (ref.pseudo && r.st.qelec.allocated() && r.grp.ncharge_tot >= 1)
    for (int32_t c = 1; c <= r.grp.ncharge_tot; ++c) {
      const int32_t i = r.st.nmet(c);
      if (i >= 1 && i <= r.st.nato && selected[static_cast<size_t>(i)]) r.st.q_met(c) = s * ref.q_met_ref(c);
    }
}

}  // namespace

void replica_scale(const ReplicaRecords& r, const ReplicaReference& ref, int32_t n_rep_loc) {
  if (!ref.ready || n_rep_loc < 1 || n_rep_loc > static_cast<int32_t>(ref.lambda.size()))
    fatal("(//,' Error : replica ',i0,' has no scaling value (',i0,' read), must stop',//)", n_rep_loc,
          static_cast<int32_t>(ref.lambda.size()));
  const double lambda = ref.lambda[static_cast<size_t>(n_rep_loc - 1)];
  const double s = std::sqrt(lambda);
  if (ref.all_atom)
    scale_all_atom(r, ref, lambda, s);
  else
    scale_segments(r, ref, lambda, s);
}

void replica_hamiltonian(const ReplicaRecords& r, ReplicaReference& ref, int32_t n_rep_loc) {
  if (r.run.cfirst)
    replica_setup(r, ref);
  else
    replica_scale(r, ref, n_rep_loc);
}

int32_t exchange_block(WorkType ens, int32_t nhoover) {
  const int32_t h = std::max(nhoover, 0);
  switch (ens) {
    case WorkType::NHP: return 4 * h + 4;
    case WorkType::NVT: return 2 * h;
    case WorkType::yos: return 4;
    default: return 0;
  }
}

void data_exchange_rep(bool pack, std::vector<double>& xtrans, int32_t nlast, WorkType ens, int32_t nhoover,
                       int32_t ntot_partc, Array<double>& x, Array<double>& pt, ThermostatState& th,
                       StructureBox& box) {
  const int64_t n = ntot_partc;
  const int32_t h = std::clamp(nhoover, 0, max_links);
  const int64_t need = std::max<int64_t>(2 * n, int64_t{nlast} + exchange_block(ens, h));
  if (nlast < 0 || static_cast<int64_t>(xtrans.size()) < need)
    fatal("(//,' Error : the replica exchange buffer holds ',i0,' values, the state needs ',i0,', must stop',//)",
          static_cast<int64_t>(xtrans.size()), need);
  double* b = xtrans.data() - 1;  // b[1] is the first position
  double* xs = x.base();
  double* ps = pt.base();
  const int32_t nt = team();
  if (pack) {
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int64_t i = 1; i <= n; ++i) b[i] = xs[i];
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int64_t i = 1; i <= n; ++i) b[n + i] = ps[i];
  } else {
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int64_t i = 1; i <= n; ++i) xs[i] = b[i];
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int64_t i = 1; i <= n; ++i) ps[i] = b[n + i];
  }
  // The thermostat block: one value each way, in the buffer's order.
  double* at = b + nlast;
  auto move = [&](double& v) {
    if (pack)
      *++at = v;
    else
      v = *++at;
  };
  auto chain = [&](Chain& c) {
    for (int32_t l = 1; l <= h; ++l) move(c(l));
  };
  if (ens == WorkType::NHP || ens == WorkType::NVT) {
    chain(th.xt);
    chain(th.vt);
  }
  if (ens == WorkType::NHP) {
    chain(th.xtp);
    chain(th.vtp);
    move(th.vv);
    move(box.dlx);
    move(box.dly);
    move(box.dlz);
  }
  if (ens == WorkType::yos) {
    move(th.s1);
    move(th.s2);
    move(th.ps1);
    move(th.ps2);
  }
}

double exchange_energy(EnergyEngine& engine, Array<double>& x) {
  EnergyWorkspace side = copy_workspace(engine);
  EnergyEngine beside{engine.record, &side};
  EnergyRequest rq;
  rq.fresh = false;
  return evaluate(beside, EnergyFrame{x}, rq).etot;
}

}  // namespace quendar
