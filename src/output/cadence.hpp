// Output cadence of dynamics and relaxation: at every report step the report on the
// listing, its "#" copy with the thermostat and free-energy sections and the
// coordinate block in the restart file, the trajectory frame and the constraint
// fluctuations; at the initial call of a run the first frame and the inertia frame.
#pragma once

#include <cstdint>
#include <string>

#include "output/frame_files.hpp"
#include "output/periodic_report.hpp"
#include "output/restart_file.hpp"
#include "state/array.hpp"
#include "state/dynamics_output_state.hpp"
#include "state/restraint_state.hpp"
#include "state/run_control.hpp"
#include "state/structure_state.hpp"

namespace quendar {

struct CadenceRun {
  WorkType work = WorkType::none, work2 = WorkType::none;  // first and third work codes
  bool cwrall = true;         // coordinate block at every report
  bool cfix = false;          // constraint fluctuations
  bool c_perfreport = false;
  int32_t listing = 6, numxvg = 0, numxvgbin = 0, numout = 0;
  std::string nom3;  // base name of the structure for the restart writer
  std::string ficdon;
};


// The records the writers read and write.
struct CadenceLinks {
  const StructureState& st;
  const Array<double>& pm;  // dipoles of the restart file
  ReportInputs& report;
  bool& cdepout;
  ReportSnapshot& snap;
  const RestartRun& restart;  // noutput, ensemble codes
  const RestartThermostat& th;
  const FepLink* fep;
  FrameFileState& frames;
  FrameMode frame_mode;
  int32_t pdb_nrec = 0;
  const Table<int32_t, 0, 4>* mnatoh = nullptr;
  const Table<int32_t, 1, 10>* nca = nullptr;
  const RestraintRun* rr = nullptr;
  const Array<double>* pmv = nullptr;  // extended-Lagrangian dipole momenta of the restart file
};

// cflag 0: a report step; any other value: the initial call of a run.
void dynout(int32_t cflag, const Array<double>& x, const Array<double>& pt, double deltat,
            const std::string& nom3_loc, const CadenceRun& run, CadenceLinks& in, CadenceState& cs);

}  // namespace quendar
