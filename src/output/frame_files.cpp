/*
 * Writes the particle or axis frame of a structure as a text or binary file, and prints a binary
 * frame back as text. Each call replaces the whole file, so it holds the latest frame only. The
 * text writer is the entry that picks the process and passes on to the binary writer when that
 * output is chosen. Titles taken from the coordinate file are read once and then kept in the
 * shared frame state.
 */
#include "output/frame_files.hpp"

#include <array>
#include <climits>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "io/format.hpp"
#include "io/input.hpp"
#include "io/units.hpp"
#include "output/lab_frame.hpp"
#include "output/records.hpp"
#include "output/text_fields.hpp"

namespace quendar {

namespace {

// First line of the structure's coordinate file <nom1>.xyz.
std::string xyz_first_line(const std::string& nom1) {
  std::string name;
  namefic(1024, nom1, ".xyz", name);
  int32_t unit = 0;
  nficout(1, unit);
  if (io::open(unit, name, io::Status::old) != 0)
    fatal("(//,' Error : coordinate file ',a,' cannot be opened, must stop',//)", trim(name));
  std::string line;
  const io::ReadResult r = io::read_line(unit, line);
  io::close(unit);
  if (r != io::ReadResult::ok) fatal("(//,' Error : coordinate file ',a,' is empty, must stop',//)", trim(name));
  return line;
}

int32_t open_frame(const std::string& nom1, std::string_view ext, io::Form form) {
  return open_named(nom1, ext, io::Status::replace, form);
}

}  // namespace

void cxyzf(int32_t nflag, const std::string& nom1, const Array<double>& x, const StructureState& st,
           const FrameMode& mode, FrameFileState& fs) {
  // The body is a lambda called on the spot, so its early returns leave only the lambda and the
  // writing process still reaches the barrier where the others wait.
  if (parallel.pmaster(parallel.nrampi)) [&] {
    if (mode.cdyn) {
      if (mode.noutput == 0) return;
      if (mode.noutput == 8) {
        cxyzfbin(nflag, nom1, x, st, mode, fs);
        return;
      }
      // In dynamics the text particle frame belongs to noutput 2 alone; outside dynamics none of
      // these tests apply.
      if (nflag == 1 && mode.noutput != 2) return;
    }
    int32_t n = st.nato;
    if (nflag == 1) {
      n = st.ntot_part;
      if (mode.fixed_title) {
        fs.titre = " 0 1";
      } else if (fs.cstart) {
        // Clearing cstart makes later frames reuse this title instead of opening the coordinate
        // file again.
        fs.titre = xyz_first_line(nom1).substr(0, 4);
        fs.cstart = false;
      }
    }
    const int32_t unit = open_frame(nom1, nflag == 1 ? ".xpt" : ".xla", io::Form::formatted);
    if (nflag == 1)
      io::put(unit, "(a4)", fs.titre.substr(0, 4));
    else if (nflag == 2)
      io::put(unit, "('# Fichier vecteur morpholgie, atomes definissant le repere local : ',2(i6,1x))",
              st.neq2(st.nalpha(1, 0)), st.neq2(st.nalpha(2, 0)));
    for (int32_t i = 1; i <= n; ++i) {
      // Atoms go out in the order of neq, and atom k has its coordinates at 3k-2 to 3k: k = 4 uses
      // elements 10, 11 and 12.
      const int32_t k = st.neq(i);
      const auto c = mode.cproj_inertia ? std::array<double, 3>{x(3 * k - 2), x(3 * k - 1), x(3 * k)}
                                        : lab_position(st, &x(3 * k - 2));
      io::put(unit, "(i4,2x,3f12.5)", st.matom(k), c[0], c[1], c[2]);
    }
    io::close(unit);
  }();
  par_barrier();
}

// Has no process test and no barrier of its own; cxyzf calls it on the writing process. Unlike the
// text form, it passes every position through lab_position, whatever cproj_inertia says.
void cxyzfbin(int32_t nflag, const std::string& nom1, const Array<double>& x, const StructureState& st,
              const FrameMode& mode, FrameFileState& fs) {
  if (mode.noutput != 8) return;
  int32_t n = st.nato;
  if (nflag == 1) {
    n = st.ntot_part;
    if (mode.fixed_title) {
      fs.titre_bin = {0, 1};
    } else if (fs.cstart_bin) {
      // A first line that does not start with two integers (a title) gives the
      // header of the runs without one, 0 and 1, instead of stopping the run.
      const auto w = line_words(xyz_first_line(nom1));
      int64_t a = 0, b = 0;
      // The range is tested before the narrowing to 32 bits, so a number that does not fit counts
      // as a title.
      if (w.size() >= 2 && io::try_int(w[0], a) && io::try_int(w[1], b) && a >= INT32_MIN && a <= INT32_MAX &&
          b >= INT32_MIN && b <= INT32_MAX)
        fs.titre_bin = {int32_t(a), int32_t(b)};
      else
        fs.titre_bin = {0, 1};
      fs.cstart_bin = false;
    }
  }
  const int32_t unit = open_frame(nom1, nflag == 1 ? ".xpt.bin" : ".xla.bin", io::Form::unformatted);
  if (nflag == 1 || nflag == 2) {
    RecordOut r1;
    if (nflag == 1)
      r1.put(fs.titre_bin[0]).put(fs.titre_bin[1]);
    else
      r1.put(st.neq2(st.nalpha(1, 0))).put(st.neq2(st.nalpha(2, 0)));
    r1.put(n);
    io::write_record(unit, r1.bytes.data(), r1.bytes.size());
  }
  RecordOut r2;
  // The count takes 4 bytes and each atom 4 + 3 * 8 = 28, packed without padding: 100 atoms make
  // 2804 bytes. pxyzfbin relies on the same layout.
  r2.bytes.reserve(4 + 28 * size_t(n));
  r2.put(n);
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t k = st.neq(i);
    const auto c = lab_position(st, &x(3 * k - 2));
    r2.put(st.matom(k)).put(c[0]).put(c[1]).put(c[2]);
  }
  io::write_record(unit, r2.bytes.data(), r2.bytes.size());
  io::close(unit);
}

// Expects two records, so it suits files written with nflag 1 or 2; one without the header record
// ends in the error below.
void pxyzfbin(int32_t out, const std::string& fname) {
  int32_t unit = 0;
  nficout(1, unit);
  if (io::open(unit, fname, io::Status::old, io::Form::unformatted) != 0)
    fatal("(//,' Error : binary frame file ',a,' cannot be opened, must stop',//)", trim(fname));
  std::vector<char> rec;
  bool good = io::read_record(unit, rec) == io::ReadResult::ok;
  RecordIn h(rec);
  const int32_t t1 = h.get<int32_t>(), t2 = h.get<int32_t>();
  (void)h.get<int32_t>();
  good = good && h.ok;
  std::vector<char> items;
  good = good && io::read_record(unit, items) == io::ReadResult::ok;
  io::close(unit);
  RecordIn in(items);
  // The sign is tested before the size, since a negative count turned into size_t would become
  // huge.
  const int32_t n = in.get<int32_t>();
  // Record 2 carries its own count: the items are sized by it, and must all be there.
  good = good && in.ok && n >= 0 && items.size() >= 4 + 28 * size_t(n);
  if (!good) fatal("(//,' Error : binary frame file ',a,' is truncated, must stop',//)", trim(fname));
  io::put(out, "(1x,i1,1x,i1)", t1, t2);
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t z = in.get<int32_t>();
    const double X = in.get<double>(), Y = in.get<double>(), Z = in.get<double>();
    io::put(out, "(i4,2x,3f12.5)", z, X, Y, Z);
  }
}

}  // namespace quendar
