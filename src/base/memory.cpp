/*
 * Divides array fills among threads and reports memory use from three sources: the counters in
 * malloc_mod, the process's stat file and trial allocations. The counters are cleared and read
 * here but not added to, so the reports built on them show what callers have recorded. Sizes pass
 * through malloc_prettyprint before they are printed. Trouble with the stat file gives a message
 * and lets the run go on, while malloc_fail ends it.
 */
#include "base/memory.hpp"

#include <omp.h>

#include <cstdlib>
#include <vector>

#include "base/files.hpp"
#include "base/parallel.hpp"
#include "io/format.hpp"
#include "io/input.hpp"
#include "io/units.hpp"

namespace quendar {

// The min term shifts a block by the extra elements handed to earlier threads. With s = 10 and
// nthr = 4 the blocks are 1-3, 4-6, 7-8 and 9-10. nthr must be at least 1.
std::pair<int64_t, int64_t> static_block(int64_t s, int32_t nthr, int32_t t) {
  const int64_t q = s / nthr, r = s % nthr;
  const int64_t first = t * q + std::min<int64_t>(t, r) + 1;
  const int64_t len = q + (t < r ? 1 : 0);
  return {first, first + len - 1};
}

// Outside a parallel region these give 1 and 0, for which static_block returns the whole range.
int32_t omp_team_size() { return omp_get_num_threads(); }
int32_t omp_team_rank() { return omp_get_thread_num(); }

void memset_dp(double* a, int64_t s, double v) { memset_fill(a, s, v); }
void memset_sp(float* a, int64_t s, float v) { memset_fill(a, s, v); }
void memset_isize(int64_t* a, int64_t s, int64_t v) { memset_fill(a, s, v); }
void memset_ilong(int32_t* a, int64_t s, int32_t v) { memset_fill(a, s, v); }
void memset_i64(int64_t* a, int64_t s, int64_t v) { memset_fill(a, s, v); }
void memset_i32(int32_t* a, int64_t s, int32_t v) { memset_fill(a, s, v); }
void memset_i8(int8_t* a, int64_t s, int8_t v) { memset_fill(a, s, v); }

// malloc_track keeps its value here; malloc_reset_sum clears it separately.
void malloc_zero() {
  auto& m = malloc_mod;
  m.malloc_total = m.malloc_init = m.malloc_pol = m.malloc_ewald = 0;
  m.malloc_rordre = m.malloc_tordre = m.malloc_trees = 0;
}

void malloc_reset_sum() { malloc_mod.malloc_track = 0; }
void malloc_get_sum(int64_t& sz) { sz = malloc_mod.malloc_track; }

void get_memory_usage(int64_t& vmem, int64_t& rmem) { get_memory_usage_linux(vmem, rmem); }

void get_memory_usage_linux(int64_t& vmem, int64_t& rmem) {
  get_memory_usage_file("/proc/self/stat", vmem, rmem);
}

// Both sizes start at 0, so each early return leaves defined values. If only the second number
// fails to parse, vmem keeps its value and rmem stays 0.
void get_memory_usage_file(const std::string& name, int64_t& vmem, int64_t& rmem) {
  vmem = rmem = 0;
  const int out = message_unit();
  if (!io::exists(name)) {
    io::put(out, "('get_memory_usage: ',a,' does not exist.')", name);
    return;
  }
  int32_t unit = 0;
  nficout(1, unit);
  if (io::open(unit, name, io::Status::old) != 0) {
    io::put(out, "('get_memory_usage: Unable to open ',a)", name);
    return;
  }
  std::string line;
  const io::ReadResult rc = io::read_line(unit, line, 512);
  // Closed before the result is tested, so the unit is released on a failed read too.
  io::close(unit);
  if (rc != io::ReadResult::ok) {
    io::put(out, "('get_memory_usage: Unable to read from ',a)", name);
    return;
  }
  // Fields 23 and 24: virtual size in bytes, resident size in pages.
  size_t pos = 0;
  // Each pass steps over one blank. A line with too few leaves pos at npos, no words are
  // collected, and the parse message follows.
  for (int k = 0; k < 22 && pos != std::string::npos; ++k) {
    pos = line.find(' ', pos);
    if (pos != std::string::npos) ++pos;
  }
  std::vector<std::string> words;
  if (pos != std::string::npos) {
    size_t i = pos;
    while (words.size() < 2) {
      i = line.find_first_not_of(' ', i);
      if (i == std::string::npos) break;
      // The min handles a word that ends the line, where find returns npos.
      const size_t j = std::min(line.find(' ', i), line.size());
      words.push_back(line.substr(i, j - i));
      i = j;
    }
  }
  int64_t v = 0, r = 0;
  const bool okv = words.size() > 0 && io::try_int(words[0], v);
  if (okv) vmem = v;
  const bool okr = okv && words.size() > 1 && io::try_int(words[1], r);
  if (!okr) {
    io::put(out, "('get_memory_usage: Unable to parse ',a)", name);
    return;
  }
  rmem = r * 4096;
}

std::string malloc_prettyprint(int64_t n) {
  float h = static_cast<float>(n);
  const char* units[] = {"B ", "KB", "MB", "GB", "TB"};
  int u = 0;
  // Stopping at u = 4 keeps the index inside units, so larger counts stay in TB. 1536 is divided
  // once and gives 1.50 KB.
  while (u < 4 && h >= 1024.0f) {
    h /= 1024.0f;
    ++u;
  }
  std::string s = io::fmt("(f7.2,x,a2)", h, units[u]);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  s.resize(20, ' ');
  return s;
}

void malloc_fail(std::string_view fname, int32_t fline, int32_t errnum) {
  const int out = message_unit();
  const int64_t total = malloc_mod.malloc_total;
  io::put(out, "(//,60('-'))");
  io::put(out, "(a,':',i0,'] Memory allocation error #',i0,'  must stop ')", fname, fline, errnum);
  io::put(out, "('   Currently available           ',a,x,'(',i0,' bytes).')",
          malloc_prettyprint(mem_budget), mem_budget);
  io::put(out, "('   Total allocated               ',a,x,'(',i0,' bytes).')",
          trim(malloc_prettyprint(total)), total);
  io::put(out, "(60('-'))");
  // Flushed before the abort so that the report is written out first.
  io::flush(out);
  par_abort();
}

void malloc_report0(int32_t out, std::string_view fname, int32_t fline) {
  io::put(out, "(a,':',i0,'] Currently allocated ',a,x,'(',i0,' bytes).')",
          fname, fline, malloc_prettyprint(malloc_mod.malloc_total), malloc_mod.malloc_total);
}

void malloc_report0_mpi(int32_t out, bool wanted) {
  if (!wanted || parallel.lrank != 0) return;
  const int64_t sum = malloc_mod.malloc_total;  // one process: the sum is our own
  // The max avoids a division by zero when nlproc is not set.
  const int64_t mean = sum / std::max(parallel.nlproc, 1);
  io::put(out, "('Each task is using about ',a,'  Total usage: ',a)",
          trim(malloc_prettyprint(mean)), trim(malloc_prettyprint(sum)));
  io::flush(out);
}

void malloc_report1_mpi(int32_t out, bool wanted) {
  int64_t vmem = 0, rmem = 0;
  get_memory_usage(vmem, rmem);
  if (!wanted || parallel.lrank != 0) return;
  io::put(out, "('Memory: ',a,' (',a,' resident).')",
          trim(malloc_prettyprint(vmem)), trim(malloc_prettyprint(rmem)));
  io::flush(out);
}

namespace {
// The block is never written to, so success shows that the request was granted, not that physical
// pages back it.
bool can_allocate(int64_t bytes) {
  void* p = std::malloc(static_cast<size_t>(bytes));
  if (!p) return false;
  std::free(p);
  return true;
}
}  // namespace

void memtest(int64_t& mem_avail) {
  int64_t lo = 0, hi = int64_t(1) << 38;
  for (int64_t sz = 1; sz <= (int64_t(1) << 37); sz *= 2) {
    if (!can_allocate(sz)) {
      hi = sz;
      break;
    }
    lo = sz;
  }
  // lo is the largest size granted so far, hi a refused size or the untried cap 2^38. The loop
  // ends when they are neighbours: from 4 and 8, if 6 is granted and 7 refused, it stops with lo =
  // 6.
  while ((lo + hi) / 2 != lo) {
    const int64_t mid = (lo + hi) / 2;
    if (can_allocate(mid))
      lo = mid;
    else
      hi = mid;
  }
  const int64_t block = lo > 0 ? lo : 1;
  std::vector<void*> blocks;
  // The blocks are held together, since freeing each at once would count the same memory again.
  // The limit of 1024 ends the loop when requests keep succeeding.
  while (blocks.size() < 1024) {
    void* p = std::malloc(static_cast<size_t>(block));
    if (!p) break;
    blocks.push_back(p);
  }
  for (void* p : blocks) std::free(p);
  // With lo = 0 the one-byte blocks tried above add nothing and the result is 0.
  mem_avail = lo * static_cast<int64_t>(blocks.size());
}

}  // namespace quendar
