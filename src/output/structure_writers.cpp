/*
 * Formats a structure as fixed-column PDB records or as a coordinate frame headed by its energy,
 * either in a file it opens and closes or on a unit the caller holds open. Both writers return at
 * once on ranks that are not the master, then go through the records in file order, mapping record
 * i to particle neq(i). Positions are normally converted from x to the laboratory frame, but wpdb
 * can take them from a binary frame, which is read and checked whole before the first atom record
 * goes out.
 */
#include "output/structure_writers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "output/lab_frame.hpp"
#include "output/records.hpp"

namespace quendar {

namespace {

// Largest serial that the five-column i5 field of an atom record can show; wpdb caps its numbers
// here.
constexpr int32_t max_serial = 99999;

void cryst1(int32_t unit, const StructureBox& b) {
  io::put(unit, "('CRYST1',3f9.3,'  90.00  90.00  90.00 P             1')", b.dlx, b.dly, b.dlz);
}

// The coordinate columns of an atom record (8.3) hold -999.999 to 9999.999 Å: a
// position beyond them has no place in the format, and the record is refused rather
// than written as asterisks that no reader takes.
void atom_record(int32_t unit, int32_t serial, const StructureArrays& a, int32_t k, double X, double Y, double Z) {
  // The bounds lie half a unit of the third decimal outside the printable range, so 9999.9994
  // still prints as 9999.999. The negated test also refuses a NaN, which fails both comparisons.
  for (const double c : {X, Y, Z})
    if (!(c > -999.9995 && c < 9999.9995))
      fatal("(//,' Error : atom ',i0,' of the PDB file ',a,' lies at ',es12.4,' A, beyond the -999.999 to',"
            "' 9999.999 A of its coordinate columns, must stop',//)",
            serial, io::name_of(unit), c);
  io::put(unit, "('ATOM  ',i5,1x,2a4,2x,i4,4x,3(f8.3),18x,a4,4(1x,f8.5))", serial, a.apdb(k), a.resn(k),
          a.resid(k), X, Y, Z, a.segn(k));
}

// Laboratory coordinates of the particle frame <nom2>.xpt.bin, file order; n is the
// file's own count.
std::vector<std::array<double, 3>> read_frame_bin(const std::string& nom2, int32_t num, int32_t nrec, int32_t& n) {
  std::string name;
  namefic(1024, nom2, ".xpt.bin", name);
  int32_t unit = 0;
  nficout(num, unit);
  if (io::open(unit, name, io::Status::old, io::Form::unformatted) != 0)
    fatal("(//,' Error : binary frame file ',a,' cannot be opened, must stop',//)", trim(name));
  std::vector<char> rec;
  // The first record only has to exist and hold at least 8 bytes; the count and the particles come
  // from the second.
  bool good = io::read_record(unit, rec) == io::ReadResult::ok && rec.size() >= 8;
  std::vector<std::array<double, 3>> xyz;
  if (good) good = io::read_record(unit, rec) == io::ReadResult::ok;
  if (good) {
    RecordIn in(rec);
    n = in.get<int32_t>();
    // A frame with more particles than nrec is accepted and just its first nrec are read.
    good = in.ok && n >= nrec;
    for (int32_t i = 1; good && i <= nrec; ++i) {
      (void)in.get<int32_t>();  // atomic number: the names of the structure are used
      // Braced initialisation evaluates left to right, so the three reads take x, y and z in
      // stored order; function arguments would not guarantee that.
      std::array<double, 3> c{in.get<double>(), in.get<double>(), in.get<double>()};
      xyz.push_back(c);
      good = in.ok;
    }
  }
  io::close(unit);
  if (!good)
    fatal("(//,' Error : binary frame file ',a,' holds fewer than ',i0,' particles, must stop',//)", trim(name),
          nrec);
  return xyz;
}

}  // namespace

// One-letter symbols are right-justified, except iodine and uranium, whose blank comes second.
// Numbers without a case, such as 26, give two blanks.
std::string cvtype(int32_t n1) {
  switch (n1) {
    case -1: return " W";
    case 1: return " H";
    case 2: return "He";
    case 3: return "Li";
    case 4: return "Be";
    case 6: return " C";
    case 7: return " N";
    case 8: return " O";
    case 9: return " F";
    case 11: return "Na";
    case 12: return "Mg";
    case 13: return "Al";
    case 14: return "Si";
    case 15: return " P";
    case 16: return " S";
    case 17: return "Cl";
    case 19: return " K";
    case 20: return "Ca";
    case 27: return "Co";
    case 28: return "Ni";
    case 29: return "Cu";
    case 30: return "Zn";
    case 35: return "Br";
    case 38: return "Sr";
    case 43: return "Tc";
    case 48: return "Cd";
    case 53: return "I ";
    case 85: return "At";
    case 90: return "Th";
    case 91: return "Pa";
    case 92: return "U ";
    case 93: return "Np";
    case 94: return "Pu";
    case 95: return "Am";
    case 96: return "Cm";
    default: return "  ";
  }
}

int32_t pdb_records(const StructureState& st, bool cwsol, int32_t npart_level) {
  if (!cwsol) return st.nato;
  // The result is the largest total over levels -1 to npart_level, not their sum; an npart_level
  // of -1 skips the loop.
  int32_t n = st.npart_tot(-1);
  for (int32_t l = 0; l <= npart_level; ++l) n = std::max(n, st.npart_tot(l));
  return n;
}

void wpdb(bool ctest, int32_t num, const std::string& nom2, const Array<double>& x, int32_t nditer,
          const StructureState& st, int32_t nrec, bool from_bin) {
  if (!parallel.pmaster(parallel.nrampi)) return;
  int32_t unit = num;
  if (ctest) {
    std::string name;
    namefic(1024, nom2, ".pdb", name);
    nficout(num, unit);
    const int rc = io::open(unit, name, io::Status::replace);
    refuse_over_input(rc, name);
    if (rc != 0) fatal("(//,' Error : PDB file ',a,' cannot be written, must stop',//)", trim(name));
    cryst1(unit, st);
  } else {
    cryst1(unit, st);
    io::put(unit, "('MODEL',i9)", nditer);
  }
  if (from_bin) {
    int32_t n = 0;
    const auto xyz = read_frame_bin(nom2, num, nrec, n);
    for (int32_t i = 1; i <= nrec; ++i) {
      // n is the frame's own count: once it passes 99999, each record gets serial 99999, the first
      // included, whereas the branch below caps just the records beyond that number.
      const auto& c = xyz[size_t(i - 1)];
      atom_record(unit, n > max_serial ? max_serial : i, st, st.neq(i), c[0], c[1], c[2]);
    }
  } else {
    for (int32_t i = 1; i <= nrec; ++i) {
      const int32_t k = st.neq(i);
      // Particle k owns elements 3k-2 to 3k of the one-based x, so k = 5 starts at x(13).
      const auto c = lab_position(st, &x(3 * k - 2));
      atom_record(unit, std::min(i, max_serial), st, k, c[0], c[1], c[2]);
    }
  }
  // from_bin ends the file and closes the unit even when ctest is false, so no further model can
  // follow on it.
  if (ctest || from_bin) {
    io::put(unit, "('END')");
    io::close(unit);
  } else {
    io::put(unit, "('TER')");
    io::put(unit, "('ENDMDL')");
  }
}

void wmol(bool ctest, int32_t numfile, std::string& nomlocal, const Array<double>& x, double etot,
          const StructureState& st, bool cproj_inertia, const std::string& nom3) {
  if (!parallel.pmaster(parallel.nrampi)) return;
  if (ctest) {
    namefic(1024, nom3, ".mol", nomlocal);
    const int rc = io::open(numfile, nomlocal, io::Status::replace);
    refuse_over_input(rc, nomlocal);
    if (rc != 0)
      fatal("(//,' Error : file ',a,' cannot be written, must stop',//)", trim(nomlocal));
  }
  io::put(numfile, "(i9)", st.natc);
  // Free-form fields for the readers of the format: an energy or a position the
  // fixed field cannot hold is written in the exponent form instead.
  if (std::abs(etot) < 1.0e6)
    io::put(numfile, "('scf done: ',f10.2)", etot);
  else
    io::put(numfile, "('scf done: ',es16.8)", etot);
  for (int32_t i = 1; i <= st.natc; ++i) {
    const int32_t k = st.neq(i);
    const auto c = cproj_inertia ? std::array<double, 3>{x(3 * k - 2), x(3 * k - 1), x(3 * k)}
                                 : lab_position(st, &x(3 * k - 2));
    // -99999.999999 fills the 13 columns exactly, so f13.6 has no room for larger negative values.
    // One large coordinate switches all three to the exponent form.
    if (std::max({std::abs(c[0]), std::abs(c[1]), std::abs(c[2])}) < 1.0e5)
      io::put(numfile, "(a2,3f13.6)", cvtype(st.matom(k)), c[0], c[1], c[2]);
    else
      io::put(numfile, "(a2,3es20.11)", cvtype(st.matom(k)), c[0], c[1], c[2]);
  }
  if (ctest) io::close(numfile);
}

}  // namespace quendar
