// Run-level state of the driver: file names, structure ranges, the date of the
// current structure, the first-call switches reset before every structure.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

// Switches through which a procedure does its one-time work on its first call for a
// structure, with the values every structure starts from. The driver resets the
// whole record before each structure (`FirstCallSwitches{}`), so that a switch
// added here is reset with the others.
struct FirstCallSwitches {
  bool cnograd = true, cfirst = true, cfirst_elec = true, cfirst_sol = true,
       cstart_memp = true, cfirst_yos = true, cnosol_alc = true,
       cfirst_temp = true, cfirst_alc = true, cftor_shift = false, cnopol_alc = false,
       cftor_short = false, cfirst_euris = true, cfirst_talchem = true,
       cfirst_anacov = false, cnew_rordre = true, cstart_propag = true, cfirst_pair = true,
       cfirst_rep = true, cfirst_champe = true, csearch_min_level = true,
       cfirst_detout = true, cfirst_fftw_pme = true, cfirst_ana = true, cmem_output = true,
       all_periodic_images = false, cfirst_linmin = true;
  int32_t ndom_alc = 0;
  bool cnosol = false;     // pseudo-particle solvent off for this structure
  bool cbackbone = false;  // the torsion restraints name backbone dihedrals
};

struct RunState : FirstCallSwitches {
  int32_t n_vec_length = 4;      // vector block length padding per-thread arrays
  int32_t stdout_mult_file = 6;  // unit of the listing
  Array<int32_t, 2> mfile;       // (1:2, 0:nsimpi): first and last structure per process
  bool cenergy_alc = false;
  std::string dashed80 = std::string(80, '-');
  std::string blanck_line_80 = std::string(80, ' ');
  double pi = 0.0, pi2 = 0.0, dpir = 0.0, pir = 0.0;
  std::string donnee = std::string(1024, ' ');  // default parameter-file name
  bool cdat = false;             // parameter file named on the command line
  int64_t mem_avail = 0;         // memory budget of the pair-list builder (bytes)
  int32_t inom = 0;              // index of the structure being treated
  std::string nom3 = std::string(1024, ' ');  // structure path without extension
  int32_t nfilei = 0;            // first structure of this process
  Table<int32_t, 1, 12> date{};  // year, month, day, UTC offset (min), h, min, s, ms
  std::string dir = std::string(1024, ' ');   // directory part of the structure path

  // Alchemical windows of this process and the first dimension of the free-energy
  // tables, set at start-up.
  int32_t nitalch_mpi = 1, ndim_val_1 = 1;

  // Repulsion-corrected 1-4 pairs of the free-energy torsion table.
  int32_t ntor_rep = 0;

  // Particles held in the cell cache of the tree.
  int32_t ncached_part = 0;

  // Atom selection of the covariance data as the first run that used it read it
  // (-1 before): nentro holds an atom count afterwards.
  int32_t nentold = -1;


  bool cdyn = false;  // a dynamics run is in progress
};

}  // namespace quendar
