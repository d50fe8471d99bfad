// velmor_census_run, phase by phase: see take_census.hpp.
#include "take_census.hpp"

#include <atomic>
#include <chrono>
#include <new>

#include "certified_links.hpp"
#include "common/primality.hpp"
#include "component_listing.hpp"
#include "exhaustive_links.hpp"
#include "membership.hpp"
#include "modulus_two.hpp"

namespace velmor::census_detail {
namespace {

// Only the upper bound is tested here; 0, 1 and negative values go on to is_prime. A modulus that
// is both too large and composite is reported as out of range.
[[nodiscard]] velmor_status validate_modulus(int32_t p) {
    if (p > VELMOR_CENSUS_MAX_MODULUS) return VELMOR_ERR_RANGE;
    return velmor::detail::is_prime(p) ? VELMOR_OK : VELMOR_ERR_NOT_PRIME;
}

// What phases 3 to 5 leave for the record.
struct census_outcome {
    // The defaults matter for p = 2, where run returns early: threads stays at 1, since that
    // search never sets it.
    counted_block<velmor_census_component> table;
    uint64_t node_count = 0;
    uint64_t pieces = 0;
    uint32_t method = 0;
    unsigned threads = 1;
    census_tallies tallies;
};

// Owns the membership until the record takes it over, so each early return of take_census frees
// it.
struct kept_membership {
    velmor_census_membership *membership = nullptr;
    ~kept_membership() { delete membership; }
};

// Each worker sums into its own counter and adds it to the shared one once, at its end. Relaxed
// order is enough because run_on_threads joins the workers before count is read. With 2500 rows
// the chunks are [0, 1024), [1024, 2048) and [2048, 2500).
uint64_t count_pieces(const piece_arithmetic &pieces, unsigned threads) {
    std::atomic<uint64_t> count{0};
    const row_conics &rows = pieces.rows();
    chunk_dispenser chunks(rows.size(), 1024);
    auto job = [&](unsigned) {
        uint64_t begin = 0, end = 0, here = 0;
        while (chunks.next(begin, end))
            for (uint64_t x = begin; x < end; ++x) {
                const row_conic &row = rows[static_cast<uint32_t>(x)];
                for (uint32_t label = 0; label < row.slots; ++label)
                    here += pieces.is_piece(row, label) ? 1 : 0;
            }
        count.fetch_add(here, std::memory_order_relaxed);
    };
    run_on_threads(threads, job);
    return count.load();
}

// Holds the meter, the progress writer and the tables of one census. Meant for a single run, since
// keep moves the tables out.
class census_run {
  public:
    census_run(const velmor_census_options &options, reduced_coefficients s, uint32_t p)
        : options_(options), s_(s), m_(p), progress_(options.progress) {}

    velmor_status run(census_outcome &outcome, velmor_census_membership *membership) {
        if (m_.p() == 2) {
            outcome.pieces = 0;
            outcome.method = VELMOR_CENSUS_METHOD_EXHAUSTIVE;
            const velmor_status st = census_modulo_two(
                s_, meter_, outcome.table, outcome.node_count,
                membership != nullptr ? membership->point_component : scratch_points_);
            outcome.pieces = outcome.node_count;
            outcome.tallies.links_followed = outcome.node_count;  // every node's moves
            return st;
        }
        const unsigned threads = resolve_thread_count(options_.threads);
        velmor_status st = logs_.make(m_, meter_);  // 3. rows
        if (st != VELMOR_OK) return st;
        st = rows_.make(m_, logs_, s_, meter_, threads);
        if (st != VELMOR_OK) return st;
        const piece_arithmetic pieces(m_, logs_, rows_, s_);
        slot_forest forest;
        if (!forest.allocate(meter_, rows_.slot_count(), threads)) return VELMOR_ERR_NOMEM;
        outcome.node_count = rows_.node_count();
        outcome.pieces = count_pieces(pieces, threads);

        // The links phase counts into outcome.tallies through this state; the choice of method
        // below and the finished record read the counts there.
        census_state state{logs_,     pieces,          forest,  meter_,
                           progress_, outcome.tallies, threads, options_.seed};
        // Every mode other than VELMOR_CENSUS_EXHAUSTIVE takes the sampled path. In both,
        // outcome.threads is what the links phase returned, which may differ from the number asked
        // for.
        if (options_.mode == VELMOR_CENSUS_EXHAUSTIVE) {  // 4. links
            outcome.threads = follow_every_link(state);
            outcome.method = VELMOR_CENSUS_METHOD_EXHAUSTIVE;
        } else {
            outcome.threads = follow_sampled_links(state);
            // Sampled links alone may leave a set split, so a failed proof ends the run before
            // anything is listed.
            st = prove_sets_closed(state);
            if (st != VELMOR_OK) return st;
            // When both tallies are set, large_closed decides the method.
            outcome.method = outcome.tallies.large_closed.load()
                                 ? VELMOR_CENSUS_METHOD_CERTIFIED_LARGE
                             : outcome.tallies.large_by_character.load()
                                 ? VELMOR_CENSUS_METHOD_CERTIFIED_CHARACTER
                                 : VELMOR_CENSUS_METHOD_CERTIFIED;
        }
        // The slot table is asked for only when a membership will keep it; otherwise
        // list_components gets null.
        counted_block<uint32_t> slot_component;  // 5. list
        st = list_components(state, outcome.table,
                             membership != nullptr ? &slot_component : nullptr);
        if (st != VELMOR_OK || membership == nullptr) return st;
        keep(*membership, std::move(slot_component));
        return VELMOR_OK;
    }

    [[nodiscard]] heap_meter &meter() { return meter_; }
    [[nodiscard]] progress_writer &progress() { return progress_; }

  private:
    // Moves the tables into the membership, which outlives the call.
    void keep(velmor_census_membership &membership, counted_block<uint32_t> slot_component) {
        // Detached first because meter_ ends with this run while the membership lives on.
        logs_.detach();
        rows_.detach();
        slot_component.detach();
        membership.logs = std::move(logs_);
        membership.rows = std::move(rows_);
        membership.slot_component = std::move(slot_component);
        // Built last, from the membership's own tables: the pieces made in run refer to tables
        // that have just been moved away.
        membership.pieces.emplace(membership.m, membership.logs, membership.rows, s_);
    }

    // A reference, so the caller's options must outlive the run.
    const velmor_census_options &options_;
    reduced_coefficients s_;
    modulus m_;
    // Declared before logs_ and rows_, so it is destroyed after the tables that were made with it.
    heap_meter meter_;
    progress_writer progress_;
    cyclic_logs logs_;
    row_conics rows_;
    // Where the p = 2 search writes its eight points when no membership is kept.
    uint32_t scratch_points_[8] = {};
};

}  // namespace

// *out is written only on success; every failure leaves it as it was.
velmor_status take_census(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p,
                          const velmor_census_options &options, velmor_census **out) {
    const auto started = std::chrono::steady_clock::now();
    velmor_status st = validate_modulus(p);  // 1. validate
    if (st != VELMOR_OK) return st;
    const modulus m(static_cast<uint32_t>(p));  // 2. reduce
    const reduced_coefficients s{m.residue(a), m.residue(b), m.residue(c), m.residue(d)};

    kept_membership kept;
    if ((options.flags & VELMOR_CENSUS_KEEP_MEMBERSHIP) != 0) {
        kept.membership = new (std::nothrow) velmor_census_membership;
        if (kept.membership == nullptr) return VELMOR_ERR_NOMEM;
        kept.membership->m = m;
        kept.membership->s = s;
    }
    census_run run(options, s, static_cast<uint32_t>(p));
    // Declared after run, so on an early return its table goes before the meter it was allocated
    // with.
    census_outcome outcome;
    st = run.run(outcome, kept.membership);  // 3 to 5
    if (st != VELMOR_OK) return st;

    counted_block<velmor_census> record;  // 6. record
    if (!record.allocate(run.meter(), 1, true)) return VELMOR_ERR_NOMEM;
    velmor_census &r = *record.get();
    r.a = a;
    r.b = b;
    r.c = c;
    r.d = d;
    r.p = p;
    r.method = outcome.method;
    r.node_count = outcome.node_count;
    // Read before release() below gives the table up.
    r.component_count = outcome.table.size();
    r.pieces = outcome.pieces;
    r.links_followed = outcome.tallies.links_followed.load();
    r.closure_nodes = outcome.tallies.closure_nodes.load();
    r.threads = outcome.threads;
    r.peak_bytes = run.meter().peak();
    r.components = outcome.table.release();
    r.membership = kept.membership;
    // The record owns the membership now; without this, the destructor of kept would delete it on
    // return.
    kept.membership = nullptr;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.progress().phase(VELMOR_CENSUS_PHASE_DONE, 0);
    *out = record.release();
    return VELMOR_OK;
}

}  // namespace velmor::census_detail
