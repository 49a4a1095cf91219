// Full-range field of the induced dipoles by the Ewald method: the assembly of its parts.
#include "ewald/mufull.hpp"

#include <algorithm>
#include <vector>

#include "base/parallel.hpp"
#include "ewald/dipole_field.hpp"
#include "ewald/reciprocal.hpp"

namespace quendar {

void mufull_ewald(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
                  const Topology& top, const CheckedSettings& chk, const ListState& ls, const EwaldState& ew,
                  int32_t ndebut, int32_t nfin, const double* x, const double* pm1, double* pm2, double* prec,
                  double& epij, SweepStores* keep, double change_bound) {
  if (nfin < ndebut) return;
  const int64_t len = 3 * static_cast<int64_t>(nfin);
  // The real-space field, then the reciprocal one, in a column kept by the thread that
  // runs the solve.
  thread_local std::vector<double> column;
  if (column.size() < static_cast<size_t>(len)) column.resize(static_cast<size_t>(len));
  double* f = column.data();
  if (keep && keep->open) check_ahead(*keep, st, ls, nfin, x);
  SweepCoefficients* pairs = keep ? keep->slot(screened_pairs_key(ndebut, nfin)) : nullptr;
  const int32_t nt = team();
  // With a team, the mesh field is made by the real-space pass's own region, into a
  // column of its own: part of the team starts on it while the others take the pass's
  // units, and the threads that run out of units join it, so that the waits of its
  // phases are filled with real-space work. Its numbers are those of mrec_field.
  // At one thread the same phases run after the real-space pass. The reference of the
  // fields of the change is the solving thread's, as are the phases.
  thread_local MeshFieldPhases mesh;
  thread_local MeshReference reference;
  thread_local std::vector<double> rec_column;
  if (rec_column.size() < static_cast<size_t>(len)) rec_column.resize(static_cast<size_t>(len));
  MeshReference* ref = keep && keep->open && change_bound > 0.0 ? &reference : nullptr;
  // The threads that start on the mesh field: as many as its share of the last full
  // sweeps' work (the mesh's share grows with the box: the transforms and the field's
  // gathers leave the caches), kept as a mean over the sweeps so that one slow item on
  // a loaded host moves it little. Which thread runs what moves no result.
  thread_local double mesh_share = -1.0;
  const bool on_mesh = mesh.prepare(eopt, st, ew, nfin, x, pm1, rec_column.data(), phase_owners(nt, mesh_share),
                                    ref, change_bound);
  const bool beside = nt > 1 && on_mesh;
  // Dipoles times their real-space field alone: the dipole-dipole energy, summed by
  // fixed blocks of sites in block order (the same sum at any thread count), the field
  // added into pm2 on the way.
  constexpr int64_t block = 3 * field_chunk;
  const int64_t nblock = (len + block - 1) / block;
  std::vector<double> part(static_cast<size_t>(nblock), 0.0);
  double* bsum = part.data();
  auto real_part = [pm1, pm2, f](int64_t c0, int64_t c1) {
    double s = 0.0;
    for (int64_t c = c0; c < c1; ++c) {
      s += pm1[c] * f[c];
      pm2[c] += f[c];
      f[c] = 0.0;
    }
    return s;
  };
  // The reciprocal sum holds each dipole's own smeared field; the self-field fmg2 p
  // takes it out again, in every sweep.
  const double fmg2 = ew.fmg2;
  auto self_part = [pm1, pm2, prec, fmg2](const double* frec, int64_t c0, int64_t c1) {
    for (int64_t c = c0; c < c1; ++c) {
      pm2[c] += frec[c] + fmg2 * pm1[c];
      if (prec) prec[c] = frec[c];
    }
  };
  auto keep_share = [&] {
    const double share = mesh.phases().share();
    if (share >= 0.0) mesh_share = mesh_share < 0.0 ? share : 0.75 * mesh_share + 0.25 * share;
  };
  const SweepKey adjacent_key{3, 1, top.madj / 2, 0, 0, 0.0, 0.0};
  // With a team, the loops over the sites that follow the real-space pass (the energy's
  // blocks, the excluded pairs' terms, the reciprocal and self fields) run within its
  // region, chunk by chunk as the pass makes each chunk's field whole, the reciprocal
  // part once every mesh item has run: each place of pm2 takes the same additions in
  // the same order as in loops of their own. The excluded pairs' store is taken before
  // the pass only where the pass's own is formed (a store not formed is the slot handed
  // out next).
  if (beside && (!keep || !pairs || pairs->formed)) {
    const ExcludedPairs adjacent = excluded_pairs(top, ew, x, keep ? keep->slot(adjacent_key) : nullptr);
    GatedPhases& phases = mesh.phases();
    const double* frec = rec_column.data();
    const FieldTail tail = [&](int32_t k, int32_t s0, int32_t s1) {
      const int64_t c0 = 3 * static_cast<int64_t>(s0) - 3, c1 = 3 * static_cast<int64_t>(s1);
      bsum[k] = real_part(c0, c1);
      excluded_terms(adjacent, st, x, pm1, pm2, s0, s1);
      phases.wait_done();
      self_part(frec, c0, c1);
    };
    mudir(eopt, pt, st, chk, ls, ew, ndebut, nfin, x, pm1, f, pairs, nullptr, &phases, nullptr, &tail);
    keep_share();
    // Atoms of excluded pairs past the sites take only those pairs' terms.
    if (adjacent.nmax > nfin) excluded_terms(adjacent, st, x, pm1, pm2, nfin + 1, adjacent.nmax);
    epij = 0.0;
    for (int64_t b = 0; b < nblock; ++b) epij += bsum[b];
    mesh.settle();
    return;
  }
  mudir(eopt, pt, st, chk, ls, ew, ndebut, nfin, x, pm1, f, pairs, nullptr, beside ? &mesh.phases() : nullptr);
  if (beside) keep_share();
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int64_t b = 0; b < nblock; ++b) bsum[b] = real_part(b * block, std::min(len, (b + 1) * block));
  epij = 0.0;
  for (int64_t b = 0; b < nblock; ++b) epij += bsum[b];
  muadj(st, top, ew, x, pm1, pm2, keep ? keep->slot(adjacent_key) : nullptr);
  // At one thread the mesh field is made here; the plain sum, into f.
  if (on_mesh && !beside) mesh.run_alone();
  if (on_mesh) mesh.settle();
  const double* frec = on_mesh ? rec_column.data() : f;
  if (!on_mesh) mrec_field(eopt, st, ew, nfin, x, pm1, f);
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int64_t c = 0; c < len; ++c) self_part(frec, c, c + 1);
}

}  // namespace quendar
