// The reduced parameters of one build.
#pragma once

#include <cstdint>

namespace velmor::detail {

// The coefficients of x^2 + y^2 + z^2 = x*y*z + A*x + B*y + C*z + K (mod p), each reduced into
// [0, p), and the prime p. K is the constant term (the caller's d). Kept in 64 bits so that
// every product is formed at that width.
struct reduced_surface {
    int64_t A;
    int64_t B;
    int64_t C;
    int64_t K;
    int64_t p;
};

}  // namespace velmor::detail
