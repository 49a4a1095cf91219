// File names and unit numbers. File names are blank-padded texts of 1024
// characters; results are written into the first `nlength` characters of the
// target, padded with blanks or cut.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io/units.hpp"

namespace quendar {

// First free unit >= ninit.
void nficout(int32_t ninit, int32_t& nfinal);
// Opens the existing file `nomfic(1:nlength)` of two lines or more on `numfic`,
// rewound; stops with a framed message when it is missing or empty.
void fopen(int32_t nlength, const std::string& nomfic, int32_t numfic);
// nom2 = nom1 without trailing blanks, then the whole of ext.
void namefic(int32_t nlength, const std::string& nom1, std::string_view ext, std::string& nom2);
// nom2 = nom1 up to its first blank, then ext up to its first blank.
void namefic2(int32_t nlength, const std::string& nom1, std::string_view ext, std::string& nom2);
// nom1 = nomr without trailing blanks, "/", nom1 without trailing blanks.
void nomfic(int32_t nlength, const std::string& nomr, std::string& nom1);
// Directory part (without its trailing "/") and last component of a path.
void splitpath(int32_t nlength, const std::string& path, std::string& dir, std::string& filename);
// Positions (from 1) of the first and last non-blank characters; 0 when blank.
void len_char(int32_t nlength, std::string_view nom, int32_t& ni, int32_t& nf);
// Moves the position of an open unit to `offset` bytes from the start (from = 0),
// the current position (1) or the end (2). Only the end of the file (offset 0,
// from 2), where the callers append, is reachable through the unit table: the
// unit is connected again to its file, positioned at the end, with the form
// given. stat = 0 on success, else an error number.
void file_seek(int32_t lunit, int32_t offset, int32_t from, int32_t& stat,
               io::Form form = io::Form::unformatted);

// Stops the run with a framed message when io::open refused an output because it
// would be written over an input file of the run (status 4); other statuses pass.
void refuse_over_input(int32_t status, const std::string& name);

// Connects `unit` to the output file `name` (as io::open does) or stops the run with
// a framed message naming it: what is written never goes to another file.
void open_output(int32_t unit, const std::string& name, io::Status status = io::Status::unknown,
                 io::Form form = io::Form::formatted, io::Position pos = io::Position::rewind);

// The text without its trailing blanks.
std::string trim(std::string_view s);

}  // namespace quendar
