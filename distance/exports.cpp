// The C interface: checks, the search, and the records handed to the caller.
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <new>

#include "diameter_bounds.hpp"
#include "input_checks.hpp"
#include "level_search.hpp"
#include "meeting_search.hpp"
#include "peak_estimates.hpp"
#include "velmor/distance.h"

namespace dd = velmor::distance_detail;

namespace {

using clock_type = std::chrono::steady_clock;

// The clock is a steady one, so setting the system time during a call cannot bend the result.
double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Call it only once check_request has accepted p: the cast to uint32_t would turn a negative
// modulus into a huge one.
dd::surface surface_of(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p) {
    return dd::surface(dd::reduced(a, p), dd::reduced(b, p), dd::reduced(c, p), dd::reduced(d, p),
                       static_cast<uint32_t>(p));
}

// Null options are allowed and mean no progress record; the result is null as well when the
// options carry none.
velmor_distance_progress *progress_of(const velmor_distance_options *options) {
    return options != nullptr ? options->progress : nullptr;
}

// The checks a call makes before anything else: the modulus and the options, then that each node
// it names lies on the surface.
velmor_status check_request(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p,
                            const velmor_distance_options *options,
                            std::initializer_list<dd::point> nodes) {
    // The modulus comes first because the node checks below compute with it.
    if (const velmor_status st = dd::check_modulus_and_options(p, options); st != VELMOR_OK)
        return st;
    for (const dd::point &n : nodes)
        if (dd::check_node(a, b, c, d, p, n.x, n.y, n.z) != VELMOR_OK) return VELMOR_ERR_INVALID;
    return VELMOR_OK;
}

// One record in a block of its own, or an empty block when the allocation fails, which callers
// test with !record.
template <class Record>
dd::counted_block<Record> new_record(dd::heap_meter &meter) {
    dd::counted_block<Record> record;
    if (record.allocate(meter, 1, true)) return record;
    return {};
}

}  // namespace

extern "C" {

VELMOR_DISTANCE_API void velmor_distance_defaults(velmor_distance_options *options) {
    if (options == nullptr) return;
    *options = {};
    // The one default that is not zero or null.
    options->threads = 1;
}

VELMOR_DISTANCE_API velmor_status velmor_distances_from(int32_t a, int32_t b, int32_t c, int32_t d,
                                                        int32_t p, uint32_t x, uint32_t y,
                                                        uint32_t z,
                                                        const velmor_distance_options *options,
                                                        velmor_distances **out) {
    // Past this check *out is null until the record is complete, so a caller may hand it to
    // velmor_distances_free after a failure too.
    if (out == nullptr) return VELMOR_ERR_INVALID;
    *out = nullptr;
    const auto started = clock_type::now();
    if (const velmor_status st = check_request(a, b, c, d, p, options, {{x, y, z}});
        st != VELMOR_OK)
        return st;

    dd::heap_meter meter;
    const dd::progress_writer progress(progress_of(options));
    dd::surface s = surface_of(a, b, c, d, p);
    dd::level_search search(s, dd::thread_count(options), meter, progress);
    // The surface is prepared before the search, and a failure there skips the search's own
    // preparation.
    if (!s.prepare(meter) || !search.prepare()) return VELMOR_ERR_NOMEM;
    dd::levels found;
    if (const velmor_status st = search.run(s.number({x, y, z}), found); st != VELMOR_OK) return st;

    dd::counted_block<velmor_distances> record = new_record<velmor_distances>(meter);
    dd::counted_block<uint64_t> histogram;
    // One entry for each level of the search. The sizes are copied because found is local and ends
    // with the call, while the histogram goes to the caller.
    if (!record || !histogram.allocate(meter, found.sizes.size())) return VELMOR_ERR_NOMEM;
    for (std::size_t k = 0; k < found.sizes.size(); ++k)
        histogram[k] = found.sizes[k];
    velmor_distances &r = record[0];
    r.a = a, r.b = b, r.c = c, r.d = d, r.p = p;
    r.eccentricity = found.eccentricity;
    r.x = x, r.y = y, r.z = z;
    const dd::point far = s.node(found.farthest);
    r.far_x = far.x, r.far_y = far.y, r.far_z = far.z;
    r.component_size = found.reached;
    r.threads = search.threads_run();
    // Read after the record and the histogram were allocated through the same meter.
    r.peak_bytes = meter.peak();
    // From here to the return nothing can fail, so the histogram, now held only by a raw pointer
    // in the record, cannot be lost on an early return.
    r.histogram = histogram.release();
    r.seconds = seconds_since(started);
    progress.done();
    *out = record.release();
    return VELMOR_OK;
}

VELMOR_DISTANCE_API void velmor_distances_free(velmor_distances *distances) {
    if (distances == nullptr) return;
    // The histogram goes first, since its pointer is stored in the record freed next.
    std::free(distances->histogram);
    std::free(distances);
}

VELMOR_DISTANCE_API velmor_status velmor_path_between(int32_t a, int32_t b, int32_t c, int32_t d,
                                                      int32_t p, uint32_t x1, uint32_t y1,
                                                      uint32_t z1, uint32_t x2, uint32_t y2,
                                                      uint32_t z2,
                                                      const velmor_distance_options *options,
                                                      velmor_path **out) {
    if (out == nullptr) return VELMOR_ERR_INVALID;
    *out = nullptr;
    const auto started = clock_type::now();
    if (const velmor_status st =
            check_request(a, b, c, d, p, options, {{x1, y1, z1}, {x2, y2, z2}});
        st != VELMOR_OK)
        return st;

    dd::heap_meter meter;
    const dd::progress_writer progress(progress_of(options));
    dd::surface s = surface_of(a, b, c, d, p);
    if (!s.prepare(meter)) return VELMOR_ERR_NOMEM;
    dd::growing_list numbers;
    uint64_t explored = 0;
    unsigned threads = 1;
    {
        // The inner scope destroys the search before the record and the steps are allocated, so
        // the two need not hold memory together. The counts needed later are copied out before it
        // ends.
        dd::meeting_search search(s, dd::thread_count(options), meter, progress);
        if (const velmor_status st =
                search.run(s.number({x1, y1, z1}), s.number({x2, y2, z2}), numbers);
            st != VELMOR_OK)
            return st;
        explored = search.explored();
        threads = search.threads_run();
    }

    dd::counted_block<velmor_path> record = new_record<velmor_path>(meter);
    dd::counted_block<velmor_path_step> steps;
    if (!record || !steps.allocate(meter, numbers.size())) return VELMOR_ERR_NOMEM;
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        const dd::point n = s.node(numbers[k]);
        // Each step names the move that led to it, so the first has none and keeps
        // VELMOR_MOVE_START.
        steps[k] = {n.x, n.y, n.z, VELMOR_MOVE_START};
        if (k == 0) continue;
        const velmor_path_step &before = steps[k - 1];
        // The move is found by comparing coordinates with the step before: (1, 2, 3) followed by
        // (1, 5, 3) has equal x and different y, hence VELMOR_MOVE_Y. z is taken for whatever is
        // left, so the order relies on neighbouring nodes differing in a single coordinate.
        steps[k].move = before.x != n.x   ? VELMOR_MOVE_X
                        : before.y != n.y ? VELMOR_MOVE_Y
                                          : VELMOR_MOVE_Z;
    }
    velmor_path &r = record[0];
    r.a = a, r.b = b, r.c = c, r.d = d, r.p = p;
    // The list holds both ends, so 4 nodes make a path of length 3 and a single node one of length
    // 0. An empty list would wrap around.
    r.length = static_cast<uint32_t>(numbers.size() - 1);
    r.explored = explored;
    r.threads = threads;
    r.peak_bytes = meter.peak();
    r.steps = steps.release();
    r.seconds = seconds_since(started);
    progress.done();
    *out = record.release();
    return VELMOR_OK;
}

VELMOR_DISTANCE_API void velmor_path_free(velmor_path *path) {
    if (path == nullptr) return;
    std::free(path->steps);
    std::free(path);
}

VELMOR_DISTANCE_API velmor_status velmor_diameter_bounds(int32_t a, int32_t b, int32_t c, int32_t d,
                                                         int32_t p, uint32_t x, uint32_t y,
                                                         uint32_t z, uint32_t max_searches,
                                                         const velmor_distance_options *options,
                                                         velmor_diameter *out) {
    // Zero searches must be refused here: bound_diameter always runs the first search and then
    // takes max_searches - 1 as its budget, which would wrap to 4294967295.
    if (out == nullptr || max_searches == 0) return VELMOR_ERR_INVALID;
    const auto started = clock_type::now();
    if (const velmor_status st = check_request(a, b, c, d, p, options, {{x, y, z}});
        st != VELMOR_OK)
        return st;

    dd::heap_meter meter;
    const dd::progress_writer progress(progress_of(options));
    dd::surface s = surface_of(a, b, c, d, p);
    dd::level_search search(s, dd::thread_count(options), meter, progress);
    if (!s.prepare(meter) || !search.prepare()) return VELMOR_ERR_NOMEM;
    dd::diameter_outcome bounds;
    if (const velmor_status st =
            dd::bound_diameter(search, progress, s.number({x, y, z}), max_searches, bounds);
        st != VELMOR_OK)
        return st;
    // Filled locally and copied out at the end, so a failed call leaves the caller's struct as it
    // was.
    velmor_diameter r{};
    r.a = a, r.b = b, r.c = c, r.d = d, r.p = p;
    r.lower = bounds.lower;
    r.upper = bounds.upper;
    // The bounds meet when the diameter is known. With max_searches 1 and a start of eccentricity
    // 5 they stay at 5 and 10, so exact is 0; a start alone in its component gives 0 and 0, so
    // exact is 1.
    r.exact = bounds.lower == bounds.upper ? 1u : 0u;
    r.component_size = bounds.component_size;
    r.x = x, r.y = y, r.z = z;
    // Counts the start and the fringe nodes searched from; the second run from the start, which
    // collects the fringe, is not counted.
    r.searches = bounds.searches;
    // This is the start's own eccentricity; the largest one met is in lower.
    r.eccentricity = bounds.eccentricity;
    r.threads = search.threads_run();
    r.peak_bytes = meter.peak();
    r.seconds = seconds_since(started);
    progress.done();
    *out = r;
    return VELMOR_OK;
}

}  // extern "C"
