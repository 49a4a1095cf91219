/*
 * Writes the restart file, in text or with its coordinates in a binary companion, and reads one of
 * its blocks back to continue a run. wxvg writes by phase: parameters, inertia frame, thermostat
 * section through cooext, then coordinates. lastdyn goes the opposite way: it picks a block by its
 * step, restores thermostat, box and free-energy data, loads the particles from text or through
 * lastdynbin, and finally places the trajectory file where writing resumes. Writers and readers
 * share fixed columns, line counts and record layouts, so a change on one side needs the same
 * change on the other.
 */
#include "output/restart_file.hpp"

#include <cmath>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "io/format.hpp"
#include "io/input.hpp"
#include "io/units.hpp"
#include "output/lab_frame.hpp"
#include "output/records.hpp"
#include "output/text_fields.hpp"

namespace quendar {

namespace {

// First value of each binary record, followed by the step. lastdynbin tells the records apart by
// it, so files already written depend on these numbers.
constexpr int32_t tag_frame = 2, tag_coordinates = 4, tag_dipole_momenta = 5;
const std::string dashed80(80, '-');

// The block headers print the step in ten columns, and is_header and is_end expect the first of
// these to be blank. -99999999 takes nine characters and just leaves that blank; a longer number
// would produce a block that a restart cannot find.
void check_step(int32_t nitdyn) {
  if (nitdyn > max_restart_step || nitdyn < -99999999)
    fatal("(//,' Error : step counter ',i0,' does not fit the block headers of the restart file, must stop',//)",
          nitdyn);
}

void write_rec(int32_t unit, const RecordOut& r) { io::write_record(unit, r.bytes.data(), r.bytes.size()); }

// After the prefix (column 0) and the label (1 to 24), the numbers start at columns 26, 45 and 64,
// where box_values reads them. Labels of 23 characters are set to the right in the 24 columns,
// which adds one blank in front.
void box_line(int32_t unit, char p, const char* label, double a, double b, double c) {
  io::put(unit, "(a1,a24,3(1x,f18.13))", p, label, a, b, c);
}

// True for an empty line as well as for one made of blanks.
bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// The length test comes first because substr throws when the start lies beyond the end of the
// line; a short line simply does not match.
bool starts(const std::string& line, size_t at, std::string_view text) {
  return line.size() >= at + text.size() && std::string_view(line).substr(at, text.size()) == text;
}

// The restart text file as the readers walk it, with their stop messages.
struct XvgText {
  int32_t unit, out;
  // Refers to the miter of the caller's result, so the stop messages name the step reached so far.
  int32_t& miter;
  bool messages;
  std::string line;

  // Ends the run whether or not the message is printed; messages only controls the text. Callers
  // rely on it not returning and do not test for failure afterwards.
  template <class... A>
  [[noreturn]] void stop(std::string_view fmt, const A&... a) {
    if (messages) io::put(out, fmt, a...);
    shutdown0("lastdyn", 0);
  }
  [[noreturn]] void eof() { stop("(//,' Erreur lastdyn : fin de fichier xvg atteinte ',i8,//)", miter); }
  [[noreturn]] void bad() { stop("(//,' Erreur lastdyn : erreur de lecture fichier xvg ',i8, //)", miter); }
  io::ReadResult get() { return io::read_line(unit, line, 1024); }
  // For lines that must exist: a read error is reported as the end of the file too.
  void need() {
    if (get() != io::ReadResult::ok) eof();
  }
  void back() { io::backspace(unit); }
  void skip(int n) {
    for (int k = 0; k < n; ++k) need();
  }
  // Reads by column and not by word, since neighbouring wide numbers can touch. A field that does
  // not parse ends the run.
  double real_at(size_t at, size_t width) {
    double v = 0.0;
    if (!real_field(line, at, width, v)) bad();
    return v;
  }
  // Lone, count, lone: the count is the integer after the first ':' of the middle line.
  int32_t chain_count() {
    need();
    need();
    const size_t colon = line.find(':');
    int64_t n = 0;
    const auto w = colon == std::string::npos ? std::vector<std::string>{} : line_words(line.substr(colon + 1));
    if (w.empty() || !io::try_int(w[0], n)) bad();
    // The count is checked before links uses it as an index into the chain arrays. For example "#
    // Variables du thermostat :    4" gives 4.
    if (n < 0 || n > 10) stop("(//,' Erreur lastdyn : chain of ',i0,' links in the xvg file, at most 10, must stop',//)", n);
    need();
    return int32_t(n);
  }
  std::array<double, 3> box_values() {
    need();
    return {real_at(26, 18), real_at(45, 18), real_at(64, 18)};
  }
  // Reads nhoover lines in any case, so the file position is right afterwards; with store false
  // the values are passed over and the chain arrays keep their contents.
  void links(RestartThermostat& th, bool barostat, bool store) {
    // (1x,2(3(1x,f21.10),1x,f25.10)): four fields per chain, the barostat chain after.
    static constexpr size_t at[8] = {2, 24, 46, 68, 94, 116, 138, 160};
    static constexpr size_t width[8] = {21, 21, 21, 25, 21, 21, 21, 25};
    for (int32_t j = 1; j <= th.nhoover; ++j) {
      need();
      if (!store) continue;
      double v[8];
      for (int q = 0; q < (barostat ? 8 : 4); ++q) v[q] = real_at(at[q], width[q]);
      th.xt(j) = v[0], th.vt(j) = v[1], th.gt(j) = v[2], th.qt(j) = v[3];
      if (barostat) th.xtp(j) = v[4], th.vtp(j) = v[5], th.gtp(j) = v[6], th.qtp(j) = v[7];
    }
  }
};

// Returns -1 when no integer follows column at. A header "# Iteration : " is 14 characters long,
// so its step is read from column 14; the end marker has its step from column 36.
int32_t step_after(const std::string& line, size_t at) {
  int64_t k = 0;
  const auto w = line_words(line.size() > at ? line.substr(at) : std::string());
  return !w.empty() && io::try_int(w[0], k) ? int32_t(k) : -1;
}

bool is_header(const std::string& line) { return starts(line, 2, "Iteration :  "); }
bool is_end(const std::string& line) { return starts(line, 2, "-- End of coordinates. Iteration : "); }

// Thermostat section after its type line: restores the state of the ensemble and the box.
void read_thermostat(XvgText& r, const std::string& code, const RestartRun& run, RestartThermostat& th,
                     StructureBox& box, RestartResult& res) {
  // A box with a zero edge means that the block was written without a periodic cell; the box of
  // the structure is then kept and cnew_vol is false.
  auto set_box_if_volume = [&](const std::array<double, 3>& b) {
    res.cnew_vol = b[0] * b[1] * b[2] != 0.0;
    if (res.cnew_vol) box.dlx = b[0], box.dly = b[1], box.dlz = b[2];
  };
  auto current_and_mean = [&] {
    const auto b = r.box_values();
    box.dlx = b[0], box.dly = b[1], box.dlz = b[2];
    const auto m = r.box_values();
    th.dlxmoy = m[0], th.dlymoy = m[1], th.dlzmoy = m[2];
  };
  // The skips in each branch mirror the lines that cooext writes for the same code. Here they are
  // a lone prefix, the box title and another lone prefix. crtyp tells the caller whether the
  // stored variables belong to the ensemble of the present run.
  if (code == "NHCT") {
    res.crtyp = run.work1 == WorkType::NVT;
    th.nhoover = r.chain_count();
    r.links(th, false, true);
    r.skip(3);
    set_box_if_volume(r.box_values());
  } else if (code == "NHCP") {
    r.skip(3);
    current_and_mean();
    r.need();
    box.vbox = box.dlx * box.dly * box.dlz;
    if (run.work1 == WorkType::NHP) {
      // The barostat position is the logarithm of the edge of a cube of the same volume: 27000
      // gives ln(30), about 3.401. It is rebuilt from the box because the file holds only vv and
      // qv.
      th.xv = std::log(box.vbox) / 3.0;
      res.crtyp = true;
    }
    r.need();
    th.vv = r.real_at(29, 30);
    th.qv = r.real_at(60, 30);
    th.nhoover = r.chain_count();
    // A Langevin run starting from this block has no use for the chains, but their lines still
    // have to be read past.
    r.links(th, true, run.work1 != WorkType::lan);
    res.cnew_vol = true;
  } else if (code == "GGMT") {
    res.crtyp = run.work1 == WorkType::yos;
    r.skip(3);
    r.need();
    th.s1 = r.real_at(7, 21), th.ps1 = r.real_at(34, 21);
    r.need();
    th.s2 = r.real_at(7, 21), th.ps2 = r.real_at(34, 21);
    r.skip(3);
    set_box_if_volume(r.box_values());
  } else if (code == "lang") {
    res.crtyp = false;
    r.skip(3);
    // A variable box has a line of means after the current values. With a constant box that line
    // is absent, and the current values themselves are optional.
    if (is_variable_box(run.work2)) {
      current_and_mean();
      r.need();
      res.cnew_vol = true;
    } else {
      r.need();
      // Two blanks stand before the word: one from the label and one from setting its 23
      // characters in 24 columns.
      if (starts(r.line, 1, "  Valeurs instantanees")) {
        r.back();
        const auto b = r.box_values();
        box.dlx = b[0], box.dly = b[1], box.dlz = b[2];
        r.need();
        res.cnew_vol = true;
      } else {
        // Four lines were read after the type line; five steps back return to the type line
        // itself, which the scan in lastdyn then passes as an ordinary "#" line.
        for (int k = 0; k < 5; ++k) r.back();
        res.cnew_vol = false;
        return;
      }
    }
  } else {
    res.cnew_vol = false;
    return;
  }
  // Reached by the branches that did not return, so the volume agrees with the edges whether they
  // were read or kept.
  box.vbox = box.dlx * box.dly * box.dlz;
}

}  // namespace

// Inertia frame block among the first 100 lines of the text file; without it (or
// with a number that does not read) the frame of the input structure is kept.
bool read_inertia(int32_t out, int32_t unit, StructureBox& box, bool warn) {
  auto read_error = [] { fatal("(//,' Error in reading inertia framework data from the xvg file, must stop ',//)"); };
  io::rewind(unit);
  std::string line;
  bool searched = true;  // 100 lines without the title: kept without a message
  for (int n = 0; n < 100; ++n) {
    const io::ReadResult r = io::read_line(unit, line, 1024);
    if (r == io::ReadResult::error) read_error();
    searched = false;
    if (r == io::ReadResult::eof) break;
    searched = n == 99;
    if (!starts(line, 1, " Inertia framework used ")) continue;
    double v[12];
    bool ok = true;
    // Four lines: origin, u, v, w. Word 0 is the "#" prefix, hence c + 1, and v takes the order
    // that with_frame expects.
    for (int l = 0; l < 4 && ok; ++l) {
      const io::ReadResult rl = io::read_line(unit, line, 1024);
      if (rl == io::ReadResult::error) read_error();
      const auto w = line_words(line);
      ok = rl == io::ReadResult::ok && w.size() >= 4;
      for (int c = 0; ok && c < 3; ++c) ok = io::try_real(w[size_t(c + 1)], v[3 * l + c]);
    }
    if (!ok) {
      searched = false;
      break;
    }
    // Built as a copy and tested first, so box changes only once the whole frame has been
    // accepted.
    const StructureBox frame = with_frame(box, v);
    if (!is_rotation(frame))
      fatal("(//,' Error : the inertia frame of ',a,' (lines ',i0,' to ',i0,') is not a rotation: its axes are not',"
            "' orthonormal and right-handed or its origin lies beyond 1e6 A, must stop',//)",
            io::name_of(unit), io::line_of(unit) - 3, io::line_of(unit));
    box = frame;
    return true;
  }
  // Only a file that ends early or a damaged block leads to the warning, and only when the caller
  // wants it.
  if (searched || !warn) return false;
  io::put(out,
          "(/,' Warning : no inertia framework data found, using those corresponding to the original xyz file "
          "instead ',/)");
  return false;
}

namespace {

// Leaves the PDB trajectory after the model of step nresti (CRYST1, MODEL, nrec atom
// records, TER, ENDMDL), or, when the model is not there (a trajectory of fewer
// models), after its last complete model of an earlier step: the models kept are
// continued, and a model cut short or of a later step is written over.
void position_pdb(int32_t out, int32_t unit, int32_t nresti, int32_t nrec) {
  if (unit <= 0 || !io::is_open(unit)) return;
  std::string line;
  int64_t complete = 0;  // lines up to the end of the last complete model before nresti
  int64_t model = -1;    // the model being read
  for (;;) {
    if (io::read_line(unit, line, 120) != io::ReadResult::ok) {
      io::rewind(unit);
      for (int64_t l = 0; l < complete; ++l) (void)io::read_line(unit, line, 120);
      return;
    }
    // Only a finished ENDMDL line of an earlier model moves the mark. With models 100, 200 and 300
    // and a restart at 250, the file is left after model 200, and 300 is overwritten.
    if (starts(line, 0, "ENDMDL") && !io::line_cut(unit) && model >= 0 && model < nresti)
      complete = io::line_of(unit);
    if (!starts(line, 0, "MODE")) continue;
    if (!int_field(line, 5, 9, model)) model = -1;  // (5x,i9)
    if (model == nresti) break;
  }
  // The MODEL line has been read already; what remains is nrec atom lines plus TER and ENDMDL,
  // hence nrec + 2.
  for (int32_t k = 0; k < nrec + 2; ++k)
    if (io::read_line(unit, line, 120) != io::ReadResult::ok || io::line_cut(unit)) {
      io::put(out, "(//,' Erreur lastdyn : model ',i0,' of the PDB trajectory is incomplete, must stop',//)", nresti);
      shutdown0("lastdyn", __LINE__);
    }
}

// Leaves a text trajectory after its first `keep` frames (a multi-frame XYZ file
// when `xyz`, else blocks of n coordinate lines), so that the restarted run
// appends after the frames written up to its restart block. A frame cut short (also
// inside its last line, which has no line end) and what follows it are written over;
// a file with fewer frames is continued at its end.
void position_text_frames(int32_t unit, int64_t keep, bool xyz, int32_t n) {
  if (unit <= 0 || !io::is_open(unit)) return;
  io::rewind(unit);
  std::string line;
  int64_t whole = 0;     // lines of the complete frames
  bool partial = false;  // lines of a frame cut short were read past them
  for (int64_t f = 0; f < keep; ++f) {
    int64_t lines = n;
    if (xyz) {
      const io::ReadResult r = io::read_line(unit, line, 120);
      if (r != io::ReadResult::ok) {
        partial = r != io::ReadResult::eof;
        break;
      }
      int64_t count = 0;
      const auto w = line_words(line);
      if (w.empty() || !io::try_int(w[0], count) || count < 0) {
        partial = true;
        break;
      }
      // The count line is followed by one title line and count atom lines. Counting from the file
      // and not from n keeps the walk right for frames of another size.
      lines = count + 1;
    }
    int64_t got = 0;
    while (got < lines && io::read_line(unit, line, 120) == io::ReadResult::ok && !io::line_cut(unit)) ++got;
    if (got < lines) {
      // A clean end of file between frames needs no repositioning. An XYZ count line already read,
      // some lines of a frame, or a last line without its end do.
      partial = got > 0 || xyz || io::line_cut(unit);
      break;
    }
    whole += lines + (xyz ? 1 : 0);
  }
  // Without a partial frame the unit already stands after the last frame kept, or at the end of a
  // shorter file.
  if (!partial) return;
  io::rewind(unit);
  for (int64_t l = 0; l < whole; ++l) (void)io::read_line(unit, line, 120);
}

// Where the run continues its trajectory: after the model of its restart step in a
// PDB trajectory; in a text one after the frames of the reports up to the restart
// block (`blocks` reports; a fresh run's first frame comes before them).
void position_trajectory(int32_t out, int32_t numout, int32_t nresti, int32_t pdb_nrec, int64_t blocks,
                         const RestartRun& run, const StructureState& st) {
  // A restart from the third report block keeps four XYZ frames, the first being that of the
  // start, but three blocks of coordinate lines. Other output modes leave the unit alone.
  if (run.noutput == 2 && st.corig == "pdb")
    position_pdb(out, numout, nresti, pdb_nrec);
  else if (run.noutput == 2)
    position_text_frames(numout, blocks + 1, true, st.ntot_part);
  else if (run.noutput == 1)
    position_text_frames(numout, blocks, false, st.ntot_part);
}

}  // namespace

// Writes the thermostat and box section that read_thermostat parses, one layout for each ensemble.
// The lone prefix lines count: the reader skips them by number, so none may be added or dropped. A
// work type outside the four gets no type line, and the reader then restores nothing.
void cooext(int32_t unit, char p, const RestartRun& run, const RestartThermostat& th, const StructureBox& box) {
  const WorkType e = run.work1;
  io::put(unit, "(a1)", p);
  auto lone = [&] { io::put(unit, "(a1)", p); };
  auto box_title = [&] {
    io::put(unit, "(a1,' Dimension de la cellule periodique ')", p);
    lone();
  };
  auto count = [&] {
    io::put(unit, "(a1,'  Variables du thermostat : ',i4)", p, th.nhoover);
    lone();
  };
  const bool vol = is_variable_box(run.work2);
  if (e == WorkType::NVT) {
    io::put(unit, "(a1,' Type de simulation : ',a4)", p, "NHCT");
    lone();
    count();
    for (int32_t j = 1; j <= th.nhoover; ++j)
      io::put(unit, "(a1,2(3(1x,f21.10),1x,f25.10))", p, th.xt(j), th.vt(j), th.gt(j), th.qt(j));
    lone();
    box_title();
    box_line(unit, p, " Valeurs constantes   :", box.dlx, box.dly, box.dlz);
    lone();
  } else if (e == WorkType::NHP) {
    io::put(unit, "(a1,' Type de simulation : ',a4)", p, "NHCP");
    lone();
    box_title();
    box_line(unit, p, " Valeurs instantanees :", box.dlx, box.dly, box.dlz);
    box_line(unit, p, " Valeurs moyennes     :", th.dlxmoy, th.dlymoy, th.dlzmoy);
    lone();
    io::put(unit, "(a1,'  Variables du barostat   :',3(1x,f30.10))", p, th.vv, th.qv);
    lone();
    count();
    for (int32_t j = 1; j <= th.nhoover; ++j)
      io::put(unit, "(a1,2(3(1x,f21.10),1x,f25.10))", p, th.xt(j), th.vt(j), th.gt(j), th.qt(j), th.xtp(j),
              th.vtp(j), th.gtp(j), th.qtp(j));
    lone();
  } else if (e == WorkType::yos) {
    io::put(unit, "(a1,' Type de simulation : ',a4)", p, "GGMT");
    lone();
    io::put(unit, "(a1,' Variables dynamiques associees au thermostat ')", p);
    lone();
    io::put(unit, "(a1,'  S : ',f21.10,' PS : ',f21.10)", p, th.s1, th.ps1);
    io::put(unit, "(a1,'  S : ',f21.10,' PS : ',f21.10)", p, th.s2, th.ps2);
    lone();
    box_title();
    box_line(unit, p, " Valeurs constantes   :", box.dlx, box.dly, box.dlz);
    lone();
  } else if (e == WorkType::lan) {
    // The reader takes only four characters after the title, so this type is recognised as "lang".
    io::put(unit, "(a1,' Type de simulation : ',a8)", p, "langevin");
    lone();
    box_title();
    box_line(unit, p, " Valeurs instantanees :", box.dlx, box.dly, box.dlz);
    if (vol) box_line(unit, p, " Valeurs moyennes     :", th.dlxmoy, th.dlymoy, th.dlzmoy);
    lone();
  }
  if (run.c_rep_exc) {
    // The title fills columns 1 to 39, so the weight stands in columns 40 to 51, where lastdyn
    // looks for it.
    io::put(unit, "(a1,' Optimized weight for replica exchange ',f12.3)", p, th.weight_rep_ij);
    lone();
  }
}

// Writes one part of the restart data per call, chosen by phase. For a block that can be read
// back, phase 3 must come before phase 4, after the report header that carries the step. Binary
// mode sends frame and coordinates to fpbin, but still writes the thermostat section and an end
// marker to fp.
void wxvg(int32_t fp, int32_t fpbin, int32_t phase, const Array<double>& x, const Array<double>& pt,
          const Array<double>& pm, const std::string& ficdon, const StructureState& st, int32_t nitdyn, double epot,
          const RestartRun& run, const RestartThermostat& th, const FepLink* fep, const Array<double>* pmv) {
  const bool bin = run.noutput == 8;
  switch (phase) {
    case 1: {
      if (bin) return;
      int32_t unit = 0;
      nficout(3, unit);
      if (io::open(unit, ficdon, io::Status::old) != 0)
        fatal("(//,' Error : parameter file ',a,' cannot be opened, must stop',//)", trim(ficdon));
      std::string line;
      while (io::read_line(unit, line, 120) == io::ReadResult::ok) io::put(fp, "(a120)", line);
      io::close(unit);
      io::put(fp, "(/,' Debut des coordonnees sauvegardees ',/)");
      return;
    }
    case 2:
      if (bin) {
        // A short record with tag and step precedes the data record, which repeats both. The
        // reader can thus decide from the short one whether it wants the data.
        write_rec(fpbin, RecordOut().put(tag_frame).put(nitdyn));
        RecordOut f2;
        f2.put(tag_frame).put(nitdyn);
        // Origin, u, v, w: the order in which with_frame takes the twelve numbers back.
        for (double v : {st.xg1, st.xg2, st.xg3, st.ux, st.uy, st.uz, st.vx, st.vy, st.vz, st.wx, st.wy, st.wz})
          f2.put(v);
        write_rec(fpbin, f2);
      } else {
        io::put(fp, "(a1,' Inertia framework used ')", '#');
        io::put(fp, "(a1,3(f16.8,1x))", '#', st.xg1, st.xg2, st.xg3);
        io::put(fp, "(a1,3(f16.8,1x))", '#', st.ux, st.uy, st.uz);
        io::put(fp, "(a1,3(f16.8,1x))", '#', st.vx, st.vy, st.vz);
        io::put(fp, "(a1,3(f16.8,1x))", '#', st.wx, st.wy, st.wz);
      }
      return;
    case 3:
      // Written in both modes: a binary restart restores the thermostat and the box
      // from the text file as a text restart does.
      check_step(nitdyn);
      io::put(fp, "(a1,a80)", '#', dashed80);
      cooext(fp, '#', run, th, st);
      io::put(fp, "(a1,a80)", '#', dashed80);
      // The free-energy section is written only when all three parts of the link are present; an
      // alchemical restart stops if the section is missing.
      if (run.calch && fep && fep->fp && fep->valeur && fep->aopt)
        coofep_write(fp, '#', *fep->fp, fep->aopt->nitalch, *fep->valeur);
      io::put(fp, "(a1,a80)", '#', dashed80);
      return;
    case 4: {
      check_step(nitdyn);
      const int32_t n = st.ntot_part;
      if (bin) {
        // A particle takes 1 + 3*4 + 3*8 + 3*4 = 49 bytes, after 8 bytes of tag and step. The
        // limit keeps the record within a signed 32-bit length, which allows 43826196 particles;
        // the product is taken in 64 bits so that the test itself cannot overflow.
        if (int64_t(n) * 49 + 8 > 2147483639)
          fatal("(//,' Error : ',i0,' particles exceed the binary restart record, must stop',//)", n);
        write_rec(fpbin, RecordOut().put(tag_coordinates).put(nitdyn));
        write_rec(fpbin, RecordOut().put(tag_coordinates).put(nitdyn).put(n).put(epot));
        RecordOut b3;
        b3.bytes.reserve(8 + 49 * size_t(n));
        b3.put(tag_coordinates).put(nitdyn);
        for (int32_t i = 1; i <= n; ++i) {
          // The file follows the order of i, while the arrays are indexed by m = neq(i). The
          // readers apply the same mapping, so neq must describe the same order at restart.
          const int32_t m = st.neq(i);
          const auto lab = lab_position(st, &x(3 * m - 2));
          b3.put(static_cast<int8_t>(static_cast<uint8_t>(st.matom(m) & 0xff)));
          // Positions are stored in the laboratory frame and in single precision, so a binary
          // restart does not return the coordinates to the last bit, whereas pt keeps its 64 bits.
          for (double c : lab) b3.put(static_cast<float>(c));
          for (int c = 0; c < 3; ++c) b3.put(pt(3 * m - 2 + c));
          // Zero marks a particle without a dipole site; zeros are written for it, so that the
          // record size depends on n alone.
          const int32_t k = st.natpol_inv(m);
          for (int c = 0; c < 3; ++c) b3.put(k != 0 ? static_cast<float>(pm(3 * k - 2 + c)) : 0.0f);
        }
        write_rec(fpbin, b3);
        if (pmv) {
          // Dipole momenta of the extended Lagrangian, three 64-bit reals per particle.
          RecordOut b4;
          b4.bytes.reserve(12 + 24 * size_t(n));
          b4.put(tag_dipole_momenta).put(nitdyn).put(n);
          for (int32_t i = 1; i <= n; ++i) {
            const int32_t m = st.neq(i);
            for (int c = 0; c < 3; ++c) b4.put((*pmv)(3 * m - 2 + c));
          }
          write_rec(fpbin, b4);
        }
        io::put(fp, "(a1,1x,'Coordinates stored in binary xvg file.')", '#');
        io::put(fp, "(a1,1x,'-- End of coordinates. Iteration :',i10)", '#', nitdyn);
        io::put(fp, "(a1,a80)", '#', dashed80);
        // Leaves the empty lines by which lastdyn recognises that the coordinates are in the
        // binary file.
        io::put(fp, "(/)");
      } else if (run.noutput == 2) {
        for (int32_t i = 1; i <= n; ++i) {
          const int32_t m = st.neq(i);
          const auto lab = lab_position(st, &x(3 * m - 2));
          const int32_t k = st.natpol_inv(m);
          // One line per component, so a particle takes three lines. The fifth number, written
          // only with pmv, has 17 significant digits, enough to recover a double exactly.
          for (int c = 0; c < 3; ++c) {
            const double mu = k != 0 ? pm(3 * k - 2 + c) : 0.0;
            if (pmv)
              io::put(fp, "(i2,1x,f16.6,1x,f20.12,1x,f10.5,2x,es24.16)", st.matom(m), lab[size_t(c)],
                      pt(3 * m - 2 + c), mu, (*pmv)(3 * m - 2 + c));
            else
              io::put(fp, "(i2,1x,f16.6,1x,f20.12,1x,f10.5,3(2x,f12.6))", st.matom(m), lab[size_t(c)],
                      pt(3 * m - 2 + c), mu);
          }
        }
      }
      return;
    }
    default:
      return;
  }
}

// Unpacks the coordinate record written by phase 4 of wxvg. The size is tested before anything is
// stored, so a record of another particle count returns false and leaves the arrays untouched.
bool unpack_particles(const std::vector<char>& rec, const StructureState& st, const StructureBox& frame,
                      bool by_site, Array<double>& xd, Array<double>& pt, Array<double>& pm) {
  const int32_t n = st.ntot_part;
  if (rec.size() != 8 + 49 * size_t(n)) return false;
  RecordIn b3(rec);
  b3.get<int32_t>(), b3.get<int32_t>();
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t m = st.neq(i);
    (void)b3.get<int8_t>();
    const double X = b3.get<float>(), Y = b3.get<float>(), Z = b3.get<float>();
    // Converts with the frame given by the caller, which must be the one in force when the record
    // was written.
    const auto c = stored_position(frame, X, Y, Z);
    for (int q = 0; q < 3; ++q) xd(3 * m - 2 + q) = c[size_t(q)];
    for (int q = 0; q < 3; ++q) pt(3 * m - 2 + q) = b3.get<double>();
    // By site: the particle's own site, particles without one carry zeros.
    const int32_t k = by_site ? st.natpol_inv(m) : m;
    // The three values are read even when they are not stored; otherwise the next particle would
    // start at the wrong byte.
    for (int q = 0; q < 3; ++q) {
      const double d = b3.get<float>();
      if (k != 0) pm(3 * k - 2 + q) = d;
    }
  }
  return b3.ok;
}

// Walks the binary file from its start to the block of step miter. Frames met on the way replace
// the one in st, so the block is unpacked with the last frame stored before it. Every failure
// prints a message and stops the run.
void lastdynbin(int32_t out, int32_t numxvgbin, int32_t miter, Array<double>& xd, Array<double>& pt,
                Array<double>& pm1, double& epot, StructureState& st, Array<double>* pmv) {
  if (numxvgbin <= 0 || !io::is_open(numxvgbin)) {
    io::put(out, "(//,' Error : the binary restart file (.xvg.bin) is not open, must stop',//)");
    shutdown0("lastdynbin", __LINE__);
  }
  auto missing = [&] {
    io::put(out, "(//,' Error : iteration ',i0,' not found in the binary restart file, must stop',//)", miter);
    shutdown0("lastdynbin", __LINE__);
  };
  auto unreadable = [&] {
    io::put(out, "(//,' Error : binary restart file unreadable near iteration ',i0,', must stop',//)", miter);
    shutdown0("lastdynbin", __LINE__);
  };
  io::rewind(numxvgbin);
  std::vector<char> rec;
  for (;;) {
    const io::ReadResult r = io::read_record(numxvgbin, rec);
    if (r == io::ReadResult::eof) missing();
    if (r != io::ReadResult::ok) unreadable();
    RecordIn head(rec);
    const int32_t tag = head.get<int32_t>(), k = head.get<int32_t>();
    if (!head.ok) unreadable();
    if (tag == tag_frame) {
      if (io::read_record(numxvgbin, rec) != io::ReadResult::ok) unreadable();
      RecordIn f2(rec);
      f2.get<int32_t>(), f2.get<int32_t>();
      double v[12];
      for (double& c : v) c = f2.get<double>();
      if (!f2.ok) unreadable();
      const StructureBox frame = with_frame(st, v);
      if (!is_rotation(frame)) {
        io::put(out, "(//,' Error : the inertia frame of the binary restart file near iteration ',i0,' is not a',"
                     "' rotation: its axes are not orthonormal and right-handed or its origin lies beyond 1e6 A,',"
                     "' must stop',//)",
                miter);
        shutdown0("lastdynbin", __LINE__);
      }
      // Assigns only the box part of st; the atom tables stay as they are.
      static_cast<StructureBox&>(st) = frame;
    } else if (tag == tag_coordinates) {
      // Relies on the blocks being in order of increasing step: once a later one appears, the step
      // wanted is taken as absent.
      if (k > miter) missing();
      if (k < miter) {
        // Skips the two data records that always follow the short one. A record of dipole momenta
        // after them needs no special case: its tag matches neither branch, and the loop passes
        // over it.
        for (int s = 0; s < 2; ++s)
          if (io::read_record(numxvgbin, rec) != io::ReadResult::ok) unreadable();
        continue;
      }
      if (io::read_record(numxvgbin, rec) != io::ReadResult::ok) unreadable();
      RecordIn b2(rec);
      b2.get<int32_t>(), b2.get<int32_t>();
      const int32_t n = b2.get<int32_t>();
      const double e = b2.get<double>();
      if (!b2.ok) unreadable();
      // Compared before unpacking, so that a different structure gets its own message instead of
      // being reported as an unreadable file.
      if (n != st.ntot_part) {
        io::put(out, "(//,' Error : the binary restart block holds ',i0,' particles, the structure ',i0,', must stop',//)",
                n, st.ntot_part);
        shutdown0("lastdynbin", __LINE__);
      }
      if (io::read_record(numxvgbin, rec) != io::ReadResult::ok ||
          !unpack_particles(rec, st, st, true, xd, pt, pm1))
        unreadable();
      if (pmv) {
        // Holds a reference to rec, so it sees the record read in the next condition. The tests
        // run from left to right, and each get moves on to the following field: tag, step, count.
        RecordIn b4(rec);
        if (io::read_record(numxvgbin, rec) != io::ReadResult::ok || b4.get<int32_t>() != tag_dipole_momenta ||
            b4.get<int32_t>() != miter || b4.get<int32_t>() != n || rec.size() != 12 + 24 * size_t(n)) {
          io::put(out, "(//,' Error : the binary restart block ',i0,' holds no dipole momenta, must stop',//)", miter);
          shutdown0("lastdynbin", __LINE__);
        }
        for (int32_t i = 1; i <= n; ++i) {
          const int32_t m = st.neq(i);
          for (int q = 0; q < 3; ++q) (*pmv)(3 * m - 2 + q) = b4.get<double>();
        }
      }
      // Set last, once the block has been accepted as a whole.
      epot = e;
      return;
    }
  }
}

namespace {

// A restart whose block and options disagree on the alchemy: the block holds a
// free-energy section and the options have no alchemy section, or the options ask for
// the alchemy (or for a restart from an alchemical state) and the block holds none.
// Went on, the first would run at end 1 from a state sampled at another coupling
// value, the second would start the windows again in mid-run.
[[noreturn]] void alchemy_mismatch(int32_t numxvg, int32_t step, const RestartRun& run, bool section) {
  const std::string file = trim(io::name_of(numxvg));
  if (!section)
    fatal("(//,' Error : the options ask for ',a,', and the restart file ',a,' (block of step ',i0,')',"
          "' holds no free-energy section, must stop',//)",
          run.calch ? "an alchemical transformation (Transformation alchimique : Yes)"
                    : "a restart from an alchemical state (Reprise : Yes alc)",
          file, step);
  fatal("(//,' Error : the restart file ',a,' (block of step ',i0,') holds the free-energy section',"
        "' of an alchemical run, and the options have no alchemical transformation',"
        "' (Transformation alchimique : No); its window goes on only with the alchemy section of the run',"
        "' that wrote it, must stop',//)",
        file, step);
}

}  // namespace

// Restores a run from the block of step nresti, or, when nresti is below 1, from one it chooses
// itself and reports back through nresti. The search, the section and the coordinates are read in
// file order from one position of the unit, so each stage has to leave it exactly where the next
// one begins.
RestartResult lastdyn(int32_t out, int32_t numxvg, int32_t numxvgbin, int32_t& nresti, Array<double>& xd,
                      Array<double>& pt, Array<double>& pm1, double& epot, StructureState& st, const RestartRun& run,
                      RestartThermostat& th, const FepLink* fep, int32_t numout, int32_t pdb_nrec,
                      Array<double>* pmv) {
  RestartResult res;
  XvgText r{numxvg, out, res.miter, run.messages, {}};
  // Comes before the search because read_inertia rewinds the unit. Periodic systems and relaxation
  // keep the frame of the structure.
  if (!st.cbox && !st.cboxs && run.work != WorkType::rel) read_inertia(out, numxvg, st);

  // Block search; `blocks` counts the report headers up to the chosen block.
  io::rewind(numxvg);
  int64_t blocks = 0;
  if (nresti >= 1) {
    for (;;) {
      if (r.get() != io::ReadResult::ok)
        r.stop("(//,' Error in scan_fowards : iteration ',i12,' not found, must stop.',//)", nresti);
      if (is_header(r.line)) {
        // Only headers count as reports. An end marker can also match the step, but it does not
        // add to blocks, which decides how many trajectory frames are kept.
        ++blocks;
        res.miter = step_after(r.line, 14);
      } else if (is_end(r.line)) {
        res.miter = step_after(r.line, 36);
        if (run.messages) io::put(out, "(/,' Found iteration end ',i12)", res.miter);
      } else {
        continue;
      }
      if (res.miter == nresti) {
        if (run.messages) io::put(out, "(/,' Found iteration ',i12)", res.miter);
        break;
      }
    }
  } else {
    // The block before the last header: the last one may be incomplete. With a single
    // header that block is taken; with none the section search meets the end.
    int64_t line_no = 0, last = -1, before_last = -1, headers = 0;
    int32_t step_last = 0, step_before = 0;
    while (r.get() == io::ReadResult::ok) {
      ++line_no;
      if (!is_header(r.line)) continue;
      ++headers;
      // Shifts the last header into the one before it. Headers at steps 100, 200 and 300 end with
      // step 200 chosen and blocks equal to 2.
      before_last = last, step_before = step_last;
      last = line_no, step_last = step_after(r.line, 14);
    }
    blocks = headers > 1 ? headers - 1 : headers;
    const int64_t target = before_last > 0 ? before_last : last;
    res.miter = before_last > 0 ? step_before : (last > 0 ? step_last : 0);
    io::rewind(numxvg);
    if (target > 0) {
      // Reads up to and including the chosen header, the same position as after a search by step.
      for (int64_t l = 0; l < target; ++l) r.need();
      // Passed back to the caller and used below to place a PDB trajectory.
      nresti = res.miter;
    } else {
      r.eof();
    }
  }

  // Section search and the scan after the section.
  bool scan = false;
  // Passes over the "#" lines of the report until the type line. A line without "#" means that the
  // block has no thermostat section, and the box is then not renewed.
  for (;;) {
    r.need();
    if (starts(r.line, 2, "Type de simulation :")) {
      read_thermostat(r, r.line.substr(23, 4), run, th, st, res);
      scan = true;
      break;
    }
    if (r.line.empty() || r.line[0] != '#') {
      res.cnew_vol = false;
      break;
    }
  }
  while (scan) {
    r.need();
    if (starts(r.line, 2, "Optimized weight for replica exchange ")) {
      th.weight_rep_ij = r.real_at(40, 12);
    } else if (starts(r.line, 2, "Integration thermodynamique : ")) {
      // The title line is given back so that coofep_read starts from it.
      r.back();
      res.calch_like = !run.calch;
      res.fep_section = true;
      if (!run.calch) alchemy_mismatch(numxvg, res.miter, run, true);
      if (fep && fep->fp && fep->valeur && fep->aopt &&
          !coofep_read(numxvg, *fep->fp, *fep->aopt, *fep->valeur, fep->targets))
        r.bad();
      if (fep && fep->fp && fep->aopt && fep->fp->nmethal != fep->aopt->nmethal) {
        const char* const code[3] = {"FEP", "TI", "JAR"};
        // The range test keeps an unexpected method number from the file from indexing past the
        // three names.
        const auto name = [&](int32_t m) { return m >= 0 && m <= 2 ? code[m] : "?"; };
        fatal("(//,' Error : the restart file ',a,' (block of step ',i0,') holds the free-energy section of a ',a,"
              "' run, and the options ask for ',a,', must stop',//)",
              trim(io::name_of(numxvg)), res.miter, name(fep->fp->nmethal), name(fep->aopt->nmethal));
      }
      // The rest of the "#" lines of the block; the first other line ends the scan.
      do r.need();
      while (!r.line.empty() && r.line[0] == '#');
      break;
    } else if (r.line[0] == '#') {
      continue;
    } else {
      // A line without "#" ends the section only if the next one has none either. The line is
      // saved because looking ahead overwrites it, and then the unit is set back by one.
      const std::string here = r.line;
      if (r.get() != io::ReadResult::ok) r.eof();
      const bool next_hash = !r.line.empty() && r.line[0] == '#';
      r.back();
      r.line = here;
      if (!next_hash) break;
    }
  }

  if (!res.fep_section && (run.calch || run.crest_alc)) alchemy_mismatch(numxvg, res.miter, run, false);

  // Coordinates: two empty lines announce the binary block.
  r.back();
  r.need();
  if (blank(r.line)) {
    r.need();
    lastdynbin(out, numxvgbin, res.miter, xd, pt, pm1, epot, st, pmv);
    res.binary = true;
    // The coordinates came from the other file, but the trajectory still has to be placed by the
    // step and block count found in the text.
    position_trajectory(out, numout, nresti, pdb_nrec, blocks, run, st);
    return res;
  }
  // Gives back the first coordinate line, which was read only to see whether it was blank.
  r.back();
  const int32_t n = st.ntot_part;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t m = st.neq(i);
    double lab[3];
    const int32_t site = st.natpol_inv(m);
    for (int c = 0; c < 3; ++c) {
      r.need();
      const auto w = line_words(r.line);
      double p = 0.0, d = 0.0, v = 0.0;
      // Word 0 is the matom number and is not used; words 1 to 3 are the position, pt and the
      // dipole component. A damaged line is reported as the end of the file.
      if (w.size() < 4 || !io::try_real(w[1], lab[c]) || !io::try_real(w[2], p) || !io::try_real(w[3], d)) r.eof();
      if (pmv && (w.size() < 5 || !io::try_real(w[4], v)))
        r.stop("(//,' Erreur lastdyn : the restart block holds no dipole momenta ',i8,//)", res.miter);
      pt(3 * m - 2 + c) = p;
      if (site != 0) pm1(3 * site - 2 + c) = d;
      if (pmv) (*pmv)(3 * m - 2 + c) = v;
    }
    // Done after the three lines of a particle, since each stored coordinate depends on all three
    // laboratory components.
    const auto s = stored_position(st, lab[0], lab[1], lab[2]);
    for (int c = 0; c < 3; ++c) xd(3 * m - 2 + c) = s[size_t(c)];
  }
  // A block of more particles than the structure has is refused.
  if (r.get() == io::ReadResult::ok) {
    const auto w = line_words(r.line);
    double v;
    // The next line may be a "#" line of the following report or the end of the file; a line
    // starting with two numbers is taken as one more particle.
    if (r.line[0] != '#' && w.size() >= 4 && io::try_real(w[0], v) && io::try_real(w[1], v))
      r.stop("(//,' Erreur lastdyn : the restart block holds more than ',i0,' particles, must stop',//)", n);
  }
  r.back();
  position_trajectory(out, numout, nresti, pdb_nrec, blocks, run, st);
  return res;
}

}  // namespace quendar
