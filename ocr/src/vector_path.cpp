// The processor's vector level, asked of the processor once.
#include "vector_path.hpp"

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_AMD64))
#include <intrin.h>
#endif

namespace ocr {
namespace {

// The processor and the operating system both support 256-bit integer vectors.
bool processor_has_avx2() {
#if !defined(QUORVEL_X86_64_PATHS)
  return false;
#elif defined(_MSC_VER)
  int info[4] = {};
  __cpuid(info, 0);
  if (info[0] < 7)
    return false;
  __cpuid(info, 1);
  const bool osxsave = (info[2] & (1 << 27)) != 0;
  const bool avx = (info[2] & (1 << 28)) != 0;
  // The operating system saves the SSE and AVX register state.
  if (!osxsave || !avx || (_xgetbv(0) & 6) != 6)
    return false;
  __cpuidex(info, 7, 0);
  return (info[1] & (1 << 5)) != 0;
#else
  // libgcc and compiler-rt also check that the operating system saves the AVX state.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#endif
}

VectorPath detect_vector_path() {
  if (processor_has_avx2())
    return VectorPath::avx2;
#if defined(QUORVEL_X86_64_PATHS)
  return VectorPath::sse2; // part of every x86-64 processor
#else
  return VectorPath::scalar;
#endif
}

} // namespace

bool vector_path_available(VectorPath path) {
  switch (path) {
  case VectorPath::scalar:
    return true;
  case VectorPath::sse2:
#if defined(QUORVEL_X86_64_PATHS)
    return true;
#else
    return false;
#endif
  case VectorPath::avx2:
    return detected_vector_path() == VectorPath::avx2;
  }
  return false;
}

VectorPath detected_vector_path() {
  static const VectorPath detected = detect_vector_path();
  return detected;
}

} // namespace ocr
