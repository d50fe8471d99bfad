// The velmor tool as a function of its command line, so that the shipping program (main.cpp)
// and the tests' program (tests/tool_hooks.cpp) run the same commands, each with its own
// observer.
#pragma once

namespace velmor_cli {

class observer;

// Runs `velmor argv[1] argv[2] ...` and returns its exit status; `watch` is told what
// observer.hpp lists.
[[nodiscard]] int run_tool(int argc, char **argv, observer &watch);

}  // namespace velmor_cli
