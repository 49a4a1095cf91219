#include "io/units.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "base/errors.hpp"
#include "base/stop.hpp"
#include "io/line_block.hpp"

namespace quendar::io {

namespace {

namespace fs = std::filesystem;

struct Unit {
  std::string name;  // "" for scratch files and the preconnected streams
  std::FILE* f = nullptr;
  bool owned = true;  // false for standard input
  Form form = Form::formatted;
  bool reading = false;   // last operation was a read (C streams need a seek in between)
  bool writing = false;
  bool overwrite = false;  // writes may land before the end of the file
  bool wrote = false;      // such a write happened: the file ends after the last one
  long write_end = 0;
  bool at_eof = false;    // the last read met the end of the file
  bool dirty = false;  // something was written: closing must store it
  bool broken = false;  // a write on it failed: nothing more is written there
  // Scratch of the line reads, the number of the last line read (0 before the
  // first, back to 0 on rewind) and whether that line was longer than a line can be.
  std::string buf;
  int64_t line_no = 0;
  bool too_long = false;
  bool unterminated = false;  // the last line read ended at the end of the file, not at a line end

  Unit() = default;
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  void before_read() {
    if (writing) std::fseek(f, 0, SEEK_CUR);
    writing = false;
    reading = true;
  }
  void before_write() {
    if (reading) std::fseek(f, 0, SEEK_CUR);
    reading = false;
    writing = true;
    dirty = true;
    at_eof = false;
  }
  void after_write() {
    if (!overwrite) return;
    wrote = true;
    write_end = std::ftell(f);
  }
  // A sequential write makes the written record the last one of the file: cut what
  // an overwritten file had beyond it.
  void settle() {
    if (!f || !wrote) return;
    std::fflush(f);
    std::fseek(f, 0, SEEK_END);
    if (std::ftell(f) > write_end) {
      if (ftruncate(fileno(f), write_end) != 0) std::perror("truncate");
    }
    wrote = false;
    reading = writing = false;
  }
  // Closes the file; false when what was written could not be stored (the framed
  // message is kept for write_error(): the listing may be the file that failed).
  bool shut(bool remove);
};

std::string last_write_error;  // framed message of the last failed write

// The framed message of a write that failed on the file `name` ("" for the
// listing's stream), with the system's reason when it gave one.
std::string write_message(const std::string& name, int err) {
  const std::string what = name.empty() ? std::string("the listing on the standard output") : "file " + name;
  const std::string why = err != 0 ? std::string(" (") + std::strerror(err) + ")" : std::string();
  return "\n\n Error : writing " + what + " failed" + why + ", must stop\n\n\n";
}

bool Unit::shut(bool remove) {
  if (!f) return true;
  settle();
  bool ok = true;
  if (owned) {
    errno = 0;
    const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
    const int err = errno;
    const bool stored = std::fclose(f) == 0 && flushed;
    ok = !broken && (stored || !dirty);
    // A unit whose write failed has its message already.
    if (!ok && !broken) last_write_error = write_message(name, err);
  }
  f = nullptr;
  std::error_code ec;
  if (remove && !name.empty()) fs::remove(name, ec);
  return ok;
}

std::mutex table_mutex;
std::map<int, std::unique_ptr<Unit>> table;
std::ostream* listing_sink = nullptr;  // unit 6 when no file is connected to it
std::ostream* error_sink = nullptr;    // unit 0: standard error when nullptr
bool sink_broken = false;              // a write on that stream failed
std::string sink_tail;                 // the last bytes written on that stream
constexpr size_t sink_tail_max = 16384;
bool started = false;

// Identities (device, inode) of the files the run has read and of those it has
// opened as outputs. No output is written over a file the run read that it did not
// write itself: a structure converted under the name of its own input is refused.
// A file read is known by its change time too, so that an inode number the system
// reuses for a new file is not taken for the file read before it; a file made keeps
// its identity while the run writes it.
using FileId = std::tuple<dev_t, ino_t, time_t, long>;
std::set<FileId> files_read;
std::set<std::pair<dev_t, ino_t>> files_made;

FileId id_of(const struct stat& sb) { return {sb.st_dev, sb.st_ino, sb.st_ctim.tv_sec, sb.st_ctim.tv_nsec}; }

void note_read(std::FILE* f) {
  struct stat sb;
  if (f && fstat(fileno(f), &sb) == 0 && S_ISREG(sb.st_mode) && !files_made.count({sb.st_dev, sb.st_ino}))
    files_read.insert(id_of(sb));
}

// Opens an output file without ever following a link at its name: a symbolic link
// there is removed and a new file created in its place, and a regular file the run
// read as input is not written over (status 4). `keep` keeps the content of a
// regular file already there (read and overwritten from the start, or appended
// to); otherwise the old file is unlinked and a new one made, so that a second
// name of it (a hard link) keeps its text. A character device (such as /dev/null)
// is written as it is; any other kind of file there is refused.
int open_output(const std::string& name, Status status, bool keep, std::FILE*& f, bool& kept) {
  f = nullptr;
  kept = false;
  struct stat sb;
  if (lstat(name.c_str(), &sb) == 0) {
    if (status == Status::fresh) return 2;
    if (S_ISDIR(sb.st_mode)) return 3;
    if (S_ISREG(sb.st_mode) && files_read.count(id_of(sb))) return 4;
    if (S_ISCHR(sb.st_mode)) {
      const int fd = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return 3;
      f = fdopen(fd, "r+b");
      if (!f) ::close(fd);
      return f ? 0 : 3;
    }
    if (S_ISREG(sb.st_mode) && keep) {
      int fd = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      const char* mode = "r+b";
      if (fd < 0 && errno == EACCES) {  // a read-only file: read, and a write fails
        fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        mode = "rb";
      }
      if (fd < 0) return 3;
      f = fdopen(fd, mode);
      if (!f) {
        ::close(fd);
        return 3;
      }
      kept = true;
      files_made.insert({sb.st_dev, sb.st_ino});  // an output of this run from now on
      return 0;
    }
    if (!S_ISREG(sb.st_mode) && !S_ISLNK(sb.st_mode)) return 3;
    if (::unlink(name.c_str()) != 0) return 3;
  }
  // O_EXCL with O_NOFOLLOW: a link made at the name since the check is not followed
  // either, the open fails instead.
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return 3;
  f = fdopen(fd, "w+b");
  if (!f) {
    ::close(fd);
    return 3;
  }
  if (fstat(fd, &sb) == 0) files_made.insert({sb.st_dev, sb.st_ino});
  return 0;
}

std::string trimmed(const std::string& s) {
  size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

std::string canonical(const std::string& name) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(name), ec);
  return ec ? name : p.string();
}

void connect_stdin() {
  auto in = std::make_unique<Unit>();
  in->f = stdin;
  in->owned = false;
  table[stdin_unit] = std::move(in);
}

void start() {
  if (started) return;
  started = true;
  connect_stdin();
}

Unit* find(int unit) {
  start();
  auto it = table.find(unit);
  return it == table.end() ? nullptr : it->second.get();
}

std::ostream& sink() { return listing_sink ? *listing_sink : std::cout; }

int open_locked(int unit, const std::string& given, Status status, Form form, Position pos) {
  start();
  if (auto it = table.find(unit); it != table.end()) {
    it->second->shut(false);
    table.erase(it);
  }
  const std::string name = trimmed(given);
  auto u = std::make_unique<Unit>();
  u->form = form;
  if (status == Status::scratch) {
    u->f = std::tmpfile();
  } else {
    if (name.empty()) return 3;
    std::error_code ec;
    // A directory is no file to read or write.
    if (fs::is_directory(name, ec)) return 3;
    if (status == Status::old) {
      // An input, read where its link points.
      if (!fs::exists(name, ec)) return 1;
      u->f = std::fopen(name.c_str(), "r+b");
      if (!u->f) u->f = std::fopen(name.c_str(), "rb");  // read-only file
      u->overwrite = pos == Position::rewind;
      note_read(u->f);
    } else {
      bool kept = false;
      if (const int rc = open_output(name, status, status == Status::unknown, u->f, kept); rc != 0) return rc;
      u->overwrite = kept && pos == Position::rewind;
    }
    u->name = name;
  }
  if (!u->f) return 3;
  if (pos == Position::append) std::fseek(u->f, 0, SEEK_END);
  table[unit] = std::move(u);
  return 0;
}

// A fresh listing: the named file itself from its first line, so that it can be
// followed while the run goes, created as every output is.
int open_listing_locked(int unit, const std::string& given) {
  start();
  if (auto it = table.find(unit); it != table.end()) {
    const bool ok = it->second->shut(false);
    table.erase(it);
    if (!ok) return 3;
  }
  return open_locked(unit, given, Status::replace, Form::formatted, Position::rewind);
}

// Output that cannot be written (full disk, unit not writable) is an error stop, not
// a silent loss. The stop carries its framed message, which the main program prints:
// the listing may be the file that failed.
[[noreturn]] void write_failed(int unit, Unit* u, int err) {
  if (u) u->broken = true;
  last_write_error = u && !u->name.empty() ? write_message(u->name, err)
                     : u                   ? write_message("unit " + std::to_string(unit), err)
                                           : write_message("fort." + std::to_string(unit), err);
  throw run_stopped(1, "write error", last_write_error);
}

[[noreturn]] void sink_failed() {
  sink_broken = true;
  last_write_error = write_message("", 0);
  throw run_stopped(1, "write error", last_write_error);
}

// Text written on the listing's stream, with the tail kept for recent_text.
void to_sink(const std::string& text) {
  if (sink_broken) return;
  sink() << text;
  if (sink().fail()) sink_failed();
  sink_tail += text;
  if (sink_tail.size() > 2 * sink_tail_max) sink_tail.erase(0, sink_tail.size() - sink_tail_max);
}

Unit* for_write(int unit) {
  Unit* u = find(unit);
  // Writing on a unit that is not connected connects it to fort.<unit>, as the
  // language does; nothing written is lost.
  if (!u && open_locked(unit, "fort." + std::to_string(unit), Status::unknown, Form::formatted,
                        Position::rewind) == 0)
    u = find(unit);
  if (!u || !u->f || u->f == stdin || u->broken) write_failed(unit, u, 0);
  return u;
}

void checked_write(int unit, Unit* u, const void* data, size_t bytes) {
  errno = 0;
  if (bytes > 0 && std::fwrite(data, 1, bytes, u->f) != bytes) write_failed(unit, u, errno);
}

void put_u32(unsigned char* b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[k] = static_cast<unsigned char>(v >> (8 * k));
}
uint32_t get_u32(const unsigned char* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace

int open(int unit, const std::string& name, Status status, Form form, Position pos) {
  std::lock_guard lock(table_mutex);
  return open_locked(unit, name, status, form, pos);
}

int open_listing(int unit, const std::string& name) {
  std::lock_guard lock(table_mutex);
  return open_listing_locked(unit, name);
}

void close(int unit, bool remove) {
  std::unique_lock lock(table_mutex);
  start();
  auto it = table.find(unit);
  if (it == table.end()) {
    if (unit == listing_unit && !sink_broken && !sink().flush()) sink_failed();
    return;
  }
  if (!it->second->owned) return;  // standard input and standard error stay connected
  const bool ok = it->second->shut(remove);
  table.erase(it);
  if (unit == stdin_unit) connect_stdin();
  lock.unlock();
  if (!ok) throw run_stopped(1, "write error", last_write_error);
}

bool close_all() {
  std::lock_guard lock(table_mutex);
  start();
  bool ok = true;
  for (auto it = table.begin(); it != table.end();) {
    ok = it->second->shut(false) && ok;
    it = table.erase(it);
  }
  files_read.clear();
  files_made.clear();
  connect_stdin();
  if (!sink_broken) {
    sink().flush();
    if (sink().fail()) {
      sink_broken = true;
      last_write_error = write_message("", 0);
    }
  }
  return ok && !sink_broken;
}

std::string write_error() {
  std::lock_guard lock(table_mutex);
  return last_write_error;
}

bool put_on_listing(const std::string& text) {
  std::lock_guard lock(table_mutex);
  Unit* u = find(listing_unit);
  try {
    if (!u) {
      if (sink_broken) return false;
      to_sink(text);
      sink().flush();
      return !sink().fail();
    }
    if (u->broken || !u->f) return false;
    u->before_write();
    checked_write(listing_unit, u, text.data(), text.size());
    u->after_write();
    return std::fflush(u->f) == 0;
  } catch (const run_stopped&) {
    return false;
  }
}

std::string recent_text(int unit, size_t max) {
  std::lock_guard lock(table_mutex);
  Unit* u = find(unit);
  if (!u && unit == listing_unit) return sink_tail.size() > max ? sink_tail.substr(sink_tail.size() - max) : sink_tail;
  if (!u || !u->f || !u->owned) return {};
  std::fflush(u->f);
  const long here = std::ftell(u->f);
  const long end = here < 0 ? 0 : here;
  const long from = end > long(max) ? end - long(max) : 0;
  std::string text(size_t(end - from), '\0');
  const ssize_t got = pread(fileno(u->f), text.data(), text.size(), from);
  text.resize(got > 0 ? size_t(got) : 0);
  return text;
}

void flush(int unit) {
  std::unique_lock lock(table_mutex);
  Unit* u = find(unit);
  if (u && u->f) {
    errno = 0;
    if (std::fflush(u->f) != 0) write_failed(unit, u, errno);
  } else if (unit == listing_unit && !sink_broken) {
    if (!sink().flush()) sink_failed();
  }
}

bool is_open(int unit) {
  std::lock_guard lock(table_mutex);
  return find(unit) != nullptr || unit == listing_unit || unit == stderr_unit;
}

bool exists(const std::string& name) {
  std::error_code ec;
  return fs::exists(trimmed(name), ec);
}

int unit_of(const std::string& name) {
  const std::string want = canonical(trimmed(name));
  std::lock_guard lock(table_mutex);
  start();
  for (const auto& [n, u] : table)
    if (!u->name.empty() && canonical(u->name) == want) return n;
  return -1;
}

std::string name_of(int unit) {
  std::lock_guard lock(table_mutex);
  Unit* u = find(unit);
  return u ? u->name : std::string();
}

int64_t line_of(int unit) {
  std::lock_guard lock(table_mutex);
  Unit* u = find(unit);
  return u ? u->line_no : 0;
}

bool line_cut(int unit) {
  std::lock_guard lock(table_mutex);
  Unit* u = find(unit);
  return u && u->unterminated;
}

namespace {

// The longest line a text file may hold: far beyond the widest record any reader
// takes (1024 characters), so that a file without line ends (a device, a binary
// file given as text) is refused after a bounded read instead of filling memory.
constexpr size_t max_line = 65536;

// The next line of a formatted unit without its end of line (and a carriage return
// before it): ok with `text` pointing into the unit's scratch, eof when the file has
// no character left, error when the stream fails or the line is longer than
// max_line (too_long set).
ReadResult next_text(Unit& u, std::string_view& text) {
  u.before_read();
  u.buf.clear();
  u.too_long = false;
  u.unterminated = false;
  bool any = false;
  int c;
  while ((c = getc_unlocked(u.f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (u.buf.size() >= max_line) {
      u.too_long = true;
      ++u.line_no;
      return ReadResult::error;
    }
    u.buf.push_back(static_cast<char>(c));
  }
  if (std::ferror(u.f)) {
    std::clearerr(u.f);
    return ReadResult::error;
  }
  if (!any) {
    std::clearerr(u.f);
    u.at_eof = true;
    return ReadResult::eof;
  }
  u.unterminated = c == EOF;
  ++u.line_no;
  size_t len = u.buf.size();
  if (len > 0 && u.buf[len - 1] == '\r') --len;
  text = std::string_view(u.buf.data(), len);
  return ReadResult::ok;
}

// A line beyond max_line stops the run, naming the file and the line (called with
// the table unlocked: the message is written through it).
void refuse_long_line(const std::string& name, int64_t line_no) {
  quendar::fatal("(//,' Error : line ',i0,' of file ',a,' is longer than ',i0,' characters, must stop',//)",
                 line_no, name.empty() ? std::string("(standard input)") : name, static_cast<int64_t>(max_line));
}

}  // namespace

ReadResult read_line(int unit, std::string& line, size_t width) {
  std::unique_lock lock(table_mutex);
  Unit* u = find(unit);
  line.assign(width, ' ');
  if (!u || !u->f || u->form != Form::formatted) return ReadResult::error;
  std::string_view text;
  const ReadResult r = next_text(*u, text);
  if (u->too_long) {
    const std::string name = u->name;
    const int64_t at = u->line_no;
    lock.unlock();
    refuse_long_line(name, at);
  }
  if (r == ReadResult::ok) line.replace(0, std::min(width, text.size()), text.substr(0, std::min(width, text.size())));
  return r;
}

ReadResult read_lines(int unit, size_t count, LineBlock& block, size_t width) {
  std::unique_lock lock(table_mutex);
  Unit* u = find(unit);
  block.text.clear();
  block.start.assign(1, 0);
  if (!u || !u->f || u->form != Form::formatted) return ReadResult::error;
  for (size_t k = 0; k < count; ++k) {
    std::string_view text;
    const ReadResult r = next_text(*u, text);
    if (u->too_long) {
      const std::string name = u->name;
      const int64_t at = u->line_no;
      lock.unlock();
      refuse_long_line(name, at);
    }
    if (r != ReadResult::ok) return r;
    block.text.append(text.substr(0, std::min(width, text.size())));
    block.text.push_back(' ');
    block.start.push_back(block.text.size());
  }
  return ReadResult::ok;
}

void backspace(int unit) {
  std::lock_guard lock(table_mutex);
  Unit* u = find(unit);
  if (!u || !u->f || u->f == stdin) return;
  u->settle();
  u->overwrite = true;
  std::clearerr(u->f);
  if (u->line_no > 0) --u->line_no;
  if (u->at_eof) {  // back before the end of the file: the last line comes next
    u->at_eof = false;
    return;
  }
  long pos = std::ftell(u->f);
  if (pos <= 0) return;
  if (u->form == Form::unformatted) {
    unsigned char b[4];
    if (pos < 8 || std::fseek(u->f, pos - 4, SEEK_SET) != 0 || std::fread(b, 1, 4, u->f) != 4)
      return;
    const long len = long(get_u32(b));
    if (pos - 8 - len >= 0) std::fseek(u->f, pos - 8 - len, SEEK_SET);
    else std::fseek(u->f, pos, SEEK_SET);
    u->reading = u->writing = false;
    return;
  }
  // Back over the line ending just before the position, then to the previous one.
  long q = pos;
  std::fseek(u->f, q - 1, SEEK_SET);
  if (std::getc(u->f) == '\n') --q;
  while (q > 0) {
    std::fseek(u->f, q - 1, SEEK_SET);
    if (std::getc(u->f) == '\n') break;
    --q;
  }
  std::fseek(u->f, q, SEEK_SET);
  u->reading = u->writing = false;
}

void rewind(int unit) {
  std::lock_guard lock(table_mutex);
  Unit* u = find(unit);
  if (!u || !u->f || u->f == stdin) return;
  u->settle();
  u->overwrite = true;
  std::rewind(u->f);
  u->line_no = 0;
  u->at_eof = false;
  u->reading = u->writing = false;
}

void write_unit(int unit, const std::string& text) {
  std::lock_guard lock(table_mutex);
  Unit* u = find(unit);
  if (unit == stderr_unit) {
    // Standard error is written through, unbuffered; a failure there has nowhere to
    // be said.
    std::ostream& e = error_sink ? *error_sink : std::cerr;
    e.write(text.data(), static_cast<std::streamsize>(text.size()));
    e.flush();
    return;
  }
  if (!u && unit == listing_unit) {
    to_sink(text);
    return;
  }
  u = for_write(unit);
  u->before_write();
  checked_write(unit, u, text.data(), text.size());
  u->after_write();
}

void set_listing(std::ostream* os) {
  std::lock_guard lock(table_mutex);
  listing_sink = os;
}

void set_error_stream(std::ostream* os) {
  std::lock_guard lock(table_mutex);
  error_sink = os;
}

void write_record(int unit, const void* data, size_t bytes) {
  if (bytes > 0x7fffffffu) throw std::length_error("unformatted record longer than 2 GiB");
  std::lock_guard lock(table_mutex);
  Unit* u = for_write(unit);
  u->before_write();
  unsigned char len[4];
  put_u32(len, uint32_t(bytes));
  checked_write(unit, u, len, 4);
  checked_write(unit, u, data, bytes);
  checked_write(unit, u, len, 4);
  u->after_write();
}

ReadResult read_record(int unit, std::vector<char>& record) {
  std::lock_guard lock(table_mutex);
  record.clear();
  Unit* u = find(unit);
  if (!u || !u->f || u->form != Form::unformatted) return ReadResult::error;
  u->before_read();
  unsigned char b[4];
  const size_t got = std::fread(b, 1, 4, u->f);
  if (got == 0 && std::feof(u->f)) {
    std::clearerr(u->f);
    u->at_eof = true;
    return ReadResult::eof;
  }
  if (got != 4) return ReadResult::error;
  const uint32_t len = get_u32(b);
  if (len > 0x7fffffffu) return ReadResult::error;  // continued records are not written here
  // A corrupted length must not allocate past the end of the file.
  const long here = std::ftell(u->f);
  std::fseek(u->f, 0, SEEK_END);
  const long end = std::ftell(u->f);
  std::fseek(u->f, here, SEEK_SET);
  if (end - here < long(len) + 4) return ReadResult::error;
  record.resize(len);
  if ((len > 0 && std::fread(record.data(), 1, len, u->f) != len) || std::fread(b, 1, 4, u->f) != 4 ||
      get_u32(b) != len) {
    record.clear();
    return ReadResult::error;
  }
  return ReadResult::ok;
}

void reset_units() {
  std::lock_guard lock(table_mutex);
  for (auto& [n, u] : table) (void)u->shut(false);
  table.clear();
  started = false;
  listing_sink = nullptr;
  error_sink = nullptr;
  sink_broken = false;
  sink_tail.clear();
  last_write_error.clear();
  files_read.clear();
  files_made.clear();
}

}  // namespace quendar::io
