// How much memory a Lanczos call may spend keeping its basis, from the caller's basis_mib.
#pragma once

#include <cstdint>

namespace velmor::spectral::detail {

// The bytes that kept vectors of n doubles may hold: basis_mib MiB, or for VELMOR_BASIS_AUTO
// what velmor/spectral.h describes.
[[nodiscard]] uint64_t basis_allowance(uint32_t basis_mib, uint32_t n) noexcept;

}  // namespace velmor::spectral::detail
