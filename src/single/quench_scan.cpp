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
#include "analysis/xvg_frames.hpp"
#include "output/lab_frame.hpp"
#include "output/restart_file.hpp"
#include "output/structure_writers.hpp"
#include "output/text_fields.hpp"
#include "restraints/class_frames.hpp"
#include "single/relaxation.hpp"

namespace quendar {

namespace {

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

  // The frames are read by the reader of the replay, in the structure's own frame:
  // what the replay refuses (a block of another structure, a value no dynamics
  // writes) is refused here as well.
  io::close(numxvg);
  XvgFrames frames(out, t.st, p.nom3, true);

  double emin = std::numeric_limits<double>::max(), epred = std::numeric_limits<double>::max();
  int32_t nni_min = 0;
  Array<double> pt(Range(xd.lbound(), xd.ubound()));
  pt.fill(0.0);
  Array<double> dipoles(Range(xd.lbound(), xd.ubound()));
  Array<double> start(Range(xd.lbound(), xd.ubound()));
  XvgHeader h;
  bool any = false;
  while (frames.next(h, xd, pt, dipoles)) {
    any = true;
    if (h.nni < p.nitini) continue;
    if (h.nni > p.nitfin) break;
    const int32_t nni = h.nni;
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
  io::close(numdqm);
  if (!any) fatal("(//,' Error : ',a,' holds no stored frame of a dynamics run, must stop',//)", nomxvg);
}

}  // namespace quendar
