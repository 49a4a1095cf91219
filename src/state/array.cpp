#include "state/array.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace quendar {

namespace {
constexpr size_t huge_page = size_t{1} << 21;
// Below this size a block is left to the ordinary heap, which recycles the scratch
// that an energy evaluation allocates and frees; from this size on (the per-atom
// tables of systems of about 10^5 atoms and more) a block is mapped directly on huge
// pages, whose first touch costs one page fault per 2 MiB instead of one per 4 KiB:
// page faults otherwise dominate the set-up of large systems.
constexpr size_t large_block = size_t{4} << 20;

size_t rounded(size_t bytes) { return (bytes + huge_page - 1) / huge_page * huge_page; }
}  // namespace

#ifdef __linux__
// Large blocks are mapped directly, aligned to a huge page. Heap blocks come zeroed
// from calloc, which writes the zeros only where the heap hands back used memory: a
// block the heap maps or takes fresh from the system is already zero and is left
// untouched, so that its pages are first touched where the caller fills them (or
// never, for the part of a capacity that stays unused).
void* allocate_block(size_t bytes) {
  if (bytes < large_block) {
    void* p = std::calloc(bytes > 0 ? bytes : 1, 1);
    if (!p) throw std::bad_alloc();
    return p;
  }
  const size_t size = rounded(bytes), span = size + huge_page;
  void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<uintptr_t>(m);
  const uintptr_t start = (base + huge_page - 1) / huge_page * huge_page;
  if (start > base) munmap(m, start - base);
  if (base + span > start + size)
    munmap(reinterpret_cast<void*>(start + size), base + span - (start + size));
  void* p = reinterpret_cast<void*>(start);
  // Advice only: a kernel without transparent huge pages keeps 4 KiB pages.
  madvise(p, size, MADV_HUGEPAGE);
  return p;
}

bool block_zeroed(size_t) { return true; }

void keep_small_pages(void* p, size_t bytes) noexcept {
  // Only the directly mapped blocks were offered huge pages; heap blocks are left alone.
  if (p && bytes >= large_block) madvise(p, rounded(bytes), MADV_NOHUGEPAGE);
}

size_t page_bytes() noexcept {
  static const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

void release_pages(void* p, size_t bytes) noexcept {
  const auto page = static_cast<uintptr_t>(page_bytes());
  const auto lo = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
  const auto hi = (reinterpret_cast<uintptr_t>(p) + bytes) / page * page;
  if (p && hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
}

void release_block(void* p, size_t bytes) noexcept {
  if (bytes < large_block)
    std::free(p);
  else
    munmap(p, rounded(bytes));
}
#else
void* allocate_block(size_t bytes) { return ::operator new(bytes); }
bool block_zeroed(size_t) { return false; }
void keep_small_pages(void*, size_t) noexcept {}
void release_pages(void*, size_t) noexcept {}
size_t page_bytes() noexcept { return 4096; }
void release_block(void* p, size_t) noexcept { ::operator delete(p); }
#endif

#ifdef __GLIBC__
void give_back_free_heap() noexcept { malloc_trim(0); }
#else
void give_back_free_heap() noexcept {}
#endif

}  // namespace quendar
