// The rules that the wrappers ask the libraries for instead of restating them: libvelmor's texts
// and estimates (velmor/census.h), the spectral library's refusals, failure texts and limits
// (velmor/spectral.h), and the census's thread limit and summary of a graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support.hpp"
#include "velmor/census.h"
#include "velmor/spectral.h"

namespace velmor_test {
namespace {

// A text function's whole text, after checking that a measuring call (no buffer) gives its
// length and that a short buffer gets the text's beginning, terminated.
template <class Write>
std::string text_of(Write write) {
    // Measuring first fixes the length that the later calls must return again, so a text that
    // depends on the buffer it gets fails here. The checks are EXPECT ones because gtest's fatal
    // ASSERT macros cannot be used in a function that returns a value.
    const std::size_t length = write(nullptr, 0);
    // The '#' filler makes a missing terminator visible. The buffer has one byte more than the
    // text, and for an empty text that single byte must still become '\0'.
    std::string text(length + 1, '#');
    EXPECT_EQ(write(text.data(), text.size()), length);
    EXPECT_EQ(text[length], '\0');
    text.resize(length);
    // Four bytes hold three characters and the terminator, so a text is cut only from length 4 on.
    // A shorter one would fit whole, and the three-character comparison below would not suit it.
    if (length >= 4) {
        char part[4] = {'#', '#', '#', '#'};
        // A cut text still returns its full length, as snprintf does, so a caller can tell from
        // the result that the buffer was too short.
        EXPECT_EQ(write(part, sizeof part), length);
        EXPECT_EQ(std::string(part, 3), text.substr(0, 3));
        EXPECT_EQ(part[3], '\0');
    }
    return text;
}

// Values that name no status must still give a printable string. EXPECT_STREQ compares the
// characters, so the test does not depend on which pointer is returned.
TEST(StatusNames, EveryStatusOfTheThreeLibraries) {
    const std::pair<velmor_status, const char *> cases[] = {
        {VELMOR_OK, "VELMOR_OK"},
        {VELMOR_ERR_INVALID, "VELMOR_ERR_INVALID"},
        {VELMOR_ERR_CAPACITY, "VELMOR_ERR_CAPACITY"},
        {VELMOR_ERR_NOMEM, "VELMOR_ERR_NOMEM"},
        {VELMOR_ERR_NEIGHBOR, "VELMOR_ERR_NEIGHBOR"},
        {VELMOR_ERR_RANGE, "VELMOR_ERR_RANGE"},
        {VELMOR_ERR_NOT_PRIME, "VELMOR_ERR_NOT_PRIME"},
        {VELMOR_ERR_FIBER, "VELMOR_ERR_FIBER"},
        {VELMOR_ERR_INCONSISTENT, "VELMOR_ERR_INCONSISTENT"},
        {VELMOR_ERR_SINGLE_NODE, "VELMOR_ERR_SINGLE_NODE"},
        {VELMOR_ERR_NOT_CONVERGED, "VELMOR_ERR_NOT_CONVERGED"},
        {1, "unknown velmor_status"},
        {-9, "unknown velmor_status"},
        {-18, "unknown velmor_status"},
        {std::numeric_limits<int32_t>::min(), "unknown velmor_status"},
    };
    // The number is printed on failure because several cases share the text "unknown
    // velmor_status", which would not tell them apart.
    for (const auto &[status, name] : cases)
        EXPECT_STREQ(velmor_census_status_name(status), name) << status;
}

// The coefficients are the same in every case, and the consistency failure is the one text that
// quotes them. For the memory text, 32 bytes for each of 46337 * 46337 nodes is 68707762208 bytes,
// or 63.99 GiB, so "64.0" agrees with the lower bound that the Estimates test sets for the same
// figure.
TEST(BuildFailureText, SaysWhatEachStatusMeansForTheArguments) {
    const struct {
        velmor_status status;
        int32_t p;
        std::string text;
    } cases[] = {
        {VELMOR_ERR_INVALID, 1, "p = 1 is invalid: p must be a prime from 2 to 46337"},
        {VELMOR_ERR_RANGE, 46349, "p = 46349 is out of range: p must be a prime from 2 to 46337"},
        {VELMOR_ERR_NOT_PRIME, 9, "p = 9 is not prime"},
        {VELMOR_ERR_NOMEM, 46337,
         "out of memory: the build for p = 46337 needs about 64.0 GiB at its peak"},
        {VELMOR_ERR_INCONSISTENT, 7,
         "internal consistency check failed building a = -1, b = 2, c = -3, d = 4, p = 7"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text_of([&](char *text, std::size_t size) {
                      return velmor_census_build_failure_text(c.status, -1, 2, -3, 4, c.p, text,
                                                              size);
                  }),
                  c.text);
}

// Rounded to a tenth before the unit is chosen: a count just below a unit is 1.0 of it, never
// "1024.0" of the one below. Before, 1048575 bytes read "1024.0 KiB".
TEST(BytesText, TheLargestUnitThatKeepsTheCountAtLeastOne) {
    // The cases around 2^20 sit on the rounding edge. 2^20 - 52 bytes are 1023.949 KiB and stay
    // "1023.9 KiB", while one byte more gives 1023.9502, which rounds to 1024.0 and so moves up to
    // "1.0 MiB". TiB is the last unit, so the largest count is 2^64 / 2^40 = 16777216 of them and
    // is not carried further.
    const std::pair<uint64_t, const char *> cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {(uint64_t{1} << 20) - 1, "1.0 MiB"},
        {(uint64_t{1} << 20) - 52, "1023.9 KiB"},
        {(uint64_t{1} << 40) - 1, "1.0 TiB"},
        {5u << 20, "5.0 MiB"},
        {uint64_t{177} << 30, "177.0 GiB"},
        {uint64_t{3} << 40, "3.0 TiB"},
        {UINT64_MAX, "16777216.0 TiB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(text_of([&](char *out, std::size_t size) {
                      return velmor_census_bytes_text(bytes, out, size);
                  }),
                  text)
            << bytes;
}

// A status that is no failure says so, in every failure text: VELMOR_OK, and values that are
// no velmor_status. Before, each was "internal consistency check failed ...".
TEST(FailureTexts, AStatusThatIsNoFailureSaysSo) {
    // The export text needs a graph. Root 1 is a real component root of this one, so the text can
    // depend on the status alone and not on a bad root.
    const graph_ptr g = build({0, 0, 0, 0}, 2);
    ASSERT_TRUE(g);
    const std::pair<velmor_status, std::string> cases[] = {
        {VELMOR_OK, "VELMOR_OK is not a failure"},
        {static_cast<velmor_status>(-9), "-9 is not a velmor_status"},
        {static_cast<velmor_status>(INT32_MIN), "-2147483648 is not a velmor_status"},
        {static_cast<velmor_status>(7), "7 is not a velmor_status"},
    };
    for (const auto &[status, text] : cases) {
        // Three functions are checked for each status, and text_of has checks of its own, so the
        // trace names the case that any of them fails in.
        SCOPED_TRACE(text);
        EXPECT_EQ(text_of([&](char *out, std::size_t size) {
                      return velmor_census_build_failure_text(status, 0, 0, 0, 0, 7, out, size);
                  }),
                  text);
        EXPECT_EQ(text_of([&](char *out, std::size_t size) {
                      return velmor_census_export_failure_text(status, g.get(), 1, out, size);
                  }),
                  text);
        EXPECT_EQ(text_of([&](char *out, std::size_t size) {
                      return velmor_census_failure_text(status, 7, out, size);
                  }),
                  text);
    }
}

// Why the census refuses its options, as the tool says it of its own options; nothing for
// valid ones. Before, every refusal read "the census options are invalid".
TEST(CensusOptionsText, SaysWhichOptionIsRefused) {
    velmor_census_options defaults;
    velmor_census_defaults(&defaults);
    // Copies the defaults and changes the copy, so each refused case differs from valid options in
    // one field and the text can have one cause only. The shared defaults are never modified.
    const auto with = [&](auto change) {
        velmor_census_options o = defaults;
        change(o);
        return o;
    };
    // An empty text stands for options that are accepted. The loop relies on this to derive the
    // status it expects from the run, so a new case needs no separate status.
    const struct {
        velmor_census_options options;
        std::string text;
    } cases[] = {
        {defaults, ""},
        {with([](velmor_census_options &o) { o.threads = VELMOR_CENSUS_MAX_THREADS; }), ""},
        {with([](velmor_census_options &o) { o.threads = 1000000000; }),
         "threads = 1000000000 is out of range: threads must be from 0 (every core) to 1024"},
        {with([](velmor_census_options &o) { o.threads = -1; }),
         "threads = -1 is out of range: threads must be from 0 (every core) to 1024"},
        {with([](velmor_census_options &o) { o.mode = 3; }),
         "mode = 3 is not a mode: VELMOR_CENSUS_CERTIFIED (1) or VELMOR_CENSUS_EXHAUSTIVE (2)"},
        {with([](velmor_census_options &o) { o.flags = 6; }),
         "flags = 0x6 holds a bit other than VELMOR_CENSUS_KEEP_MEMBERSHIP (0x1)"},
        {with([](velmor_census_options &o) { o.reserved = 2; }), "reserved = 2 must be 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_of([&](char *out, std::size_t size) {
                      return velmor_census_options_text(&c.options, out, size);
                  }),
                  c.text);
        // The run refuses exactly the options the text names a reason for.
        velmor_census *out = nullptr;
        // The coefficients and p = 5 are valid, which leaves the options as the one possible
        // reason for VELMOR_ERR_INVALID. The accepted cases really run, so p is kept small.
        const velmor_status status = velmor_census_run(0, 0, 0, 0, 5, &c.options, &out);
        EXPECT_EQ(status, c.text.empty() ? VELMOR_OK : VELMOR_ERR_INVALID);
        // Freed whatever the status was, so a run that succeeds where a refusal was expected does
        // not leak its result.
        velmor_census_free(out);
    }
    // Null options give an empty text here, unlike velmor_spectral_extremes_refusal, which answers
    // "the options are null".
    EXPECT_EQ(velmor_census_options_text(nullptr, nullptr, 0), 0u);
}

// Every coefficient keeps its sign: a negative one reads "- 3x", never "+ -3x", the 32-bit
// extremes included.
TEST(EquationText, BothStyles) {
    // The plain style writes each term, zeros and ones included. The title style drops zero terms,
    // drops a coefficient of 1 before a variable, and uses U+00B2 and U+2212. The least 32-bit
    // value is written as -2147483647 - 1 because 2147483648 does not fit an int, and for the same
    // reason its magnitude cannot be had by negating it in 32 bits.
    const struct {
        int32_t a, b, c, d;
        std::string plain, title;
    } cases[] = {
        {0, 0, 0, 0, "x^2 + y^2 + z^2 = xyz + 0x + 0y + 0z + 0 (mod 7)",
         "x\u00b2 + y\u00b2 + z\u00b2 = xyz (mod 7)"},
        {1, -2, 0, 4, "x^2 + y^2 + z^2 = xyz + 1x - 2y + 0z + 4 (mod 7)",
         "x\u00b2 + y\u00b2 + z\u00b2 = xyz + x \u2212 2y + 4 (mod 7)"},
        {-3, -1, 1, -1, "x^2 + y^2 + z^2 = xyz - 3x - 1y + 1z - 1 (mod 7)",
         "x\u00b2 + y\u00b2 + z\u00b2 = xyz \u2212 3x \u2212 y + z \u2212 1 (mod 7)"},
        {-2147483647 - 1, 2147483647, 0, 1,
         "x^2 + y^2 + z^2 = xyz - 2147483648x + 2147483647y + 0z + 1 (mod 7)",
         "x\u00b2 + y\u00b2 + z\u00b2 = xyz \u2212 2147483648x + 2147483647y + 1 (mod 7)"},
    };
    for (const auto &c : cases) {
        // 7 is no known style and must fall back to the plain text. It is written 7u because the
        // elements of a braced list in a range-for must share one type.
        for (const uint32_t style : {VELMOR_EQUATION_PLAIN, VELMOR_EQUATION_TITLE, 7u}) {
            const std::string text = text_of([&](char *out, std::size_t size) {
                return velmor_census_equation_text(c.a, c.b, c.c, c.d, 7, style, out, size);
            });
            EXPECT_EQ(text, style == VELMOR_EQUATION_TITLE ? c.title : c.plain);
        }
    }
}

// p = 2 with a = b = c = d = 0: components {0} and {1, 2, 3, 4}.
TEST(RootAndExportTexts, NameWhatTheRootIs) {
    const graph_ptr g = build({0, 0, 0, 0}, 2);
    ASSERT_TRUE(g);
    const auto root_text = [&](const velmor_graph *graph, uint32_t root) {
        return text_of([&](char *out, std::size_t size) {
            return velmor_census_root_text(graph, root, out, size);
        });
    };
    // An empty text means that the root is valid, even for a component of a single node such as
    // {0}.
    EXPECT_EQ(root_text(g.get(), 0), "");
    EXPECT_EQ(root_text(g.get(), 1), "");
    EXPECT_EQ(root_text(g.get(), 3),
              "root 3 is not a component root: node 3 belongs to the component with root 1");
    // The nodes are 0 to 4, so 5 is the first number past the end and tests the exact bound.
    EXPECT_EQ(root_text(g.get(), 5), "root 5 is not a node: the graph has 5 nodes");
    EXPECT_EQ(root_text(nullptr, 0), "the graph handle is empty");

    const auto export_text = [&](velmor_status status, uint32_t root) {
        return text_of([&](char *out, std::size_t size) {
            return velmor_census_export_failure_text(status, g.get(), root, out, size);
        });
    };
    // For VELMOR_ERR_INVALID the root is explained first, in the same words as the root text. Only
    // when the root is valid does the text turn to the size of its component, as the next case
    // shows.
    EXPECT_EQ(export_text(VELMOR_ERR_INVALID, 3), root_text(g.get(), 3));
    EXPECT_EQ(export_text(VELMOR_ERR_INVALID, 1),
              "root 1 cannot be exported: its component is empty or too large");
    // The expected size comes from the library's own estimate, for the component's 4 nodes within
    // a graph of 5. The test therefore holds the message to the estimate and needs no change when
    // the estimate does.
    const std::string bytes = text_of([&](char *out, std::size_t size) {
        return velmor_census_bytes_text(velmor_census_export_peak_bytes(4, 5), out, size);
    });
    EXPECT_EQ(
        export_text(VELMOR_ERR_NOMEM, 1),
        "out of memory: the matrix of the component with root 1 (4 nodes) needs about " + bytes);
    EXPECT_EQ(export_text(VELMOR_ERR_NEIGHBOR, 1),
              "internal consistency check failed exporting the component with root 1");
}

// The export's record is what velmor_census_csr_bytes counts.
TEST(Estimates, TheCsrRecordAndTheMostNodes) {
    const graph_ptr g = build({0, 0, 0, 4}, 31);
    ASSERT_TRUE(g);
    for (uint32_t k = 0; k < g->component_count; ++k) {
        const csr_ptr m = export_csr(g.get(), g->components[k].root);
        ASSERT_TRUE(m);
        // Beyond the struct itself, each row has three entries of an 8-byte value and a 4-byte
        // index, the n + 1 row offsets take 4 bytes each, and a last array takes 4 bytes per row.
        // For n = 4 that is 144 + 20 + 16 = 180 bytes. A field or array added to the export must
        // be added to this sum too.
        EXPECT_EQ(velmor_census_csr_bytes(m->n),
                  sizeof(velmor_csr) + 3 * uint64_t{m->n} * (8 + 4) + (m->n + 1) * 4 + m->n * 4);
        // The peak covers the finished record and whatever else is held while it is made, so it
        // may never fall below the record.
        EXPECT_LE(velmor_census_csr_bytes(m->n),
                  velmor_census_export_peak_bytes(m->n, g->node_count));
    }
    for (const int32_t p : {2, 3, 5, 31, 101}) {
        const graph_ptr h = build({1, 2, 3, 4}, p);
        ASSERT_TRUE(h);
        EXPECT_LE(h->node_count, velmor_census_max_node_count(p)) << p;
    }
    EXPECT_EQ(velmor_census_max_node_count(0), 0u);
    // This is 2147117569 + 324359 = 2147441928, still below 2^31. The first factor is widened so
    // that the product is taken in 64 bits.
    EXPECT_EQ(velmor_census_max_node_count(46337), uint64_t{46337} * 46337 + 7 * 46337);
}

// A summary whose sizes add up past 64 bits is refused and leaves *out untouched; one that just
// fits counts its 1 % components without overflowing. The build's estimate bounds its node
// array from above for every p and never decreases, saturating. Before, {2^64 - 1, 2^64 - 1, 2}
// summed to 0 with VELMOR_OK, and the estimate at p = 2^31 - 1 was less than at 16777213.
TEST(Estimates, SummariesThatOverflowAreRefusedAndBuildPeaksSaturate) {
    // {2^63 - 1, 2^63} adds up to exactly 2^64 - 1, the largest total accepted, and both parts are
    // far above 1 %, so large is 2. Multiplying such sizes by 100 in 64 bits would overflow. {99,
    // 1} fixes the boundary: 1 of 100 is exactly 1 % and counts.
    const struct {
        std::vector<uint64_t> sizes;
        velmor_status status;
        uint64_t node_count, large;
    } cases[] = {
        {{UINT64_MAX, UINT64_MAX, 2}, VELMOR_ERR_INVALID, 0, 0},
        {{uint64_t{1} << 63, uint64_t{1} << 63}, VELMOR_ERR_INVALID, 0, 0},
        {{UINT64_MAX, 1}, VELMOR_ERR_INVALID, 0, 0},
        {{(uint64_t{1} << 63) - 1, uint64_t{1} << 63}, VELMOR_OK, UINT64_MAX, 2},
        {{UINT64_MAX - 1000, 1000}, VELMOR_OK, UINT64_MAX, 1},
        {{99, 1}, VELMOR_OK, 100, 2},
    };
    for (const auto &c : cases) {
        velmor_census_summary s;
        // A fill that no real summary would produce lets the comparison with the copy show any
        // write on refusal. Zeros could hide a function that clears its output first.
        std::memset(&s, 0xab, sizeof s);
        const velmor_census_summary before = s;
        EXPECT_EQ(velmor_census_summarize(c.sizes.data(), c.sizes.size(), &s), c.status);
        if (c.status != VELMOR_OK) {
            // A refused summary has no values to check, so the case ends here.
            EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << "*out was written";
            continue;
        }
        EXPECT_EQ(s.node_count, c.node_count);
        EXPECT_EQ(s.large, c.large);
    }

    uint64_t previous = 0;
    // Goes through every p below 1000, then grows by about a seventh, such as 1000 to 1143, to
    // cover the whole 32-bit range in few steps. p is 64 bits wide because the last step passes
    // INT32_MAX, which ends the loop.
    for (int64_t p = 2; p <= INT32_MAX; p = p < 1000 ? p + 1 : p + p / 7 + 1) {
        // Each step also tries a point half as large again, capped at INT32_MAX, so that the bound
        // is tested at more values than the ones the steps land on.
        for (const int64_t q : {p, std::min<int64_t>(INT32_MAX, p * 3 / 2)}) {
            const uint64_t peak = velmor_census_build_peak_bytes(static_cast<int32_t>(q));
            // Computed in long double because 32 * q * q is about 2^67 at the top of the range,
            // past 64 bits.
            const long double array =
                32.0L * static_cast<long double>(q) * static_cast<long double>(q);
            // The cap of 1.8e19 lies just under 2^64, about 1.845e19. Without it, a correctly
            // saturated estimate would fail against an array size it cannot represent.
            EXPECT_GE(static_cast<long double>(peak), std::min(array, 1.8e19L)) << q;
            // Only the points p come in rising order. The extra points jump ahead of the following
            // p, so comparing them with previous would report a decrease where there is none.
            if (q == p) {
                EXPECT_GE(peak, previous) << p;
                previous = peak;
            }
        }
    }
    EXPECT_EQ(velmor_census_build_peak_bytes(INT32_MAX), UINT64_MAX);
    EXPECT_LT(velmor_census_build_peak_bytes(46337), uint64_t{70} << 30);
}

// What a sweep of each kind takes and plans with at p.
TEST(SweepEstimates, FollowTheKindOfSweep) {
    const int32_t from = velmor_census_faster_from();
    // from - 1 and from stand on both sides of the threshold at which the fastest sweep changes to
    // the census. The threshold is asked of the library, so it can be tuned without touching this
    // test.
    for (const int32_t p : {2, 3, from - 1, from, 101, 46337}) {
        SCOPED_TRACE("p = " + std::to_string(p));
        EXPECT_EQ(velmor_census_sweep_takes_census(p, VELMOR_SWEEP_FASTEST), p >= from ? 1 : 0);
        EXPECT_EQ(velmor_census_sweep_takes_census(p, VELMOR_SWEEP_CENSUS), 1);
        EXPECT_EQ(velmor_census_sweep_takes_census(p, VELMOR_SWEEP_GRAPH), 0);
        EXPECT_EQ(velmor_census_sweep_takes_census(p, VELMOR_SWEEP_SPECTRUM), 0);
        // 4 is no kind of sweep: it takes no census, and its estimate below is 0.
        EXPECT_EQ(velmor_census_sweep_takes_census(p, 4), 0);
        const uint64_t build = velmor_census_build_peak_bytes(p);
        EXPECT_EQ(velmor_census_sweep_peak_bytes(p, VELMOR_SWEEP_GRAPH), build);
        EXPECT_EQ(velmor_census_sweep_peak_bytes(p, VELMOR_SWEEP_CENSUS),
                  velmor_census_peak_bytes(p));
        EXPECT_EQ(velmor_census_sweep_peak_bytes(p, VELMOR_SWEEP_FASTEST),
                  p >= from ? velmor_census_peak_bytes(p) : build);
        // The graph of every node on its own beside an iteration over all of them.
        const uint64_t nodes = velmor_census_max_node_count(p);
        // At p = 46337 the second bound is 100 * 2147441928 bytes, about 200 GiB, well above the
        // build alone. The product is taken in 64 bits because nodes is a uint64_t.
        EXPECT_GE(velmor_census_sweep_peak_bytes(p, VELMOR_SWEEP_SPECTRUM),
                  std::max(build, (32 + 24 + 44) * nodes));
        EXPECT_EQ(velmor_census_sweep_peak_bytes(p, 4), 0u);
    }
    // Here 0 marks arguments without an estimate, a modulus outside the range on either side, and
    // does not mean that such a sweep needs no memory.
    EXPECT_EQ(velmor_census_sweep_peak_bytes(0, VELMOR_SWEEP_GRAPH), 0u);
    EXPECT_EQ(velmor_census_sweep_peak_bytes(VELMOR_CENSUS_MAX_MODULUS + 2, VELMOR_SWEEP_CENSUS),
              0u);
}

// The budget is a share of velmor_spectral_available_memory, which is read afresh at each call
// and moves with the machine's other work: the two are read side by side and compared within
// what moved between them.
TEST(SweepBudget, IsTheShareOfTheMemoryAvailable) {
    for (const uint32_t share :
         {VELMOR_SWEEP_SHARE_OWN_PROCESSES, VELMOR_SWEEP_SHARE_CALLERS_PROCESS, 50u, 0u, 150u}) {
        SCOPED_TRACE("share " + std::to_string(share));
        // The order of the three reads matters: the budget has to be read between the other two,
        // so that their difference tells how far the available memory drifted meanwhile.
        const double before = static_cast<double>(velmor_spectral_available_memory());
        const double budget = static_cast<double>(velmor_census_sweep_budget(share));
        const double after = static_cast<double>(velmor_spectral_available_memory());
        // A share above 100 counts as 100, so 150 must give the whole of the available memory, and
        // 0 must give nothing.
        const double fraction = std::min(share, 100u) / 100.0;
        // The fixed megabyte allows for changes that the two outer reads miss. With 10.00e9 bytes
        // before, 9.98e9 after and a share of 50, the budget must lie within 21e6 of 4.995e9.
        const double moved = std::abs(after - before) + 1e6;
        EXPECT_NEAR(budget, fraction * (before + after) / 2, moved);
    }
    EXPECT_EQ(VELMOR_SWEEP_SHARE_OWN_PROCESSES, 100u);
    EXPECT_EQ(VELMOR_SWEEP_SHARE_CALLERS_PROCESS, 80u);
}

TEST(SummarizeGraph, IsTheSummaryOfItsSizesWithTheFirstLargest) {
    const struct {
        coefficients k;
        int32_t p;
    } surfaces[] = {{{0, 0, 0, 0}, 2}, {{0, 0, 0, 4}, 31}, {{0, 0, 0, 4}, 101}, {{1, 2, 3, 4}, 53}};
    for (const auto &surface : surfaces) {
        const graph_ptr g = build(surface.k, surface.p);
        ASSERT_TRUE(g);
        std::vector<uint64_t> sizes;
        uint64_t first_largest = 0;
        for (uint32_t k = 0; k < g->component_count; ++k) {
            sizes.push_back(g->components[k].size);
            // The strict comparison keeps the earliest index when sizes tie, which is the rule
            // that largest_index is held to below.
            if (sizes[k] > sizes[first_largest]) first_largest = k;
        }
        // Both start zeroed because memcmp compares whole structs: bytes that neither function
        // writes, padding among them, then start out equal.
        velmor_census_summary from_graph{}, from_sizes{};
        ASSERT_EQ(velmor_census_summarize_graph(g.get(), &from_graph), VELMOR_OK);
        ASSERT_EQ(velmor_census_summarize(sizes.data(), sizes.size(), &from_sizes), VELMOR_OK);
        EXPECT_EQ(std::memcmp(&from_graph, &from_sizes, sizeof from_graph), 0);
        EXPECT_EQ(from_graph.largest_index, first_largest);
    }
    velmor_census_summary s{};
    EXPECT_EQ(velmor_census_summarize_graph(nullptr, &s), VELMOR_ERR_INVALID);
    const graph_ptr g = build({0, 0, 0, 0}, 5);
    EXPECT_EQ(velmor_census_summarize_graph(g.get(), nullptr), VELMOR_ERR_INVALID);
}

TEST(ThreadLimits, EachLibraryRefusesMoreThanItsOwn) {
    velmor_census_options census_options;
    velmor_census_defaults(&census_options);
    velmor_census *census = nullptr;
    census_options.threads = VELMOR_CENSUS_MAX_THREADS;
    EXPECT_EQ(velmor_census_run(0, 0, 0, 0, 31, &census_options, &census), VELMOR_OK);
    velmor_census_free(census);
    // census still holds the pointer that was just freed, so finding it null afterwards shows that
    // a refused run clears *out instead of leaving the old value there.
    census_options.threads = VELMOR_CENSUS_MAX_THREADS + 1;
    EXPECT_EQ(velmor_census_run(0, 0, 0, 0, 31, &census_options, &census), VELMOR_ERR_INVALID);
    EXPECT_EQ(census, nullptr);

    const graph_ptr g = build({0, 0, 0, 0}, 31);
    ASSERT_TRUE(g);
    velmor_extremes_options options;
    velmor_spectral_extremes_defaults(&options);
    options.tol = 1e-6;
    velmor_extremes out{};
    options.threads = VELMOR_SPECTRAL_MAX_THREADS;
    EXPECT_EQ(velmor_spectral_extremes(g.get(), 1, &options, &out), VELMOR_OK);
    options.threads = VELMOR_SPECTRAL_MAX_THREADS + 1;
    EXPECT_EQ(velmor_spectral_extremes(g.get(), 1, &options, &out), VELMOR_ERR_INVALID);
    velmor_density_options density;
    velmor_spectral_density_defaults(&density);
    density.threads = VELMOR_SPECTRAL_MAX_THREADS + 1;
    // The null outputs are not what is refused: SpectralRefusals passes the same ones with valid
    // options and expects no VELMOR_ERR_INVALID.
    EXPECT_EQ(velmor_spectral_density(g.get(), 1, &density, nullptr, nullptr, 0, nullptr, nullptr),
              VELMOR_ERR_INVALID);
}

TEST(SpectralDefaults, AreTheHeadersOwn) {
    velmor_extremes_options e;
    velmor_spectral_extremes_defaults(&e);
    // Compared exactly, with no tolerance, because the default is meant to be the header's
    // constant itself and not a value computed to be near it.
    EXPECT_EQ(e.tol, VELMOR_EXTREMES_DEFAULT_TOL);
    EXPECT_EQ(e.max_steps, VELMOR_EXTREMES_DEFAULT_MAX_STEPS);
    velmor_density_options d;
    velmor_spectral_density_defaults(&d);
    EXPECT_EQ(d.moments, VELMOR_DENSITY_DEFAULT_MOMENTS);
    EXPECT_EQ(d.probes, VELMOR_DENSITY_DEFAULT_PROBES);
}

// Each case changes one field of the defaults; the text says why, and the call refuses exactly
// the options whose refusal is not empty.
TEST(SpectralRefusals, TheTextAndTheCallAgree) {
    const graph_ptr g = build({0, 0, 0, 0}, 5);
    ASSERT_TRUE(g);
    // Only its address matters. The one case that uses it is refused for giving both vectors the
    // same storage.
    double vector[40];
    const struct {
        // A plain function pointer accepts only lambdas that capture nothing, so the vector is
        // passed in as an argument.
        void (*change)(velmor_extremes_options &, double *);
        std::string refusal;
    } extremes_cases[] = {
        {[](velmor_extremes_options &o, double *) { o.tol = 1e-6; }, ""},
        {[](velmor_extremes_options &o, double *) { o.tol = 0; },
         "tol = 0 is invalid: it must be a finite positive number"},
        {[](velmor_extremes_options &o, double *) { o.tol = -1e-8; },
         "tol = -1e-08 is invalid: it must be a finite positive number"},
        {[](velmor_extremes_options &o, double *) {
             // The sign is set on purpose: some C libraries print a negative NaN as "-nan", and
             // the text must read "nan" all the same.
             o.tol = -std::numeric_limits<double>::quiet_NaN();
         },
         "tol = nan is invalid: it must be a finite positive number"},
        {[](velmor_extremes_options &o, double *) {
             o.tol = std::numeric_limits<double>::infinity();
         },
         "tol = inf is invalid: it must be a finite positive number"},
        {[](velmor_extremes_options &o, double *) { o.tol = 1e-16; },
         "tol = 1e-16 is invalid: it is below 2e-15, the least bound rounding lets any value "
         "reach"},
        {[](velmor_extremes_options &o, double *) { o.threads = -1; },
         "threads = -1 is invalid: 1 runs on the calling thread, 0 on every core, n > 1 on up to "
         "n threads"},
        {[](velmor_extremes_options &o, double *) { o.threads = 1025; },
         "threads = 1025 is invalid: it may be at most 1024"},
        {[](velmor_extremes_options &o, double *) { o.max_steps = 0; },
         "max_steps = 0 is invalid: it must be from 1 to 4294967295"},
        {[](velmor_extremes_options &o, double *) { o.wanted = 4; },
         "wanted = 4 is invalid: it must be VELMOR_WANT_LAMBDA2, VELMOR_WANT_LAMBDA_MIN or "
         "VELMOR_WANT_BOTH"},
        {[](velmor_extremes_options &o, double *v) { o.lambda2_vector = o.lambda_min_vector = v; },
         "the two vectors share their storage"},
        {[](velmor_extremes_options &o, double *) {
             // Two fields are wrong at once, which fixes the order of the checks: tol is reported
             // before threads.
             o.tol = 0;
             o.threads = -1;
         },
         "tol = 0 is invalid: it must be a finite positive number"},
    };
    for (const auto &c : extremes_cases) {
        velmor_extremes_options o;
        velmor_spectral_extremes_defaults(&o);
        o.tol = 1e-6;
        c.change(o, vector);
        SCOPED_TRACE(c.refusal);
        EXPECT_EQ(text_of([&](char *out, std::size_t size) {
                      return velmor_spectral_extremes_refusal(&o, out, size);
                  }),
                  c.refusal);
        velmor_extremes out{};
        const velmor_status status = velmor_spectral_extremes(g.get(), 1, &o, &out);
        // Both sides are truth values, so this holds in both directions. Valid options may still
        // end in another status without failing the test, since the refusal is what is compared.
        EXPECT_EQ(status == VELMOR_ERR_INVALID, !c.refusal.empty()) << status;
        if (!c.refusal.empty()) {
            // The failure text must repeat the refusal word for word, so a caller that sees only
            // the status after a failed call learns the same reason.
            EXPECT_EQ(text_of([&](char *text, std::size_t size) {
                          return velmor_spectral_extremes_failure_text(status, g.get(), 1, &o, &out,
                                                                       text, size);
                      }),
                      c.refusal);
        }
    }

    const struct {
        void (*change)(velmor_density_options &);
        std::string refusal;
    } density_cases[] = {
        {[](velmor_density_options &) {}, ""},
        {[](velmor_density_options &o) { o.moments = 1; },
         "moments = 1 is invalid: it must be from 2 to 4294967295"},
        {[](velmor_density_options &o) { o.probes = 0; },
         "probes = 0 is invalid: it must be from 1 to 4294967295"},
        {[](velmor_density_options &o) { o.threads = -2; },
         "threads = -2 is invalid: 1 runs on the calling thread, 0 on every core, n > 1 on up to "
         "n threads"},
        {[](velmor_density_options &o) { o.reserved = 3; },
         "reserved = 3 is invalid: it must be 0"},
    };
    for (const auto &c : density_cases) {
        velmor_density_options o;
        velmor_spectral_density_defaults(&o);
        // Small values keep the accepted case cheap, since it really computes. They are set before
        // the change so that a case can override them.
        o.moments = 8;
        o.probes = 1;
        c.change(o);
        SCOPED_TRACE(c.refusal);
        EXPECT_EQ(text_of([&](char *out, std::size_t size) {
                      return velmor_spectral_density_refusal(&o, out, size);
                  }),
                  c.refusal);
        const velmor_status status =
            velmor_spectral_density(g.get(), 1, &o, nullptr, nullptr, 0, nullptr, nullptr);
        EXPECT_EQ(status == VELMOR_ERR_INVALID, !c.refusal.empty()) << status;
    }
    EXPECT_EQ(text_of([](char *out, std::size_t size) {
                  return velmor_spectral_extremes_refusal(nullptr, out, size);
              }),
              "the options are null");
}

// The failures no option causes: a root that names no component comes before the options, one
// node, bounds that did not reach tol, memory.
TEST(SpectralFailureTexts, SayWhatTheStatusMeans) {
    const graph_ptr g = build({0, 0, 0, 0}, 23);
    ASSERT_TRUE(g);
    velmor_extremes_options o;
    velmor_spectral_extremes_defaults(&o);
    const auto extremes_text = [&](velmor_status status, uint32_t root,
                                   const velmor_extremes *left) {
        return text_of([&](char *text, std::size_t size) {
            return velmor_spectral_extremes_failure_text(status, g.get(), root, &o, left, text,
                                                         size);
        });
    };
    // Root and options are both wrong here, and the text must name the root.
    o.tol = 0;
    EXPECT_EQ(extremes_text(VELMOR_ERR_INVALID, 2, nullptr),
              "root 2 is not a component root: node 2 belongs to the component with root 1");
    o.tol = 1e-10;
    // Neither the root nor the options explain this status, so the general wording is left.
    EXPECT_EQ(extremes_text(VELMOR_ERR_INVALID, 1, nullptr),
              "the arguments were refused for the component of root 1");
    EXPECT_EQ(
        extremes_text(VELMOR_ERR_SINGLE_NODE, 0, nullptr),
        "the component of root 0 has one node: its matrix is [3], with no eigenvalue below 3");

    // Three steps are too few for 1e-10, which yields a real unconverged result. Its bounds and
    // step count are what the next two texts quote.
    o.max_steps = 3;
    velmor_extremes left{};
    ASSERT_EQ(velmor_spectral_extremes(g.get(), 1, &o, &left), VELMOR_ERR_NOT_CONVERGED);
    char bounds[96];
    // The format has to match the library's own digits, as the result is compared as part of the
    // whole message.
    std::snprintf(bounds, sizeof bounds, "%.3g on lambda_2 and %.3g on lambda_min",
                  left.lambda2_bound, left.lambda_min_bound);
    EXPECT_EQ(extremes_text(VELMOR_ERR_NOT_CONVERGED, 1, &left),
              "the component of root 1 did not converge: 3 Lanczos steps left bounds " +
                  std::string(bounds) +
                  ", above tol = 1e-10 for the values asked for: raise max_steps or tol");
    // left still records 3 steps, now fewer than max_steps. The text concludes that the iteration
    // stopped for another reason than the step limit and advises raising tol alone. With the limit
    // at 3, the steps were used up and raising max_steps was worth suggesting.
    o.max_steps = 100;
    EXPECT_EQ(extremes_text(VELMOR_ERR_NOT_CONVERGED, 1, &left),
              "the component of root 1 did not converge: 3 Lanczos steps left bounds " +
                  std::string(bounds) +
                  ", above tol = 1e-10 for the values asked for, and more steps would not lower "
                  "them (the Krylov space is exhausted, or rounding holds them there): raise tol");

    // The messages below are about root 1, so this relies on index 1 of the components being the
    // one with that root.
    const uint32_t n = g->components[1].size;
    const std::string bytes = text_of([&](char *out, std::size_t size) {
        return velmor_census_bytes_text(velmor_spectral_extremes_peak_bytes(n, g->node_count, 0),
                                        out, size);
    });
    EXPECT_EQ(extremes_text(VELMOR_ERR_NOMEM, 1, nullptr),
              "out of memory: lambda_2 and lambda_min of the component of root 1 (" +
                  std::to_string(n) + " nodes) need about " + bytes);
    EXPECT_EQ(extremes_text(VELMOR_ERR_NEIGHBOR, 1, nullptr),
              "internal consistency check failed for the component of root 1");

    velmor_density_options d;
    velmor_spectral_density_defaults(&d);
    const auto density_text = [&](velmor_status status, uint32_t root) {
        return text_of([&](char *text, std::size_t size) {
            return velmor_spectral_density_failure_text(status, g.get(), root, &d, text, size);
        });
    };
    EXPECT_EQ(density_text(VELMOR_ERR_NOMEM, 1),
              "out of memory for the density of states of the component of root 1 (" +
                  std::to_string(n) + " nodes)");
    // The density has no wording of its own for this status, so it gets the general text for a
    // failed internal check.
    EXPECT_EQ(density_text(VELMOR_ERR_NOT_CONVERGED, 1),
              "internal consistency check failed for the component of root 1");
    // 999 has to stay past the last node for this case to hold, so a much larger p in this test
    // would need a larger number here.
    EXPECT_EQ(density_text(VELMOR_ERR_INVALID, 999),
              "root 999 is not a node: the graph has " + std::to_string(g->node_count) + " nodes");
}

}  // namespace
}  // namespace velmor_test
