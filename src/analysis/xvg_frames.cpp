// Reader of the stored frames of a dynamics run for the trajectory replay: report
// headers by their labels, text coordinate blocks, binary blocks by their record tags.
#include "analysis/xvg_frames.hpp"

#include <cmath>
#include <string_view>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "io/format.hpp"
#include "io/input.hpp"
#include "io/units.hpp"
#include "output/fep_section.hpp"
#include "output/lab_frame.hpp"
#include "output/records.hpp"
#include "output/restart_file.hpp"
#include "output/text_fields.hpp"

namespace quendar {

namespace {

// Record tags of the binary file: inertia frame, coordinate block, dipole momenta.
constexpr int32_t tag_frame = 2, tag_coordinates = 4, tag_dipole_momenta = 5;

bool at(const std::string& line, size_t from, std::string_view text) {
  return line.size() >= from + text.size() && std::string_view(line).substr(from, text.size()) == text;
}

bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// The three values of a report line "(a1,2x,3(a8,f15.2,4x))"; all or none. A value
// the field cannot hold (not finite, or of 10^12 and more) does not read.
bool three_values(const std::string& line, double& a, double& b, double& c) {
  double v[3];
  for (int k = 0; k < 3; ++k)
    if (!real_field(line, size_t(11 + 27 * k), 15, v[k]) || !(std::abs(v[k]) < 1.0e12)) return false;
  a = v[0], b = v[1], c = v[2];
  return true;
}

}  // namespace

// A frame a dynamics run can have written: finite values, positions within 10^6 Å of
// the origin, speeds below 1 Å/fs (10^5 m/s, some thirty times the thermal speed of a
// hydrogen atom at 10^4 K) and dipoles within the 10^4 e Å the text can hold. A
// corrupted file gives other values; they stop the run rather than fill the summary.
void XvgFrames::check(const XvgHeader& h, const Array<double>& xd, const Array<double>& pt,
                      const Array<double>& pm) const {
  for (int32_t i = 1; i <= st_.ntot_part; ++i) {
    const int32_t m = st_.neq(i);
    const double mass = st_.cmatom(m);
    for (int c = 0; c < 3; ++c) {
      const double x = xd(3 * m - 2 + c), p = pt(3 * m - 2 + c), mu = pm(3 * m - 2 + c);
      const bool sound = std::isfinite(x) && std::isfinite(p) && std::isfinite(mu) && std::abs(x) < 1.0e6 &&
                         std::abs(mu) < 1.0e4 && (mass > 0.0 ? std::abs(p) <= mass : p == 0.0);
      if (!sound)
        fatal("(//,' Error : the stored frame of iteration ',i0,' holds for particle ',i0,' a position, momentum "
              "or dipole no dynamics writes, must stop',//)",
              h.nni, i);
    }
  }
}

XvgFrames::XvgFrames(int32_t out, const StructureState& st, const std::string& nom3, bool own_frame)
    : out_(out), st_(st), frame_(st), own_frame_(own_frame) {
  namefic(1024, nom3, ".xvg", nom_xvg_);
  nom_bin_ = trim(nom_xvg_) + ".bin";
  nficout(20, unit_);
  fopen(1024, nom_xvg_, unit_);
  // An isolated run stored as text records the frame its coordinates were written in
  // (a binary run, in its first record).
  isolated_ = !st.cbox && !st.cboxs;
  if (isolated_ && !own_frame_) inertia_found_ = read_inertia(out, unit_, frame_, false);
  io::rewind(unit_);
}

XvgFrames::~XvgFrames() {
  if (unit_ > 0 && io::is_open(unit_)) io::close(unit_);
  if (unit_bin_ > 0 && io::is_open(unit_bin_)) io::close(unit_bin_);
}

bool XvgFrames::next(XvgHeader& h, Array<double>& xd, Array<double>& pt, Array<double>& pm) {
  for (;;) {
    // The iteration line of the next frame.
    for (;;) {
      const io::ReadResult r = io::read_line(unit_, line_, 1024);
      if (r == io::ReadResult::eof) return false;
      if (r == io::ReadResult::error) text_failure(0);
      if (at(line_, 2, "Iteration :")) break;
    }
    const auto w = line_words(line_);
    int64_t it = 0;
    if (w.size() < 4 || !io::try_int(w[3], it) || it < INT32_MIN || it > INT32_MAX) {
      warning("(/,' Warning : iteration line without an iteration number skipped : ',a,/)", trim(line_));
      continue;
    }
    h.nditer = int32_t(it);
    h.timei = 0.0;
    if (w.size() >= 5) (void)io::try_real(w[4], h.timei);
    h.has_diff = false;
    h.cdiff = 0.0;
    h.has_box = false;
    h.binary = false;
    h.free_energy = false;
    switch (header(h)) {
      case Scan::end:
        return false;
      case Scan::next_frame:
        continue;  // a report without coordinates
      case Scan::binary:
        h.binary = true;
        if (!binary_block(h, xd, pt, pm)) return false;
        check(h, xd, pt, pm);
        return true;
      case Scan::coordinates:
        if (isolated_ && !inertia_found_ && ni_ == 0 && !own_frame_)
          warning("(/,' Warning : no inertia framework data found, using those corresponding to the original xyz "
                  "file instead ',/)");
        h.nni = h.nditer;
        if (!text_block(xd, pt, pm)) return false;
        check(h, xd, pt, pm);
        return true;
    }
  }
}

XvgFrames::Scan XvgFrames::header(XvgHeader& h) {
  for (;;) {
    const io::ReadResult r = io::read_line(unit_, line_, 1024);
    if (r == io::ReadResult::eof) return Scan::end;
    if (r == io::ReadResult::error) continue;
    const std::string_view head = std::string_view(line_).substr(0, 4);
    if (line_[0] != '#' && !blank(head) && head != " Lis" && head != " Fin") {
      io::backspace(unit_);
      return Scan::coordinates;
    }
    if (at(line_, 2, "Iteration :")) {
      io::backspace(unit_);
      return Scan::next_frame;
    }
    const std::string_view key = std::string_view(line_).substr(1, 9);
    if (key == "   Etot :") {
      (void)three_values(line_, h.etoti, h.epot, h.ecin);
    } else if (key == "   Temp :") {
      (void)three_values(line_, h.tcin, h.press, h.voli);
    } else if (key == "  Coeffic") {
      if (at(line_, 37, "NaN")) continue;
      const size_t colon = line_.find(':');
      const auto w = line_words(line_.substr(colon + 1));
      double d = 0.0;
      if (!w.empty() && io::try_real(w[0], d) && std::abs(d) < 1.0e100) {
        h.cdiff = d;
        h.has_diff = true;
      }
    } else if (key == " Coordina") {
      return Scan::binary;
    } else if (key == " Dimensio") {
      for (int k = 0; k < 2; ++k)
        if (io::read_line(unit_, line_, 1024) == io::ReadResult::eof) return Scan::end;
      double v[3];
      bool ok = true;
      // Lengths as the f18.13 fields hold them: positive, below 10^5 Å.
      for (int k = 0; k < 3 && ok; ++k)
        ok = real_field(line_, size_t(26 + 19 * k), 18, v[k]) && v[k] > 0.0 && v[k] < 1.0e5;
      if (ok) {
        h.dlx = v[0], h.dly = v[1], h.dlz = v[2];
        h.has_box = true;
      }
    } else if (key == " Integrat") {
      h.free_energy = true;
      if (fep_) {
        io::backspace(unit_);
        if (!coofep_read(unit_, *fep_, *aopt_, *fep_table_, FepReadTargets{}))
          fatal("(//,' Error : the free-energy section of the frame of iteration ',i0,' in ',a,' does not read,',"
                "' must stop',//)",
                h.nditer, trim(nom_xvg_));
      }
    }
  }
}

bool XvgFrames::text_block(Array<double>& xd, Array<double>& pt, Array<double>& pm) {
  ++ni_;
  const int32_t n = st_.ntot_part;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t m = st_.neq(i);
    double lab[3];
    for (int c = 0; c < 3; ++c) {
      const io::ReadResult r = io::read_line(unit_, line_, 1024);
      if (r == io::ReadResult::eof) return false;  // a block cut by the end of the file
      const auto w = line_words(line_);
      double p = 0.0, d = 0.0;
      if (r != io::ReadResult::ok || w.size() < 4 || !io::try_real(w[1], lab[c]) || !io::try_real(w[2], p) ||
          !io::try_real(w[3], d))
        text_failure(-i);
      pt(3 * m - 2 + c) = p;
      pm(3 * m - 2 + c) = d;
    }
    const auto s = stored_position(frame_, lab[0], lab[1], lab[2]);
    for (int c = 0; c < 3; ++c) xd(3 * m - 2 + c) = s[size_t(c)];
  }
  // One coordinate line more than the structure has particles: another structure.
  if (io::read_line(unit_, line_, 1024) == io::ReadResult::ok) {
    const auto w = line_words(line_);
    double v;
    if (line_[0] != '#' && w.size() >= 4 && io::try_real(w[0], v) && io::try_real(w[1], v)) text_failure(n + 1);
    io::backspace(unit_);
  }
  return true;
}

void XvgFrames::text_failure(int32_t reached) {
  io::put(out_, "(a120)", line_);
  // A line of particle -reached that does not read.
  if (reached < 0)
    fatal("(//,' Error : coordinate line ',i0,' of ',a,' does not read (particle ',i0,' of a frame of ',i0,'),',"
          "' must stop',//)",
          io::line_of(unit_), trim(nom_xvg_), -reached, st_.ntot_part);
  if (reached != st_.ntot_part) {
    if (ni_ <= 1)
      io::put(out_, "(//,' Erreur : atomes xvg different de xyz ',//)");
    else
      io::put(out_, "(//,' Erreur : fichier xvg non complet ',//)");
  }
  shutdown0("maintra", __LINE__);
}

void XvgFrames::binary_failure(int32_t iteration) {
  io::put(out_, "(a120)", line_);
  io::put(out_, "(//,' Error : binary trajectory file ',a,' cut or unreadable at iteration ',i0,', must stop',//)",
          nom_bin_, iteration);
  shutdown0("maintra", __LINE__);
}

void XvgFrames::open_binary() {
  if (!io::exists(nom_bin_)) fatal("(//,' Bin xvg file not found, must stop ',//)");
  nficout(20, unit_bin_);
  if (io::open(unit_bin_, nom_bin_, io::Status::old, io::Form::unformatted) != 0)
    fatal("(//,' Error : binary trajectory file ',a,' cannot be opened, must stop',//)", nom_bin_);
  // The inertia frame of the run: the first frame record.
  for (;;) {
    const io::ReadResult r = io::read_record(unit_bin_, rec_);
    if (r != io::ReadResult::ok)
      fatal("(//,' Error : binary trajectory file ',a,' holds no inertia frame record, must stop',//)", nom_bin_);
    RecordIn f(rec_);
    if (f.get<int32_t>() != tag_frame || rec_.size() != 8 + 12 * sizeof(double)) continue;
    f.get<int32_t>();
    double v[12];
    for (double& c : v) c = f.get<double>();
    frame_ = with_frame(frame_, v);
    if (!is_rotation(frame_))
      fatal("(//,' Error : the inertia frame record of the binary trajectory file ',a,' is not a rotation: its axes',"
            "' are not orthonormal and right-handed or its origin lies beyond 1e6 A, must stop',//)",
            nom_bin_);
    return;
  }
}

bool XvgFrames::binary_block(XvgHeader& h, Array<double>& xd, Array<double>& pt, Array<double>& pm) {
  if (unit_bin_ == 0) open_binary();
  // The next coordinate block: its 8-byte lead record; the dipole momenta of an
  // extended-Lagrangian run and any further frame record are passed over.
  for (;;) {
    if (io::read_record(unit_bin_, rec_) != io::ReadResult::ok) binary_failure(h.nditer);
    RecordIn r(rec_);
    const int32_t tag = r.get<int32_t>();
    if (!r.ok) binary_failure(h.nditer);
    if (tag == tag_coordinates && rec_.size() == 8) break;
    if (tag != tag_frame && tag != tag_dipole_momenta) binary_failure(h.nditer);
  }
  if (io::read_record(unit_bin_, rec_) != io::ReadResult::ok) binary_failure(h.nditer);
  RecordIn b2(rec_);
  const int32_t tag = b2.get<int32_t>(), iteration = b2.get<int32_t>(), npart = b2.get<int32_t>();
  const double epot = b2.get<double>();
  if (!b2.ok || tag != tag_coordinates) binary_failure(h.nditer);
  if (npart != st_.ntot_part)
    fatal("(//,' Number of particle in xyz and xvgbin files different, must stop ',//)");
  if (iteration != h.nditer)
    fatal("(//,' Error : binary block of iteration ',i0,' where the text file is at iteration ',i0,', must stop',//)",
          iteration, h.nditer);
  if (io::read_record(unit_bin_, rec_) != io::ReadResult::ok) binary_failure(h.nditer);
  if (!unpack_particles(rec_, st_, frame_, false, xd, pt, pm)) binary_failure(h.nditer);
  if (own_frame_)
    for (int32_t i = 1; i <= st_.ntot_part; ++i) {
      const auto lab = lab_position(frame_, &xd(3 * i - 2));
      const auto s = stored_position(st_, lab[0], lab[1], lab[2]);
      for (int c = 0; c < 3; ++c) xd(3 * i - 2 + c) = s[size_t(c)];
    }
  h.nni = iteration;
  if (!(std::abs(epot) < 1.0e12))
    fatal("(//,' Error : the stored frame of iteration ',i0,' holds a potential energy no dynamics writes, must stop',//)",
          iteration);
  h.epot = epot;
  return true;
}

void XvgFrames::read_free_energy(FepProgress& fp, Array<double, 2>& valeur, const AlchemyOptions& aopt) {
  fep_ = &fp, fep_table_ = &valeur, aopt_ = &aopt;
}

}  // namespace quendar
