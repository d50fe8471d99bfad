// What the tool tells an observer at the moments where its behaviour depends on timing or on
// the machine: before a build, before a build process is sent work, while the sweep's printer
// waits, before the files the user named are written, how long a call runs before its progress
// is shown, and how long an exhaustive census is timed before its estimate. The tool itself runs
// with `observer`, whose answers are the tool's own; the tests run the same commands through a
// program of theirs (tests/tool_hooks.cpp) whose observer kills a build process, delays a step
// or stops a write at the moment a test is about, so that a race or a failure it checks happens
// on every run.
#pragma once

#include <chrono>
#include <cstddef>

#include "cli.hpp"

namespace velmor_cli {

class observer {
  public:
    observer() = default;
    observer(const observer &) = delete;
    observer &operator=(const observer &) = delete;
    virtual ~observer() = default;

    // How long a call runs on a terminal before its progress line is shown.
    [[nodiscard]] virtual std::chrono::milliseconds progress_delay() {
        return std::chrono::seconds(1);
    }

    // How long an exhaustive census's x-moves are timed before their rate tells the whole
    // census's time, and the time from which that estimate is said before the census goes on.
    [[nodiscard]] virtual std::chrono::milliseconds census_sample() {
        return std::chrono::seconds(1);
    }
    [[nodiscard]] virtual std::chrono::milliseconds census_estimate_over() {
        return std::chrono::minutes(1);
    }

    // `bytes` more are about to be written to the files the user named, counted over all of
    // them in the order they are written: the errno the write fails with, or 0 to write them.
    [[nodiscard]] virtual int before_writing(std::size_t bytes) {
        (void)bytes;
        return 0;
    }

    // Surface s is about to be built (or its census taken), on a sweep's thread or in one of
    // its build processes.
    virtual void before_building(const surface_args &s) { (void)s; }

    // A build process of the sweep is about to build s; called in that process.
    virtual void build_process_builds(const surface_args &s) { (void)s; }

    // A worker of the sweep is about to send a batch to its build process.
    virtual void before_sending_batch() {}

    // How long the sweep's printer waits for the next outcome before it redraws the progress.
    [[nodiscard]] virtual std::chrono::milliseconds printer_patience() {
        return std::chrono::milliseconds(250);
    }

    // The printer waits for the next outcome until `deadline`.
    virtual void printer_waits_until(std::chrono::steady_clock::time_point deadline) {
        (void)deadline;
    }

    // A worker holds the sweep's lock and is about to record the outcomes it has.
    virtual void before_recording() {}
};

}  // namespace velmor_cli
