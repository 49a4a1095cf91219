// Output of a dynamics (or optimisation) run on the run's records: the restart and
// trajectory files of the structure, the periodic output through the cadence, the
// restart-file head and the restart itself, and the exchange of the thermostat and
// barostat state with the restart file's record.
#pragma once

#include <cstdint>
#include <string>

#include "dynamics/integrator.hpp"
#include "output/periodic_report.hpp"
#include "output/restart_file.hpp"
#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// The thermostat and barostat state of the run as the restart file records it, and
// back: the ensemble part of the integrator gives and takes its variables, the
// bookkeeping its running box means. A new ensemble variable is saved and restored
// by its part (and by the section writer and reader of the restart file).
RestartThermostat restart_thermostat(const Integrator& in, const DynaStatistics& ds);
// Takes back what a restart restored; when the file held the state of the run's
// ensemble (crtyp), its part takes its variables (a chain's length must be the run's).
void restore_thermostat(const RestartThermostat& rt, bool crtyp, Integrator& in, DynaStatistics& ds);

// The records of one output-cadence call: the report, the restart-file sections and
// the frames read them; the cadence state, the report step counter and the
// diffusion flag are written. optimisation: the call reports a step of a geometry
// optimisation (the gradient measure, no dynamics sections), whatever the run's work
// type.
struct DynoutView {
  const FileOptions& fopt;
  const EnergyOptions& eopt;
  const DipoleOptions& dopt;
  const MacroOptions& mopt;
  const DynamicsOptions& dyopt;
  const ConstraintOptions& copt;
  const AccelOptions& amdopt;
  const ReplicaOptions& repopt;
  const TrajectoryOptions& topt;
  const SolventAnalysisOptions& sopt;
  const AlchemyOptions& aopt;
  const RunState& run;
  const StructureState& st;
  const Topology& top;
  const SiteCounts& sc;
  const GroupState& grp;
  const ListState& ls;
  const EnergyState& en;
  const GeometryState& geo;
  const TreeState& tr;
  const PolarizationState& pol;
  const RestraintRun& rr;
  DynaOutput& dyn;
  DynamicsState& ds;
  DynamicsOutputState& dout;
  const bool optimisation;

  explicit DynoutView(const Themes& t, bool optimisation = false)
      : fopt(t.fopt), eopt(t.eopt), dopt(t.dopt), mopt(t.mopt), dyopt(t.dyopt), copt(t.copt), amdopt(t.amdopt),
        repopt(t.repopt), topt(t.topt), sopt(t.sopt), aopt(t.aopt), run(t.run), st(t.st), top(t.top), sc(t.ff),
        grp(t.grp), ls(t.ls), en(t.en), geo(t.geo), tr(t.tr), pol(t.pol), rr(t.rr), dyn(t.dyn), ds(t.ds),
        dout(t.dout), optimisation(optimisation) {}
};

// Values of one periodic report (deltat: elapsed time of the period, s).
ReportInputs report_inputs(const DynoutView& v, double deltat);

// Opens <base>.xvg, <base>.xvg.bin (binary trajectory mode, or when it exists) and
// the trajectory file (<base>_dyn.pdb or <base>.cro) when noutput is not 0. With a
// restart the text restart file must exist. A file that cannot be opened is a
// framed stop. The text and binary restart units go to ds, the trajectory (or flow)
// unit to dyn; the run prints to the listing unit from here on.
void open_dyn_files(const FileOptions& fopt, const DynamicsOptions& dyopt, const StructureBox& box, RunState& run,
                    DynaOutput& dyn, DynaStatistics& ds);
void close_dyn_files(DynaOutput& dyn, DynaStatistics& ds);

// The output cadence on the run's records: cflag 0 a report step, otherwise the
// initial call of a fresh run. pt holds the momenta (the gradient in optimisation,
// whose measure then goes to dyn.grad). in: the integrator of the dynamics being
// reported, whose ensemble selects the restart sections and their values (null for
// an optimisation). The cadence keeps its state in dout; the report step counter
// (nstout) and the diffusion flag (cdepout) go to ds. deltat is the wall time of the
// report's period, cpu the processor time of the process over it (below 0: not
// measured).
void dynout(const DynoutView& v, const Integrator* in, int32_t cflag, const Array<double>& x, const Array<double>& pt,
            double deltat, double cpu = -1.0);

// Copy of the parameter file and the start marker at the head of the restart file.
void restart_head(const FileOptions& fopt, const EnergyOptions& eopt, const DynamicsOptions& dyopt,
                  const ReplicaOptions& repopt, const AlchemyOptions& aopt, const StructureState& st,
                  const DipoleArrays& da, const DynaOutput& dyn, const DynamicsState& ds, const Integrator& in,
                  const Array<double>& x, const std::string& ficdon);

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
void open_series(const EnergyOptions& eopt, const MacroOptions& mopt, const DynamicsOptions& dyopt,
                 const RunState& run, const StructureState& st, const Topology& top, const EnergyState& en,
                 const StepState& step, const DynaOutput& dyn, DropletWall& wall, RunSeries& rs);
void restart_series(const DynaOutput& dyn, RestraintRun& rr, RunSeries& rs);
void sample_seg(const AlchemyOptions& aopt, const DynaOutput& dyn, const RestraintRun& rr, const RunSeries& rs);
void monitor(TrajectoryOptions& to, const StructureState& st, const Array<double>& xd, GeomMonitorState& gm);
void step_series(const EnergyOptions& eopt, const MacroOptions& mopt, const DynamicsOptions& dyopt,
                 const SolventAnalysisOptions& sopt, const RunState& run, const StructureState& st,
                 const Topology& top, const GroupState& grp, const CheckedSettings& chk, const EnergyState& en,
                 const StepState& step, const Array<double>& xd, DropletWall& wall, DynaOutput& dyn,
                 DynaStatistics& ds, RunSeries& rs);
void close_series(const EnergyOptions& eopt, const MacroOptions& mopt, const DynamicsOptions& dyopt,
                  const SolventAnalysisOptions& sopt, const RunState& run, const StructureState& st,
                  const Topology& top, const EnergyState& en, const StepState& step, const DynaOutput& dyn,
                  DropletWall& wall, RunSeries& rs);

// What a restart restored besides the records.
struct RestartedRun {
  bool crtyp = false;      // the thermostat state of the run's ensemble (then kept by par_therm)
  int32_t nresti = 0;      // step of the restored block
  double dlx = 0.0, dly = 0.0, dlz = 0.0;  // box lengths before the restart, Å
  bool box_changed = false;  // a periodic box took other lengths from the file
};

// Restores the run from the restart file (block nresti, or the last complete block
// when nresti < 1): coordinates xd, momenta, dipoles and their momenta, the step
// counter, the thermostat and barostat state (through the parts of in) and the box. A constant-pressure run
// takes back its box; the image and Ewald tables, set up for the box it started
// from, are the caller's to follow (box_changed). An alchemical run (alc) takes back
// its free-energy progress and table.
RestartedRun restart_dyn(const FileOptions& fopt, const EnergyOptions& eopt, const DipoleOptions& dopt,
                         const DynamicsOptions& dyopt, const ReplicaOptions& repopt, const AlchemyOptions& aopt,
                         StructureState& st, DipoleArrays& da, DynaOutput& dyn, DynamicsState& ds,
                         Integrator& in, Array<double>& xd, FreeEnergyRun* alc = nullptr);

}  // namespace quendar
