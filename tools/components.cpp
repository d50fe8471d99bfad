// velmor components: the whole component table of one surface.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "cli.hpp"
#include "component_json.hpp"
#include "observer.hpp"
#include "velmor/velmor.hpp"
#include "within_memory.hpp"

namespace velmor_cli {
namespace {

// The 0 means that the option has no one-letter form, and true that it takes a value.
constexpr option_def options[] = {{"format", 0, true}};

void print_tsv(const velmor::graph &g) {
    std::printf("root\tx\ty\tz\tsize\n");
    for (const velmor_component &c : g.components())
        std::printf("%u\t%u\t%u\t%u\t%u\n", c.root, c.root_node->x, c.root_node->y, c.root_node->z,
                    c.size);
}

// Collects the whole array in memory before printing it, unlike print_tsv, which writes row by
// row. ordered_json keeps object keys in insertion order, where plain json would sort them.
void print_json(const velmor::graph &g) {
    nlohmann::ordered_json table = nlohmann::ordered_json::array();
    for (const velmor_component &c : g.components())
        table.push_back(component_json(c));
    std::printf("%s\n", table.dump(2).c_str());
}

// Settles the format before the surface is built, so a mistyped --format fails at once instead of
// after the costly step.
int run(const arguments &args, observer &) {
    const surface_args s = parse_surface(args);
    const std::string format = args.value("format").value_or("tsv");
    if (format != "tsv" && format != "json")
        throw usage_error("--format must be tsv or json, not '" + format + "'");
    const velmor::graph g = build_within_memory(s);
    if (format == "json")
        print_json(g);
    else
        print_tsv(g);
    return exit_ok;
}

}  // namespace

const command &components_command() {
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid and each call yields the same object.
    static const command cmd{
        "components",
        "components A B C D P [--format tsv|json]",
        "the component table: root index, root (x, y, z) and size of every component",
        "Builds the surface and prints every component, by increasing root index: the root\n"
        "node's index (the smallest node index in the component), its coordinates and the\n"
        "component's size.\n"
        "\n"
        "  --format tsv    tab-separated with a header line root, x, y, z, size (default)\n"
        "  --format json   a JSON array of {\"root\", \"x\", \"y\", \"z\", \"size\"} objects\n",
        options,
        run};
    return cmd;
}

}  // namespace velmor_cli
