/*
 * Pairs each kind of input error with a Fortran-style format and its values and hands them to
 * fatal, which must not return because these functions are declared noreturn.
 */
#include "structure/messages.hpp"

#include "base/errors.hpp"

namespace quendar {

std::string trimmed(std::string_view s) {
  const size_t l = s.find_last_not_of(' ');
  // An empty or all-blank name gives an empty string; only spaces are cut, so a trailing tab
  // stays.
  return l == std::string_view::npos ? std::string() : std::string(s.substr(0, l + 1));
}

void file_error(std::string_view routine, const std::string& path, int64_t line, std::string_view what) {
  fatal("(//,' Error in ',a,' : ',a,' line ',i0,' : ',a,', must stop',//)", routine, trimmed(path), line,
        what);
}

void capacity_error(int64_t count, int64_t capacity) {
  fatal("(//,' Erreur : depassement du nombre max d atome :',2i6,//)", count, capacity);
}

void atom_number_error(std::string_view list, int64_t number, int64_t count) {
  fatal("(//,' Error in rxyzf : ',a,' atom number ',i0,' outside 1..',i0,', must stop',//)", list, number,
        count);
}

}  // namespace quendar
