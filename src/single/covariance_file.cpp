// The covariance accumulator file <structure>.cx2 and the work type ent.
#include "single/covariance_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/parallel.hpp"
#include "io/format.hpp"
#include "io/input.hpp"
#include "io/units.hpp"
#include "output/text_fields.hpp"

namespace quendar {

namespace {

// The literal text is 44 characters long and a120 adds 120, so the count starts at zero-based
// offset 164, which is count_column. Changing the text moves the count and breaks reloading.
constexpr const char* header_format = "('# Position moyenne et matrice de covariance ',a120,f12.1)";
// Width of one value: a blank, the sign, 17 digits, the point, an exponent of 5.
constexpr size_t field_width = 25;
// Matches the i5 label of cx2_record; read_cx2_record skips exactly this many characters.
constexpr size_t label_width = 5;
// The count stands in columns 165..176 of the header, 12 wide with one decimal.
constexpr size_t count_column = 164, count_width = 12;
constexpr double max_count = 99999999999.9;
// What a run stores: mean positions within 10^6 Å of the origin (the bound of the
// stored frames) and means of products of two of them.
constexpr double max_mean = 1.0e6, max_product = 1.0e12;

std::string cx2_name(const std::string& nom3) {
  std::string name;
  namefic(1024, nom3, ".cx2", name);
  return trim(name);
}

}  // namespace

// The product is formed in 64 bits so that a large natoms cannot overflow before the test. 3333
// atoms give 9999 and pass; 3334 give 10002 and stop the run.
void check_cx2_order(int32_t natoms) {
  if (3 * static_cast<int64_t>(natoms) > max_cx2_order)
    fatal("(//,' Erreur lastent : taille de matrice incompatible ',//)");
}

// The indices returned are 1-based, and their order fixes the order of the coordinate rows in the
// sums and in the file, so saving and reloading must use the same selection.
std::vector<int32_t> entropy_atoms(const StructureState& st, int32_t mode, const char* bad_mode) {
  if (mode != 0 && mode != 1) fatal(bad_mode);
  const int32_t last = st.nato > 0 ? st.nato : st.natc;
  std::vector<int32_t> atoms;
  for (int32_t i = 1; i <= last; ++i)
    if (mode == 1 || st.matom(i) != 1) atoms.push_back(i);
  return atoms;
}

// Only sums are built here; lastent divides by the sample count. The caller must have sized xmean
// to 3n and xcov to 9n² beforehand, since nothing is resized.
void add_covariance_sample(std::span<const int32_t> atoms, const double* x, std::vector<double>& xmean,
                           std::vector<double>& xcov) {
  const int64_t m = 3 * static_cast<int64_t>(atoms.size());
  std::vector<double> c(static_cast<size_t>(m));
  // Gathers the selected coordinates into one contiguous block. Atom numbers are 1-based while x
  // is 0-based, so atom 5 is read from x[12] to x[14].
  for (size_t i = 0; i < atoms.size(); ++i)
    for (int a = 0; a < 3; ++a) c[3 * i + a] = x[3 * (static_cast<int64_t>(atoms[i]) - 1) + a];
  for (int64_t r = 0; r < m; ++r) xmean[static_cast<size_t>(r)] += c[static_cast<size_t>(r)];
  double* cov = xcov.data();
  const double* cc = c.data();
  // Each column is one thread's: the sums do not depend on the schedule.
#pragma omp parallel for schedule(static) if (m > 300) num_threads(team())
  for (int64_t j = 0; j < m; ++j) {
    // Column j starts at j * m. The full square is filled, not one triangle, so each column can be
    // summed independently of the others.
    double* col = cov + j * m;
    const double cj = cc[j];
    for (int64_t r = 0; r < m; ++r) col[r] += cc[r] * cj;
  }
}

// Each formatted piece loses its last character so that the pieces join into one line; the single
// newline is added at the end.
std::string cx2_record(int32_t label, double mean, std::span<const double> row) {
  std::string s = io::fmt("(i5)", label);
  s.pop_back();
  s.reserve(label_width + (row.size() + 1) * field_width + 1);
  auto field = [&](double v) {
    std::string f = io::fmt("(es25.16e3)", v);
    f.pop_back();
    s += f;
  };
  field(mean);
  for (double v : row) field(v);
  s += '\n';
  return s;
}

// Values are split at blanks rather than cut at fixed columns, so wider fields are accepted too.
// Words beyond count are ignored, and a line no longer than the label succeeds only when count is
// 0.
bool read_cx2_record(const std::string& line, size_t count, std::vector<double>& values) {
  values.clear();
  if (line.size() <= label_width) return count == 0;
  const auto words = line_words(line.substr(label_width));
  if (words.size() < count) return false;
  for (size_t k = 0; k < count; ++k) values.push_back(*io::list_real(words[k]));
  return true;
}

void lastent(int32_t out, const std::string& nom3, const StructureState& st, bool save, double& diter,
             std::span<const int32_t> atoms, std::vector<double>& xmean, std::vector<double>& xcov) {
  const int32_t n = static_cast<int32_t>(atoms.size());
  check_cx2_order(n);
  const size_t m = 3 * static_cast<size_t>(n);
  const std::string name = cx2_name(nom3);
  int32_t unit = 0;
  nficout(1, unit);
  if (save) {
    // A count that is no count, or one the header cannot hold, would give back
    // other sums than these: the file is left as it was.
    if (!(diter >= 1.0) || diter > max_count)
      fatal("(//,' Error : the covariance data of ',g0,' samples cannot be saved in ',a,', must stop',//)", diter,
            name);
    // Written beside the file and renamed over it: a reloaded file is replaced only
    // by a whole new one.
    const std::string fresh = name + ".new";
    open_output(unit, fresh, io::Status::replace);
    io::put(out, "(/,'  Sauvegarde de la matrice de covariance .cx2')");
    io::put(unit, header_format, nom3.substr(0, std::min<size_t>(nom3.size(), 120)), diter);
    const double f = 1.0 / diter;
    std::vector<double> row(m);
    for (size_t r = 0; r < m; ++r) {
      // Walks along row r of a matrix stored by columns: with m = 6, r = 1 and j = 2 the element
      // is xcov[13].
      for (size_t j = 0; j < m; ++j) row[j] = xcov[j * m + r] * f;
      // Three consecutive rows, x, y and z, belong to one atom and carry the same label.
      const int32_t a = atoms[r / 3];
      io::write_unit(unit, cx2_record(st.neq2(a), xmean[r] * f, row));
    }
    // The unit must be closed before the rename, so that the file moved into place is complete.
    io::close(unit);
    if (std::rename(fresh.c_str(), name.c_str()) != 0)
      fatal("(//,' Error : the covariance file ',a,' cannot be replaced by ',a,', must stop',//)", name, fresh);
    return;
  }

  if (io::open(unit, name, io::Status::old) != 0)
    fatal("(//,' Error : the covariance file ',a,' cannot be opened, must stop',//)", name);
  std::string line;
  // The argument is the number of whole records read before the failure: 0 when the header fails,
  // r + 1 when coordinate row r is missing. The total of m + 1 counts the header.
  auto short_file = [&](size_t record) {
    io::close(unit);
    fatal("(//,' Error : the covariance file ',a,' ends at record ',i0,' of the ',i0,' that ',i0,' atoms need,',"
          "' must stop',//)",
          name, record, m + 1, n);
  };
  if (io::read_line(unit, line, count_column + count_width) != io::ReadResult::ok) short_file(0);
  const std::string count_text = trim(line.substr(count_column, count_width));
  if (count_text.empty() || line.compare(0, 2, "# ") != 0) short_file(0);
  diter = *io::list_real(count_text);
  // Written as a negated comparison so that a NaN count is refused as well.
  if (!(diter >= 1.0)) {
    io::close(unit);
    fatal("(//,' Error : the covariance file ',a,' holds no sample, must stop',//)", name);
  }
  if (diter > max_count) {
    io::close(unit);
    fatal("(//,' Error : the covariance file ',a,' counts ',g0,' samples, more than a run saves, must stop',//)",
          name, diter);
  }
  // Earlier contents are discarded, and the memory is claimed only after the header has been
  // accepted. At order 9999, xcov takes about 800 MB.
  xmean.assign(m, 0.0);
  xcov.assign(m * m, 0.0);
  std::vector<double> values;
  // Leaves 14 spare columns per value beyond the written width. For two atoms, m = 6 and the limit
  // is 5 + 7 * 39 + 1 = 279, against the 180 columns that a save writes.
  const size_t width = label_width + (m + 1) * (field_width + 14) + 1;
  for (size_t r = 0; r < m; ++r) {
    if (io::read_line(unit, line, width) != io::ReadResult::ok) short_file(r + 1);
    // Messages about a row give r + 2, because r is zero-based and the header is record 1.
    if (!read_cx2_record(line, m + 1, values)) {
      io::close(unit);
      fatal("(//,' Error : record ',i0,' of the covariance file ',a,' holds fewer than the ',i0,' values that ',i0,"
            "' atoms need, must stop',//)",
            r + 2, name, m + 1, n);
    }
    // Field 0 is the mean and has the tighter bound; the others are mean products. The negated
    // comparison also rejects NaN.
    for (size_t k = 0; k <= m; ++k)
      if (!(std::abs(values[k]) <= (k == 0 ? max_mean : max_product))) {
        io::close(unit);
        fatal("(//,' Error : record ',i0,' of the covariance file ',a,' holds ',es12.4e3,' in its field ',i0,"
              "', beyond what a run saves (mean positions within 1e6 A, covariances within 1e12 A^2), must stop',//)",
              r + 2, name, values[k], static_cast<int64_t>(k + 1));
      }
    // Turns the mean back into a sum, so that further samples can be added: a mean of 2.5 over 4
    // samples becomes 10.
    xmean[r] = values[0] * diter;
    for (size_t j = 0; j < m; ++j) xcov[j * m + r] = values[j + 1] * diter;
  }
  io::close(unit);
}

// Does nothing on ranks other than the master, whose nentro and nentold alone are updated.
void entrop(RunState& run, TrajectoryOptions& topt, const StructureState& st) {
  if (!parallel.pmaster(parallel.nrampi)) return;
  // The mode must be kept apart because nentro is overwritten below with the atom count. Without
  // this, a second call after selecting 500 atoms would take 500 as the mode and stop.
  if (run.nentold < 0) run.nentold = topt.nentro;
  const std::vector<int32_t> atoms =
      entropy_atoms(st, run.nentold, "(//,' Erreur entrop : valeur de nentro non valide ',//)");
  topt.nentro = static_cast<int32_t>(atoms.size());
  check_cx2_order(topt.nentro);
  // These sums are dropped on return; the reload serves only to prove that the file fits the
  // selection.
  std::vector<double> xment, xcent;
  double dstep = 0.0;
  lastent(run.stdout_mult_file, run.nom3, st, false, dstep, atoms, xment, xcent);
}

}  // namespace quendar
