// velmor export: one component's adjacency matrix as a Matrix Market file, with its node table.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli.hpp"
#include "matrix_market.hpp"
#include "messages.hpp"
#include "observer.hpp"
#include "output_file.hpp"
#include "system.hpp"
#include "velmor/census.hpp"
#include "velmor/velmor.hpp"
#include "within_memory.hpp"

namespace velmor_cli {
namespace {

// Turns the parsed command line into a Matrix Market file and, unless told otherwise, a second
// file listing the nodes behind the matrix's rows. run checks the options and settles both paths,
// opens the outputs, and only then builds the graph, picks a root and extracts that component's
// CSR matrix. The two files are written and finished one after the other, then committed together,
// and the report follows the commit. An empty node table path stands for no table throughout:
// choose_node_table returns it, and run and matrix_comments test for it.
constexpr option_def options[] = {{"root", 0, true},
                                  {"largest", 0, false},
                                  {"output", 'o', true},
                                  {"nodes", 0, true},
                                  {"no-nodes", 0, false}};

// FILE.mtx -> FILE.nodes.tsv; a name without the .mtx suffix just gains .nodes.tsv.
std::string node_table_path(const std::string &matrix_path) {
    const std::string suffix = ".mtx";
    // The strict comparison keeps a file named just ".mtx" whole, giving ".mtx.nodes.tsv";
    // "out/k.mtx" has a stem left and gives "out/k.nodes.tsv".
    const bool has_suffix = matrix_path.size() > suffix.size() && matrix_path.ends_with(suffix);
    return (has_suffix ? matrix_path.substr(0, matrix_path.size() - suffix.size()) : matrix_path) +
           ".nodes.tsv";
}

// The node table's path: --nodes PATH, none with --no-nodes, else FILE.nodes.tsv beside a
// regular FILE. A device, a FIFO or /dev/stdout has no "beside", so the path must then be
// named. Refused when it is the matrix's own file (a symlink or a hard link to it, or the same
// name), which would keep only whichever of the two is written last.
std::string choose_node_table(const arguments &args, const std::string &matrix_path) {
    if (args.has("nodes") && args.has("no-nodes"))
        throw usage_error("give either --nodes PATH or --no-nodes, not both");
    // Returns before the checks on the matrix path, so a device or a pipe is accepted as the
    // matrix file once the table is declined.
    if (args.has("no-nodes")) return "";
    std::string path;
    if (args.has("nodes")) {
        path = *args.value("nodes");
        // An empty path already means "no table" to the caller, so letting it through would turn a
        // mistyped --nodes into --no-nodes without a word.
        if (path.empty()) throw usage_error("--nodes needs a file name");
    } else if (output_file::replaces_a_file(matrix_path)) {
        path = node_table_path(matrix_path);
    } else {
        throw usage_error("-o " + matrix_path +
                          " is not a regular file: name the node table with --nodes PATH, or "
                          "leave it out with --no-nodes");
    }
    // Tested for the derived name as well as for a given one, since FILE.nodes.tsv may already
    // exist as a link to the matrix.
    if (output_file::same_file(matrix_path, path))
        throw failure("cannot write " + path + ": it is the same file as " + matrix_path +
                      "; name another with --nodes PATH, or leave the node table out with "
                      "--no-nodes");
    return path;
}

std::vector<std::string> matrix_comments(const velmor::graph &g, const velmor::csr &m,
                                         const std::string &nodes_path) {
    // m.root() is an index into the whole graph's nodes, not a row of the matrix, so it is looked
    // up in g; m must have been exported from this same g.
    const velmor_node &root = g.nodes()[m.root()];
    std::vector<std::string> lines = {
        "written by velmor " + std::to_string(VELMOR_VERSION_MAJOR) + "." +
            std::to_string(VELMOR_VERSION_MINOR) + "." + std::to_string(VELMOR_VERSION_PATCH),
        "surface " + velmor::equation(g.a(), g.b(), g.c(), g.d(), g.p()),
        "a = " + std::to_string(g.a()) + ", b = " + std::to_string(g.b()) +
            ", c = " + std::to_string(g.c()) + ", d = " + std::to_string(g.d()) +
            ", p = " + std::to_string(g.p()),
        "adjacency matrix of the component with root node " + std::to_string(m.root()) + " (" +
            std::to_string(root.x) + ", " + std::to_string(root.y) + ", " + std::to_string(root.z) +
            "), " + std::to_string(m.n()) + " of " + std::to_string(g.node_count()) + " nodes",
        "row and column i stand for graph node node_ids[i-1] (node_ids ascending, 0-based)",
        "an entry counts the moves (x, y, z) between two nodes; a diagonal entry counts the moves "
        "that fix the node",
    };
    // Rows count from 1 in the matrix file and local indices from 0 in the table, so row 1 is the
    // table's local index 0.
    if (!nodes_path.empty())
        lines.push_back("node_ids and coordinates: " + nodes_path +
                        " (row i is local index i-1 there)");
    return lines;
}

// The order matters: everything that can be refused from the arguments alone is refused before an
// output is opened, and the outputs are opened before the costly build.
int run(const arguments &args, observer &watch) {
    const surface_args s = parse_surface(args);
    if (args.has("root") && args.has("largest"))
        throw usage_error("give either --root R or --largest, not both");
    if (!args.has("output")) throw usage_error("missing -o FILE.mtx");
    const std::string matrix_path = *args.value("output");
    if (matrix_path.empty()) throw usage_error("-o needs a file name");
    const bool root_given = args.has("root");
    // The 0 is only a placeholder: root_given, not the value, decides below whether a root was
    // asked for, because --root 0 is a valid request.
    const uint32_t wanted_root = root_given ? parse_uint32(*args.value("root"), "--root") : 0;
    const std::string nodes_path = choose_node_table(args, matrix_path);

    // Comes before the first output_file is constructed, so that no output is open before the
    // interrupt handling is set up.
    output_file::remove_unfinished_on_interrupt();
    // Both outputs are opened first, so that a path that cannot be written fails before the
    // build, and neither replaces its target until both are complete.
    output_file matrix_file(matrix_path, watch);
    // Stays empty when there is no table, and its state is what the later steps test. The object
    // is built in place and lives until run returns, which the pointers handed to commit rely on.
    std::optional<output_file> nodes_file;
    if (!nodes_path.empty()) nodes_file.emplace(nodes_path, watch);

    // A matrix written to standard output keeps it to itself; elsewhere the report goes there,
    // which must take it before any work is done and any file replaced.
    const bool to_stdout =
        matrix_file.is_standard_output() || (nodes_file && nodes_file->is_standard_output());
    // The test is skipped when an output itself goes to standard output, as the report then moves
    // to stderr. A nonzero result is an errno value, which strerror puts into words.
    if (const int error = to_stdout ? 0 : standard_output_write_error())
        throw failure(std::string("cannot write to standard output: ") + std::strerror(error) +
                      "; nothing written");

    const velmor::graph g = build_within_memory(s);
    // --largest needs no branch of its own: it names the default, so it matters only in the
    // conflict check above.
    const uint32_t root = root_given ? wanted_root : velmor::largest_root(g);
    const velmor::csr m = export_within_memory(g, root);
    // The count returned covers the lower triangle alone, so it can be smaller than m.nnz(): a
    // full 2 x 2 matrix has 4 entries in the CSR form and 3 here.
    const uint64_t entries = write_matrix_market(matrix_file, m, matrix_comments(g, m, nodes_path));
    matrix_file.finish();
    std::vector<output_file *> files = {&matrix_file};
    if (nodes_file) {
        write_node_table(*nodes_file, m, g);
        nodes_file->finish();
        files.push_back(&*nodes_file);
    }
    // Called once with both files, after both are finished; committing the matrix earlier would
    // leave a new matrix beside an old table if writing the table failed.
    commit(files);

    // Printed after the commit, so "wrote" is not claimed for a file that failed to reach its
    // place. Using stderr keeps these lines out of a matrix or table sent to standard output.
    std::FILE *report = to_stdout ? stderr : stdout;
    std::fprintf(report, "wrote %s: component with root %u, %u x %u, %s in the lower triangle\n",
                 matrix_path.c_str(), m.root(), m.n(), m.n(),
                 count_of(entries, "entry", "entries").c_str());
    if (nodes_file)
        std::fprintf(report, "wrote %s: %s\n", nodes_path.c_str(),
                     count_of(m.n(), "node", "nodes").c_str());
    return exit_ok;
}

}  // namespace

// The command is built on the first call and lives until the program ends, so callers may keep the
// reference.
const command &export_command() {
    static const command cmd{
        "export",
        "export A B C D P [--root R | --largest] -o FILE.mtx [--nodes PATH | --no-nodes]",
        "one component's adjacency matrix as a Matrix Market file",
        "Builds the surface and writes the adjacency matrix of one component to FILE.mtx in\n"
        "Matrix Market format (coordinate integer symmetric): 1-based, the lower triangle, each\n"
        "(i, j) once. An entry counts the moves linking two nodes; a diagonal entry counts the\n"
        "moves that fix the node, so the file reads back as exactly the CSR export. Comment\n"
        "lines state the surface and the component; row i stands for node node_ids[i-1].\n"
        "\n"
        "  --root R      the component whose root node index is R\n"
        "  --largest     the largest component (default; the smallest root among equals)\n"
        "  -o FILE.mtx   the matrix file to write\n"
        "  --nodes PATH  the node table (local index, global index, x, y, z) that accompanies\n"
        "                the matrix (default: FILE.nodes.tsv beside a regular FILE.mtx; a\n"
        "                device, a FIFO or /dev/stdout needs --nodes PATH or --no-nodes)\n"
        "  --no-nodes    write no node table\n"
        "\n"
        "An existing FILE.mtx or node table is replaced: each is written to a temporary file\n"
        "in its directory and renamed over the old one once both are complete, so a failure,\n"
        "Ctrl-C or any other signal that ends the command leaves the old files as they were\n"
        "(should the node table's rename fail, the matrix is put back as it was). A symlink\n"
        "keeps pointing at the replaced file; a device, a FIFO or /dev/stdout is written in\n"
        "place and never removed (the 'wrote' lines then go to stderr when it is standard\n"
        "output). The two must be two files: a node table that is the matrix's own file\n"
        "(through a link, say) is refused.\n",
        options,
        run};
    return cmd;
}

}  // namespace velmor_cli
