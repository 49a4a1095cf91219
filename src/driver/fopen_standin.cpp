// Stand-in until the driver's file helpers exist.
#include "driver/fopen_standin.hpp"

#include "driver/errors.hpp"
#include "io/units.hpp"

namespace quendar {

void fopen(int32_t nlength, const std::string& nomfic, int32_t numfic) {
  std::string name = nomfic.substr(0, static_cast<size_t>(std::max(0, nlength)));
  const std::string shown = name;
  const size_t l = name.find_last_not_of(' ');
  name.resize(l == std::string::npos ? 0 : l + 1);
  if (!io::exists(name) ||
      io::open(numfic, name, io::Status::old) != 0) {
    if (parallel.pmaster(parallel.nrampi))
      io::put(6, "(//,' Erreur : fichier inexistant ',a120,//)", shown);
    shutdown0("fopen", 0);
  }
  std::string line;
  for (int k = 0; k < 2; ++k) {
    if (io::read_line(numfic, line) != io::ReadResult::ok) {
      if (parallel.pmaster(parallel.nrampi))
        io::put(6, "(//,' Erreur : fichier vide ',a120,//)", shown);
      io::close(numfic);
      shutdown0("fopen", 0);
    }
  }
  io::rewind(numfic);
}

}  // namespace quendar
