// State of the dynamics output writers kept from one call to the next: the headers of
// the coordinate frame files, the windows and tables of the diffusion, stress and
// evaporation series, the references of the geometric monitor, and the thermostat
// and barostat values the restart file stores.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "state/array.hpp"

namespace quendar {

// Headers of the particle frame files, read once per process from the first
// structure's coordinate file.
struct FrameFileState {
  std::string titre = "    ";  // text header, 4 characters
  bool cstart = true;
  std::array<int32_t, 2> titre_bin{0, 1};  // binary header integers
  bool cstart_bin = true;
};

// Thermostat, barostat and box values of the restart file's thermostat section.
// Field names and units are those of the dynamics thermostat record (chains of 10
// links: masses kcal/mol fs², positions, velocities 1/fs, forces 1/fs²).
struct RestartThermostat {
  int32_t nhoover = 0;
  Table<double, 1, 10> qt{}, xt{}, vt{}, gt{};
  Table<double, 1, 10> qtp{}, xtp{}, vtp{}, gtp{};
  double qv = 0.0, vv = 0.0, xv = 0.0;
  double s1 = 0.0, ps1 = 0.0, s2 = 0.0, ps2 = 0.0;
  double dlxmoy = 0.0, dlymoy = 0.0, dlzmoy = 0.0;  // running means of the box lengths, Å
  double weight_rep_ij = 0.0;                         // optimised replica-exchange weight
};

// Diffusion series: the window of the mean-square displacement and the table of the
// centre-of-mass velocities of one molecule.
struct DiffusionSeries {
  static constexpr int32_t maxdep = 1000;
  int32_t ntdep = 0, ndata = 0;
  std::vector<double> temps = std::vector<double>(maxdep), dislin = std::vector<double>(maxdep);
  int32_t nion = 0;
  double dmass = 0.0;
  std::vector<std::array<double, 3>> pt_ion = std::vector<std::array<double, 3>>(maxdep);
  int32_t nloc = 0;
  int32_t numpt = 0, numdif = 0;  // units of the .vit and .dif files
  // Results for the report: coefficient and its error (cm²/s), residual (Å⁴).
  double depmoy = 0.0, depmoy2 = 0.0, chi2 = 0.0;
  bool cdepout = false;
};

// Off-diagonal pressure-tensor series: rows 1..1000, row 0 the spill of a flushed row.
struct StressSeries {
  int32_t nstep = 0;
  std::vector<std::array<double, 3>> rows;
  int32_t numstres = 0;
  std::string nomstres;
};

// Molecules leaving the droplet: rows of (count, step).
struct EvaporationSeries {
  int32_t nstep = 0;
  std::vector<std::array<int32_t, 2>> rows;
  int32_t numstres = 0;
  std::string nomstres;
};

// Reference axes of the geometric monitor, taken at its first call of the process;
// vgm(2 (20 (i-1) + j) - 1 .. +1) the distance (Å) and angle (degrees) of groups i < j.
struct GeomMonitorState {
  static constexpr int32_t max_groups = 20;
  std::array<std::array<double, 3>, max_groups> xorig{};
  bool cstart = true;
  Array<double> vgm = Array<double>(Range(2 * (max_groups * (max_groups - 2) + max_groups)));
};

// Copies of the means taken at each report.
struct ReportSnapshot {
  double emtot_out = 0.0, detot_out = 0.0, empot_out = 0.0, depot_out = 0.0, em_nb_out = 0.0, de_nb_out = 0.0;
  double etorm_out = 0.0, detorm_out = 0.0, emcou_out = 0.0, decou_out = 0.0, emsol_out = 0.0, desol_out = 0.0;
  double tmoy_out = 0.0;
};

// What stays from one call to the next for the whole process.
struct CadenceState {
  bool ctest = false;  // dashed line before the report (after the first one)
  int32_t nstout = 0;
};

// The series of one dynamics run: the pressure-tensor, evaporation and diffusion
// writers, the first-call switch of the diffusion series and the unit of the
// restrained-coordinate series (0 when it is not written).
struct RunSeries {
  StressSeries stress;
  EvaporationSeries evap;
  DiffusionSeries dif;
  bool cstart_canwd = true;
  int32_t num_seg_rg = 0;
};

// Where an alchemical run stands, as the free-energy section of the restart file
// records it: the estimator (0 FEP, 1 TI), global and local stage, steps and samples
// of the window, lambda and its complement, the window width and the lambda step of
// the neighbouring energies, and the accumulators of the current window (forward
// and, for FEP, reverse, with their second moments).
struct FepProgress {
  int32_t nmethal = 1;
  int32_t icav = 1, ncavfin = 1;
  int32_t niter_alc = 0, niter_alc_start = 1, niter_ref_alc = 0, nmoy_ref_alc = 0;
  double diter1_alc = 0.0, diter2_alc = 1.0, cl_alc = 0.0, dh_alc = 0.0;
  Table<double, 1, 10> deltaf{}, deltaf2{}, deltaff{}, deltaff2{};
  bool cstart_store_alc = false;
  double ckfix0 = 0.0, ckfix_init = 0.0;
  int32_t nsample_alc = 0;  // samples added to the accumulators of the current window
  int32_t miter = 0;        // windows closed in this run (printed with the results)
  // Jarzynski: the start coordinates of every sweep, the first natc centres.
  std::vector<double> xi_jar;
  // Steps of the current window and their sums of the potential energy (kcal/mol),
  // its square and the box volume (Å³): the window's means of the results table.
  int32_t nstep_alc = 0;
  double sum_epot = 0.0, sum_epot2 = 0.0, sum_vol = 0.0;
};

// The free-energy run of a dynamics: its progress and the results table
// val_alc(0:33, window), one column per window.
struct FreeEnergyRun {
  FepProgress fp;
  Array<double, 2> val_alc;
  double x_fep = 0.0;         // offset of the end windows from the end points
};

// What the output writers of the dynamics, the relaxation and the optimiser keep for
// the life of the process.
struct DynamicsOutputState {
  FrameFileState out_frames;
  RunSeries out_series;
  CadenceState out_cadence;
  GeomMonitorState out_gm;
  ReportSnapshot out_snap;
  FreeEnergyRun out_alc;
};

}  // namespace quendar
