// Coordinate frame files: the particle frame <base>.xpt (every particle) and the
// morphology frame <base>.xla (the atoms), each replaced as a whole at every write,
// in text form or in the binary record form <base>.xpt.bin / <base>.xla.bin.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"
#include "state/dynamics_output_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// How the frame writers behave in the current run.
struct FrameMode {
  bool cdyn = false;          // dynamics running: the trajectory mode decides
  int32_t noutput = 0;        // 0 none, 1 coordinate lines, 2 frames, 8 binary
  bool fixed_title = false;   // alchemical run or replica exchange: header " 0 1"
  bool cproj_inertia = false; // text frames hold the stored coordinates
};

// nflag 1: particle frame; 2: morphology frame with its header; other: morphology
// frame without header. Binary form when dynamics runs in trajectory mode 8.
void cxyzf(int32_t nflag, const std::string& nom1, const Array<double>& x, const StructureState& st,
           const FrameMode& mode, FrameFileState& fs);
void cxyzfbin(int32_t nflag, const std::string& nom1, const Array<double>& x, const StructureState& st,
              const FrameMode& mode, FrameFileState& fs);
// Prints the binary frame file fname in the text layout on unit out.
void pxyzfbin(int32_t out, const std::string& fname);

}  // namespace quendar
