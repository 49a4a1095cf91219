// Frames of a stored dynamics run, one after the other: the text restart file
// <structure>.xvg (report headers, then the coordinates, momenta and induced dipoles of
// every particle in file order and in the laboratory frame) and, for the frames whose
// header says so, the record file <structure>.xvg.bin. Each frame comes out in the
// internal numbering, in the inertia frame of the run that wrote it or in that of the
// structure being run. The replay and the quenching scan read their frames here: a
// frame either takes, the other takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/array.hpp"
#include "state/dynamics_output_state.hpp"
#include "state/options.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// The values of a frame's report header; a value whose line is missing or does not
// read keeps the one of the previous frame (the diffusion coefficient alone is reset).
struct XvgHeader {
  int32_t nditer = 0;   // iteration of the header line
  double timei = 0.0;   // its time, fs (0 when the line has none)
  int32_t nni = 0;      // iteration of the coordinates (that of the binary block)
  double etoti = 0.0, epot = 0.0, ecin = 0.0;  // kcal/mol
  double tcin = 0.0, press = 0.0, voli = 0.0;  // K, atm, Å^3
  bool has_diff = false;
  double cdiff = 0.0;   // diffusion coefficient, cm^2/s
  bool has_box = false;
  double dlx = 0.0, dly = 0.0, dlz = 0.0;  // box lengths, Å
  bool binary = false;  // coordinates from the binary file
  bool free_energy = false;  // the header holds a free-energy section
};

class XvgFrames {
 public:
  // Opens <nom3>.xvg (missing or empty: the framed stop of fopen). The inertia frame
  // starts as that of the structure; an isolated run's text file replaces it by the
  // frame it records, the binary file by its first record. With `own_frame` the
  // positions come out in the frame of the structure st instead (the stored ones are
  // laboratory positions, the binary ones are converted from the frame they were
  // stored in). Messages go to out.
  XvgFrames(int32_t out, const StructureState& st, const std::string& nom3, bool own_frame = false);
  ~XvgFrames();
  XvgFrames(const XvgFrames&) = delete;
  XvgFrames& operator=(const XvgFrames&) = delete;

  // Reads the next frame into h, xd, pt (three per particle, internal numbering) and
  // pm (induced dipoles, three per particle, e Å). False at the normal end: the end of
  // the text file, also inside a coordinate block (that frame is dropped). A block
  // that does not read, holds other particles than the structure, or a binary file
  // that is missing, cut or out of step with the text stops the run.
  bool next(XvgHeader& h, Array<double>& xd, Array<double>& pt, Array<double>& pm);

  // From now on a frame's free-energy section is read into fp and valeur (the
  // sampler's sums and table as the dynamics stored them); a section that does not
  // read stops the run.
  void read_free_energy(FepProgress& fp, Array<double, 2>& valeur, const AlchemyOptions& aopt);

  // The inertia frame the coordinates are converted with.
  const StructureBox& frame() const { return frame_; }
  int32_t blocks() const { return ni_; }

 private:
  enum class Scan { coordinates, binary, next_frame, end };
  Scan header(XvgHeader& h);
  bool text_block(Array<double>& xd, Array<double>& pt, Array<double>& pm);
  void open_binary();
  bool binary_block(XvgHeader& h, Array<double>& xd, Array<double>& pt, Array<double>& pm);
  void check(const XvgHeader& h, const Array<double>& xd, const Array<double>& pt, const Array<double>& pm) const;
  [[noreturn]] void text_failure(int32_t reached);
  [[noreturn]] void binary_failure(int32_t iteration);

  int32_t out_;
  const StructureState& st_;
  StructureBox frame_;
  bool own_frame_ = false;
  std::string nom_xvg_, nom_bin_;
  int32_t unit_ = 0, unit_bin_ = 0;
  std::string line_;
  int32_t ni_ = 0;  // text coordinate blocks read
  bool isolated_ = true, inertia_found_ = false;
  std::vector<char> rec_;
  FepProgress* fep_ = nullptr;
  Array<double, 2>* fep_table_ = nullptr;
  const AlchemyOptions* aopt_ = nullptr;
};

}  // namespace quendar
