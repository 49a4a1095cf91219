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
  mudir(eopt, pt, st, chk, ls, ew, ndebut, nfin, x, pm1, f, pairs, nullptr, beside ? &mesh.phases() : nullptr);
  if (beside) {
    const double share = mesh.phases().share();
    if (share >= 0.0) mesh_share = mesh_share < 0.0 ? share : 0.75 * mesh_share + 0.25 * share;
  }
  // Dipoles times their real-space field alone: the dipole-dipole energy, summed by
  // fixed blocks in block order (the same sum at any thread count).
  constexpr int64_t block = 3 * 256;
  const int64_t nblock = (len + block - 1) / block;
  std::vector<double> part(static_cast<size_t>(nblock), 0.0);
  double* bsum = part.data();
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int64_t b = 0; b < nblock; ++b) {
    double s = 0.0;
    for (int64_t c = b * block; c < std::min(len, (b + 1) * block); ++c) {
      s += pm1[c] * f[c];
      pm2[c] += f[c];
      f[c] = 0.0;
    }
    bsum[b] = s;
  }
  epij = 0.0;
  for (int64_t b = 0; b < nblock; ++b) epij += bsum[b];
  muadj(st, top, ew, x, pm1, pm2, keep ? keep->slot({3, 1, top.madj / 2, 0, 0, 0.0, 0.0}) : nullptr);
  // At one thread the mesh field is made here; the plain sum, into f.
  if (on_mesh && !beside) mesh.run_alone();
  if (on_mesh) mesh.settle();
  const double* frec = on_mesh ? rec_column.data() : f;
  if (!on_mesh) mrec_field(eopt, st, ew, nfin, x, pm1, f);
  // The reciprocal sum holds each dipole's own smeared field; the self-field fmg2 p
  // takes it out again, in every sweep.
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int64_t c = 0; c < len; ++c) {
    pm2[c] += frec[c] + ew.fmg2 * pm1[c];
    if (prec) prec[c] = frec[c];
  }
}

}  // namespace quendar
