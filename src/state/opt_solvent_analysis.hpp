// Options of the solvent-structure analyses, angle distributions, diffusion
// series, local and axial solvent densities and the PMF coordinates.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct SolventAnalysisOptions {
  bool canlh = false;
  bool canaw = false;  // solvent-structure analysis: canlh or canoo or calin
  bool canoo = false;  // solvent distributions around reference atoms
  bool canoh = false;
  bool canhh = false;
  // keyword-pair tables (number, kind code) of the list lines
  Array<int32_t, 1> nanad;      // 0..4, reference and partner
  Array<int32_t, 1> nanad_ref;  // 0..4, copy of nanad
  double dlength_cylindrical = 1.0;
  double rpop = 0.0;
  bool calin = false;  // angle distributions
  Array<int32_t, 1> ndistri_ang;  // 0..6
  double rangli = 0.0;
  bool canwd = false;  // diffusion series in dynamics
  Array<int32_t, 1> n_diffusion;  // 0..2
  int32_t naveg_short = 1;
  bool caden = false;  // local solvent density around residues
  double rdensw = 0.0;
  std::string axial_dens = " ";  // axis X, Y or Z of the axial density
  bool caxial_dens = false;
  int32_t naxial_type = 0;
  // PMF: mctorp(0) coordinates, mctorp(k) the restraint of coordinate k;
  // vftor(k,1:4) lower bound, upper bound, inverse bin width, fourth parameter
  // divided by the bin width
  bool cadis = false;
  Table<int32_t, 0, 2> mctorp{};
  Array<double, 2> vftor = Array<double, 2>(Range(2), Range(4));
  // Where coordinate k was read: the parameter file and its line (0 when set
  // otherwise), for the messages about its values.
  std::string pmf_file;
  Table<int64_t, 1, 2> pmf_line{};
  bool canac = false;
  bool cacors = false;
  double rcors = 0.0;
  bool canav = false;
  bool candi = false;
  bool candt = false;
  int32_t nlcor = 0;  // lags of the time correlation, 2**value
  int32_t norig = 0;
};

}  // namespace quendar
