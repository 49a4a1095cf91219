/*
 * Generates levels of solvent pseudo-particles beyond those read with the structure. The solvent
 * density is read first, because the geometry step derives each level's lattice counts and box
 * from it and from the box of the level before. The build step takes the first centre after the
 * solute as template and appends the levels behind the base particles. The geometry step changes
 * no shared state, so it can also be used to count particles before the arrays are sized.
 */
#include "structure/pseudo_levels.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "forcefield/ffm_file.hpp"
#include "forcefield/pair_params.hpp"
#include "io/units.hpp"
#include "structure/messages.hpp"

namespace quendar {

void read_solvent_line(const FileOptions& fopt, const EnergyOptions& eopt, StructureCounts& cnt, PairTables& pt) {
  ff::FfmFile f(fopt.nomff, "SOLV.FFM");
  name_solv_ffm(eopt, f.unit());
  std::string line;
  do {
    if (f.read(line) != io::ReadResult::ok) {
      std::string path;
      namefic2(1024, fopt.nomff, "/SOLV.FFM", path);
      fatal("(//,' Erreur rxyzf : lecture du fichier ',a120,//)", path);
    }
  } while (ff::comment(line));
  const std::vector<std::string> w = ff::words(f, line, 9);
  pt.ctsolv = w[2].substr(0, 20);
  pt.ctsolv.resize(20, ' ');
  ff::word_real(f, w[5]);
  pt.solv_ppp_dens = ff::word_real(f, w[8]);
  cnt.nval_elesol = 3;
}

std::vector<LevelGeometry> level_geometry(const EnergyOptions& eopt, const PairTables& pt, double m0, double a0,
                                          double lx, double ly, double lz) {
  std::vector<LevelGeometry> out;
  double f = 1.0;
  for (int32_t k = 1; k <= eopt.npart_level; ++k) {
    const double g = eopt.cfact_level(k);
    const double tx = g * lx, ty = g * ly, tz = g * lz;
    const double cs = eopt.csize_part(k);
    // The factor accumulates because each size is relative to the level before: csize_part of 2 at
    // levels 1 and 2 gives masses of 8 m0 and 64 m0.
    f = f * (cs * cs * cs);
    const double mk = m0 * f;
    // Number density in particles per Å^3 from the density in g/cm^3.
    const double n = pt.solv_ppp_dens / (mk / 0.6022136798063649);
    const double c = std::cbrt(n);
    LevelGeometry lv;
    // With density 1 and mk = 18, c is about 0.3222 per Å, so a 40 Å edge holds 12.89 particles,
    // rounded to 13.
    lv.nx = std::lround(tx * c);
    lv.ny = std::lround(ty * c);
    lv.nz = std::lround(c * tz);
    lv.ak = a0 * f;
    const double np = static_cast<double>(lv.nx * lv.ny * lv.nz);
    // The level box is rescaled so that its particles give exactly the density.
    const double sc = std::cbrt(
        (np * mk) / (pt.solv_ppp_dens * 6.022136680382177e+23 * 1.0000000195414814e-24) / (lx * ly * lz));
    // The previous box is scaled, not tx, ty, tz, so its proportions are kept; the result is also
    // the box from which the next level starts.
    lx = sc * lx;
    ly = sc * ly;
    lz = sc * lz;
    lv.lx = lx;
    lv.ly = ly;
    lv.lz = lz;
    out.push_back(lv);
  }
  return out;
}

void build_levels(const FileOptions& fopt, const EnergyOptions& eopt, StructureState& st, PairTables& pt) {
  st.cmod_partp = is_constant_pressure(fopt.work1);
  st.dbox_level(-2) = st.dlx;
  st.dbox_level(-1) = st.dly;
  st.dbox_level(0) = st.dlz;
  // The template is the first centre after the atoms, so at least one base pseudo-particle must
  // exist.
  const int32_t t = st.nato + 1;
  const double m0 = st.cmatom(t), a0 = st.agroup(t);
  const int32_t r0 = st.resid(t), z0 = st.matom(t);
  st.cmastotp = 0.0;
  const auto levels = level_geometry(eopt, pt, m0, a0, st.dlx, st.dly, st.dlz);
  int64_t p = st.npart_tot(0);
  for (int32_t k = 1; k <= static_cast<int32_t>(levels.size()); ++k) {
    const LevelGeometry& lv = levels[static_cast<size_t>(k - 1)];
    // Checked before the level writes its particles; the 64-bit p keeps the sum from wrapping
    // first.
    if (p + lv.count() > st.maxat) capacity_error(p + lv.count(), st.maxat);
    st.dbox_level(3 * k - 2) = lv.lx;
    st.dbox_level(3 * k - 1) = lv.ly;
    st.dbox_level(3 * k) = lv.lz;
    pt.rpart(1, k) = 0.5 * std::min({lv.lx, lv.ly, lv.lz});
    const std::string digit(1, static_cast<char>('0' + k));
    const std::string name = "L" + digit + "  ", lev = "LEV" + digit;
    // Cell-centred lattice centred on the origin.
    const double ax = lv.lx / static_cast<double>(lv.nx), ay = lv.ly / static_cast<double>(lv.ny),
                 az = lv.lz / static_cast<double>(lv.nz);
    for (int64_t ix = 0; ix < lv.nx; ++ix)
      for (int64_t iy = 0; iy < lv.ny; ++iy)
        for (int64_t iz = 0; iz < lv.nz; ++iz) {
          ++p;
          // Four cells on an 8 Å edge give -3, -1, 1 and 3.
          st.g_x(3 * p - 2) = (static_cast<double>(ix) + 0.5) * ax - lv.lx / 2;
          st.g_x(3 * p - 1) = (static_cast<double>(iy) + 0.5) * ay - lv.ly / 2;
          st.g_x(3 * p) = (static_cast<double>(iz) + 0.5) * az - lv.lz / 2;
          // The stored mass stays m0; the level's scaled mass serves only to fix the lattice and
          // box.
          st.cmatom(p) = m0;
          st.agroup(p) = lv.ak;
          st.resid(p) = r0 + k;
          st.matom(p) = z0 - k;
          st.qq(p) = st.qe(p) = 0.0;
          st.neq(p) = st.neq2(p) = static_cast<int32_t>(p);
          st.apdb(p) = name;
          st.resn(p) = lev;
          st.segn(p) = lev;
          st.natom_search_level(p) = 0;
          st.cmastotp += m0;
        }
    st.npart_tot(k) = static_cast<int32_t>(p);
  }
  for (int64_t i = -2; i <= 15; ++i) st.dbox_level_sp(i) = static_cast<float>(st.dbox_level(i));
}

}  // namespace quendar
