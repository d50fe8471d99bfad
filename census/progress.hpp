// Keeps a caller's velmor_census_progress record up to date while a census runs. Each field is
// written on its own with a relaxed atomic store, so another thread may read it at any time; a
// null record makes every update a no-op. Workers add their done work to one counter and
// publish the sum.
#pragma once

#include <atomic>
#include <cstdint>

#include "velmor/census.h"

namespace velmor::census_detail {

class progress_writer {
  public:
    explicit progress_writer(velmor_census_progress *record) noexcept : record_(record) {
        if (record_ == nullptr) return;
        store(&velmor_census_progress::reserved, 0u);
        phase(VELMOR_CENSUS_PHASE_ROWS, 0);
    }

    // A new phase with its total (0 when unknown); done starts at 0.
    void phase(uint32_t value, uint64_t total) noexcept {
        done_.store(0, std::memory_order_relaxed);
        store(&velmor_census_progress::done, uint64_t{0});
        store(&velmor_census_progress::total, total);
        store(&velmor_census_progress::phase, value);
    }

    void add_done(uint64_t amount) noexcept {
        const uint64_t now = done_.fetch_add(amount, std::memory_order_relaxed) + amount;
        store(&velmor_census_progress::done, now);
    }

    [[nodiscard]] bool wanted() const noexcept { return record_ != nullptr; }

  private:
    template <class T>
    void store(T velmor_census_progress::*field, T value) const noexcept {
        if (record_ != nullptr) __atomic_store(&(record_->*field), &value, __ATOMIC_RELAXED);
    }

    velmor_census_progress *record_;
    std::atomic<uint64_t> done_{0};
};

}  // namespace velmor::census_detail
