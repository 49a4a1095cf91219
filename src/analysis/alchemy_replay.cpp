// The free-energy replay of test-area frames: the sampler's window close over the
// stored sums, with no equilibration or sampling left, so that each call closes it.
#include "analysis/alchemy_replay.hpp"

#include <algorithm>

#include "analysis/frame_dispatch.hpp"
#include "freeenergy/alchem.hpp"
#include "state/constants.hpp"

namespace quendar {

void alchemy_replay(ReplayRun& r) {
  const Partage& p = r.p;
  SamplerSetting s;
  s.nmethal = 0;
  s.nalcm = std::max(p.nalcm, 1);
  s.ndalch1 = s.ndalch2 = 0;
  s.nitalch = 0;
  s.ert = constants::boltzmann * p.t;
  s.unit = p.numdata;
  s.dashes = false;
  s.test_area = true;
  s.area = face_area(p.axial_dens, p.dlx, p.dly, p.dlz);
  s.dsurface_ta = p.dsurface_ta;
  // A close takes no sample: the hooks are never called.
  SamplerHooks h;
  int32_t ndyna = 0;
  FepProgress fp = r.alc;
  alchem(s, fp, r.alc_table, WindowMeans{}, h, ndyna);
}

}  // namespace quendar
