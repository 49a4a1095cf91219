#include "base/padding.hpp"
#include "structure/structure_reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/parallel.hpp"
#include "forcefield/ffm_file.hpp"
#include "forcefield/water_models.hpp"
#include "input/option_lines.hpp"
#include "io/input.hpp"
#include "io/line_block.hpp"
#include "io/units.hpp"
#include "structure/alchemy_sites.hpp"
#include "structure/atom_ranges.hpp"
#include "structure/allocate_arrays.hpp"
#include "structure/centre_order.hpp"
#include "structure/connectivity.hpp"
#include "structure/messages.hpp"
#include "structure/pseudo_levels.hpp"

namespace quendar {

namespace {

constexpr double eps = 2.220446049250313e-16;        // smallest mass kept, amu
constexpr double threshold = 9.999999747378752e-05;  // 1e-4 in single precision
constexpr double max_box_edge = 1.0e5;                 // Å: far beyond any cell grid the lists can hold
constexpr int32_t max_grid_count = 1000;               // solvent grid points per edge
constexpr double max_coordinate = 1.0e4;               // Å from the origin
// The smallest records: an atom line of 11 one-character words, a coordinate
// line of 4; an atom count the files cannot hold is refused before sizing.
constexpr int64_t min_sle_record = 22, min_xyz_record = 8;
// Records one thread parses before another pays for its wake-up (a record of both
// files takes about half a microsecond).
constexpr int64_t records_per_thread = 64;

// Charged (electric-field charge) and polarizable flags of sites 1..n.
void site_flags(StructureArrays& arr, int32_t n) {
  for (int32_t i = 1; i <= n; ++i) {
    arr.npere(i) = std::fabs(arr.qe(i)) > threshold;
    arr.npera(i) = arr.agroup(i) > threshold;
  }
}

[[noreturn]] void read_error(const std::string& path) {
  fatal("(//,' Erreur rxyzf : lecture du fichier ',a120,//)", path);
}

// The blank-separated words of one input line (the first mpara of them, at most 12).
class Words {
 public:
  Words(std::string_view line, int32_t mpara) : line_(line) {
    size_t c = 0;
    while (n_ < std::min<int32_t>(mpara, max_words)) {
      while (c < line.size() && line[c] == ' ') ++c;
      if (c == line.size()) break;
      const size_t b = c;
      while (c < line.size() && line[c] != ' ') ++c;
      word_[static_cast<size_t>(n_++)] = line.substr(b, c - b);
    }
  }
  int32_t count() const { return n_; }
  std::string_view operator[](int32_t k) const { return word_[static_cast<size_t>(k - 1)]; }
  // The word as a character field of n columns, cut or blank-padded.
  std::string text(int32_t k, size_t n) const {
    std::string t(operator[](k).substr(0, n));
    t.resize(n, ' ');
    return t;
  }
  // A comma or a slash would end the value early ("2,146" would read 2): in these
  // blank-separated records it is a fault of the word.
  bool whole(int32_t k) const { return operator[](k).find_first_of(",/") == std::string_view::npos; }
  bool integer(int32_t k, int32_t& v) const {
    int64_t x = 0;
    if (!whole(k) || !io::try_int(operator[](k), x) || x < std::numeric_limits<int32_t>::min() ||
        x > std::numeric_limits<int32_t>::max())
      return false;
    v = static_cast<int32_t>(x);
    return true;
  }
  bool real(int32_t k, double& v) const { return whole(k) && io::try_real(operator[](k), v); }

 private:
  static constexpr int32_t max_words = 12;
  std::string_view line_;
  std::array<std::string_view, max_words> word_{};
  int32_t n_ = 0;
};

std::string path_of(const RunState& run, std::string_view ext) {
  std::string p;
  namefic(1024, run.nom3, ext, p);
  return p;
}

std::string trimmed_number(double v) {
  std::string t = io::fmt("(es12.4)", v);
  t.erase(0, t.find_first_not_of(' '));
  return trimmed(t.substr(0, t.find('\n')));
}

// What is wrong with a record of the .sle or .xyz file, if anything: its words,
// or the value (type number, mass, charge, polarizability or coordinate) outside its
// range, which `what` says.
struct RecordFault {
  enum Kind { none, bad_words, bad_type, bad_value, bad_coordinate } kind = none;
  int32_t type = 0;
  double value = 0.0;
  std::string what;
  explicit operator bool() const { return kind != none; }
};

// One centre record of the .sle file, stored at position i; `mass` is the mass as
// read (the total adds it even where the stored mass is raised to its floor). Stores
// nothing when the record is faulty.
RecordFault store_record(StructureState& st, std::string_view line, int32_t i, double& mass) {
  const Words w(line, 12);
  if (w.count() < 11) return {RecordFault::bad_words, 0, 0.0, {}};
  int32_t z = 0, type = 0, num = 0, res = 0;
  double q = 0, qe = 0, alpha = 0;
  if (!w.integer(1, z) || !w.integer(3, type) || !w.real(4, mass) || !w.real(5, q) || !w.real(6, qe) ||
      !w.real(7, alpha) || !w.integer(10, num) || !w.integer(11, res))
    return {RecordFault::bad_words, 0, 0.0, {}};
  // Type numbers index the per-type tables of the force field.
  if (type < 1 || type > 200) return {RecordFault::bad_type, type, 0.0, {}};
  for (const auto& [kind, v] : {std::pair{AtomValue::mass, mass}, std::pair{AtomValue::charge, q},
                                std::pair{AtomValue::charge, qe}, std::pair{AtomValue::polarizability, alpha}})
    if (std::string fault = atom_value_fault(kind, v); !fault.empty())
      return {RecordFault::bad_value, 0, v, std::move(fault)};
  st.matom(i) = z;
  st.chtype(i) = w.text(2, 4);
  st.ntype(i) = type;
  // A massless (dummy) atom keeps the smallest mass the dynamics divides by.
  st.cmatom(i) = mass < eps ? eps : mass;
  st.qq(i) = q;
  st.qe(i) = qe;
  st.agroup(i) = alpha;
  // Atom names with a blank fourth column are right-shifted once.
  std::string name = w.text(8, 4);
  if (name[3] == ' ') name = " " + name.substr(0, 3);
  st.apdb(i) = name;
  st.segn(i) = w.text(9, 4);
  st.resid(i) = res;
  st.resn(i) = (w.count() >= 12 && w[12].size() >= 2) ? " " + w.text(12, 3) : std::string("    ");
  st.npera(i) = st.agroup(i) > threshold;
  st.npere(i) = std::fabs(qe) > threshold;
  return {};
}

RecordFault store_coordinates(StructureState& st, std::string_view line, int32_t i) {
  const Words w(line, 4);
  double v[3];
  if (w.count() < 4 || !w.real(2, v[0]) || !w.real(3, v[1]) || !w.real(4, v[2]))
    return {RecordFault::bad_words, 0, 0.0, {}};
  for (int c = 0; c < 3; ++c)
    if (std::fabs(v[c]) > max_coordinate) return {RecordFault::bad_coordinate, 0, v[c], {}};
  double* x = st.g_x.base();
  for (int c = 0; c < 3; ++c) x[3 * i - 2 + c] = v[c];
  return {};
}

// The stop for a faulty record i (file line `lineno`).
[[noreturn]] void record_error(const RecordFault& f, std::string_view what, const std::string& path, int64_t lineno,
                               int32_t i) {
  switch (f.kind) {
    case RecordFault::bad_type:
      file_error("rxyzf", path, lineno, "type number " + std::to_string(f.type) + " outside 1..200");
    case RecordFault::bad_value:
      file_error("rxyzf", path, lineno, f.what);
    case RecordFault::bad_coordinate:
      file_error("rxyzf", path, lineno,
                 "coordinate " + trimmed_number(f.value) + " beyond " + trimmed_number(max_coordinate) + " A");
    default:
      if (what == "xyz") fatal("(//,' Error while reading xyz at atom :',i9,//)", i);
      fatal("(//,' Error while reading sle at atom :',i9,//)", i);
  }
}

// The centre records 1..nr, read from both files in blocks. The lines of a block are
// parsed in parallel; the totals of mass and charge are then added in file order.
// The first record (in file order) that cannot be read or stored stops the run with
// the message the record-by-record read would give: a missing or unreadable
// coordinate line before a faulty coordinate line, before a missing or unreadable
// topology line, before a faulty topology line.
void read_records(StructureState& st, const std::string& sle, const std::string& xyz, int32_t usle, int32_t uxyz,
                  int32_t nr) {
  constexpr int32_t block_lines = 1 << 15;
  io::LineBlock bx, bs;
  std::vector<double> mass(static_cast<size_t>(std::min(nr, block_lines)));
  for (int32_t first = 1; first <= nr; first += block_lines) {
    const int32_t n = std::min(block_lines, nr - first + 1);
    const io::ReadResult rx = io::read_lines(uxyz, static_cast<size_t>(n), bx);
    const io::ReadResult rs = io::read_lines(usle, static_cast<size_t>(n), bs);
    const int32_t nx = static_cast<int32_t>(bx.size()), ns = static_cast<int32_t>(bs.size());
    const int32_t both = std::min(nx, ns);
    // Lowest faulty record of the block (n when none): each thread's first, then the least.
    int32_t bad = n;
#pragma omp parallel for schedule(static) reduction(min : bad) num_threads(team_for(both, records_per_thread))
    for (int32_t k = 0; k < both; ++k) {
      if (k >= bad) continue;
      const int32_t i = first + k;
      if (store_coordinates(st, bx.padded(static_cast<size_t>(k)), i) ||
          store_record(st, bs.padded(static_cast<size_t>(k)), i, mass[static_cast<size_t>(k)]))
        bad = k;
    }
    if (bad == n && both < n) bad = both;
    if (bad < n) {
      // Repeats the failing record's steps in order: the first that fails stops the run.
      const int32_t i = first + bad;
      // A file shorter than the atom count of the .sle header: either the count or
      // the file is wrong; the line after the message names both.
      if (bad >= nx) {
        if (rx == io::ReadResult::error) read_error(xyz);
        fatal("(//,' Error while reading the ',a3,' file ',2(i6,2x),/,' The atom count of ',a,' (line 4) is ',i0,"
              "' but ',a,' has ',i0,' coordinate lines: correct the count or the file',/)",
              "xyz", i - 1, nr, trim(sle), nr, trim(xyz), i - 1);
      }
      if (const RecordFault f = store_coordinates(st, bx.padded(static_cast<size_t>(bad)), i))
        record_error(f, "xyz", xyz, int64_t{i} + 1, i);
      if (bad >= ns) {
        if (rs == io::ReadResult::error) read_error(sle);
        fatal("(//,' Error while reading the ',a3,' file ',2(i6,2x),/,' The atom count of ',a,' (line 4) is ',i0,"
              "' but the file has ',i0,' atom lines after its header: correct the count or the file',/)",
              "sle", i - 1, nr, trim(sle), nr, i - 1);
      }
      double m = 0;
      record_error(store_record(st, bs.padded(static_cast<size_t>(bad)), i, m), "sle", sle, 5 + int64_t{i}, i);
    }
    for (int32_t k = 0; k < n; ++k) {
      const int32_t i = first + k;
      const double m = mass[static_cast<size_t>(k)];
      st.cmastot += std::isnan(m) ? st.cmatom(i) : m;
      st.qtot += st.qq(i);
      st.qetot += st.qe(i);
    }
  }
}

// Per-structure capacity from everything that will be stored: the records (the
// counter-ions take the places of some of them), the grid extension and the
// generated levels. The arrays sized from the header count are re-sized, keeping the
// records, when they are too small.
void make_room(const StructureReadView& view, int32_t nrec, int32_t& maxat_size) {
  const FileOptions& fopt = view.fopt;
  const EnergyOptions& eopt = view.eopt;
  const TrajectoryOptions& topt = view.topt;
  StructureState& st = view.st;
  ForceFieldState& ff = view.ff;
  int32_t first_centre = 0;
  for (int32_t i = 1; i <= nrec && first_centre == 0; ++i)
    if (st.matom(i) < 0) first_centre = i;
  int64_t base = nrec;
  double lx = st.dlx, ly = st.dly, lz = st.dlz;
  if (topt.cexsol && first_centre > 0) {
    const GridExtension g = grid_extension(topt, st);
    base += g.added;
    if (g.added > 0 || g.nx > 0) lx = g.dlx, ly = g.dly, lz = g.dlz;
  }
  int64_t need = base;
  if (eopt.npart_level > 0 && first_centre > 0) {
    read_solvent_line(fopt, eopt, st, ff);
    for (const LevelGeometry& lv :
         level_geometry(eopt, ff, st.cmatom(first_centre), st.agroup(first_centre), lx, ly, lz))
      need += lv.count();
  }
  if (need <= st.maxat && base <= maxat_size) return;

  const int64_t tv = int64_t{std::max(1, parallel.nthreads)} * std::max(1, view.run.n_vec_length);
  const int64_t lim = (std::numeric_limits<int32_t>::max() - 2 * tv) / 3;
  const int64_t p = eopt.npart_level;
  const int64_t size = p > 0 ? std::max((need + p - 1) / p, base) : need;
  if (need > lim || size * std::max<int64_t>(p, 1) > lim) capacity_error(need, st.maxat);

  CentreFields keep;
  keep.resize(static_cast<size_t>(nrec));
  for (int32_t i = 1; i <= nrec; ++i) keep.take(static_cast<size_t>(i - 1), i, st, st.g_x);
  maxat_size = static_cast<int32_t>(size);
  allocate_arrays(view, maxat_size);
  st.neq(0) = st.neq2(0) = st.neq_alc(0) = 0;
  for (int32_t i = 1; i <= nrec; ++i) keep.give(static_cast<size_t>(i - 1), i, st, st.g_x);
}

// Map a file number of an option list to internal numbering.
int32_t to_internal(const StructureState& st, std::string_view list, int32_t a) {
  if (a < 1 || a > st.natr) atom_number_error(list, a, st.natr);
  return st.neq(a);
}

}  // namespace

int64_t header_capacity(int64_t nato, int32_t npart_level) {
  int64_t size = (int64_t{npart_level} + 1) * nato + 1;
  // Room for the levels grows by a tenth, computed in single precision.
  if (npart_level > 1) size = std::lround(static_cast<float>(size) * 1.1f);
  return size;
}

void read_type_switches(const FileOptions& fopt, StructureBox& box) {
  ff::FfmFile f(fopt.nomff, "GENERAL.FFM");
  std::string path;
  namefic2(1024, fopt.nomff, "/GENERAL.FFM", path);
  std::string line;
  do {
    if (f.read(line) != io::ReadResult::ok) read_error(path);
  } while (ff::comment(line));
  f.back();
  box.nlist = box.nmono = 0;
  box.nmetal.allocate(Range(200));
  box.mono.allocate(Range(200));
  box.general_type.fill(false);
  for (int n = 0; n < 200; ++n) {
    if (f.read(line) != io::ReadResult::ok) read_error(path);
    if (ff::comment(line)) break;
    const auto it = io::read_formatted("(a4,8x,i3,48x,f6.3)", line);
    const std::string cty = it.at(0).s;
    const int32_t ityp = static_cast<int32_t>(it.at(1).i);
    if (cty[0] == 'D') box.ntype_dummy = ityp;
    if (cty[0] == 'M') {
      box.nmetal(++box.nlist) = ityp;
      box.mono(++box.nmono) = ityp;
    }
    if (cty[0] == 'C') box.nmetal(++box.nlist) = ityp;
    // Maximum induced dipole of the type, Debye to e Å.
    if (ityp >= 1 && ityp <= 200) {
      box.dmumax(ityp) = it.at(2).r / 4.8;
      box.general_type(ityp) = true;
    }
  }
  box.general_read = true;
}

void modify_mass(const MacroOptions& mopt, StructureState& st, int32_t nato) {
  const double f = mopt.cmass_hydrogen;
  if (f == 0.0 || nato < 1) return;
  int64_t n = 0, nh = 0;
  double m = 0, mh = 0;
  for (int32_t i = 1; i <= nato; ++i) {
    if (st.ntype(i) == 100) continue;
    ++n;
    m += st.cmatom(i);
    if (st.matom(i) == 1) {
      ++nh;
      mh += st.cmatom(i);
    }
  }
  if (nh == 0 || f * mh >= m) return;
  const int64_t nheavy = std::max<int64_t>(1, n - nh);
  const double dm = mh * (f - 1.0) / static_cast<double>(static_cast<float>(nheavy));
  for (int32_t i = 1; i <= nato; ++i)
    if (st.ntype(i) != 100 && st.matom(i) > 1 && st.cmatom(i) - dm < f) return;
  double m2 = 0;
  for (int32_t i = 1; i <= nato; ++i) {
    if (st.ntype(i) == 100) continue;
    if (st.matom(i) == 1)
      st.cmatom(i) *= f;
    else
      st.cmatom(i) -= dm;
    m2 += st.cmatom(i);
  }
  // The total is conserved up to rounding: integer parts that differ only because
  // the total sits at an integer (17.9999999 against 18.0) are not an error.
  const bool moved = std::fabs(m - m2) > 1e-6 * std::max(1.0, std::fabs(m));
  if (std::trunc(m) != std::trunc(m2) && moved) fatal("(//,' Error modify_mass, must stop ',//)");
  st.cmastot = m2;
}

void rxyzf(const StructureReadView& view, bool cflag, bool just_read) {
  const FileOptions& fopt = view.fopt;
  EnergyOptions& eopt = view.eopt;
  const SelectionOptions& sel = view.sel;
  TrajectoryOptions& topt = view.topt;
  SolventAnalysisOptions& sopt = view.sopt;
  AlchemyOptions& aopt = view.aopt;
  const RunState& run = view.run;
  StructureState& st = view.st;
  Topology& top = view.top;
  ForceFieldState& ff = view.ff;
  GroupState& grp = view.grp;
  PairSegments& lb = view.lb;

  // 1. Defaults.
  if (!sopt.nanad.allocated()) {
    sopt.nanad.allocate(Range(0, 4));
    sopt.nanad(0) = 1;
    for (int k = 1; k <= 4; ++k) sopt.nanad(k) = -1;
    sopt.nanad_ref = sopt.nanad;
  }
  st.nimag = 27;
  st.xg1 = st.xg2 = st.xg3 = 0.0;
  st.ux = 1, st.uy = 0, st.uz = 0, st.vx = 0, st.vy = 1, st.vz = 0, st.wx = 0, st.wy = 0, st.wz = 1;
  st.nmeti = st.nchelati = st.nagroup = ff.nagroua = 0;
  st.cstnew = true;
  st.cmastot = st.qtot = st.qetot = 0.0;
  if (st.qelec.allocated()) st.qelec.deallocate();

  // 2. Type switches.
  read_type_switches(fopt, st);

  // 3. Structure files.
  const std::string sle = path_of(run, ".sle"), xyz = path_of(run, cflag ? ".cop" : ".xyz");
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
    if (w.count() < 9 || !w.real(4, st.dlx) || !w.real(5, st.dly) || !w.real(6, st.dlz) || !w.integer(7, nx) ||
        !w.integer(8, ny) || !w.integer(9, nz))
      file_error("rxyzf", sle, lsle, "header needs the origin, box type, box edges and grid counts");
    st.corig = w.text(1, 3);
    boxtype = w.text(3, 10);
  }
  // Box edges size the cell grids and grid counts divide them: both are checked
  // before anything is computed from them (a periodic box needs positive edges; an
  // isolated structure may give 0).
  {
    const bool periodic = boxtype == "periodique" || boxtype == "periodisol" || boxtype.compare(0, 3, "dpd") == 0;
    for (const double e : {st.dlx, st.dly, st.dlz})
      if (e < 0.0 || (periodic && e <= 0.0) || e > max_box_edge)
        file_error("rxyzf", sle, lsle, "box edge " + trimmed_number(e) + " outside its range");
    for (const int32_t n : {nx, ny, nz})
      if (n < 0 || n > max_grid_count)
        file_error("rxyzf", sle, lsle, "grid count " + std::to_string(n) + " outside 0.." + std::to_string(max_grid_count));
  }
  st.sdenx = st.dlx / (nx + 1);
  st.sdeny = st.dly / (ny + 1);
  st.sdenz = st.dlz / (nz + 1);
  st.vbox = st.dlx * st.dly * st.dlz;
  st.cdpd = boxtype.compare(0, 3, "dpd") == 0;
  st.cbox = boxtype == "periodique" || st.cdpd;
  st.cboxs = boxtype == "periodisol";
  st.maxdom = 4;
  st.mxdom = 5;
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
    std::error_code ec;
    const auto sle_bytes = std::filesystem::file_size(trimmed(sle), ec);
    const auto xyz_bytes = ec ? 0 : std::filesystem::file_size(trimmed(xyz), ec);
    if (!ec && (nrec * min_sle_record > static_cast<int64_t>(sle_bytes) ||
                nrec * min_xyz_record > static_cast<int64_t>(xyz_bytes)))
      file_error("rxyzf", sle, lsle, "atom count " + std::to_string(nrec) + " larger than the files hold");
  }
  st.nato = static_cast<int32_t>(nrec);
  next_sle("header missing");
  if (io::read_line(uxyz, line) != io::ReadResult::ok) file_error("rxyzf", xyz, 1, "header missing");

  // 5. Capacity from the header count.
  const int64_t size = header_capacity(nrec, eopt.npart_level);
  const int64_t lim = std::numeric_limits<int32_t>::max() / 8;
  if (size * std::max(1, eopt.npart_level) > lim) capacity_error(size, st.maxat);
  int32_t maxat_size = static_cast<int32_t>(size);
  allocate_arrays(view, maxat_size);

  // 6. The per-centre arrays read zero from their allocation.
  st.neq(0) = st.neq2(0) = st.neq_alc(0) = 0;

  // 7.
  if (st.cboxs && std::abs(nx) + std::abs(ny) + std::abs(nz) == 0)
    fatal("(//,' Erreur : en tete fichier .sle incomplet ',//)");

  // 8. Records.
  const int32_t nr = st.nato;
  read_records(st, sle, xyz, usle, uxyz, nr);

  // 9.-12.
  if (eopt.celectric && !eopt.cfmm_new)
    for (int32_t i = 1; i <= nr; ++i) st.qq(i) = st.qe(i);
  // A coordinate record past the atom count means the count is wrong.
  if (io::read_line(uxyz, line) == io::ReadResult::ok) {
    const Words w(line, 4);
    double v = 0;
    if (w.count() >= 4 && w.real(2, v) && w.real(3, v) && w.real(4, v))
      file_error("rxyzf", xyz, int64_t{nr} + 2, "coordinate record beyond the atom count " + std::to_string(nr));
  }
  modify_mass(view.mopt, st, nr);
  io::close(uxyz);
  deft3p(eopt, st, st, ff);
  // The water model has set the waters' charges and polarizabilities: the flags of
  // charged and polarizable sites follow them before they decide the internal order.
  site_flags(st, nr);
  alchemy_polarity(aopt, st, st, false, nr);

  // 13. Internal order.
  make_room(view, nr, maxat_size);
  eqvat(topt, run, st, nr, st.g_x);
  st.npart_tot(0) = st.natc;
  site_flags(st, st.natc);
  alchemy_polarity(aopt, st, st, true, st.natr);

  // 14. Levels.
  st.npart_tot(-2) = 0;
  st.npart_tot(-1) = st.nato;
  for (int k = 1; k <= 5; ++k) st.npart_tot(k) = st.npart_tot(0);
  ff.rpart(1, 0) = 0.5 * std::min({st.dlx, st.dly, st.dlz});
  st.nval_elesol = 0;
  st.nextc_part = 0;
  if (st.nato < st.natc) {
    st.nextc_part = 2 * st.nimag + 1;
    for (auto* a : {&lb.nlimite_pp, &lb.nlimitv_pp, &lb.nlimita_pp})
      a->allocate(Range(st.mxdom), Range(maxat_size));
    for (auto* a : {&lb.nlimite_pp_index, &lb.nlimitv_pp_index, &lb.nlimita_pp_index})
      a->allocate(Range(maxat_size));
  } else {
    eopt.cmod_part = false;
    eopt.npart_level = 0;
  }
  if (eopt.npart_level > 0) {
    st.nval_elesol = 3;
    build_levels(fopt, eopt, st, ff);
  } else {
    st.cmod_partp = false;
    eopt.npart_level = 0;
    st.dbox_level(-2) = st.dlx;
    st.dbox_level(-1) = st.dly;
    st.dbox_level(0) = st.dlz;
    st.cmastotp = 0.0;
  }

  // 15.-16. Alchemical list, bonds.
  alchemy_complete(aopt, st, st);
  const StructureCounts& cnt = st;
  const StructureArrays& arr = st;
  ConnectivityState& con = st;
  rconec(aopt, fopt.work, run, cnt, arr, con, grp, usle, st.nato);
  io::close(usle);
  if (cflag || just_read) return;

  // 17. Degrees of freedom.
  for (int32_t i = 1; i <= st.natc; ++i) st.ecor(i) = 1.0;
  st.nvarc = 3 * st.natc;
  st.ntot_part = st.npart_tot(-1);
  for (int k = 0; k <= eopt.npart_level; ++k) st.ntot_part = std::max(st.ntot_part, st.npart_tot(k));
  st.ntot_partp = st.ntot_part - st.natc;
  st.ntot_partc = 3 * st.ntot_part;
  st.ntot_partpc = 3 * st.ntot_partp;
  const bool periodic = st.cbox || st.cboxs;
  if (!st.cmod_partp) {
    st.ndfc = st.natc == 2 ? st.ntot_partc - 5 : st.ntot_partc - 6;
    st.ndfc_p = st.ntot_partpc - 6;
    st.ndfr = st.natr == 2 ? 1 : 3 * st.natr - 6;
    if (periodic) st.ndfc += 3, st.ndfr += 3;
    st.cmastot += st.cmastotp;
    st.dmastot_p = 1.0 / (st.cmastotp + eps);
  } else {
    st.ndfc = st.natc == 2 ? 1 : 3 * st.natc - 6;
    st.ndfc_p = st.natc == 2 ? st.ntot_partpc - 5 : st.ntot_partpc - 6;
    if (periodic) st.ndfc += 3, st.ndfc_p += 3;
    st.ndfr = st.natr == 2 ? 1 : 3 * st.natr - 6;
    st.dmastot_p = 1.0 / st.cmastotp;
  }
  st.ndfc_init = st.ndfc;
  st.ndfr_init = st.ndfr;

  // 18. Totals.
  st.natc = std::max(st.natc, st.nato);
  st.cion = st.nato > 0 && std::lround(st.qtot) == 0;
  st.qic = std::signbit(st.qtot) ? 1.0 : -1.0;
  st.dmastot = 1.0 / st.cmastot;

  // 19. RMS selection.
  if (topt.canrm) {
    for (int32_t i = 1; i <= st.nato; ++i) st.carms(i) = false;
    st.natrms = 0;
    if (sel.rmstype(1) == "all ") {
      for (int32_t i = 1; i <= st.nato; ++i) st.carms(i) = true;
      st.natrms = st.nato;
    } else {
      int32_t nt = 0;
      while (nt < 200 && trimmed(sel.rmstype(nt + 1)).size() > 0) ++nt;
      for (int32_t i = 1; i <= st.nato; ++i) {
        if (st.resid(i) < sel.nresi || st.resid(i) > sel.nresf) continue;
        for (int32_t t = 1; t <= nt; ++t)
          if (st.apdb(i) == sel.rmstype(t)) {
            st.carms(i) = true;
            ++st.natrms;
            break;
          }
      }
    }
    if (st.natrms <= 3) topt.canrm = false;
  }

  // 20. Inverse masses; option atom numbers into internal numbering.
  if (st.dmatom.allocated())
    for (int32_t i = 1; i <= st.ntot_part; ++i) st.dmatom(i) = 1.0 / st.cmatom(i);
  for (int k : {1, 3})
    if (sopt.nanad(k + 1) == 0) sopt.nanad(k) = to_internal(st, "solvent-structure reference", sopt.nanad(k));
  if (topt.canpop && st.nato > 5)
    for (int k = 1; k <= 5; ++k) topt.ic5(k) = to_internal(st, "five-membered ring", topt.ic5(k));
  st.fmg2 = 0.0;
  st.ntype(0) = 0;
  st.qq(0) = 0.0;

  // 21.
  if (st.nato > st.maxat || st.natc > st.maxat) capacity_error(std::max(st.nato, st.natc), st.maxat);

  // 22. Soft-core widths of the dummy atoms of alchemical end points.
  st.cnopol_part = st.nato < st.natc;
  st.rvwalc1.allocate(Range(0, st.nato));
  st.rvwalc2.allocate(Range(0, st.natc));
  st.rvwalcs.allocate(Range(0, st.natc));
  {
    double *r1 = st.rvwalc1.base(), *r2 = st.rvwalc2.base(), *rs = st.rvwalcs.base();
    const int32_t* nt = st.ntype.base();
    const int32_t dummy = st.ntype_dummy, na = st.nato, nc = st.natc;
#pragma omp parallel num_threads(team_for(nc))
    {
#pragma omp for schedule(static)
      for (int32_t i = 1; i <= na; ++i) r1[i] = r2[i] = rs[i] = nt[i] == dummy ? 1.0 : 0.0;
#pragma omp for schedule(static)
      for (int32_t i = na + 1; i <= nc; ++i) r2[i] = rs[i] = nt[i] == dummy ? 1.0 : 0.0;
    }
  }

  // 23. Charged-site vectors.
  if (st.q_met_damp.allocated()) {
    for (auto* a : {&st.x_met, &st.y_met, &st.z_met, &st.qs, &st.q_met, &st.q_met_damp}) a->deallocate();
  }
  if (st.natc > st.nato) {
    const int32_t v = std::max(1, run.n_vec_length);
    const int32_t np = static_cast<int32_t>(pad_length(st.nato, v));
    st.qs.allocate(Range(0, np));
    for (auto* a : {&st.x_met, &st.y_met, &st.z_met, &st.q_met_damp, &st.q_met}) a->allocate(Range(np));
  }

  // 24. Exclusion tables.
  st.maxexc = st.call_water ? 3 : 50;
  for (auto* a : {&top.naexce, &top.naexce_abs, &top.naexcv, &top.naexca})
    a->allocate(Range(0, st.maxexc), Range(maxat_size));
  top.p1old.allocate(Range(3 * st.maxexc));
  top.qold.allocate(Range(st.maxexc));
  top.qeold.allocate(Range(st.maxexc));

  // 25.
  if (st.atom_group_id.allocated()) {
    int32_t* g = st.atom_group_id.base();
    const int32_t n = st.ntot_part;
#pragma omp parallel for schedule(static) num_threads(team_for(n))
    for (int32_t i = 1; i <= n; ++i) g[i] = i;
  }
}

}  // namespace quendar
