// What `velmor sweep` prints about one surface: the figures of its graph, and with --spectrum
// λ₂ and λ_min of its largest component, as a tab-separated or a JSON line.
#pragma once

#include <cstdint>
#include <string>

#include "cli.hpp"

namespace velmor_cli {

enum class line_format { tsv, jsonl };

struct line_settings {
    line_format format = line_format::tsv;
    bool spectrum = false;  // add λ₂ and λ_min of the largest component
    bool census = false;    // take every surface's census instead of building its graph
    bool build = false;     // build every surface's graph, even where its census is faster
    bool symmetry = true;   // ... through its symmetries, with the block of λ₂
};

// What the sweep computes for each surface, as libvelmor_census names it (VELMOR_SWEEP_*).
[[nodiscard]] uint32_t sweep_kind(const line_settings &settings);

// Whether the line of a surface of p comes from its census rather than its graph: with --census,
// and without --spectrum or --build from velmor_census_faster_from() on
// (velmor_census_sweep_takes_census).
[[nodiscard]] bool uses_census(int32_t p, const line_settings &settings);

// The first line of the output: the tab-separated column names, or nothing for jsonl.
[[nodiscard]] std::string sweep_header(const line_settings &settings);

// Builds s (or takes its census) and returns its line, newline included. Throws velmor::error
// (and velmor::spectral::error with --spectrum) or std::bad_alloc.
[[nodiscard]] std::string sweep_line(const surface_args &s, const line_settings &settings);

// An estimate of the heap sweep_line takes at its peak for modulus p: the census's or the
// build's, or with --spectrum the largest a graph of p can be beside the iteration over a
// component of all its nodes (velmor_census_sweep_peak_bytes). The sweep admits builds by it.
[[nodiscard]] uint64_t sweep_peak_bytes(int32_t p, const line_settings &settings);

}  // namespace velmor_cli
