// Stand-in until the reader of this section exists: it reads nothing, so the
// section's lines are passed over by the walk of the parameter file and the
// section's variables keep their start values.
#include "input/section_readers.hpp"

namespace quendar {

void foprep(int32_t /*numdon*/) {}

}  // namespace quendar
