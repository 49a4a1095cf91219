/*
 * Decides which outputs are due at a report step or at the initial call of a run, and calls the
 * writers in a fixed order. A report step goes from the listing report to its marked copy, the
 * restart data, the trajectory frame and the constraint fluctuations; the initial call only writes
 * opening frames. Reports are entered by all processes, while the trajectory, restart and
 * fluctuation writers run only where the master test holds. Flags and counters that outlive the
 * call sit in the linked records and the cadence state.
 */
#include "output/cadence.hpp"

#include <cstdio>
#include <ctime>

#include "base/parallel.hpp"
#include "base/perf_report.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "output/fix_output.hpp"
#include "output/structure_writers.hpp"
#include "output/trajectory_frames.hpp"

namespace quendar {

void dynout(int32_t cflag, const Array<double>& x, const Array<double>& pt, double deltat,
            const std::string& nom3_loc, const CadenceRun& run, CadenceLinks& in, CadenceState& cs) {
  const RestartRun& rr = in.restart;
  // This return also skips the barrier at the end, so the work code must be the same on all
  // processes.
  if (rr.work1 == WorkType::flo) return;  // flooding runs write nothing
  const bool periodic = in.st.cbox || in.st.cboxs;
  const bool cb = (rr.work1 == WorkType::NHP || is_variable_box(run.work2)) && periodic;
  const bool copt = run.work == WorkType::opt || run.work2 == WorkType::opt;
  const bool cwrel = run.work == WorkType::rel;
  const bool every_report = !copt && !cwrel && run.cwrall;
  const bool dynamics = is_dynamics(run.work);
  const bool writes = parallel.pmaster_file(parallel.nrampi);
  // An optimisation keeps the flag it came in with for its first listing report; the flag is set
  // only after that report.
  if (!copt) cs.ctest = true;
  in.report.deltat = deltat;
  auto frame = [&] {
    if (rr.noutput != 2) {
      if (rr.noutput == 1) coordinate_lines(run.numout, x, in.st);
      return;
    }
    if (in.st.corig == "pdb")
      wpdb(false, run.numout, nom3_loc, x, in.report.nitdyn, in.st, in.pdb_nrec);
    else
      xyz_frame(run.numout, x, in.st, in.report.epot);
  };
  auto fix = [&] {
    // The fluctuations need the class bounds, the class sizes and the restraint statistics; with
    // one of these links null nothing is written.
    if (run.cfix && in.mnatoh && in.nca && in.rr) wfix(nom3_loc, *in.mnatoh, *in.nca, in.st, *in.rr);
  };
  // The report refreshes the particle frame file (the relaxation's does not).
  auto report = [&](int32_t unit, char prefix) {
    if (copt || !cwrel) cxyzf(1, nom3_loc, x, in.st, in.frame_mode, in.frames);
    detout(cs.ctest, unit, prefix, cb, copt, cwrel, in.report, in.cdepout, in.snap);
  };
  if (cflag == 0) {
    cs.nstout += in.report.nout;
    // Saved before the first report, so that the marked copy starts from the same value.
    const bool cdepout_entry = in.cdepout;
    report(run.listing, ' ');
    // The listing can be followed while the run goes: each report reaches the file,
    // and standard error gets one line of progress.
    io::flush(run.listing);
    if (dynamics && !copt && !cwrel && writes) {
      const std::string line = progress_line(in.report, static_cast<double>(std::time(nullptr)));
      std::fputs(line.c_str(), stderr);
    }
    cs.ctest = true;
    if (rr.noutput != 0) {
      if (dynamics && !copt) {
        in.cdepout = cdepout_entry;  // the copy prints the same diffusion line
        report(run.numxvg, '#');
        if (writes)
          wxvg(run.numxvg, run.numxvgbin, 3, x, pt, in.pm, run.ficdon, in.st, in.report.nitdyn, in.report.epot, rr,
               in.th, in.fep);
      }
      if (writes) frame();
    }
    if (writes) {
      if (every_report)
        wxvg(run.numxvg, run.numxvgbin, 4, x, pt, in.pm, run.ficdon, in.st, in.report.nitdyn, in.report.epot, rr,
             in.th, in.fep, in.pmv);
      fix();
    }
  } else if (writes) {
    if (rr.noutput == 2) {
      frame();
      fix();
    }
    if (!periodic && !cwrel)
      wxvg(run.numxvg, run.numxvgbin, 2, x, pt, in.pm, run.ficdon, in.st, in.report.nitdyn, in.report.epot, rr, in.th,
           in.fep);
  }
  par_barrier();
  if (run.c_perfreport && cflag == 0) {
    perf_report(run.listing, " ");
    if (writes) io::put(run.listing, "(a1)", ' ');
    if (rr.noutput != 0 && dynamics && !copt) {
      perf_report(run.numxvg, "#");
      if (writes) io::put(run.numxvg, "(a1)", '#');
    }
  }
}

}  // namespace quendar
