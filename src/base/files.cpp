/*
 * Builds blank-padded file names and opens files on numbered units, stopping the run when a file
 * cannot be used. Names travel as fields of nlength characters: head cuts the input to that
 * length, trim drops the padding and put_padded writes the result back. open_output looks for the
 * refusal of an input file before it reports a general failure.
 */
#include "base/files.hpp"

#include <cerrno>
#include <climits>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "io/format.hpp"
#include "io/units.hpp"

namespace quendar {

namespace {

// Writes `text` into the first nlength characters of `target`, padded or cut.
void put_padded(std::string& target, int32_t nlength, std::string text) {
  const size_t n = static_cast<size_t>(nlength);
  text.resize(n, ' ');
  if (target.size() < n) target.resize(n, ' ');
  target.replace(0, n, text);
}

// A negative nlength converts to a huge size, so the whole view comes back.
std::string_view head(std::string_view s, int32_t nlength) {
  return s.substr(0, std::min(s.size(), static_cast<size_t>(nlength)));
}

}  // namespace

std::string trim(std::string_view s) {
  const size_t l = s.find_last_not_of(' ');
  return l == std::string_view::npos ? std::string() : std::string(s.substr(0, l + 1));
}

// Units are tried upwards from ninit; INT32_MAX ends the search untested, so that the increment
// cannot overflow.
void nficout(int32_t ninit, int32_t& nfinal) {
  nfinal = ninit;
  while (nfinal != INT32_MAX && io::is_open(nfinal)) ++nfinal;
}

void fopen(int32_t nlength, const std::string& nomfic, int32_t numfic) {
  const std::string name = trim(head(nomfic, nlength));
  // A file that exists but cannot be opened is as unusable as a missing one.
  if (!io::exists(name) || io::open(numfic, name, io::Status::old) != 0) {
    if (parallel.pmaster(parallel.nrampi))
      io::put(message_unit(), "(//,' Erreur : fichier inexistant ',a120,//)", nomfic);
    shutdown0("fopen", __LINE__);
  }
  std::string line;
  // Both reads must succeed, so a file that ends before its second line is refused as empty too.
  for (int k = 0; k < 2; ++k) {
    if (io::read_line(numfic, line) == io::ReadResult::eof) {
      if (parallel.pmaster(parallel.nrampi))
        io::put(message_unit(), "(//,' Erreur : fichier vide ',a120,//)", nomfic);
      io::close(numfic);
      shutdown0("fopen", __LINE__);
    }
  }
  io::rewind(numfic);
}

void refuse_over_input(int32_t status, const std::string& name) {
  if (status != 4) return;
  fatal("(//,' Error : the output file ',a,' is an input file of this run, it is not written over, must stop',//)",
        trim(name));
}

void open_output(int32_t unit, const std::string& name, io::Status status, io::Form form, io::Position pos) {
  const int rc = io::open(unit, name, status, form, pos);
  refuse_over_input(rc, name);
  if (rc != 0) fatal("(//,' Error : the output file ',a,' cannot be opened, must stop',//)", trim(name));
}

void namefic(int32_t nlength, const std::string& nom1, std::string_view ext, std::string& nom2) {
  if (nlength <= 0) return;
  put_padded(nom2, nlength, trim(head(nom1, nlength)) + std::string(ext));
}

// Unlike namefic, cuts both parts at their first blank: with nlength 10, "run a" and ".xvg" give
// "run.xvg" and three blanks here, "run a.xvg" and one blank there.
void namefic2(int32_t nlength, const std::string& nom1, std::string_view ext, std::string& nom2) {
  if (nlength <= 0) return;
  std::string_view a = head(nom1, nlength);
  a = a.substr(0, std::min(a.size(), a.find(' ')));
  std::string r(a);
  if (!ext.empty() && ext[0] != ' ') {
    std::string_view e = head(ext, nlength);
    r += e.substr(0, std::min(e.size(), e.find(' ')));
  }
  put_padded(nom2, nlength, r);
}

// nom1 is both the file name read and the path written; a joined path longer than nlength loses
// its end.
void nomfic(int32_t nlength, const std::string& nomr, std::string& nom1) {
  if (nlength <= 0) return;
  put_padded(nom1, nlength, trim(head(nomr, nlength)) + "/" + trim(head(nom1, nlength)));
}

void splitpath(int32_t nlength, const std::string& path, std::string& dir, std::string& filename) {
  if (nlength <= 0) return;
  std::string p(head(path, nlength));
  p.resize(static_cast<size_t>(nlength), ' ');
  const size_t slash = p.rfind('/');
  // pos is the place of the last slash counted from 1: "run/b.xvg" gives 4, hence "b.xvg" and
  // "run". Without a slash it is 0 and dir stays blank.
  const int64_t pos = slash == std::string::npos ? 0 : static_cast<int64_t>(slash) + 1;
  dir.assign(static_cast<size_t>(nlength), ' ');
  filename.assign(static_cast<size_t>(nlength), ' ');
  if (pos + 1 < nlength) put_padded(filename, nlength, p.substr(static_cast<size_t>(pos)));
  if (pos >= 3) put_padded(dir, nlength, p.substr(0, static_cast<size_t>(pos - 1)));
}

// Positions count from 1: two blanks followed by "ab" give ni = 3 and nf = 4, and a blank text
// leaves both at 0.
void len_char(int32_t nlength, std::string_view nom, int32_t& ni, int32_t& nf) {
  ni = nf = 0;
  const std::string_view s = head(nom, nlength);
  for (size_t k = 0; k < s.size(); ++k) {
    if (s[k] == ' ') continue;
    nf = static_cast<int32_t>(k + 1);
    if (ni == 0) ni = nf;
  }
}

void file_seek(int32_t lunit, int32_t offset, int32_t from, int32_t& stat, io::Form form) {
  if (!io::is_open(lunit)) {
    stat = EBADF;
    return;
  }
  // Only a move to the very end (offset 0 from 2) is served, by reopening the file under its own
  // name in append position.
  if (offset != 0 || from != 2) {
    stat = EINVAL;
    return;
  }
  const std::string name = io::name_of(lunit);
  stat = name.empty() ? EBADF
                      : (io::open(lunit, name, io::Status::old, form, io::Position::append) == 0
                             ? 0
                             : ENOENT);
}

}  // namespace quendar
