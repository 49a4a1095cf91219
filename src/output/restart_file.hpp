// Restart files of a dynamics run: the text file <base>.xvg (an annotated log of the
// reports and, after each report, the thermostat section, the free-energy section and
// the coordinates, momenta and induced dipoles of every particle) and, in binary
// trajectory mode, the record file <base>.xvg.bin with the inertia frame and the
// coordinate blocks. Particles are stored in file order and in the laboratory frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/array.hpp"
#include "output/fep_section.hpp"
#include "state/dynamics_output_state.hpp"
#include "state/run_control.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Run values the writer and the readers use besides the arrays.
struct RestartRun {
  int32_t noutput = 0;          // trajectory mode: 2 text coordinates, 8 binary, 0 none
  bool calch = false;           // alchemical run: free-energy section
  bool crest_alc = false;       // the options ask for a restart from an alchemical state ("Reprise : Yes alc")
  WorkType work = WorkType::none;   // work code (rel: no inertia frame)
  WorkType work1 = WorkType::none;  // ensemble code: NVT, NHP, yos, lan select a section
  WorkType work2 = WorkType::none;  // vol or Vol: the box varies
  bool c_rep_exc = false;       // replica exchange: weight line
  bool messages = true;         // the reader prints its progress messages
};

// Largest step counter the block headers can hold: the readers need a blank in front
// of the ten-column field.
inline constexpr int32_t max_restart_step = 999999999;

// The free-energy table of an alchemical run, for the section that records it.
struct FepLink {
  FepProgress* fp = nullptr;
  Array<double, 2>* valeur = nullptr;
  const AlchemyOptions* aopt = nullptr;
  FepReadTargets targets;
};

// phase 1: copy of the parameter file ficdon and the start marker; 2: inertia frame;
// 3: thermostat (and free-energy) sections; 4: coordinate block. pm holds the induced
// dipoles by polarizable site (st.natpol_inv). fep may be null when the run is not
// alchemical. pmv, when given, holds the momenta of extended-Lagrangian dipoles by
// particle (as the fictitious masses): the text lines carry them as a fifth word at full precision, the binary block
// as a record of its own after the particle record.
void wxvg(int32_t fp, int32_t fpbin, int32_t phase, const Array<double>& x, const Array<double>& pt,
          const Array<double>& pm, const std::string& ficdon, const StructureState& st, int32_t nitdyn, double epot,
          const RestartRun& run, const RestartThermostat& th, const FepLink* fep = nullptr,
          const Array<double>* pmv = nullptr);

// Thermostat and barostat section with the line prefix chali.
void cooext(int32_t unit, char chali, const RestartRun& run, const RestartThermostat& th, const StructureBox& box);

// What a restart restored.
struct RestartResult {
  int32_t miter = 0;      // step counter of the restored block
  bool crtyp = false;     // thermostat state of the current ensemble restored
  bool cnew_vol = false;  // box lengths taken from the file
  bool binary = false;    // coordinates taken from the binary file
  bool calch_like = false;  // the block holds a free-energy section: the negation of calch
  bool fep_section = false; // the block holds a free-energy section
};

// Restores the block of step nresti (< 1: the last complete block; nresti then holds
// the step found) from the text file on unit numxvg and, when the block says so, the
// binary file on numxvgbin (0 when not open). Both files are left after the restored
// block; a PDB trajectory on unit numout (noutput 2, structure read from PDB) is left
// after the model of the restored step, pdb_nrec atom records long, or rewound when
// it has none. pmv, when given, receives the extended-Lagrangian dipole momenta by
// particle; a block without them is then refused. A block with a free-energy section
// and options without the alchemy section, or the reverse (also a restart from an
// alchemical state asked of a block without one), and a section of another estimator
// than the options' are refused, naming the file, the block and the options. Every
// failure is a framed stop on unit out.
RestartResult lastdyn(int32_t out, int32_t numxvg, int32_t numxvgbin, int32_t& nresti, Array<double>& xd,
                      Array<double>& pt, Array<double>& pm1, double& epot, StructureState& st, const RestartRun& run,
                      RestartThermostat& th, const FepLink* fep = nullptr, int32_t numout = 0, int32_t pdb_nrec = 0,
                      Array<double>* pmv = nullptr);

// Inertia frame block "# Inertia framework used" among the first 100 lines of the
// text file on unit into the inertia fields of box; without it (or with a number that
// does not read) box is kept, with a warning on out (warn) when the file ends before
// its 100th line. True when the block was read.
bool read_inertia(int32_t out, int32_t unit, StructureBox& box, bool warn = true);

// The particle record of a binary coordinate block (file order: element byte,
// laboratory position as three 32-bit reals, momentum as three 64-bit reals, induced
// dipole as three 32-bit reals) into the stored coordinates of the inertia frame
// `frame`, the momenta, and the dipoles by polarizable site (by_site) or by particle.
// False when the record is not that of the structure's ntot_part particles.
bool unpack_particles(const std::vector<char>& rec, const StructureState& st, const StructureBox& frame,
                      bool by_site, Array<double>& xd, Array<double>& pt, Array<double>& pm);

// Restores coordinates, momenta, dipoles (and, with pmv, the dipole momenta), epot
// and the inertia frame of the binary block of step miter. A missing file, a
// missing block or a particle count other than the structure's stops the run.
void lastdynbin(int32_t out, int32_t numxvgbin, int32_t miter, Array<double>& xd, Array<double>& pt,
                Array<double>& pm1, double& epot, StructureState& st, Array<double>* pmv = nullptr);

}  // namespace quendar
