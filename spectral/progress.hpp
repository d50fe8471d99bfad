// Keeps a caller's velmor_spectral_progress record up to date while a call runs. Every field is
// written on its own with a relaxed atomic store, so a thread of the caller may read it at any
// time; a null record makes every update a no-op.
#pragma once

#include <cstdint>

#include "velmor/spectral.h"

namespace velmor::spectral::detail {

class progress_writer {
  public:
    explicit progress_writer(velmor_spectral_progress *record = nullptr) noexcept
        : record_(record) {
        if (record_ == nullptr) return;
        phase(VELMOR_PHASE_ROWS);
        steps(0);
        matvecs(0);
        total(0);
        estimates(0.0, 0.0, 0.0, 0.0);
    }

    void phase(uint32_t value) const noexcept { store(&velmor_spectral_progress::phase, value); }
    void steps(uint32_t value) const noexcept { store(&velmor_spectral_progress::steps, value); }
    void matvecs(uint64_t value) const noexcept {
        store(&velmor_spectral_progress::matvecs, value);
    }
    void total(uint64_t value) const noexcept {
        store(&velmor_spectral_progress::matvecs_total, value);
    }
    void estimates(double lambda2, double lambda2_estimate, double lambda_min,
                   double lambda_min_estimate) const noexcept {
        store(&velmor_spectral_progress::lambda2, lambda2);
        store(&velmor_spectral_progress::lambda2_estimate, lambda2_estimate);
        store(&velmor_spectral_progress::lambda_min, lambda_min);
        store(&velmor_spectral_progress::lambda_min_estimate, lambda_min_estimate);
    }

  private:
    template <class T>
    void store(T velmor_spectral_progress::*field, T value) const noexcept {
        if (record_ != nullptr) __atomic_store(&(record_->*field), &value, __ATOMIC_RELAXED);
    }

    velmor_spectral_progress *record_;
};

}  // namespace velmor::spectral::detail
