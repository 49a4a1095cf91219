#include "base/padding.hpp"
#include "structure/structure_reader.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/parallel.hpp"
#include "forcefield/ffm_file.hpp"
#include "forcefield/water_models.hpp"
#include "input/option_lines.hpp"
#include "io/input.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "structure/alchemy_sites.hpp"
#include "structure/allocate_arrays.hpp"
#include "structure/centre_order.hpp"
#include "structure/connectivity.hpp"
#include "structure/messages.hpp"
#include "structure/pseudo_levels.hpp"

namespace quendar {

namespace {

constexpr double eps = 2.220446049250313e-16;        // smallest mass kept, amu
constexpr double threshold = 9.999999747378752e-05;  // 1e-4 in single precision

[[noreturn]] void read_error(const std::string& path) {
  fatal("(//,' Erreur rxyzf : lecture du fichier ',a120,//)", path);
}

// The blank-separated words of one input line.
class Words {
 public:
  Words(const std::string& line, int32_t mpara) : line_(line + ' '), w_(Range(2), Range(mpara)) {
    readpar(static_cast<int32_t>(line_.size()), line_, mpara, w_);
    while (n_ < mpara && w_(1, n_ + 1) > 0 && w_(2, n_ + 1) >= w_(1, n_ + 1)) ++n_;
  }
  int32_t count() const { return n_; }
  std::string_view operator[](int32_t k) const {
    return std::string_view(line_).substr(static_cast<size_t>(w_(1, k) - 1),
                                          static_cast<size_t>(w_(2, k) - w_(1, k) + 1));
  }
  // The word as a character field of n columns, cut or blank-padded.
  std::string text(int32_t k, size_t n) const {
    std::string t(operator[](k).substr(0, n));
    t.resize(n, ' ');
    return t;
  }
  bool integer(int32_t k, int32_t& v) const {
    int64_t x = 0;
    if (!io::try_int(operator[](k), x) || x < std::numeric_limits<int32_t>::min() ||
        x > std::numeric_limits<int32_t>::max())
      return false;
    v = static_cast<int32_t>(x);
    return true;
  }
  bool real(int32_t k, double& v) const { return io::try_real(operator[](k), v); }

 private:
  std::string line_;
  Array<int32_t, 2> w_;
  int32_t n_ = 0;
};

std::string path_of(std::string_view ext) {
  std::string p;
  namefic(1024, partage.nom3, ext, p);
  return p;
}

// One centre record of the .sle file, stored at position i.
void store_record(const std::string& path, const std::string& line, int32_t i) {
  auto& s = partage;
  const Words w(line, 12);
  auto bad = [&] { fatal("(//,' Error while reading sle at atom :',i9,//)", i); };
  if (w.count() < 11) bad();
  int32_t z = 0, type = 0, num = 0, res = 0;
  double mass = 0, q = 0, qe = 0, alpha = 0;
  if (!w.integer(1, z) || !w.integer(3, type) || !w.real(4, mass) || !w.real(5, q) || !w.real(6, qe) ||
      !w.real(7, alpha) || !w.integer(10, num) || !w.integer(11, res))
    bad();
  // Type numbers index the per-type tables of the force field.
  if (type < 1 || type > 200)
    file_error("rxyzf", path, 5 + int64_t{i}, "type number " + std::to_string(type) + " outside 1..200");
  s.matom(i) = z;
  s.chtype(i) = w.text(2, 4);
  s.ntype(i) = type;
  s.cmatom(i) = (mass < eps || std::isnan(mass)) ? eps : mass;
  s.qq(i) = q;
  s.qe(i) = qe;
  s.agroup(i) = (alpha < 0 || std::isnan(alpha)) ? 0.0 : alpha;
  // Atom names with a blank fourth column are right-shifted once.
  std::string name = w.text(8, 4);
  if (name[3] == ' ') name = " " + name.substr(0, 3);
  s.apdb(i) = name;
  s.segn(i) = w.text(9, 4);
  s.resid(i) = res;
  s.resn(i) = (w.count() >= 12 && w[12].size() >= 2) ? " " + w.text(12, 3) : std::string("    ");
  s.cmastot += std::isnan(mass) ? s.cmatom(i) : mass;
  s.qtot += q;
  s.qetot += qe;
  s.npera(i) = s.agroup(i) > threshold;
  s.npere(i) = std::fabs(qe) > threshold;
}

void store_coordinates(const std::string& line, int32_t i) {
  auto& s = partage;
  const Words w(line, 4);
  double v[3];
  if (w.count() < 4 || !w.real(2, v[0]) || !w.real(3, v[1]) || !w.real(4, v[2]))
    fatal("(//,' Error while reading xyz at atom :',i9,//)", i);
  for (int c = 0; c < 3; ++c) s.g_x(3 * i - 2 + c) = v[c];
}

// Per-structure capacity from everything that will be stored: the records, the
// counter-ions, the grid extension and the generated levels. The arrays sized from
// the header count are re-sized, keeping the records, when they are too small.
void make_room(int32_t nrec, int32_t& maxat_size) {
  auto& s = partage;
  int64_t nion = 0;
  if (s.cancio) nion = std::labs(std::lround(s.qtot));
  int32_t first_centre = 0;
  for (int32_t i = 1; i <= nrec && first_centre == 0; ++i)
    if (s.matom(i) < 0) first_centre = i;
  int64_t base = int64_t{nrec} + nion;
  double lx = s.dlx, ly = s.dly, lz = s.dlz;
  if (s.cexsol && first_centre > 0) {
    const GridExtension g = grid_extension();
    base += g.added;
    if (g.added > 0 || g.nx > 0) lx = g.dlx, ly = g.dly, lz = g.dlz;
  }
  int64_t need = base;
  if (s.npart_level > 0 && first_centre > 0) {
    read_solvent_line();
    for (const LevelGeometry& lv : level_geometry(s.cmatom(first_centre), s.agroup(first_centre), lx, ly, lz))
      need += lv.count();
  }
  if (need <= s.maxat && base <= maxat_size) return;

  const int64_t tv = int64_t{std::max(1, parallel.nthreads)} * std::max(1, s.n_vec_length);
  const int64_t lim = (std::numeric_limits<int32_t>::max() - 2 * tv) / 3;
  const int64_t p = s.npart_level;
  const int64_t size = p > 0 ? std::max((need + p - 1) / p, base) : need;
  if (need > lim || size * std::max<int64_t>(p, 1) > lim) capacity_error(need, s.maxat);

  CentreFields keep;
  keep.resize(static_cast<size_t>(nrec));
  for (int32_t i = 1; i <= nrec; ++i) keep.take(static_cast<size_t>(i - 1), i, s.g_x);
  maxat_size = static_cast<int32_t>(size);
  allocate_arrays(maxat_size);
  s.neq(0) = s.neq2(0) = s.neq_alc(0) = 0;
  for (int32_t i = 1; i <= nrec; ++i) keep.give(static_cast<size_t>(i - 1), i, s.g_x);
}

// Map a file number of an option list to internal numbering.
int32_t to_internal(std::string_view list, int32_t a) {
  const auto& s = partage;
  if (a < 1 || a > s.natr) atom_number_error(list, a, s.natr);
  return s.neq(a);
}

}  // namespace

int64_t header_capacity(int64_t nato, int32_t npart_level) {
  int64_t size = (int64_t{npart_level} + 1) * nato + 1;
  // Room for the levels grows by a tenth, computed in single precision.
  if (npart_level > 1) size = std::lround(static_cast<float>(size) * 1.1f);
  return size;
}

void read_type_switches() {
  auto& s = partage;
  ff::FfmFile f("GENERAL.FFM");
  std::string path;
  namefic2(1024, s.nomff, "/GENERAL.FFM", path);
  std::string line;
  do {
    if (f.read(line) != io::ReadResult::ok) read_error(path);
  } while (ff::comment(line));
  f.back();
  s.nlist = s.nmono = 0;
  s.nmetal.allocate(Range(200));
  s.mono.allocate(Range(200));
  for (int n = 0; n < 200; ++n) {
    if (f.read(line) != io::ReadResult::ok) read_error(path);
    if (ff::comment(line)) break;
    const auto it = io::read_formatted("(a4,8x,i3,48x,f6.3)", line);
    const std::string cty = it.at(0).s;
    const int32_t ityp = static_cast<int32_t>(it.at(1).i);
    if (cty[0] == 'D') s.ntype_dummy = ityp;
    if (cty[0] == 'M') {
      s.nmetal(++s.nlist) = ityp;
      s.mono(++s.nmono) = ityp;
    }
    if (cty[0] == 'C') s.nmetal(++s.nlist) = ityp;
    // Maximum induced dipole of the type, Debye to e Å.
    if (ityp >= 1 && ityp <= 200) s.dmumax(ityp) = it.at(2).r / 4.8;
  }
}

void modify_mass(int32_t nato) {
  auto& s = partage;
  const double f = s.cmass_hydrogen;
  if (f == 0.0 || nato < 1) return;
  int64_t n = 0, nh = 0;
  double m = 0, mh = 0;
  for (int32_t i = 1; i <= nato; ++i) {
    if (s.ntype(i) == 100) continue;
    ++n;
    m += s.cmatom(i);
    if (s.matom(i) == 1) {
      ++nh;
      mh += s.cmatom(i);
    }
  }
  if (nh == 0 || f * mh >= m) return;
  const int64_t nheavy = std::max<int64_t>(1, n - nh);
  const double dm = mh * (f - 1.0) / static_cast<double>(static_cast<float>(nheavy));
  for (int32_t i = 1; i <= nato; ++i)
    if (s.ntype(i) != 100 && s.matom(i) > 1 && s.cmatom(i) - dm < f) return;
  double m2 = 0;
  for (int32_t i = 1; i <= nato; ++i) {
    if (s.ntype(i) == 100) continue;
    if (s.matom(i) == 1)
      s.cmatom(i) *= f;
    else
      s.cmatom(i) -= dm;
    m2 += s.cmatom(i);
  }
  // The total is conserved up to rounding: integer parts that differ only because
  // the total sits at an integer (17.9999999 against 18.0) are not an error.
  const bool moved = std::fabs(m - m2) > 1e-6 * std::max(1.0, std::fabs(m));
  if (std::trunc(m) != std::trunc(m2) && moved) fatal("(//,' Error modify_mass, must stop ',//)");
  s.cmastot = m2;
}

void rxyzf(bool cflag, bool just_read) {
  auto& s = partage;

  // 1. Defaults.
  if (!s.nanad.allocated()) {
    s.nanad.allocate(Range(0, 4));
    s.nanad(0) = 1;
    for (int k = 1; k <= 4; ++k) s.nanad(k) = -1;
    s.nanad_ref = s.nanad;
  }
  s.nimag = 27;
  s.xg1 = s.xg2 = s.xg3 = 0.0;
  s.ux = 1, s.uy = 0, s.uz = 0, s.vx = 0, s.vy = 1, s.vz = 0, s.wx = 0, s.wy = 0, s.wz = 1;
  s.nmeti = s.nchelati = s.nagroup = s.nagroua = 0;
  s.cstnew = true;
  s.cmastot = s.qtot = s.qetot = 0.0;
  if (s.qelec.allocated()) s.qelec.deallocate();

  // 2. Type switches.
  read_type_switches();

  // 3. Structure files.
  const std::string sle = path_of(".sle"), xyz = path_of(cflag ? ".cop" : ".xyz");
  int32_t usle = 0, uxyz = 0;
  nficout(1, usle);
  fopen(1024, sle, usle);
  nficout(2, uxyz);
  fopen(1024, xyz, uxyz);
  io::rewind(usle);
  io::rewind(uxyz);

  // 4. Header.
  std::string line;
  int64_t lsle = 0;
  auto next_sle = [&](std::string_view what) {
    if (io::read_line(usle, line) != io::ReadResult::ok) file_error("rxyzf", sle, lsle + 1, what);
    ++lsle;
  };
  next_sle("header missing");
  next_sle("header missing");
  int32_t nx = 0, ny = 0, nz = 0;
  std::string boxtype;
  {
    const Words w(line, 9);
    if (w.count() < 9 || !w.real(4, s.dlx) || !w.real(5, s.dly) || !w.real(6, s.dlz) || !w.integer(7, nx) ||
        !w.integer(8, ny) || !w.integer(9, nz))
      file_error("rxyzf", sle, lsle, "header needs the origin, box type, box edges and grid counts");
    s.corig = w.text(1, 3);
    boxtype = w.text(3, 10);
  }
  s.sdenx = s.dlx / (nx + 1);
  s.sdeny = s.dly / (ny + 1);
  s.sdenz = s.dlz / (nz + 1);
  s.vbox = s.dlx * s.dly * s.dlz;
  s.cdpd = boxtype.compare(0, 3, "dpd") == 0;
  s.cbox = boxtype == "periodique" || s.cdpd;
  s.cboxs = boxtype == "periodisol";
  s.maxdom = 4;
  s.mxdom = 5;
  next_sle("header missing");
  next_sle("atom count missing");
  int64_t nrec = 0;
  {
    const std::string f = line.substr(18, 8);
    std::string t;
    for (char c : f)
      if (c != ' ') t.push_back(c);
    if (t.empty() || !io::try_int(t, nrec) || nrec < 0 || nrec > std::numeric_limits<int32_t>::max() / 8)
      file_error("rxyzf", sle, lsle, "atom count in columns 19-26 missing or invalid");
  }
  s.nato = static_cast<int32_t>(nrec);
  next_sle("header missing");
  if (io::read_line(uxyz, line) != io::ReadResult::ok) file_error("rxyzf", xyz, 1, "header missing");

  // 5. Capacity from the header count.
  const int64_t size = header_capacity(nrec, s.npart_level);
  const int64_t lim = std::numeric_limits<int32_t>::max() / 8;
  if (size * std::max(1, s.npart_level) > lim) capacity_error(size, s.maxat);
  int32_t maxat_size = static_cast<int32_t>(size);
  allocate_arrays(maxat_size);

  // 6. Initial fill.
  s.neq(0) = s.neq2(0) = s.neq_alc(0) = 0;
  {
    double *gx = s.g_x.base(), *g = s.gr.base(), *g0 = s.gr0.base(), *g1 = s.gr1.base(), *g2 = s.gr2.base();
    double* ag = s.agroup.base();
    int32_t* z = s.matom.base();
#pragma omp parallel for schedule(static)
    for (int32_t i = 1; i <= maxat_size; ++i) {
      gx[i] = g[i] = g0[i] = g1[i] = g2[i] = 0.0;
      z[i] = 0;
      ag[i] = 0.0;
    }
  }

  // 7.
  if (s.cboxs && std::abs(nx) + std::abs(ny) + std::abs(nz) == 0)
    fatal("(//,' Erreur : en tete fichier .sle incomplet ',//)");

  // 8. Records.
  const int32_t nr = s.nato;
  for (int32_t i = 1; i <= nr; ++i) {
    io::ReadResult r = io::read_line(uxyz, line);
    if (r == io::ReadResult::error) read_error(xyz);
    if (r == io::ReadResult::eof)
      fatal("(//,' Error while reading the ',a3,' file ',2(i6,2x))", "xyz", i - 1, nr);
    store_coordinates(line, i);
    r = io::read_line(usle, line);
    if (r == io::ReadResult::error) read_error(sle);
    if (r == io::ReadResult::eof)
      fatal("(//,' Error while reading the ',a3,' file ',2(i6,2x))", "sle", i - 1, nr);
    store_record(sle, line, i);
  }

  // 9.-12.
  if (s.celectric && !s.cfmm_new)
    for (int32_t i = 1; i <= nr; ++i) s.qq(i) = s.qe(i);
  modify_mass(nr);
  io::close(uxyz);
  deft3p(true);
  alchemy_polarity(false, nr);

  // 13. Internal order.
  make_room(nr, maxat_size);
  eqvat(nr, s.g_x);
  s.npart_tot(0) = s.natc;
  for (int32_t i = 1; i <= s.natc; ++i) {
    s.npere(i) = std::fabs(s.qe(i)) > threshold;
    s.npera(i) = s.agroup(i) > threshold;
  }
  alchemy_polarity(true, s.natr);

  // 14. Levels.
  s.npart_tot(-2) = 0;
  s.npart_tot(-1) = s.nato;
  for (int k = 1; k <= 5; ++k) s.npart_tot(k) = s.npart_tot(0);
  s.rpart(1, 0) = 0.5 * std::min({s.dlx, s.dly, s.dlz});
  s.nval_elesol = 0;
  s.nextc_part = 0;
  if (s.nato < s.natc) {
    s.nextc_part = 2 * s.nimag + 1;
    for (auto* a : {&s.nlimite_pp, &s.nlimitv_pp, &s.nlimita_pp})
      a->allocate(Range(s.mxdom), Range(maxat_size));
    for (auto* a : {&s.nlimite_pp_index, &s.nlimitv_pp_index, &s.nlimita_pp_index})
      a->allocate(Range(maxat_size));
  } else {
    s.cmod_part = false;
    s.npart_level = 0;
  }
  if (s.npart_level > 0) {
    s.nval_elesol = 3;
    build_levels();
  } else {
    s.cmod_partp = false;
    s.npart_level = 0;
    s.dbox_level(-2) = s.dlx;
    s.dbox_level(-1) = s.dly;
    s.dbox_level(0) = s.dlz;
    s.cmastotp = 0.0;
  }

  // 15.-16. Alchemical list, bonds.
  alchemy_complete();
  rconec(usle, s.nato);
  io::close(usle);
  if (cflag || just_read) return;

  // 17. Degrees of freedom.
  for (int32_t i = 1; i <= s.natc; ++i) s.ecor(i) = 1.0;
  s.nvarc = 3 * s.natc;
  s.ntot_part = s.npart_tot(-1);
  for (int k = 0; k <= s.npart_level; ++k) s.ntot_part = std::max(s.ntot_part, s.npart_tot(k));
  s.ntot_partp = s.ntot_part - s.natc;
  s.ntot_partc = 3 * s.ntot_part;
  s.ntot_partpc = 3 * s.ntot_partp;
  const bool periodic = s.cbox || s.cboxs;
  if (!s.cmod_partp) {
    s.ndfc = s.natc == 2 ? s.ntot_partc - 5 : s.ntot_partc - 6;
    s.ndfc_p = s.ntot_partpc - 6;
    s.ndfr = s.natr == 2 ? 1 : 3 * s.natr - 6;
    if (periodic) s.ndfc += 3, s.ndfr += 3;
    s.cmastot += s.cmastotp;
    s.dmastot_p = 1.0 / (s.cmastotp + eps);
  } else {
    s.ndfc = s.natc == 2 ? 1 : 3 * s.natc - 6;
    s.ndfc_p = s.natc == 2 ? s.ntot_partpc - 5 : s.ntot_partpc - 6;
    if (periodic) s.ndfc += 3, s.ndfc_p += 3;
    s.ndfr = s.natr == 2 ? 1 : 3 * s.natr - 6;
    s.dmastot_p = 1.0 / s.cmastotp;
  }
  s.ndfc_init = s.ndfc;
  s.ndfr_init = s.ndfr;

  // 18. Totals.
  s.natc = std::max(s.natc, s.nato);
  s.cion = s.nato > 0 && std::lround(s.qtot) == 0;
  s.qic = std::signbit(s.qtot) ? 1.0 : -1.0;
  s.dmastot = 1.0 / s.cmastot;

  // 19. RMS selection.
  if (s.canrm) {
    for (int32_t i = 1; i <= s.nato; ++i) s.carms(i) = false;
    s.natrms = 0;
    if (s.rmstype(1) == "all ") {
      for (int32_t i = 1; i <= s.nato; ++i) s.carms(i) = true;
      s.natrms = s.nato;
    } else {
      int32_t nt = 0;
      while (nt < 200 && trimmed(s.rmstype(nt + 1)).size() > 0) ++nt;
      for (int32_t i = 1; i <= s.nato; ++i) {
        if (s.resid(i) < s.nresi || s.resid(i) > s.nresf) continue;
        for (int32_t t = 1; t <= nt; ++t)
          if (s.apdb(i) == s.rmstype(t)) {
            s.carms(i) = true;
            ++s.natrms;
            break;
          }
      }
    }
    if (s.natrms <= 3) s.canrm = false;
  }

  // 20. Inverse masses; option atom numbers into internal numbering.
  if (s.dmatom.allocated())
    for (int32_t i = 1; i <= s.ntot_part; ++i) s.dmatom(i) = 1.0 / s.cmatom(i);
  for (int k : {1, 3})
    if (s.nanad(k + 1) == 0) s.nanad(k) = to_internal("solvent-structure reference", s.nanad(k));
  if (s.canpop && s.nato > 5)
    for (int k = 1; k <= 5; ++k) s.ic5(k) = to_internal("five-membered ring", s.ic5(k));
  s.fmg2 = 0.0;
  s.ntype(0) = 0;
  s.qq(0) = 0.0;

  // 21.
  if (s.nato > s.maxat || s.natc > s.maxat) capacity_error(std::max(s.nato, s.natc), s.maxat);

  // 22. Soft-core widths of the dummy atoms of alchemical end points.
  s.cnopol_part = s.nato < s.natc;
  s.rvwalc1.allocate(Range(0, s.nato));
  s.rvwalc2.allocate(Range(0, s.natc));
  s.rvwalcs.allocate(Range(0, s.natc));
  {
    double *r1 = s.rvwalc1.base(), *r2 = s.rvwalc2.base(), *rs = s.rvwalcs.base();
    const int32_t* nt = s.ntype.base();
    const int32_t dummy = s.ntype_dummy, na = s.nato, nc = s.natc;
#pragma omp parallel
    {
#pragma omp for schedule(static)
      for (int32_t i = 1; i <= na; ++i) r1[i] = r2[i] = rs[i] = nt[i] == dummy ? 1.0 : 0.0;
#pragma omp for schedule(static)
      for (int32_t i = na + 1; i <= nc; ++i) r2[i] = rs[i] = nt[i] == dummy ? 1.0 : 0.0;
    }
  }

  // 23. Charged-site vectors.
  if (s.q_met_damp.allocated()) {
    for (auto* a : {&s.x_met, &s.y_met, &s.z_met, &s.qs, &s.q_met, &s.q_met_damp}) a->deallocate();
  }
  if (s.natc > s.nato) {
    const int32_t v = std::max(1, s.n_vec_length);
    const int32_t np = static_cast<int32_t>(pad_length(s.nato, v));
    s.qs.allocate(Range(0, np));
    for (auto* a : {&s.x_met, &s.y_met, &s.z_met, &s.q_met_damp, &s.q_met}) a->allocate(Range(np));
  }

  // 24. Exclusion tables.
  s.maxexc = s.call_water ? 3 : 50;
  for (auto* a : {&s.naexce, &s.naexce_abs, &s.naexcv, &s.naexca})
    a->allocate(Range(0, s.maxexc), Range(maxat_size));
  s.p1old.allocate(Range(3 * s.maxexc));
  s.qold.allocate(Range(s.maxexc));
  s.qeold.allocate(Range(s.maxexc));

  // 25.
  if (s.atom_group_id.allocated()) {
    int32_t* g = s.atom_group_id.base();
    const int32_t n = s.ntot_part;
#pragma omp parallel for schedule(static)
    for (int32_t i = 1; i <= n; ++i) g[i] = i;
  }
}

}  // namespace quendar
