// What a failed call means, in words, for the CLI and the wrappers to print.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "common/available_resources.hpp"
#include "common/primality.hpp"
#include "input_checks.hpp"
#include "velmor/census.h"
#include "velmor/distance.h"

namespace dd = velmor::distance_detail;

namespace {

// A text of bounded length, written with snprintf: no allocation, so the texts need no heap.
class text_buffer {
  public:
    // Appends at used_. vsnprintf returns the length the whole text would have had, so used_ is
    // capped at 639, the place of the closing zero: with 630 characters held, adding 20 gives
    // min(639, 650) = 639. After that one byte is left, and further calls write only the zero.
    [[gnu::format(printf, 2, 3)]] text_buffer &add(const char *format, ...) {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(text_ + used_, sizeof text_ - used_, format, args);
        va_end(args);
        if (n > 0) used_ = std::min(sizeof text_ - 1, used_ + static_cast<std::size_t>(n));
        return *this;
    }
    [[nodiscard]] const char *c_str() const { return text_; }
    [[nodiscard]] bool empty() const { return used_ == 0; }

  private:
    char text_[640] = {};
    std::size_t used_ = 0;
};

void add_node(text_buffer &t, const uint32_t n[3]) {
    t.add("(%u, %u, %u)", n[0], n[1], n[2]);
}

// Why node n is refused; nothing added when it is a node of the surface.
void add_node_refusal(text_buffer &t, int32_t a, int32_t b, int32_t c, int32_t d, int32_t p,
                      const uint32_t n[3]) {
    // A null node leaves the text empty, which add_failure takes as nothing to report.
    if (n == nullptr) return;
    // The casts need a positive p, which the caller has established. This case is told apart here
    // because check_node gives one status for both kinds of refusal.
    if (n[0] >= static_cast<uint32_t>(p) || n[1] >= static_cast<uint32_t>(p) ||
        n[2] >= static_cast<uint32_t>(p)) {
        t.add("node ");
        add_node(t, n);
        t.add(" has a coordinate not below p = %d", p);
        return;
    }
    if (dd::check_node(a, b, c, d, p, n[0], n[1], n[2]) == VELMOR_OK) return;
    char equation[256];
    velmor_census_equation_text(a, b, c, d, p, VELMOR_EQUATION_PLAIN, equation, sizeof equation);
    t.add("node ");
    add_node(t, n);
    t.add(" is not a solution of %s", equation);
}

// The sizes of the components of from and to, from a census that keeps its membership, taken
// only when its bound on memory fits in what the process may use.
void add_no_path(text_buffer &t, int32_t a, int32_t b, int32_t c, int32_t d, int32_t p,
                 const uint32_t from[3], const uint32_t to[3], int32_t threads) {
    velmor_census_options options;
    velmor_census_defaults(&options);
    options.flags = VELMOR_CENSUS_KEEP_MEMBERSHIP;
    // A thread count the census would not accept becomes 1, so the explanation does not hinge on
    // it; 0 is passed on unchanged.
    options.threads = threads < 0 || threads > VELMOR_CENSUS_MAX_THREADS ? 1 : threads;
    velmor_census *census = nullptr;
    uint64_t first = 0, second = 0;
    // Decided before the census starts. The && chain below goes on only while each step succeeds,
    // so the component indexes are used only after both lookups have filled them; a null node, too
    // little memory or a failed step gives the sentence without sizes.
    const bool fits = velmor_census_peak_bytes(p) <= velmor::detail::available_memory_bytes();
    if (from != nullptr && to != nullptr && fits &&
        velmor_census_run(a, b, c, d, p, &options, &census) == VELMOR_OK &&
        velmor_census_component_of(census, from[0], from[1], from[2], &first) == VELMOR_OK &&
        velmor_census_component_of(census, to[0], to[1], to[2], &second) == VELMOR_OK)
        t.add("no path: the nodes lie in components of sizes %" PRIu64 " and %" PRIu64,
              census->components[first].size, census->components[second].size);
    else
        t.add("no path: the nodes lie in different components");
    velmor_census_free(census);
}

void add_failure(text_buffer &t, velmor_status status, uint32_t call, int32_t a, int32_t b,
                 int32_t c, int32_t d, int32_t p, const uint32_t from[3], const uint32_t to[3],
                 int32_t threads) {
    switch (status) {
        case VELMOR_ERR_RANGE:
            t.add("p = %d is above the largest modulus accepted, %d", p,
                  VELMOR_DISTANCE_MAX_MODULUS);
            return;
        case VELMOR_ERR_NOT_PRIME:
            t.add("p = %d is not prime", p);
            return;
        case VELMOR_ERR_NO_PATH:
            add_no_path(t, a, b, c, d, p, from, to, threads);
            return;
        case VELMOR_ERR_NOMEM: {
            // Only a path call uses the path search's estimate; other values of call get the one
            // for a search over a component.
            const bool path = call == VELMOR_DISTANCE_CALL_PATH;
            char amount[64];
            velmor_census_bytes_text(
                path ? velmor_path_peak_bytes(p) : velmor_distance_peak_bytes(p), amount,
                sizeof amount);
            t.add("out of memory: %s for p = %d needs about %s",
                  path ? "the path search" : "a search over a component", p, amount);
            return;
        }
        case VELMOR_ERR_INVALID:
            // Answered first, because the primality and node checks below need a modulus of at
            // least 2.
            if (p <= 1) {
                t.add("p = %d is not a modulus (p must be a prime >= 2)", p);
                return;
            }
            // The status does not say which argument was refused, so the nodes are checked again,
            // and only under a modulus the calls accept. A text still empty afterwards means that
            // no node explains the status.
            if (p <= VELMOR_DISTANCE_MAX_MODULUS && velmor::detail::is_prime(p)) {
                add_node_refusal(t, a, b, c, d, p, from);
                // The node to matters only in a path call, and is examined only when from gave no
                // reason, so at most one node is named.
                if (t.empty() && call == VELMOR_DISTANCE_CALL_PATH)
                    add_node_refusal(t, a, b, c, d, p, to);
                if (!t.empty()) return;
            }
            t.add(
                "invalid arguments: a null out-pointer, options out of range or no search "
                "allowed");
            return;
        default:
            t.add("the search failed (status %d)", status);
    }
}

}  // namespace

// Builds the text locally and copies it out as snprintf does: the result is the full length
// without the closing zero, even when size is smaller. For "p = 9 is not prime" and size 10, nine
// characters are stored and 18 is returned, so a result of size or more means the text was cut.
extern "C" VELMOR_DISTANCE_API size_t velmor_distance_failure_text(
    velmor_status status, uint32_t call, int32_t a, int32_t b, int32_t c, int32_t d, int32_t p,
    const uint32_t from[3], const uint32_t to[3], int32_t threads, char *text, size_t size) {
    text_buffer t;
    add_failure(t, status, call, a, b, c, d, p, from, to, threads);
    const int n = std::snprintf(text, size, "%s", t.c_str());
    return n < 0 ? 0 : static_cast<size_t>(n);
}
