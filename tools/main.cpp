// velmor: the command-line face of libvelmor. Builds the graph of the surface
// x² + y² + z² ≡ xyz + ax + by + cz + d (mod p) and summarises, lists, exports or sweeps it,
// or computes a component's spectrum. The commands live in the velmor_cli library; the tool runs
// them with the observer whose answers are its own.
#include "observer.hpp"
#include "tool.hpp"

int main(int argc, char **argv) {
    velmor_cli::observer plain;
    return velmor_cli::run_tool(argc, argv, plain);
}
