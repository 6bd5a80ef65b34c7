// The processor's vector level: which instruction sets the image and matching kernels may use,
// detected once per process and shared by every stage that has vector paths.
#pragma once

#include <cstdint>

namespace ocr {

// The ways of running a kernel; every path gives results identical to the scalar reference.
enum class VectorPath : std::uint8_t { scalar, sse2, avx2 };

// True when the path is compiled in and this processor can run it.
bool vector_path_available(VectorPath path);
// The fastest available path, detected once per process.
VectorPath detected_vector_path();

} // namespace ocr
