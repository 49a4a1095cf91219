#include "structure/centre_order.hpp"

#include <cmath>
#include <cstdlib>

#include "base/errors.hpp"
#include "state/partage.hpp"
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
void each_field(CentreFields& w, size_t k, int64_t i, Array<double>& xs, F&& f) {
  auto& s = partage;
  for (int c = 0; c < 3; ++c) f(w.x[3 * k + c], xs(3 * i - 2 + c));
  f(w.qq[k], s.qq(i));
  f(w.qe[k], s.qe(i));
  f(w.cmatom[k], s.cmatom(i));
  f(w.agroup[k], s.agroup(i));
  f(w.matom[k], s.matom(i));
  f(w.ntype[k], s.ntype(i));
  f(w.resid[k], s.resid(i));
  f(w.apdb[k], s.apdb(i));
  f(w.resn[k], s.resn(i));
  f(w.segn[k], s.segn(i));
  f(w.chtype[k], s.chtype(i));
  f(w.npera[k], s.npera(i));
  f(w.npere[k], s.npere(i));
}

}  // namespace

void CentreFields::take(size_t k, int64_t i, Array<double>& xs) {
  each_field(*this, k, i, xs, [](auto& copy, const auto& shared) { copy = shared; });
}

void CentreFields::give(size_t k, int64_t i, Array<double>& xs) {
  each_field(*this, k, i, xs, [](const auto& copy, auto& shared) { shared = copy; });
}

int32_t counter_ion_count() {
  auto& s = partage;
  if (!s.cancio) return 0;
  const long n = std::lround(s.qtot);
  if (n == 0) s.cancio = false;
  return static_cast<int32_t>(std::labs(n));
}

void eqvat(int32_t natloc, Array<double>& x) {
  auto& s = partage;
  const int32_t nion = counter_ion_count();
  if (int64_t{natloc} + nion > s.maxat) capacity_error(int64_t{natloc} + nion, s.maxat);

  // Polarizable atoms, then the other atoms, then the centres that are not atoms;
  // the counter-ions take the places right after the atoms, so the other centres
  // move up by their number. Within each class the file order is kept.
  CentreFields w;
  w.resize(static_cast<size_t>(natloc) + nion);
  int32_t k = 0;
  auto place = [&](int32_t i, int32_t pos) {
    w.take(static_cast<size_t>(pos - 1), i, x);
    s.neq2(pos) = i;
    s.neq(i) = pos;
  };
  for (int32_t i = 1; i <= natloc; ++i)
    if (s.npera(i) && s.matom(i) >= 0) place(i, ++k);
  for (int32_t i = 1; i <= natloc; ++i)
    if (!s.npera(i) && s.matom(i) >= 0) place(i, ++k);
  const int32_t natoms = k;
  for (int32_t i = 1; i <= natloc; ++i)
    if (s.matom(i) < 0) place(i, ++k + nion);
  s.natr = k;
  s.natc = k;
  s.nato = natoms;
  if (natloc != s.natc) {
    if (parallel.pmaster(parallel.nrampi))
      io::put(6, "(//,' Erreur eqvat : incompatibilite nombre d atome ',//)");
    shutdown0("eqvat", 0);
  }
  s.natc = natloc + nion;

  if (s.cexsol) defgri(x);

  for (int32_t pos = 1; pos <= natloc + nion; ++pos) {
    if (pos > natoms && pos <= natoms + nion) continue;
    w.give(static_cast<size_t>(pos - 1), pos, x);
    for (int32_t m = 1; m <= s.nmono; ++m)
      if (s.ntype(pos) == s.mono(m)) {
        s.nmet(++s.nmeti) = pos;
        break;
      }
    for (int32_t m = 1; m <= s.nlist; ++m)
      if (s.ntype(pos) == s.nmetal(m)) {
        s.nchelat(pos) = 1;
        break;
      }
  }

  // Counter-ions neutralising the structure; their positions are found later. They
  // count as records appended to the file, so that neq and neq2 stay inverse maps.
  const bool chloride = s.qtot > 0;
  for (int32_t j = 1; j <= nion; ++j) {
    const int32_t p = natoms + j;
    for (int c = 0; c < 3; ++c) x(3 * p - 2 + c) = 0.0;
    s.matom(p) = chloride ? 17 : 11;
    s.ntype(p) = chloride ? 46 : 41;
    s.qq(p) = s.qe(p) = chloride ? -1.0 : 1.0;
    s.cmatom(p) = chloride ? 35.453 : 22.9898;
    s.agroup(p) = 0.0;
    s.apdb(p) = chloride ? " CL " : " NA ";
    s.chtype(p) = chloride ? " Cl " : " Na ";
    s.resn(p) = " ION";
    s.segn(p) = "CION";
    s.resid(p) = 0;
    s.neq2(p) = natloc + j;
    s.neq(natloc + j) = p;
    s.nmet(++s.nmeti) = p;
  }
  s.nato = natoms + nion;
}

namespace {

// Visits the points of the extended grid that lie outside the old box widened by
// half a cell, in the order in which they become centres.
template <class F>
GridExtension walk_extension(F&& visit) {
  const auto& s = partage;
  GridExtension g;
  const double hxb = s.dlx / 2, hyb = s.dly / 2, hzb = s.dlz / 2;
  const double hx = s.sdenx / 2, hy = s.sdeny / 2, hz = s.sdenz / 2;
  g.nx = std::lround(s.facsol * hxb / s.sdenx);
  g.ny = std::lround(s.facsol * hyb / s.sdeny);
  g.nz = std::lround(s.facsol * hzb / s.sdenz);
  g.dlx = 2.0 * static_cast<double>(g.nx) * s.sdenx;
  g.dly = 2.0 * static_cast<double>(g.ny) * s.sdeny;
  g.dlz = 2.0 * static_cast<double>(g.nz) * s.sdenz;
  for (int64_t ix = -g.nx; ix <= g.nx - 1; ++ix)
    for (int64_t iy = -g.ny; iy <= g.ny - 1; ++iy)
      for (int64_t iz = -g.nz; iz <= g.nz - 1; ++iz) {
        const double px = static_cast<double>(ix) * s.sdenx + hx;
        const double py = static_cast<double>(iy) * s.sdeny + hy;
        const double pz = static_cast<double>(iz) * s.sdenz + hz;
        if (std::fabs(px) < hxb + hx && std::fabs(py) < hyb + hy && std::fabs(pz) < hzb + hz) continue;
        ++g.added;
        visit(px, py, pz);
      }
  return g;
}

bool spacing_ok() {
  const auto& s = partage;
  for (double d : {s.sdenx, s.sdeny, s.sdenz})
    if (!(d > 0.0) || !std::isfinite(d)) return false;
  return true;
}

}  // namespace

GridExtension grid_extension() {
  if (!spacing_ok()) return GridExtension{};
  return walk_extension([](double, double, double) {});
}

void defgri(Array<double>& x) {
  auto& s = partage;
  if (s.natr == s.nato) return;
  if (!spacing_ok()) file_error("defgri", s.nom3 + ".sle", 2, "solvent grid spacing not positive");
  const int32_t first = s.natc + 1;
  const GridExtension plan = grid_extension();
  if (s.natc + plan.added > s.maxat) capacity_error(s.natc + plan.added, s.maxat);
  walk_extension([&](double px, double py, double pz) {
    ++s.natc;
    x(3 * s.natc - 2) = px;
    x(3 * s.natc - 1) = py;
    x(3 * s.natc) = pz;
  });
  s.dlx = plan.dlx;
  s.dly = plan.dly;
  s.dlz = plan.dlz;
  // The new centres are copies of the last record of the file, uncharged.
  const int32_t t = s.natr;
  for (int32_t p = first; p <= s.natc; ++p) {
    s.agroup(p) = s.agroup(t);
    s.ntype(p) = s.ntype(t);
    s.resid(p) = s.resid(t);
    s.segn(p) = s.segn(t);
    s.resn(p) = s.resn(t);
    s.chtype(p) = s.chtype(t);
    s.apdb(p) = s.apdb(t);
    s.cmatom(p) = s.cmatom(t);
    s.matom(p) = s.matom(t);
    s.qq(p) = s.qe(p) = 0.0;
    s.neq(p) = s.neq2(p) = p;
  }
}

}  // namespace quendar
