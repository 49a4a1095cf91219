// Output of a dynamics (or optimisation) run on the run's record: the restart and
// trajectory files of the structure, the periodic output through the cadence, the
// restart-file head and the restart itself, and the exchange of the thermostat and
// barostat state with the restart file's record.
#pragma once

#include <cstdint>
#include <string>

#include "output/periodic_report.hpp"
#include "output/restart_file.hpp"
#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// The thermostat and barostat state of the run as the restart file records it, and
// back. These two functions are the only place where the two records meet: a new
// ensemble variable is saved and restored by adding it here (and to the section
// writer and reader of the restart file).
RestartThermostat restart_thermostat(const Options& opt, const ThermostatState& th, const DynaStatistics& ds);
// Takes back what a restart restored; when the file held the state of the run's
// ensemble (crtyp), its chain length must be the run's.
void restore_thermostat(const RestartThermostat& rt, bool crtyp, const Options& opt, ThermostatState& th,
                        DynaStatistics& ds);

// Values of one periodic report (deltat: elapsed time of the period, s).
ReportInputs report_inputs(const Partage& p, double deltat);

// Opens <base>.xvg, <base>.xvg.bin (binary trajectory mode, or when it exists) and
// the trajectory file (<base>_dyn.pdb or <base>.cro) when noutput is not 0. With a
// restart the text restart file must exist. A file that cannot be opened is a
// framed stop.
void open_dyn_files(Partage& p);
void close_dyn_files(Partage& p);

// The output cadence on the run's record: cflag 0 a report step, otherwise the
// initial call of a fresh run. pt holds the momenta (the gradient in optimisation).
void dynout(Partage& p, int32_t cflag, const Array<double>& x, const Array<double>& pt, double deltat);

// Copy of the parameter file and the start marker at the head of the restart file.
void restart_head(Partage& p, const Array<double>& x, const std::string& ficdon);

// The series of the production run and the geometric monitor. open_series (after
// open_dyn_files) starts the pressure-tensor series of a periodic run (with
// cstress_output) or the evaporation series of an isolated one (the escape record
// in wall), and opens <base>.seg (cstore_cftor); restart_series keeps the .seg
// records up to the restored step; sample_seg writes the restrained
// coordinate at multiples of nalcm; monitor takes the group geometry before a report
// (cangm, cleared when the monitor cannot go on); step_series records one production
// step of the pressure-tensor or evaporation series and of the diffusion series
// (canwd: displacements in dyn, the report's flag in ds); close_series writes what
// is pending and closes every series file (a file that cannot be stored stops the
// run).
void open_series(const Options& opt, const RunState& run, const StructureState& st, const Topology& top,
                 const EnergyState& en, const StepState& step, const DynaOutput& dyn, DropletWall& wall,
                 RunSeries& rs);
void restart_series(const DynaOutput& dyn, RestraintRun& rr, RunSeries& rs);
void sample_seg(const Options& opt, const DynaOutput& dyn, const RestraintRun& rr, const RunSeries& rs);
void monitor(TrajectoryOptions& to, const StructureState& st, const Array<double>& xd, GeomMonitorState& gm);
void step_series(const Options& opt, const RunState& run, const StructureState& st, const Topology& top,
                 const GroupState& grp, const CheckedSettings& chk, const EnergyState& en, const StepState& step,
                 const Array<double>& xd, DropletWall& wall, DynaOutput& dyn, DynaStatistics& ds, RunSeries& rs);
void close_series(const Options& opt, const RunState& run, const StructureState& st, const Topology& top,
                  const EnergyState& en, const StepState& step, const DynaOutput& dyn, DropletWall& wall,
                  RunSeries& rs);

// Restores the run from the restart file (block nresti, or the last complete block
// when nresti < 1): coordinates xd, momenta, dipoles and their momenta, the step
// counter, the thermostat and barostat state and the box. Returns whether the
// thermostat state of the run's ensemble was restored (then kept by par_therm).
bool restart_dyn(Partage& p, Array<double>& xd);

}  // namespace quendar
