#include "structure/centre_order.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "structure/messages.hpp"

namespace quendar {

void CentreFields::resize(size_t n) {
  x.assign(3 * n, 0.0);
  qq.assign(n, 0.0);
  qe.assign(n, 0.0);
  cmatom.assign(n, 0.0);
  agroup.assign(n, 0.0);
  matom.assign(n, 0);
  ntype.assign(n, 0);
  resid.assign(n, 0);
  apdb.assign(n, "    ");
  resn.assign(n, "    ");
  segn.assign(n, "    ");
  chtype.assign(n, "    ");
  npera.assign(n, 0);
  npere.assign(n, 0);
}

namespace {

// Applies f(copy, shared) to every field of slot k and position i.
template <class F>
void each_field(CentreFields& w, size_t k, int64_t i, StructureArrays& arr, Array<double>& xs, F&& f) {
  for (int c = 0; c < 3; ++c) f(w.x[3 * k + c], xs(3 * i - 2 + c));
  f(w.qq[k], arr.qq(i));
  f(w.qe[k], arr.qe(i));
  f(w.cmatom[k], arr.cmatom(i));
  f(w.agroup[k], arr.agroup(i));
  f(w.matom[k], arr.matom(i));
  f(w.ntype[k], arr.ntype(i));
  f(w.resid[k], arr.resid(i));
  f(w.apdb[k], arr.apdb(i));
  f(w.resn[k], arr.resn(i));
  f(w.segn[k], arr.segn(i));
  f(w.chtype[k], arr.chtype(i));
  f(w.npera[k], arr.npera(i));
  f(w.npere[k], arr.npere(i));
}

}  // namespace

void CentreFields::take(size_t k, int64_t i, StructureArrays& arr, Array<double>& xs) {
  each_field(*this, k, i, arr, xs, [](auto& copy, const auto& shared) { copy = shared; });
}

void CentreFields::give(size_t k, int64_t i, StructureArrays& arr, Array<double>& xs) {
  each_field(*this, k, i, arr, xs, [](const auto& copy, auto& shared) { shared = copy; });
}

namespace {

// Moves the per-centre fields of the records: position pos of the internal order
// takes record neq2(pos) of the file order. Each field is gathered in parallel into
// one scratch column and written back, so that no record is read after it has been
// overwritten; nothing moves when the order is the file order.
void permute_centres(StructureState& st, Array<double>& x, int32_t natloc) {
  const int32_t* from = st.neq2.base();
  bool same = true;
  for (int32_t pos = 1; pos <= natloc && same; ++pos) same = from[pos] == pos;
  if (same) return;
  // Slot k (0-based) of the scratch holds the record of internal position k + 1.
  auto move = [&](auto* a, auto& tmp) {
#pragma omp parallel for schedule(static) num_threads(team())
    for (int32_t k = 0; k < natloc; ++k) tmp[k] = a[from[k + 1]];
#pragma omp parallel for schedule(static) num_threads(team())
    for (int32_t k = 0; k < natloc; ++k) a[k + 1] = tmp[k];
  };
  {
    auto tmp = std::make_unique_for_overwrite<double[]>(3 * static_cast<size_t>(natloc));
    double* xs = x.base();
#pragma omp parallel for schedule(static) num_threads(team())
    for (int32_t k = 0; k < natloc; ++k)
      for (int c = 0; c < 3; ++c) tmp[3 * k + c] = xs[3 * from[k + 1] - 2 + c];
#pragma omp parallel for schedule(static) num_threads(team())
    for (int32_t k = 0; k < natloc; ++k)
      for (int c = 0; c < 3; ++c) xs[3 * (k + 1) - 2 + c] = tmp[3 * k + c];
    for (auto* a : {&st.qq, &st.qe, &st.cmatom, &st.agroup}) move(a->base(), tmp);
  }
  {
    auto tmp = std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(natloc));
    for (auto* a : {&st.matom, &st.ntype, &st.resid}) move(a->base(), tmp);
  }
  {
    auto tmp = std::make_unique_for_overwrite<lbool[]>(static_cast<size_t>(natloc));
    for (auto* a : {&st.npera, &st.npere}) move(a->base(), tmp);
  }
  {
    std::vector<std::string> tmp(static_cast<size_t>(natloc));
    for (auto* a : {&st.apdb, &st.resn, &st.segn, &st.chtype}) move(a->base(), tmp);
  }
}

}  // namespace

int32_t counter_ions_for(double qtot) {
  // Counted in floating point, so that a charge beyond the integer range (or not a
  // number) asks for more ions than any structure has centres for; eqvat refuses it.
  const double n = std::fabs(std::round(qtot));
  return n < static_cast<double>(std::numeric_limits<int32_t>::max()) ? static_cast<int32_t>(n)
                                                                       : std::numeric_limits<int32_t>::max();
}

int32_t counter_ion_count(TrajectoryOptions& topt, const StructureBox& box) {
  if (!topt.cancio) return 0;
  const int32_t n = counter_ions_for(box.qtot);
  if (n == 0) topt.cancio = false;
  return n;
}

void eqvat(TrajectoryOptions& topt, const RunState& run, StructureState& st, int32_t natloc, Array<double>& x) {
  const int32_t nion = counter_ion_count(topt, st);

  // Polarizable atoms, then the other atoms, then the centres that are not atoms.
  // Within each class the file order is kept.
  int32_t k = 0;
  auto place = [&](int32_t i, int32_t pos) {
    st.neq2(pos) = i;
    st.neq(i) = pos;
  };
  for (int32_t i = 1; i <= natloc; ++i)
    if (st.npera(i) && st.matom(i) >= 0) place(i, ++k);
  for (int32_t i = 1; i <= natloc; ++i)
    if (!st.npera(i) && st.matom(i) >= 0) place(i, ++k);
  const int32_t natoms = k;
  for (int32_t i = 1; i <= natloc; ++i)
    if (st.matom(i) < 0) place(i, ++k);
  st.natr = k;
  st.natc = k;
  st.nato = natoms;
  if (natloc != st.natc) {
    if (parallel.pmaster(parallel.nrampi))
      io::put(message_unit(), "(//,' Erreur eqvat : incompatibilite nombre d atome ',//)");
    shutdown0("eqvat", 0);
  }

  // The added grid centres copy the last record of the file: before the records move.
  if (topt.cexsol) defgri(topt, run, st, x);

  // The counter-ions become the first extra centres after the atoms and start at
  // their positions; a structure without enough of them has no place to start an
  // ion from.
  if (nion > st.natc - natoms)
    fatal("(//,' Error : the structure ',a,' carries a total charge of ',f0.4,' e and needs ',i0,"
          "' counter-ion(s), but has ',i0,' centre(s) after its ',i0,' atoms to start them from;',"
          "' add the centres or set Contre-ions to No, must stop',//)",
          trimmed(run.nom3), st.qtot, nion, st.natc - natoms, natoms);

  // Every record moves from its file position to its internal one.
  permute_centres(st, x, natloc);
  for (int32_t pos = 1; pos <= natloc; ++pos) {
    if (pos > natoms && pos <= natoms + nion) continue;
    for (int32_t m = 1; m <= st.nmono; ++m)
      if (st.ntype(pos) == st.mono(m)) {
        st.nmet(++st.nmeti) = pos;
        break;
      }
    for (int32_t m = 1; m <= st.nlist; ++m)
      if (st.ntype(pos) == st.nmetal(m)) {
        st.nchelat(pos) = 1;
        break;
      }
  }

  // Counter-ions neutralising the structure, in place of the centres they replace
  // (their positions are kept until the placement moves them). The total charge
  // stays that of the records read; the total mass follows the new masses.
  const bool chloride = st.qtot > 0;
  for (int32_t j = 1; j <= nion; ++j) {
    const int32_t p = natoms + j;
    st.cmastot -= st.cmatom(p);
    st.matom(p) = chloride ? 17 : 11;
    st.ntype(p) = chloride ? 46 : 41;
    st.qq(p) = st.qe(p) = chloride ? -1.0 : 1.0;
    st.cmatom(p) = chloride ? 35.453 : 22.9898;
    st.cmastot += st.cmatom(p);
    st.agroup(p) = 0.0;
    st.npera(p) = false;
    st.apdb(p) = chloride ? " CL " : " NA ";
    st.chtype(p) = chloride ? " Cl " : " Na ";
    st.resn(p) = " ION";
    st.segn(p) = "CION";
    st.resid(p) = 0;
    st.nmet(++st.nmeti) = p;
  }
  st.nato = natoms + nion;
}

namespace {

// Visits the points of the extended grid that lie outside the old box widened by
// half a cell, in the order in which they become centres.
template <class F>
GridExtension walk_extension(const TrajectoryOptions& topt, const StructureBox& box, F&& visit) {
  GridExtension g;
  const double hxb = box.dlx / 2, hyb = box.dly / 2, hzb = box.dlz / 2;
  const double hx = box.sdenx / 2, hy = box.sdeny / 2, hz = box.sdenz / 2;
  g.nx = std::lround(topt.facsol * hxb / box.sdenx);
  g.ny = std::lround(topt.facsol * hyb / box.sdeny);
  g.nz = std::lround(topt.facsol * hzb / box.sdenz);
  g.dlx = 2.0 * static_cast<double>(g.nx) * box.sdenx;
  g.dly = 2.0 * static_cast<double>(g.ny) * box.sdeny;
  g.dlz = 2.0 * static_cast<double>(g.nz) * box.sdenz;
  for (int64_t ix = -g.nx; ix <= g.nx - 1; ++ix)
    for (int64_t iy = -g.ny; iy <= g.ny - 1; ++iy)
      for (int64_t iz = -g.nz; iz <= g.nz - 1; ++iz) {
        const double px = static_cast<double>(ix) * box.sdenx + hx;
        const double py = static_cast<double>(iy) * box.sdeny + hy;
        const double pz = static_cast<double>(iz) * box.sdenz + hz;
        if (std::fabs(px) < hxb + hx && std::fabs(py) < hyb + hy && std::fabs(pz) < hzb + hz) continue;
        ++g.added;
        visit(px, py, pz);
      }
  return g;
}

bool spacing_ok(const StructureBox& box) {
  for (double d : {box.sdenx, box.sdeny, box.sdenz})
    if (!(d > 0.0) || !std::isfinite(d)) return false;
  return true;
}

}  // namespace

GridExtension grid_extension(const TrajectoryOptions& topt, const StructureBox& box) {
  if (!spacing_ok(box)) return GridExtension{};
  return walk_extension(topt, box, [](double, double, double) {});
}

void defgri(const TrajectoryOptions& topt, const RunState& run, StructureState& st, Array<double>& x) {
  if (st.natr == st.nato) return;
  if (!spacing_ok(st)) file_error("defgri", run.nom3 + ".sle", 2, "solvent grid spacing not positive");
  const int32_t first = st.natc + 1;
  const GridExtension plan = grid_extension(topt, st);
  if (st.natc + plan.added > st.maxat) capacity_error(st.natc + plan.added, st.maxat);
  walk_extension(topt, st, [&](double px, double py, double pz) {
    ++st.natc;
    x(3 * st.natc - 2) = px;
    x(3 * st.natc - 1) = py;
    x(3 * st.natc) = pz;
  });
  st.dlx = plan.dlx;
  st.dly = plan.dly;
  st.dlz = plan.dlz;
  // The new centres are copies of the last record of the file, uncharged.
  const int32_t t = st.natr;
  for (int32_t p = first; p <= st.natc; ++p) {
    st.agroup(p) = st.agroup(t);
    st.ntype(p) = st.ntype(t);
    st.resid(p) = st.resid(t);
    st.segn(p) = st.segn(t);
    st.resn(p) = st.resn(t);
    st.chtype(p) = st.chtype(t);
    st.apdb(p) = st.apdb(t);
    st.cmatom(p) = st.cmatom(t);
    st.matom(p) = st.matom(t);
    st.qq(p) = st.qe(p) = 0.0;
    st.neq(p) = st.neq2(p) = p;
  }
}

}  // namespace quendar
