// The unit table: files connected to unit numbers, as the program's readers and
// writers address them.
//
// Units 0 (standard error), 5 (standard input) and 6 (the listing: standard output,
// or the structure's .out file after redirection) are preconnected. Text files are read line by line
// as blank-padded buffers of a fixed width (120 characters unless asked otherwise),
// with give-back of the last line (backspace) and rewind; unformatted sequential
// files carry each record between two 32-bit little-endian lengths.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace quendar::io {

enum class Status { unknown, old, replace, fresh, scratch };  // "unknown","old","replace","new","scratch"
enum class Form { formatted, unformatted };
enum class Position { rewind, append };

// Result of a read: a line, the end of the file, or an error.
enum class ReadResult { ok, eof, error };

inline constexpr int stderr_unit = 0;
inline constexpr int stdin_unit = 5;
inline constexpr int listing_unit = 6;

// Connects `unit` to the file `name`. Returns 0 on success, a non-zero status when
// the file cannot be opened (1: absent with Status::old, 2: present with
// Status::fresh, 3: not creatable, 4: an input the run has read, which no output
// is written over). Opening a unit that is already open closes it first.
// Status::old reads the file a link points to; every other status opens an output
// without following a link: a symbolic link at `name` is replaced by a new file.
// Status::replace makes a new file (the old one unlinked), Status::unknown keeps
// the content of a regular file already there.
int open(int unit, const std::string& name, Status status = Status::unknown,
         Form form = Form::formatted, Position pos = Position::rewind);
// Connects `unit` to a new listing `name`, created as Status::replace creates an
// output; the listing is the named file from its first line. Returns 0 on success.
int open_listing(int unit, const std::string& name);
// Closing 6 sends the listing back to its stream, closing 5 back to standard input.
// What cannot be stored on closing (full disk) stops the run with status 1.
void close(int unit, bool remove = false);
// Flushes and closes every file (one on unit 6 too), flushes the listing; afterwards
// unit 6 writes on its stream again (standard output or the one of set_listing) and
// unit 5 reads standard input (end of run). False when a file could not be stored.
bool close_all();
// A failed flush stops the run with status 1.
void flush(int unit);
// The last `max` bytes written on the file of `unit` ("" when it has none); for the
// listing unit on its stream, the last bytes written there.
std::string recent_text(int unit, size_t max);
// The framed message of the last write that failed ("" when none has), which the
// stop of that failure carries too.
std::string write_error();
// Writes the framed message of a stop on the listing (the file of unit 6 or its
// stream) unless that is where a write failed; a listing that fails now is left as
// it is. True when the message was written.
bool put_on_listing(const std::string& text);

bool is_open(int unit);
// Inquire by name: whether the file exists; the unit it is open on (-1 if none).
bool exists(const std::string& name);
int unit_of(const std::string& name);
// Name of the file connected to `unit` ("" when not open).
std::string name_of(int unit);
// Number of the last line read on `unit` (0 before the first and when not open).
int64_t line_of(int unit);
// Whether the last line read on `unit` ended at the end of the file without a line
// end: the last line of a file cut short, which a writer appending there would join.
bool line_cut(int unit);

// Reads the next line into `line`, blank-padded (or cut) to `width` characters.
ReadResult read_line(int unit, std::string& line, size_t width = 120);
// Gives back the last line read (the next read_line returns it again).
void backspace(int unit);
void rewind(int unit);

// Writes text as it stands on a unit (the formatter's records end with '\n').
void write_unit(int unit, const std::string& text);

// Points the listing unit 6 at a stream (standard output when nullptr); tests use a
// std::ostringstream. Redirecting to a file is open(6, name, ...).
void set_listing(std::ostream* os);
// Points unit 0 at a stream (standard error when nullptr); tests use a
// std::ostringstream.
void set_error_stream(std::ostream* os);

// Unformatted sequential records.
void write_record(int unit, const void* data, size_t bytes);
ReadResult read_record(int unit, std::vector<char>& record);

// Resets the table to its start-up state (tests): closes every unit, 6 to stdout.
void reset_units();

}  // namespace quendar::io
