// The free-energy replay of the frames of a test-area run: at every analysed frame
// the surface tension of the samples its free-energy section holds, on the analysis
// log <structure>.dat.
#pragma once

namespace quendar {

struct ReplayRun;

// One analysed frame: the test-area window closed from the sums of the last frame's
// section (the samples since the sampling started), its line on the log.
void alchemy_replay(ReplayRun& r);

}  // namespace quendar
