// Run-level state of the driver: file names, structure ranges, the date of the
// current structure, the first-call switches reset before every structure.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct RunState {
  int32_t n_vec_length = 4;      // vector block length padding per-thread arrays
  int32_t stdout_mult_file = 6;  // unit of the listing
  bool cthread_mpi = false;      // allows the threaded FFT clean-up after a structure
  Array<int32_t, 2> mfile;       // (1:2, 0:nsimpi): first and last structure per process
  bool cenergy_alc = false;
  std::string dashed80 = std::string(80, '-');
  std::string blanck_line_80 = std::string(80, ' ');
  double pi = 0.0, pi2 = 0.0, dpir = 0.0, pir = 0.0;
  std::string donnee = std::string(1024, ' ');  // default parameter-file name
  bool cdat = false;             // parameter file named on the command line
  int64_t mem_avail = 0;         // memory budget of the pair-list builder (bytes)
  bool cnosol = false;           // pseudo-particle solvent off for this structure
  int32_t inom = 0;              // index of the structure being treated
  std::string nom3 = std::string(1024, ' ');  // structure path without extension
  int32_t nfilei = 0;            // first structure of this process
  Table<int32_t, 1, 12> date{};  // year, month, day, UTC offset (min), h, min, s, ms
  std::string dir = std::string(1024, ' ');   // directory part of the structure path

  // owned by subsystem 2
  int32_t nitalch_mpi = 1, ndim_val_1 = 1;

  // owned by subsystem 3
  int32_t nang = 0;
  Table<int32_t, 1, 4> ntor{};
  int32_t ntor_rep = 0;
  Table<int32_t, 1, 10> nca{};
  bool cbackbone = false;

  // owned by subsystem 4
  int32_t nioxy = 0;

  // owned by subsystem 5
  int32_t ncached_part = 0;

  // owned by subsystem 12
  int32_t nrat = 0;

  // owned by subsystem 13
  bool cdyn = false;  // a dynamics run is in progress

  // owned by subsystem 7
  bool ccorre0 = true, ccorre1 = true, ccorre2 = true;

  // First-call switches of the other subsystems, reset before every structure.
  // owned by subsystems 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17
  bool cnograd = true, cfirst = true, cfirst_elec = true, cfirst_sol = true,
       cstart_memp = true, cfirst_part = true, cfirst_yos = true, cnosol_alc = true,
       cfirst_temp = true, cfirst_alc = true, cftor_shift = false, cnopol_alc = false,
       cftor_short = false, cfirst_euris = true, cfirst_talchem = true,
       cfirst_anacov = false, cnew_rordre = true, cstart_propag = true, cfirst_pair = true,
       cfirst_rep = true, cfirst_champe = true, csearch_min_level = true,
       cfirst_detout = true, cfirst_fftw_pme = true, cfirst_ana = true, cmem_output = true,
       all_periodic_images = false, cfirst_linmin = true;
  int32_t ndom_alc = 0;
};

}  // namespace quendar
