// Keeps a caller's velmor_distance_progress record up to date while a search runs. Each field is
// written on its own with a relaxed atomic store, so another thread may read it at any time; a
// null record makes every update a no-op.
#pragma once

#include <cstdint>

#include "velmor/distance.h"

namespace velmor::distance_detail {

class progress_writer {
  public:
    explicit progress_writer(velmor_distance_progress *record) noexcept : record_(record) {
        store(&velmor_distance_progress::depth, 0u);
        store(&velmor_distance_progress::reached, uint64_t{0});
        store(&velmor_distance_progress::searches, uint64_t{0});
        store(&velmor_distance_progress::phase, uint32_t{VELMOR_DISTANCE_PHASE_SEARCHING});
    }

    void level(uint32_t depth, uint64_t reached) const noexcept {
        store(&velmor_distance_progress::depth, depth);
        store(&velmor_distance_progress::reached, reached);
    }
    void searches(uint64_t count) const noexcept {
        store(&velmor_distance_progress::searches, count);
    }
    void done() const noexcept {
        store(&velmor_distance_progress::phase, uint32_t{VELMOR_DISTANCE_PHASE_DONE});
    }

  private:
    template <class T>
    void store(T velmor_distance_progress::*field, T value) const noexcept {
        if (record_ != nullptr) __atomic_store(&(record_->*field), &value, __ATOMIC_RELAXED);
    }

    velmor_distance_progress *record_;
};

}  // namespace velmor::distance_detail
