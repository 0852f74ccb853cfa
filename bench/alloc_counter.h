// Counts the calls of the global operator new of a benchmark program (one
// per program: include it in one file only). The benchmarks read
// g_news before and after a step to show whether the step allocates.
#pragma once

#include <cstdlib>
#include <new>

namespace {

// Calls of the global operator new (single-threaded program).
long g_news = 0;

}  // namespace

// g++ pairs the free() of these replacements with the new-expressions they
// get inlined into and reports a mismatch; malloc and free do match here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  ++g_news;
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  ++g_news;
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
