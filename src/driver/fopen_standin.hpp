#pragma once
#include <string>

namespace quendar {
// Opens an existing text file of at least two lines for reading on unit numfic,
// positioned at its start; a missing or nearly empty file stops the run.
void fopen(int nlength, const std::string& nomfic, int numfic);
}  // namespace quendar
