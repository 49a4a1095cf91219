#include "driver/fopen_standin.hpp"

#include "driver/errors.hpp"
#include "io/units.hpp"

namespace quendar {

void fopen(int nlength, const std::string& nomfic, int numfic) {
  std::string name = nomfic.substr(0, static_cast<size_t>(nlength));
  std::string trimmed = name.substr(0, name.find_last_not_of(' ') + 1);
  std::string shown = name;
  shown.resize(120, ' ');
  if (!io::exists(trimmed)) fatal("(//,' Erreur : fichier inexistant ',a,//)", shown);
  if (io::open(numfic, trimmed, io::Status::old) != 0)
    fatal("(//,' Erreur : fichier inexistant ',a,//)", shown);
  std::string line;
  for (int k = 0; k < 2; ++k) {
    if (io::read_line(numfic, line, 120) != io::ReadResult::ok) {
      io::close(numfic);
      fatal("(//,' Erreur : fichier vide ',a,//)", shown);
    }
  }
  io::rewind(numfic);
}

}  // namespace quendar
