/*
 * Turns run information into the text a user reads: usage help, start-up banner, type sizes,
 * thread-count explanation, start and end times and elapsed time. Help is written to a C++ stream
 * through io::fmt, while the reports go through io::put to the output number passed as out. Both
 * use Fortran-style format strings that take their arguments from left to right, so a format and
 * its argument list have to change together. write_run_header pulls in write_host_fit and
 * write_began_line, and reads the shared parallel object, whose counts and thread fit must be
 * filled in before the call.
 */
#include "driver/banner.hpp"

#include <cmath>
#include <cstring>
#include <iostream>

#include "base/files.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "io/format.hpp"

namespace quendar {

// Rearranges the compiler's date into year-month-day order, keeping the month as its three
// letters: "Mar  7" gives "Mar-07" after the year. The value is fixed when this source is
// compiled, so rebuilding other sources alone leaves it unchanged.
std::string build_stamp() {
  // __DATE__ is "Mmm dd yyyy" (day blank-padded), __TIME__ "hh:mm:ss".
  const std::string d = __DATE__;
  std::string day = d.substr(4, 2);
  // Days 1 to 9 arrive with a leading blank; the zero keeps the stamp free of inner gaps and
  // constant in length.
  if (day[0] == ' ') day[0] = '0';
  return d.substr(7, 4) + "-" + d.substr(0, 3) + "-" + day + " " + __TIME__;
}

void help(std::ostream& out) {
  out << io::fmt("(a,1x,'v',a,1x,a)", "QUENDAR(MD)", version_string, build_stamp());
  for (const char* line : {
           "Usage: quendar [parameter file]",
           "",
           "If a parameter file is not given, the file \"donnee\" will be read.",
           "",
           "Optional environment variables",
           "--------------------------------",
           "",
           "   QUENDAR_FF              The path of the force field. Overrides the path given in the parameter file.",
           "   QUENDAR_WORK            The location of the input structures. Overrides the path given in the parameter file.",
           "   QUENDAR_DONNEE          The default input file to read when no parameter file is given on the command line.",
           "   QUENDAR_NO_SOLVENT      Yes, true, on, oui, y or 1 switches the pseudo-particle solvent off.",
           "   QUENDAR_NUM_NUMATHREADS The size of the thread groups for memory placement.",
           "   QUENDAR_FMM_THETA       The acceptance parameter of the tree method, when the energy options ask for it.",
           "   OMP_NUM_THREADS         The most threads to use; by default the cores this process may run on.",
           "   OMP_DYNAMIC             false: exactly OMP_NUM_THREADS threads, however small the structure.",
           "",
       })
    out << io::fmt("(a)", line);
  out.flush();
}

void help() { help(std::cout); }

// The codes are 1 for Available, 2 for Disabled and 3 for Enabled; 0 and any other value print
// N/A. An empty hide_if_false counts as false.
void write_feature(int32_t out, std::string_view str, int32_t on, std::optional<bool> hide_if_false) {
  // Hiding applies to code 0 alone, so a feature passed as 2 with true still gets its Disabled
  // line.
  if (hide_if_false.value_or(false) && on == 0) return;
  const char* word = on == 1 ? "Available" : on == 2 ? "Disabled" : on == 3 ? "Enabled" : "N/A";
  io::put(out, "(1x,a,a)", str, word);
}

void write_startup_banner(int32_t out) {
  io::put(out, "(/,80('-'))");
  io::put(out, "('   QUENDAR(MD) v',a,1x,'\"',a,'\"')", version_string, release_name);
  io::put(out, "('   Molecular simulation with a polarizable force field')");
  io::put(out, "(/,80('-'),/)");
  io::put(out, "(1x,a)", "Compiled for DEVELOPMENT.");
  io::put(out, "(a,a)", "   Build time.............. ", build_stamp());
  io::put(out, "(a,i0)", "   Maximum Memory.......... ", mem_budget);
  // The codes in this list are literals, not the result of a check at run time, so a change in
  // what the program supports has to be entered here by hand.
  write_feature(out, "  MPI..................... ", 0);
  io::put(out, "(1x,a,a)", "  OpenMP.................. ", "Available");
  write_feature(out, "  FFTW3................... ", 1);
  write_feature(out, "  Particle Mesh Ewald..... ", 1);
  write_feature(out, "  Fast Multipole Method... ", 1);
  write_feature(out, "  Performance reporting... ", 2);
  write_feature(out, "  Fast math............... ", 1);
  write_feature(out, "  IEEE.................... ", 1);
  write_feature(out, "  OpenMP SIMD DO.......... ", 0);
  write_feature(out, "  Single precision........ ", 0);
  // Code 0 together with true suppresses this line, whereas the three below carry code 2 and are
  // printed.
  write_feature(out, "X Testing output.......... ", 0, true);
  write_feature(out, "X FMM dispersion.......... ", 2, true);
  write_feature(out, "X RVT extensions.......... ", 2, true);
  write_feature(out, "X GH extensions........... ", 2, true);
}

void report_data_types(int32_t out) {
  io::put(out, "(/,1x, 'Data type sizes in bytes :')");
  io::put(out, "(1x, 2x,'short:',i0, '  long:',i0, '  ilong:',i0, '  isize:',i0)",
          sizeof(int32_t), sizeof(int64_t), sizeof(int32_t), sizeof(int64_t));
  io::put(out, "(1x, 2x,'i8:',i0, '  i16:', i0, '  i32:',  i0, '  i64:',i0, '  sp:',i0, '  dp:',  i0)",
          sizeof(int8_t), sizeof(int16_t), sizeof(int32_t), sizeof(int64_t), sizeof(float),
          sizeof(double));
  // The group 2(',',i0) repeats twice, so each label takes three values: the 4-byte kind, the
  // 8-byte kind and the default kind shown as *, here 4,8,4 for both integers and reals.
  io::put(out, "(1x, 2x, 'integer(4,8,*):',i0,2(',',i0),'  real(4,8,*):',i0,2(',',i0))",
          sizeof(int32_t), sizeof(int64_t), sizeof(int32_t), sizeof(float), sizeof(double),
          sizeof(float));
}

// Splits the elapsed seconds into days, hours, minutes and seconds. For t = 93784.5, m starts at
// 1563 and s is 4.5; then h is 26 and m drops to 3, and finally d is 1 and h is 2.
void temps(int32_t out, const RunState& run, double tstart, double tfinal) {
  const double t = tfinal - tstart;
  int64_t m = static_cast<int64_t>(t / 60.0);
  // Must come before m is reduced below, because it subtracts the total whole minutes, not the
  // minutes within the hour.
  const double s = t - 60.0 * static_cast<double>(m);
  int64_t h = m / 60;
  m -= 60 * h;
  const int64_t d = h / 24;
  h -= 24 * d;
  // Ranks that pmaster_file does not select leave without output, so the closing report is not
  // repeated by each process.
  if (!parallel.pmaster_file(parallel.nrampi)) return;
  io::put(out, "(/,a80)", run.dashed80);
  // The largest non-zero unit picks the format, so leading zero units are dropped while inner ones
  // stay: exactly one day still shows 0 h and 0 m. The indent grows as the text gets shorter.
  if (d != 0)
    io::put(out, "(22x,'Quendar ridden in ',i3,' j ',i2,' h ',i2, ' m ',f6.3,' s')", d, h, m, s);
  else if (h != 0)
    io::put(out, "(24x,'Quendar ridden in ',i2,' h ',i2,' min ',f6.3,' s')", h, m, s);
  else if (m != 0)
    io::put(out, "(26x,'Quendar ridden in ',i2,' min ',f6.3,' s')", m, s);
  else
    io::put(out, "(28x,'Quendar ridden in ',f6.3,' s')", s);
  io::put(out, "(a80,/)", run.dashed80);
}

void write_run_header(int32_t out, const RunState& run, const FileOptions& fopt,
                      const std::string& username, int32_t mpid, const std::string& namehost,
                      const std::string& ficdon) {
  io::put(out, "(/,' Quendar is using ',i0,'/',i0,' processor and ',i0,'/',i0,' threads.')",
          parallel.nlproc, parallel.nsimpi, parallel.nthreads, parallel.nmaxthreads);
  write_host_fit(out, parallel.fit);
  write_began_line(out, run.date);
  // At most ten characters of the user name are kept, which bounds the width of this line; shorter
  // names pass whole.
  io::put(out, "(' User        : ', a,'  |  process id : ',i0,'  |  host : ',a)",
          trim(username.substr(0, std::min<size_t>(username.size(), 10))), mpid, trim(namehost));
  io::put(out, "(' Input file  : ', a)", trim(ficdon));
  io::put(out, "(' Force-field : ', a)", trim(fopt.nomff));
  io::put(out, "(/,' Main computation parameters : ',/)");
}

// Explains which limit decided f.host, the number of threads the host allows. One line is printed,
// chosen by f.limit.
void write_host_fit(int32_t out, const ThreadFit& f) {
  // The cores this process may use, whatever the bound.
  const int32_t usable = fit_to_host(f.cores, 0, true).host;
  switch (f.limit) {
    case ThreadLimit::quota:
      io::put(out, "(' Threads     : ',i0,', the whole cores of the CPU quota of the control group (',f0.2,"
                   "' cores; ',i0,' in the affinity mask)')",
              f.host, f.cores.quota, f.cores.affinity);
      break;
    case ThreadLimit::bound:
      io::put(out, "(' Threads     : ',i0,', the bound OMP_NUM_THREADS sets (',i0,' cores this process may use)')",
              f.host, usable);
      break;
    case ThreadLimit::fixed:
      io::put(out, "(' Threads     : ',i0,', as OMP_NUM_THREADS asks, OMP_DYNAMIC being false (',i0,"
                   "' cores this process may use)')",
              f.host, usable);
      break;
    // Limits without a case of their own, busy included, get the affinity mask wording.
    default:
      io::put(out, "(' Threads     : ',i0,', the cores of the affinity mask')", f.host);
  }
}

// Reports how many of the host's threads the structure gets, again as a single line. The busy case
// also names the running tasks that reduced the count and returns early, so the general line does
// not follow it.
void write_work_fit(int32_t out, const ThreadFit& f) {
  if (f.limit == ThreadLimit::busy) {
    io::put(out, "(' Threads     : ',i0,' of ',i0,', the cores ',i0,' running tasks of other programs leave free (',"
                 "i0,' particles of the structure, one thread per ',i0,')',/)",
            f.threads, f.host, f.busy, f.atoms, atoms_per_thread);
    return;
  }
  io::put(out, "(' Threads     : ',i0,' of ',i0,' for the ',i0,' particles of the structure (one per ',i0,')',/)",
          f.threads, f.host, f.atoms, atoms_per_thread);
}

// Elements 5, 6 and 7 hold hour, minute and second, and i2.2 pads them to two digits, so 9 prints
// as 09. Elements 3, 2 and 1 are joined by slashes in that order, unpadded.
void write_began_line(int32_t out, const Table<int32_t, 1, 12>& date) {
  io::put(out, "(/,14x,'Process began at ',i2.2,' h ',i2.2,' min ',i2.2,' s (',i0,'/',i0,'/',i0,')')",
          date(5), date(6), date(7), date(3), date(2), date(1));
}

// Reads the same elements as write_began_line, so both tables need the same layout; the extra
// slash at the end of the format adds a line break after the text.
void write_ended_line(int32_t out, const Table<int32_t, 1, 12>& date) {
  io::put(out, "(/,14x,'Process ended at ',i2.2,' h ',i2.2,' min ',i2.2,' s (',i0,'/',i0,'/',i0,')',/)",
          date(5), date(6), date(7), date(3), date(2), date(1));
}

}  // namespace quendar
