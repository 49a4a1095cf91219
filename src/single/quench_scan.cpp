// The quenching scan of stored frames. Each frame's laboratory positions are
// brought into the internal frame of the structure being run; its momenta are
// stored in that frame already. The quench reports the lower of the frame's start
// and quenched energies: the structure written with an energy is the one that has
// it.
#include "single/quench_scan.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/parallel.hpp"
#include "io/format.hpp"
#include "io/input.hpp"
#include "io/units.hpp"
#include "output/lab_frame.hpp"
#include "output/restart_file.hpp"
#include "output/structure_writers.hpp"
#include "output/text_fields.hpp"
#include "restraints/class_frames.hpp"
#include "single/relaxation.hpp"

namespace quendar {

namespace {

// A report line of the stored file names its iteration from column 15 on.
constexpr std::string_view ciflag = "Iteration :  ";
// What the writer puts in place of a frame's coordinates in binary mode.
constexpr std::string_view binary_mark = "# Coordinates stored in binary xvg file.";

bool is_report(const std::string& line) { return line.size() >= 15 && line.compare(2, 13, ciflag) == 0; }

// The iteration of a report line (free-form from column 15); false when it does not
// read as one.
bool report_iteration(const std::string& line, int32_t& nni) {
  const auto w = line_words(line.substr(14));
  int64_t v = 0;
  if (w.empty() || !io::try_int(w[0], v)) return false;
  nni = static_cast<int32_t>(v);
  return true;
}

std::string file_name(const std::string& nom3, std::string_view ext) {
  std::string name;
  namefic(1024, nom3, ext, name);
  return trim(name);
}

void write_min(const std::string& name, const StructureState& st, const Array<double>& x, double emin,
               double epred, int32_t nni_min) {
  int32_t unit = 0;
  nficout(4, unit);
  open_output(unit, name, io::Status::replace);
  io::put(unit, "(' Minimum Epot found   : ',f12.3,' (',f12.3,') kcal/mol, at iteration : ',i10)", emin, epred,
          nni_min);
  for (int32_t i = 1; i <= st.ntot_part; ++i) {
    const int32_t n = st.neq(i);
    const auto lab = lab_position(st, &x(3 * n - 2));
    io::put(unit, "(i4,2x,3f12.5)", st.matom(n), lab[0], lab[1], lab[2]);
  }
  io::close(unit);
}

}  // namespace

void mainqud(Partage& p, Array<double, 1>& xd) {
  const Themes t(p);
  const int32_t out = p.stdout_mult_file;
  const bool prints = parallel.pmaster_file(parallel.nrampi);
  // The quench multiplies the momenta by 1 - ckvit: 0 would not damp them, 1 or more
  // would stop or flip them, below 0 would heat the frame.
  if (!(p.ckvit > 0.0 && p.ckvit < 1.0))
    fatal("(//,' Error : the quenching scan (QUD) needs facteur de vitesse (options analyse de trajectoire)',"
          "' strictly between 0 and 1000, read ',f12.3,', must stop',//)",
          1000.0 * p.ckvit);

  const std::string nomxvg = file_name(p.nom3, ".xvg"), nomdqm = file_name(p.nom3, ".DQD"),
                    nomflo = file_name(p.nom3, ".min");
  int32_t numxvg = 0;
  nficout(1, numxvg);
  if (io::open(numxvg, nomxvg, io::Status::old) != 0)
    fatal("(//,' Error : the stored frames ',a,' cannot be opened, must stop',//)", nomxvg);
  int32_t numdqm = 0;
  nficout(2, numdqm);
  open_output(numdqm, nomdqm, io::Status::replace);
  {
    int32_t unit = 0;
    nficout(4, unit);
    open_output(unit, nomflo, io::Status::replace);
    io::close(unit);
  }
  if (prints) {
    io::put(out, "(/,a80)", p.dashed80);
    io::put(out, "('    Recherche de minima par quenching dynamique   ')");
    io::put(out, "(a80,/)", p.dashed80);
  }

  std::string line;
  auto next = [&] { return io::read_line(numxvg, line, 1024) == io::ReadResult::ok; };
  int32_t numbin_open = 0;
  auto close_all = [&] {
    io::close(numxvg);
    io::close(numdqm);
    if (numbin_open != 0) io::close(numbin_open);
  };
  // The copy of the parameter file and the restart sections end where the first
  // report begins, at a line holding only "#".
  for (;;) {
    if (!next()) {
      close_all();
      fatal("(//,' Error : ',a,' holds no report of a dynamics run, must stop',//)", nomxvg);
    }
    if (trim(line) == "#") break;
  }
  io::backspace(numxvg);

  double emin = std::numeric_limits<double>::max(), epred = std::numeric_limits<double>::max();
  int32_t nni = 0, nni_min = 0;
  bool more = false;
  while (next()) {
    if (is_report(line) && report_iteration(line, nni) && nni >= p.nitini) {
      more = true;
      break;
    }
  }

  Array<double> pt(Range(xd.lbound(), xd.ubound()));
  pt.fill(0.0);
  const int32_t n_part = p.ntot_part;
  // Frames of the binary file, read by the restart reader in the frame the run
  // stored and brought into the structure's own.
  int32_t numbin = 0;
  Array<double> dipoles(Range(1, 3 * std::max<int64_t>(p.ntot_part, 1)));
  auto binary_frame = [&](int32_t miter, Array<double>& x, Array<double>& momenta) {
    if (numbin == 0) {
      const std::string nombin = nomxvg + ".bin";
      nficout(1, numbin);
      if (io::open(numbin, nombin, io::Status::old, io::Form::unformatted) != 0) {
        close_all();
        fatal("(//,' Error : the binary frames ',a,' cannot be opened, must stop',//)", nombin);
      }
      numbin_open = numbin;
    }
    const StructureBox own = t.box;
    double epot = 0.0;
    lastdynbin(out, numbin, miter, x, momenta, dipoles, epot, t.st);
    const StructureBox stored = t.box;
    t.box = own;
    for (int32_t i = 1; i <= n_part; ++i) {
      const auto lab = lab_position(stored, &x(3 * i - 2));
      const auto s = stored_position(own, lab[0], lab[1], lab[2]);
      for (int c = 0; c < 3; ++c) x(3 * i - 2 + c) = s[size_t(c)];
    }
  };
  Array<double> start(Range(xd.lbound(), xd.ubound()));
  while (more) {
    // The coordinate block follows the report lines; a frame stored in binary mode
    // leaves a line saying so in its place (and blank lines after it).
    bool block = false, binary = false;
    while (next()) {
      if (is_report(line)) report_iteration(line, nni);
      if (line.compare(0, binary_mark.size(), binary_mark) == 0) {
        binary = block = true;
        break;
      }
      if (trim(line).empty()) continue;
      if (line[0] != '#') {
        block = true;
        break;
      }
    }
    if (!block) break;
    if (binary) {
      if (nni > p.nitfin) break;
      binary_frame(nni, xd, pt);
    } else {
      io::backspace(numxvg);
    }
    bool whole = true;
    for (int32_t i = 1; i <= n_part && whole && !binary; ++i) {
      const int32_t n = p.neq(i);
      double lab[3];
      for (int c = 0; c < 3; ++c) {
        if (!next()) {
          whole = false;
          break;
        }
        const auto w = line_words(line);
        if (w.size() < 3 || !io::try_real(w[1], lab[c]) || !io::try_real(w[2], pt(3 * n - 2 + c))) {
          if (prints) io::put(out, "(' Erreur lecture coordonnees ')");
          const int64_t at = io::line_of(numxvg);
          close_all();
          fatal("(//,' Error : coordinate line ',i0,' of ',a,' does not read, must stop',//)", at, nomxvg);
        }
      }
      if (!whole) break;
      const auto s = stored_position(t.st, lab[0], lab[1], lab[2]);
      for (int c = 0; c < 3; ++c) xd(3 * n - 2 + c) = s[size_t(c)];
    }
    if (!whole || nni > p.nitfin) break;

    int32_t ma = p.mnatoh(4);
    xcont(t.copt, t.top, t.arr, true, ma, 1, 1, xd.data());
    start = xd;
    double tinit = 0.0, etot = 0.0, esum = 0.0;
    prodis(p, xd, pt, nni, tinit, etot, esum);
    // The start of the frame was lower than where the quench ended.
    if (etot < esum + p.ecin) xd = start;
    std::string name = nomdqm;
    wmol(false, numdqm, name, xd, etot, t.st, p.cproj_inertia, p.nom3);
    if (etot < emin) {
      emin = etot;
      epred = esum;
      nni_min = nni;
      write_min(nomflo, t.st, xd, emin, epred, nni_min);
    }
    if (prints) {
      io::put(out, "(/,'  Quenched energy Epot : ',f12.3,' kcal/mol ')", etot);
      io::put(out, "(/,'  Minimum Epot found   : ',f12.3,' (',f12.3,') kcal/mol, at iteration : ',i10)", emin, epred,
              nni_min);
      io::put(out, "(/,a80)", p.dashed80);
    }
  }
  close_all();
}

}  // namespace quendar
