/*
 * Prints the lines of one iteration and passes its coordinates to the pdb writer or the molecule
 * writer, according to the origin of the structure. An optimisation has its gradient measure
 * renewed first, since the printed report uses it.
 */
#include "output/dynout_standin.hpp"

#include "base/errors.hpp"
#include "energy/report.hpp"
#include "io/format.hpp"
#include "output/structure_writers.hpp"

namespace quendar {

void dynout(int32_t out, const Options& opt, const RunState& run, const StructureState& st, DynaOutput& dyn,
            Array<double, 1>& x, const Array<double, 1>& pt, double deltat) {
  const bool copt = opt.cwork == "opt" || opt.cwork2 == "opt";
  // Stands before the test for the writing process, so that every process makes this call.
  if (copt) graval(st, dyn, pt, dyn.grad, "dynout");
  if (parallel.pmaster_file(parallel.nrampi)) {
    io::put(out, "(1x)");
    io::put(out, "(a1,' Iteration : ',i10)", " ", dyn.nitdyn);
    if (copt) {
      io::put(out, "(1x)");
      io::put(out, "(a1,'   Optimisation scheme       : ',a18)", " ", dyn.caopt);
      io::put(out, "(1x)");
      // The difference is the present energy minus dyn.etots: -105 against -100 prints -5, so a
      // negative value means the energy went down.
      io::put(out, "(a1,2x,a8,f15.2,4x,a8,e12.2,4x,a28,f12.2)", " ", " Etot : ", dyn.ecins, " grad : ", dyn.grad,
              "  difference in energy :    ", dyn.ecins - dyn.etots);
      io::put(out, "(1x)");
    }
    io::put(out, "(a1,'   CPU time  : ',f10.2,' s')", " ", deltat);
    io::put(out, "(1x)");
    // The frame of the trajectory, through the structure writers.
    if (opt.noutput == 2) {
      if (st.corig == "pdb") {
        wpdb(false, dyn.numout, run.nom3, x, dyn.nitdyn, st, pdb_records(st, opt.cwsol, opt.npart_level));
      } else {
        std::string name = run.nom3;
        wmol(false, dyn.numout, name, x, dyn.ecins, st, opt.cproj_inertia, run.nom3);
      }
    } else if (opt.noutput != 0) {
      note("Coordinate frame of the trajectory");
    }
  }
}

}  // namespace quendar
