/*
 * Opens an existing text file and hands it back rewound, once two lines have been read from it.
 */
#include "driver/fopen_standin.hpp"

#include "driver/errors.hpp"
#include "io/units.hpp"

namespace quendar {
void fopen(int32_t nlength, const std::string& nomfic, int32_t numfic) {
  std::string name = nomfic.substr(0, static_cast<size_t>(nlength));
  const std::string trimmed = name.substr(0, name.find_last_not_of(' ') + 1);
  // Fills the a120 field of the messages; the file itself is opened under the trimmed name.
  name.resize(120, ' ');
  if (!io::exists(trimmed) || io::open(numfic, trimmed, io::Status::old) != 0)
    fatal("(//,' Erreur : fichier inexistant ',a120,//)", name);
  std::string line;
  for (int n = 0; n < 2; ++n) {
    if (io::read_line(numfic, line) != io::ReadResult::ok) {
      // Closed first, because fatal throws and would leave the unit connected.
      io::close(numfic);
      fatal("(//,' Erreur : fichier vide ',a120,//)", name);
    }
  }
  io::rewind(numfic);
}
}  // namespace quendar
