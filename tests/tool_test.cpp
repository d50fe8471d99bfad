// The velmor command-line tool, run as a child process: every command's output is checked
// against the library itself, the Matrix Market file is read back by an independent reader,
// and invalid arguments and library failures exit with the documented codes and messages.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tool_expectations.hpp"
#include "tool_process.hpp"
#include "velmor/census.hpp"
#include "velmor/velmor.hpp"

namespace {

using namespace velmor_tool_test;

// One component, two components, many components (d = 4), negative and extreme coefficients.
const surface surfaces[] = {{0, 0, 0, 0, 2},  {0, 0, 0, 0, 3},           {0, 0, 0, 0, 5},
                            {1, 2, 3, 4, 7},  {-1, 7, INT32_MIN, 3, 13}, {0, 0, 0, 4, 31},
                            {0, 0, 0, 4, 53}, {INT32_MAX, -5, 2, 9, 101}};

// ---- info and components: every output format against the library -------------------------

// A component as the tool lists it: root index, the root's coordinates and the size.
struct component_row {
    // Every field starts at -1, a value that no index, reduced coordinate or size takes, so a
    // field the parser never reached shows up as a mismatch instead of passing by chance as 0.
    int64_t root = -1, x = -1, y = -1, z = -1, size = -1;
    bool operator==(const component_row &) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup and uses it when an EXPECT_EQ on
// rows, or on vectors of rows, fails; without it the message would be a dump of raw bytes.
std::ostream &operator<<(std::ostream &out, const component_row &row) {
    return out << "{root " << row.root << " (" << row.x << ", " << row.y << ", " << row.z
               << ") size " << row.size << "}";
}

// The expected side of a comparison. The coordinates are read through the component's root_node
// pointer, so the conversion is done while the graph that gave the component is still in scope, as
// it is in both tests that call this.
component_row row_of(const velmor_component &c) {
    return {c.root, c.root_node->x, c.root_node->y, c.root_node->z, c.size};
}

// The tool's side of a comparison, shared by the info and components readers. at() throws on a
// missing key, so a renamed or dropped field fails the test with an exception rather than leaving
// a default in the row.
component_row row_of(const nlohmann::json &object) {
    return {object.at("root").get<int64_t>(), object.at("x").get<int64_t>(),
            object.at("y").get<int64_t>(), object.at("z").get<int64_t>(),
            object.at("size").get<int64_t>()};
}

// What `velmor info` reports, read from its text or from its JSON.
struct info_report {
    // The text reader leaves the matrix fields below at -1 when the output has no matrix line, and
    // the test then fails when it compares them with the library's size, entry count and byte
    // count.
    int64_t nodes = -1, components = -1;
    std::vector<component_row> largest;
    std::map<uint32_t, uint32_t> histogram;  // size class 2^k -> components; empty if not shown
    int64_t matrix_n = -1, matrix_nnz = -1, matrix_bytes = -1;
};

// The text format, checking on the way the lines that have no JSON counterpart.
info_report read_info_text(const std::string &out, const surface &s) {
    info_report report;
    const std::vector<std::string> lines = lines_of(out);
    // Labels and values are told apart by a run of two or more spaces: a label "nodes", some
    // padding and "5" become fields["nodes"] = "5". A single space stays inside a label, as in
    // "build time", and a line that begins with the gap is skipped because it has no label.
    std::map<std::string, std::string> fields;
    for (const std::string &line : lines)
        if (const std::size_t gap = line.find("  "); gap != std::string::npos && gap > 0)
            fields[line.substr(0, gap)] = line.substr(line.find_first_not_of(' ', gap));
    // The sign of d is printed as the operator: d = 4 at p = 7 must end in "+ 4 (mod 7)", while d
    // = -4 would end in "- 4 (mod 7)". The negation is done in 64 bits because -INT32_MIN does not
    // fit in 32. A missing line reads as an empty string here, which fails both alternatives.
    EXPECT_TRUE(fields["surface"].ends_with("+ " + std::to_string(s.d) + " (mod " +
                                            std::to_string(s.p) + ")") ||
                fields["surface"].ends_with("- " + std::to_string(-int64_t{s.d}) + " (mod " +
                                            std::to_string(s.p) + ")"))
        << fields["surface"];
    EXPECT_TRUE(fields["build time"].ends_with(" s"));
    EXPECT_FALSE(fields["peak memory"].empty());
    // stoll throws on an empty string, so a report without this line ends the test with an
    // exception instead of a count of zero.
    report.nodes = std::stoll(fields["nodes"]);
    report.components = std::stoll(fields["components"]);

    // The rows under "(x, y, z)" until a blank line; then, if there, the histogram's rows.
    auto line = std::find_if(lines.begin(), lines.end(),
                             [](const std::string &l) { return contains(l, "(x, y, z)"); });
    // The first increment steps from the column header to the first row. The blank line that ends
    // the table matters: without that stop the text after it would be parsed as further rows.
    for (++line; line != lines.end() && !line->empty(); ++line) {
        component_row row;
        char open = 0, comma1 = 0, comma2 = 0, close = 0;
        // Extraction with >> skips blanks, so column padding has no effect, and the four char
        // variables swallow the punctuation. A row "1 (1, 2, 0) 4" gives root 1, x 1, y 2, z 0 and
        // size 4.
        std::istringstream(*line) >> row.root >> open >> row.x >> comma1 >> row.y >> comma2 >>
            row.z >> close >> row.size;
        report.largest.push_back(row);
    }
    line = std::find(lines.begin(), lines.end(), "component sizes:");
    // With no such heading the histogram stays empty, which is what the test expects when the text
    // lists every component already. Otherwise two lines are skipped, the heading itself and the
    // one below it, before the rows begin.
    if (line != lines.end())
        for (line += 2; line != lines.end() && !line->empty(); ++line) {
            std::istringstream in(*line);
            std::string range;
            uint32_t count = 0;
            in >> range >> count;
            // stoul stops at the first character that is not a digit, so "4..7" yields 4, the
            // lower end of the class and its key in the map.
            report.histogram[static_cast<uint32_t>(std::stoul(range))] = count;
            // The class of size 1 is printed as a bare "1". Any other must span a whole power of
            // two: a row that starts at 4 has to read "4..7", since 2 * 4 - 1 = 7.
            if (range != "1") {
                const uint32_t low = static_cast<uint32_t>(std::stoul(range));
                EXPECT_EQ(range, std::to_string(low) + ".." + std::to_string(2 * low - 1));
            }
        }
    const auto matrix = std::find_if(lines.begin(), lines.end(), [](const std::string &l) {
        return l.starts_with("largest component's matrix: ");
    });
    if (matrix != lines.end()) {
        char x = 0, comma = 0;
        std::string entries, bytes;
        int64_t columns = 0;
        // After the colon come the row count, an x, the column count, a comma, the entry count,
        // one word, the byte count and one more word. The words are read into strings only to move
        // past them; the column count is kept apart so that the matrix can be checked to be
        // square.
        std::istringstream(matrix->substr(matrix->find(':') + 1)) >> report.matrix_n >> x >>
            columns >> comma >> report.matrix_nnz >> entries >> report.matrix_bytes >> bytes;
        EXPECT_EQ(columns, report.matrix_n);
        EXPECT_TRUE(contains(*matrix, " bytes, exported in ")) << *matrix;
    }
    return report;
}

// The JSON counterpart of read_info_text, filling the same report so that one set of expectations
// serves both. The fields that have no place in the report are checked here against the surface or
// against a plain lower bound.
info_report read_info_json(const std::string &out, const surface &s) {
    const nlohmann::json doc = nlohmann::json::parse(out);
    // The coefficients must come back as they were given, not reduced modulo p: for the last
    // surface a is still INT32_MAX although p is 101. Reading them as 64-bit values lets INT32_MIN
    // and INT32_MAX pass through unchanged.
    EXPECT_EQ(doc.at("a").get<int64_t>(), s.a);
    EXPECT_EQ(doc.at("b").get<int64_t>(), s.b);
    EXPECT_EQ(doc.at("c").get<int64_t>(), s.c);
    EXPECT_EQ(doc.at("d").get<int64_t>(), s.d);
    EXPECT_EQ(doc.at("p").get<int64_t>(), s.p);
    // Zero is allowed for a duration, as a small build can be shorter than the clock resolves, but
    // not for the peak memory of a running process.
    EXPECT_GE(doc.at("build_seconds").get<double>(), 0.0);
    EXPECT_GT(doc.at("peak_memory_bytes").get<int64_t>(), 0);
    info_report report;
    report.nodes = doc.at("nodes").get<int64_t>();
    report.components = doc.at("components").get<int64_t>();
    for (const nlohmann::json &row : doc.at("largest_components"))
        report.largest.push_back(row_of(row));
    for (const nlohmann::json &bin : doc.at("size_histogram")) {
        const auto low = bin.at("min").get<uint32_t>();
        // The rule for the class bounds needs no exception here, unlike in the text: the class of
        // size 1 has max 2 * 1 - 1 = 1, and the class that starts at 8 has max 15.
        EXPECT_EQ(bin.at("max").get<int64_t>(), 2 * int64_t{low} - 1);
        report.histogram[low] = bin.at("components").get<uint32_t>();
    }
    const nlohmann::json &matrix = doc.at("largest_matrix");
    EXPECT_GE(matrix.at("export_seconds").get<double>(), 0.0);
    report.matrix_n = matrix.at("n").get<int64_t>();
    report.matrix_nnz = matrix.at("nnz").get<int64_t>();
    report.matrix_bytes = matrix.at("bytes").get<int64_t>();
    // The exported matrix has to belong to the component listed first. This relies on the list not
    // being empty, which holds for the options used in this test, where at least 3 components may
    // be listed.
    EXPECT_EQ(matrix.at("root").get<int64_t>(), report.largest.front().root);
    return report;
}

// Runs info for each combination of format and surface, parses the output with the format's own
// reader and compares the result with a graph built in this process, so the tool and the library
// have to agree on counts, order, histogram and matrix size.
TEST(ToolInfo, EveryFormatMatchesTheLibrary) {
    const struct {
        std::string name;
        std::vector<std::string> options;
        std::size_t top;
        // A plain function pointer, so the text and JSON parsers can share the loop below; both
        // also get the surface, because they check how the output names it.
        info_report (*read)(const std::string &, const surface &);
        bool histogram_always;  // the text shows it only for more components than listed
    } formats[] = {
        {"text", {}, 10, read_info_text, false},
        {"text --top 3", {"--top", "3"}, 3, read_info_text, false},
        {"json", {"--json"}, 10, read_info_json, true},
        {"json --top 3", {"--json", "--top", "3"}, 3, read_info_json, true},
    };
    for (const auto &format : formats) {
        SCOPED_TRACE(format.name);
        for (const surface &s : surfaces) {
            SCOPED_TRACE(s.p);
            const run_result r = run_tool(with("info", s, format.options));
            // This has to be an ASSERT: the readers expect well-formed output and would throw on
            // the empty output of a failed run, hiding the tool's own message.
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const info_report got = format.read(r.out, s);
            const velmor::graph g = s.build();
            const std::vector<velmor_component> sorted = by_size(g);
            EXPECT_EQ(got.nodes, g.node_count());
            EXPECT_EQ(got.components, g.component_count());
            std::vector<component_row> largest;
            // A surface can have fewer components than the limit, so the expected list is cut at
            // whichever is smaller. The comparison is ordered, which means that ties between
            // components of equal size have to be listed as by_size orders them.
            for (std::size_t k = 0; k < std::min(format.top, sorted.size()); ++k)
                largest.push_back(row_of(sorted[k]));
            EXPECT_EQ(got.largest, largest);
            // With "--top 3" the text shows the histogram from 4 components on; with exactly 3 the
            // list already says everything and the expected map is empty.
            const bool histogram = format.histogram_always || sorted.size() > format.top;
            const std::map<uint32_t, uint32_t> none;
            EXPECT_EQ(got.histogram, histogram ? size_classes(g) : none);
            const uint32_t n = sorted.front().size;
            EXPECT_EQ(got.matrix_n, n);
            // The library stores three entries for each row, repeated columns included: a
            // component of 4 nodes has 12. The product is formed in 64 bits, so it cannot wrap for
            // large n.
            EXPECT_EQ(got.matrix_nnz, 3 * int64_t{n});
            EXPECT_EQ(got.matrix_bytes, velmor::csr_bytes(n));
        }
    }
}

std::vector<component_row> read_components_tsv(const std::string &out) {
    std::vector<std::string> lines = lines_of(out);
    // The header is compared as one string, so a renamed, reordered or differently separated
    // column fails here before any row is read.
    EXPECT_EQ(lines.front(), "root\tx\ty\tz\tsize");
    std::vector<component_row> rows;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        component_row row;
        std::istringstream(lines[k]) >> row.root >> row.x >> row.y >> row.z >> row.size;
        // The extraction above accepts any white space, so it could not tell a tab from a blank.
        // Splitting on tabs checks the separator and also catches a sixth column.
        EXPECT_EQ(split(lines[k], '\t').size(), 5u) << lines[k];
        rows.push_back(row);
    }
    return rows;
}

std::vector<component_row> read_components_json(const std::string &out) {
    std::vector<component_row> rows;
    // The parsed document is itself the range of the loop, so it lives until the loop ends and the
    // reference to each row stays valid. The components command prints a bare array, whereas info
    // nests its rows under a key.
    for (const nlohmann::json &row : nlohmann::json::parse(out))
        rows.push_back(row_of(row));
    return rows;
}

// Covers the default format and both ways to pass an option's value, "--format json" and
// "--format=json". The default must read as tab-separated values, the same as an explicit tsv.
TEST(ToolComponents, EveryFormatIsTheComponentTable) {
    const struct {
        std::vector<std::string> options;
        std::vector<component_row> (*read)(const std::string &);
    } formats[] = {
        {{}, read_components_tsv},
        {{"--format", "tsv"}, read_components_tsv},
        {{"--format=json"}, read_components_json},
        {{"--format", "json"}, read_components_json},
    };
    for (const auto &format : formats) {
        SCOPED_TRACE(format.options.empty() ? "default" : format.options.back());
        for (const surface &s : surfaces) {
            SCOPED_TRACE(s.p);
            const run_result r = run_tool(with("components", s, format.options));
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const velmor::graph g = s.build();
            std::vector<component_row> want;
            // The expected rows follow the library's own component order, not the order by size
            // that info uses, and the vector comparison makes that order part of the check.
            for (const velmor_component &c : g.components())
                want.push_back(row_of(c));
            EXPECT_EQ(format.read(r.out), want);
        }
    }
}

// ---- export --------------------------------------------------------------------------------

// A Matrix Market reader written from the format's definition, independent of the tool: the
// full symmetric matrix as a map (row, column) -> value, 0-based, with the strict lower
// triangle mirrored.
struct matrix_market {
    std::string banner;
    std::vector<std::string> comments;
    // The three numbers of the file's size line. The last one counts the lines stored for the
    // lower triangle, so it is smaller than the number of keys in the map below once an entry off
    // the diagonal has been mirrored.
    uint64_t rows = 0, cols = 0, entries = 0;
    std::map<std::pair<uint32_t, uint32_t>, int64_t> values;
};

matrix_market read_matrix_market(const std::string &path) {
    std::ifstream in(path);
    matrix_market mm;
    std::getline(in, mm.banner);
    std::string line;
    // The loop stops at the first line that is not a comment, and by then getline has already
    // taken that line out of the stream. It is the size line, which is why it is parsed from the
    // string below and not from the file.
    while (std::getline(in, line) && line.starts_with("%"))
        mm.comments.push_back(line);
    std::istringstream size_line(line);
    size_line >> mm.rows >> mm.cols >> mm.entries;
    uint64_t seen = 0;
    int64_t i = 0, j = 0, v = 0;
    // The loop ends at the end of the file or at the first token that is not an integer. A damaged
    // entry in the middle therefore cuts the reading short and shows up as a wrong count after the
    // loop.
    while (in >> i >> j >> v) {
        ++seen;
        // Indices in the file start at 1, and a symmetric matrix is stored only on and below its
        // diagonal, so j may not exceed i. A bad entry is reported and left out of the map, but it
        // still counts towards the number of lines seen.
        if (i < 1 || j < 1 || i > int64_t(mm.rows) || j > int64_t(mm.cols) || j > i) {
            ADD_FAILURE() << "entry (" << i << ", " << j << ") outside the lower triangle";
            continue;
        }
        const auto r = static_cast<uint32_t>(i - 1), c = static_cast<uint32_t>(j - 1);
        // A coordinate file has to give an entry once. The library's CSR can repeat a column
        // within a row, so this check shows that the tool merged such repeats before writing them.
        if (mm.values.contains({r, c})) ADD_FAILURE() << "entry (" << i << ", " << j << ") twice";
        mm.values[{r, c}] += v;
        // An entry off the diagonal stands for two: the line "2 1 1" sets both (1, 0) and (0, 1)
        // to 1. A diagonal entry is its own mirror image, and adding it again would double it.
        if (r != c) mm.values[{c, r}] += v;
    }
    EXPECT_EQ(seen, mm.entries);
    return mm;
}

// The CSR matrix as the same map, repeated entries summed.
std::map<std::pair<uint32_t, uint32_t>, int64_t> dense_map(const velmor::csr &m) {
    std::map<std::pair<uint32_t, uint32_t>, int64_t> values;
    // Row l owns the positions from row_ptr[l] up to but not including row_ptr[l + 1]. Adding
    // instead of assigning matters when a column occurs twice in a row: two entries of 1 become
    // the single value 2 that the file holds.
    for (uint32_t l = 0; l < m.n(); ++l)
        for (auto k = m.row_ptr()[l]; k < m.row_ptr()[l + 1]; ++k)
            values[{l, static_cast<uint32_t>(m.col_idx()[static_cast<std::size_t>(k)])}] +=
                static_cast<int64_t>(m.values()[static_cast<std::size_t>(k)]);
    return values;
}

// Checks one finished export against the CSR matrix of the same component. An empty nodes_tsv
// means that no node table was asked for. The ASSERT inside leaves only this function, so a caller
// carries on with its next component after a failure.
void expect_export_matches(const std::string &mtx, const std::string &nodes_tsv,
                           const velmor::graph &g, const velmor::csr &m) {
    const matrix_market mm = read_matrix_market(mtx);
    EXPECT_EQ(mm.banner, "%%MatrixMarket matrix coordinate integer symmetric");
    EXPECT_EQ(mm.rows, m.n());
    EXPECT_EQ(mm.cols, m.n());
    // The file holds half of the matrix and the CSR holds all of it, so equality after mirroring
    // also shows that the library's matrix is symmetric.
    EXPECT_EQ(mm.values, dense_map(m));
    // The comment lines are joined so that the expectations below do not depend on which line
    // carries which statement.
    std::string comments;
    for (const std::string &c : mm.comments)
        comments += c + "\n";
    EXPECT_TRUE(
        contains(comments, "a = " + std::to_string(g.a()) + ", b = " + std::to_string(g.b()) +
                               ", c = " + std::to_string(g.c()) + ", d = " + std::to_string(g.d()) +
                               ", p = " + std::to_string(g.p())))
        << comments;
    EXPECT_TRUE(contains(comments, "root node " + std::to_string(m.root())));
    EXPECT_TRUE(contains(comments, "row and column i stand for graph node node_ids[i-1]"));

    if (nodes_tsv.empty()) return;
    const std::vector<std::string> rows = lines_of(slurp(nodes_tsv));
    // One header line and one line for each row of the matrix. A shorter table has to stop the
    // function here, because the loop below indexes the lines without further checks.
    ASSERT_EQ(rows.size(), m.n() + std::size_t{1});
    EXPECT_EQ(rows[0], "local\tglobal\tx\ty\tz");
    for (uint32_t l = 0; l < m.n(); ++l) {
        // node_ids turns a row of the matrix into the index of a node in the whole graph. The
        // local column counts from 0 while the matrix file counts from 1, so local 0 describes row
        // and column 1 of the file.
        const velmor_node &node = g.nodes()[m.node_ids()[l]];
        EXPECT_EQ(rows[l + 1], std::to_string(l) + "\t" + std::to_string(m.node_ids()[l]) + "\t" +
                                   std::to_string(node.x) + "\t" + std::to_string(node.y) + "\t" +
                                   std::to_string(node.z));
    }
}

// Exports each component of each surface by its root, including components of a single node where
// a surface has them, and reads both files back.
TEST(ToolExport, EveryComponentReadsBackAsTheCsrExport) {
    for (const surface &s : surfaces) {
        SCOPED_TRACE(s.p);
        const velmor::graph g = s.build();
        for (const velmor_component &c : g.components()) {
            SCOPED_TRACE(c.root);
            // A new directory for each component, so that the listing below shows what this one
            // run left behind, temporary files included.
            scratch_dir dir;
            const std::string mtx = dir.file("m.mtx");
            const run_result r =
                run_tool(with("export", s, {"--root", std::to_string(c.root), "-o", mtx}));
            ASSERT_EQ(r.exit_code, 0) << r.err;
            // The node table's name comes from the matrix's: the extension is replaced, so m.mtx
            // gets m.nodes.tsv beside it. For a name without an extension the suffix is simply
            // added, as the next test shows with "big".
            EXPECT_EQ(dir.listing(), (std::vector<std::string>{"m.mtx", "m.nodes.tsv"}));
            expect_export_matches(mtx, dir.file("m.nodes.tsv"), g, g.component_csr(c.root));
        }
    }
}

// Exports once with --largest and once with no choice at all; both must give the component that
// by_size puts first.
TEST(ToolExport, LargestIsTheDefault) {
    const surface s{0, 0, 0, 4, 53};
    const velmor::graph g = s.build();
    const uint32_t largest = by_size(g).front().root;
    for (const std::vector<std::string> &choice :
         {std::vector<std::string>{"--largest"}, std::vector<std::string>{}}) {
        scratch_dir dir;
        std::vector<std::string> rest = choice;
        rest.insert(rest.end(), {"--output", dir.file("big")});
        const run_result r = run_tool(with("export", s, rest));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(dir.listing(), (std::vector<std::string>{"big", "big.nodes.tsv"}));
        expect_export_matches(dir.file("big"), dir.file("big.nodes.tsv"), g,
                              g.component_csr(largest));
    }
}

// The path is joined to the option here, "-oonly.mtx" in form, which covers the spelling that the
// other export tests do not use.
TEST(ToolExport, NoNodesWritesOnlyTheMatrix) {
    const surface s{1, 2, 3, 4, 7};
    scratch_dir dir;
    const run_result r = run_tool(with("export", s, {"--no-nodes", "-o" + dir.file("only.mtx")}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"only.mtx"});
    const velmor::graph g = s.build();
    expect_export_matches(dir.file("only.mtx"), "", g, g.component_csr(by_size(g).front().root));
}

// Two failures at different points. At p = 2 node 2 exists but is not the root of its component,
// so the export has nothing to write; in the second run the component is fine but the directory
// for the file is not there, and the tool must not create it.
TEST(ToolExport, FailuresLeaveNoFiles) {
    scratch_dir dir;
    const run_result not_root =
        run_tool({"export", "0", "0", "0", "0", "2", "--root", "2", "-o", dir.file("x.mtx")});
    EXPECT_EQ(not_root.exit_code, 1);
    EXPECT_TRUE(contains(not_root.err, "root 2 is not a component root")) << not_root.err;
    const run_result no_dir =
        run_tool({"export", "0", "0", "0", "0", "5", "-o", dir.file("missing/x.mtx")});
    EXPECT_EQ(no_dir.exit_code, 1);
    EXPECT_TRUE(contains(no_dir.err, "cannot create")) << no_dir.err;
    EXPECT_TRUE(dir.listing().empty());
}

// What one path holds: its kind with its permission bits, a symlink's target or a device's
// numbers, and a regular file's bytes.
struct path_state {
    // For example "file 640" or "directory 500". The mode is part of the string, so a test that
    // compares snapshots also notices when an export changes the permissions of a file it
    // replaced.
    std::string kind;
    std::string bytes;
    bool operator==(const path_state &) const = default;
};

// Prints the size in place of the contents, which keeps a failed comparison readable when the
// files are whole matrices.
std::ostream &operator<<(std::ostream &out, const path_state &state) {
    return out << state.kind << " (" << state.bytes.size() << " bytes)";
}

// Every path below `root` (relative to it) and what it holds.
std::map<std::string, path_state> snapshot(const fs::path &root) {
    std::map<std::string, path_state> paths;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        const std::string path = entry.path().string();
        // lstat describes a symlink itself, where stat would follow it. With stat, a link that had
        // been replaced by a regular file would look the same as before.
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        char mode[8];
        // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file
        // type. That is at most four octal digits, so the buffer of 8 is large enough.
        std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
        path_state state;
        if (S_ISREG(st.st_mode)) {
            state = {std::string("file ") + mode, slurp(path)};
        } else if (S_ISLNK(st.st_mode)) {
            // The target is recorded as it is written in the link, without resolving it, so a link
            // redirected to another path counts as a change.
            state = {"symlink -> " + fs::read_symlink(entry.path()).string(), ""};
        } else if (S_ISCHR(st.st_mode)) {
            state = {"char device " + std::to_string(major(st.st_rdev)) + "," +
                         std::to_string(minor(st.st_rdev)),
                     ""};
        } else if (S_ISDIR(st.st_mode)) {
            state = {std::string("directory ") + mode, ""};
        } else {
            // FIFOs and sockets end up here and are not opened, since reading a FIFO could block
            // the test.
            state = {"other", ""};
        }
        // Keys are relative to the root, so they can be matched with the relative output names in
        // the tables of test cases.
        paths[fs::relative(entry.path(), root).string()] = state;
    }
    return paths;
}

// Whether a process without CAP_DAC_OVERRIDE is refused a new file in `directory`.
bool unwritable_without_override(const std::string &directory) {
    // The capability is dropped in a child because the loss is permanent for the process that does
    // it, and the tests that follow may still need it.
    const pid_t pid = fork();
    if (pid == 0) {
        drop_dac_override();
        const int fd = open((directory + "/probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        // Only EACCES counts as a refusal; any other error says nothing about the permission.
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // program, which would otherwise run or appear twice.
        _exit(fd < 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Where the directory did accept the file, the probe has to go again. If it was never created,
    // remove just returns false.
    fs::remove(directory + "/probe");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Exports into every kind of target, succeeding, failing in the middle of a write (as on a full
// disk) and ended in the middle of a write by each catchable signal that ends a process (Ctrl-C
// among them); afterwards every path must hold what it held before, except the targets of a
// successful export, which hold exactly the new files. The test-only hook
// VELMOR_TEST_WRITE_STOP stops the writing at a chosen byte: half-way through the matrix, or
// through the node table when there is one.
TEST(ToolExport, TargetsAreReplacedWholeOrLeftUntouched) {
    const surface s{0, 0, 0, 4, 31};
    struct mode {
        std::string name;  // also the hook's word for it
        int signal;        // 0: the export succeeds, or fails as on a full disk
    };
    // These two are named because the checks below treat them differently; every other mode is
    // expected to end the tool with its signal.
    const mode success{"success", 0}, write_failure{"enospc", 0};
    const mode modes[] = {success,
                          write_failure,
                          {"sighup", SIGHUP},
                          {"sigint", SIGINT},
                          {"sigquit", SIGQUIT},
                          {"sigpipe", SIGPIPE},
                          {"sigterm", SIGTERM},
                          {"sigusr1", SIGUSR1},
                          {"sigusr2", SIGUSR2},
                          {"sigalrm", SIGALRM}};
    struct target_case {
        std::string name;
        std::string output;  // the -o argument, relative to the scratch dir
        bool nodes;          // the node table is written too
        std::function<std::string(const fs::path &)> set_up;  // a reason to skip, or ""
        // The matrix comes first and the node table second, the same order as in the list that
        // new_files returns, because the two are matched by index.
        std::vector<std::string> written;     // the paths a success leaves the new files in
        std::string refusal;                  // stderr of a target that cannot be written
        bool refused_before_writing = false;  // in every mode then, else only in the success
        // For the tool run as root: with the capability CAP_DAC_OVERRIDE the kernel ignores a
        // directory's missing write permission, and the refusal would never come.
        bool without_dac_override = false;
    };
    // The stream is a temporary, closed at the end of its statement, so the contents are on their
    // way before the permissions change. Setting the mode explicitly makes it independent of the
    // umask.
    const auto file = [](const fs::path &path, const std::string &bytes, fs::perms perms) {
        std::ofstream(path, std::ios::binary) << bytes;
        fs::permissions(path, perms);
    };
    const auto device = [](const fs::path &path, unsigned minor_number) -> std::string {
        // Creating a device node needs a privilege that containers and ordinary users often lack,
        // so a failure here becomes a reason to skip the case and not a test failure.
        if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor_number)) != 0)
            return std::string("mknod is not permitted here: ") + std::strerror(errno);
        return "";
    };
    using fs::perms;
    // Mode 640, which differs from the 644 expected for a new file. An export that replaced the
    // target without carrying over its mode would therefore be noticed.
    const perms rw_r = perms::owner_read | perms::owner_write | perms::group_read;
    const target_case cases[] = {
        {"new path",
         "out.mtx",
         true,
         [](const fs::path &) { return std::string(); },
         {"out.mtx", "out.nodes.tsv"},
         ""},
        {"existing file",
         "keep.mtx",
         false,
         [&](const fs::path &d) {
             file(d / "keep.mtx", "old matrix\n", rw_r);
             return std::string();
         },
         {"keep.mtx"},
         ""},
        {"existing pair",
         "keep.mtx",
         true,
         [&](const fs::path &d) {
             file(d / "keep.mtx", "old matrix\n", rw_r);
             // Mode 600, unlike the matrix's 640, so each file has to keep its own mode and not
             // take over that of the other.
             file(d / "keep.nodes.tsv", "old nodes\n", perms::owner_read | perms::owner_write);
             return std::string();
         },
         {"keep.mtx", "keep.nodes.tsv"},
         ""},
        {"symlink",
         "link.mtx",
         false,
         [&](const fs::path &d) {
             fs::create_directory(d / "real");
             file(d / "real" / "data.mtx", "old matrix\n", rw_r);
             // The link's target is relative to the directory of the link. The new matrix must
             // arrive in real/data.mtx while link.mtx stays a link, and a temporary file left in
             // either directory would show in the snapshot.
             fs::create_symlink("real/data.mtx", d / "link.mtx");
             return std::string();
         },
         {"real/data.mtx"},
         ""},
        {"character device that fails like /dev/full",
         "myfull",
         false,
         [&](const fs::path &d) { return device(d / "myfull", 7); },
         {},
         "No space left on device"},
        {"character device that takes everything, like /dev/null",
         "mynull",
         false,
         [&](const fs::path &d) { return device(d / "mynull", 3); },
         {},
         ""},
        {"directory in the way of the nodes file",
         "dd.mtx",
         true,
         [&](const fs::path &d) {
             file(d / "dd.mtx", "old matrix\n", rw_r);
             // A directory cannot be replaced by a file, so the export has to be refused as a
             // pair: the old matrix must survive although its own target could have been written.
             fs::create_directory(d / "dd.nodes.tsv");
             return std::string();
         },
         {},
         "dd.nodes.tsv: Is a directory",
         true},
        {"unwritable directory",
         "ro/keep.mtx",
         false,
         [&](const fs::path &d) {
             fs::create_directory(d / "ro");
             file(d / "ro" / "keep.mtx", "old matrix\n", rw_r);
             // The permissions are taken away last, since the file inside could not be created
             // afterwards by a process that obeys them. Read and execute remain, which the
             // snapshot needs to list the directory and inspect its file.
             fs::permissions(d / "ro", perms::owner_read | perms::owner_exec);
             if (!unwritable_without_override((d / "ro").string()))
                 return std::string("a directory without write permission is writable here");
             return std::string();
         },
         {},
         "cannot create ro/keep.mtx: Permission denied",
         true,
         true},
    };

    // What a successful export to each name writes, for comparison byte by byte.
    scratch_dir reference;
    // Exports to a plain path with the same name as the case's target. The name has to be the same
    // because the matrix file mentions its node table in a comment, so another name would change
    // the bytes.
    const auto new_files = [&](const target_case &c) {
        const fs::path dir = fs::path(reference.file(c.name));
        // Creates any missing levels: some outputs lie in a subdirectory, and some case names
        // contain slashes, as in "/dev/null", which become directories here.
        fs::create_directories(dir / fs::path(c.output).parent_path());
        std::vector<std::string> args = with("export", s, {"-o", c.output});
        if (!c.nodes) args.push_back("--no-nodes");
        const run_result r = run_tool(args, in_directory(dir.string()));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::vector<std::string> files = {slurp((dir / c.output).string())};
        if (c.nodes)
            files.push_back(
                slurp((dir / (fs::path(c.output).stem().string() + ".nodes.tsv")).string()));
        return files;
    };

    for (const target_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> fresh = new_files(c);
        // The hook's count runs through both files, the matrix first. With a matrix of 1000 bytes
        // and a table of 400 the stop comes at byte 1200, when the matrix is complete and the
        // table half written; without a table it comes at byte 500.
        const std::size_t stop_at =
            c.nodes ? fresh[0].size() + fresh[1].size() / 2 : fresh[0].size() / 2;
        for (const mode &m : modes) {
            SCOPED_TRACE(m.name);
            scratch_dir dir;
            const fs::path root = dir.file("");
            // What prevents the set-up does not depend on the mode, so the break gives up the
            // remaining modes and goes on to the next target.
            if (const std::string skip = c.set_up(root); !skip.empty()) {
                std::cout << "[ SKIPPED  ] " << c.name << ": " << skip << "\n";
                break;
            }
            // Taken after the set-up and before the tool starts, so it holds the old files and
            // nothing from the export.
            const std::map<std::string, path_state> before = snapshot(root);
            std::vector<std::string> args = with("export", s, {"-o", c.output});
            if (!c.nodes) args.push_back("--no-nodes");
            launch how = in_directory(root.string());
            how.without_dac_override = c.without_dac_override;
            // A core file could be written to the working directory, which is the one under test,
            // and would then count as a path that the export left behind.
            how.no_core_dump = true;  // SIGQUIT's
            if (m.name != success.name)
                how.hooks = {"VELMOR_TEST_WRITE_STOP=" + std::to_string(stop_at) + ":" + m.name};
            const run_result r = run_tool(args, how);
            // Starts from the old state; only the branch for a successful export changes it. A
            // refusal, a failed write or a signal must therefore leave the paths, modes, links and
            // bytes exactly as they were.
            std::map<std::string, path_state> want = before;
            // A target such as a directory in the way is refused before the hook's byte is
            // reached, so it fails alike in every mode. The full device is refused only by the
            // write itself; in the other modes the hook acts first and their own branches apply.
            if (!c.refusal.empty() && (c.refused_before_writing || m.name == success.name)) {
                EXPECT_EQ(r.exit_code, 1) << r.err;
                EXPECT_TRUE(contains(r.err, c.refusal)) << r.err;
            } else if (m.name == success.name) {
                EXPECT_EQ(r.exit_code, 0) << r.err;
                for (std::size_t k = 0; k < c.written.size(); ++k) {
                    path_state &state = want[c.written[k]];
                    // A path that was not there before gets an empty state from operator[] and is
                    // expected as a new file with mode 644, as under the usual umask of 022. A
                    // path that existed keeps its recorded kind, which means its old permissions.
                    if (state.kind.empty()) state.kind = "file 644";
                    state.bytes = fresh[k];
                }
            } else if (m.name == write_failure.name) {
                EXPECT_EQ(r.exit_code, 1) << r.err;
                EXPECT_TRUE(contains(r.err, "cannot write")) << r.err;
                EXPECT_TRUE(contains(r.err, "No space left on device")) << r.err;
            } else {
                // The tool has to die from the signal itself and not exit with a code of its own
                // choosing, so that a parent process can see what ended it.
                EXPECT_EQ(r.signal, m.signal) << "exit " << r.exit_code << ": " << r.err;
            }
            // One comparison covers the contents, the modes and the set of paths, so a temporary
            // file left behind fails it as well.
            EXPECT_EQ(snapshot(root), want);
        }
    }
}

// The matrix and the node table must be two files, and a target that is not a regular file
// has no node table beside it: the table's path must then be named. Before, a node table that
// was a link to the matrix replaced it (exit 0, the matrix lost), and -o /dev/stdout made
// /dev/stdout.nodes.tsv.
TEST(ToolExport, TheMatrixAndTheNodeTableAreTwoFiles) {
    const surface s{0, 0, 0, 0, 2};
    // Exit code 1 goes with two names that turn out to be one file, and 2 with a command line that
    // does not say where the node table should go.
    const std::string same = "velmor export: cannot write ";
    const std::string named =
        " is not a regular file: name the node table with --nodes PATH, "
        "or leave it out with --no-nodes";
    const struct {
        std::string name;
        std::function<std::string(const fs::path &)> set_up;  // a reason to skip, or ""
        std::vector<std::string> rest;                        // after -o
        int exit_code;
        std::string message;  // on stderr
    } cases[] = {
        {"the node table is a symlink to the matrix",
         [](const fs::path &d) {
             // The matrix does not exist yet, so this link points to nothing. The tool still has
             // to recognise that writing through it would reach s.mtx.
             fs::create_symlink("s.mtx", d / "s.nodes.tsv");
             return std::string();
         },
         {"s.mtx"},
         1,
         same + "s.nodes.tsv: it is the same file as s.mtx"},
        {"the two are hard links of one file",
         [](const fs::path &d) {
             std::ofstream(d / "s.mtx") << "old matrix\n";
             // Two names of one inode: neither is a link to the other, so comparing paths or
             // resolving symlinks would not reveal that they are the same file.
             fs::create_hard_link(d / "s.mtx", d / "s.nodes.tsv");
             return std::string();
         },
         {"s.mtx"},
         1,
         same + "s.nodes.tsv: it is the same file as s.mtx"},
        {"--nodes names the matrix",
         [](const fs::path &) { return std::string(); },
         {"s.mtx", "--nodes", "./s.mtx"},
         1,
         same + "./s.mtx: it is the same file as s.mtx"},
        {"a device without --nodes",
         [](const fs::path &d) {
             if (mknod((d / "mynull").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                 return std::string("mknod is not permitted here: ") + std::strerror(errno);
             return std::string();
         },
         {"mynull"},
         2,
         "velmor export: -o mynull" + named},
        {"a FIFO without --nodes",
         [](const fs::path &d) {
             // Nobody reads this FIFO, and opening one for writing normally blocks until a reader
             // appears. The expected refusal is therefore one that comes without waiting for the
             // target.
             mkfifo((d / "pipe").c_str(), 0600);
             return std::string();
         },
         {"pipe"},
         2,
         "velmor export: -o pipe" + named},
        {"standard output without --nodes",
         [](const fs::path &) { return std::string(); },
         {"/dev/stdout"},
         2,
         "velmor export: -o /dev/stdout" + named},
        {"both --nodes and --no-nodes",
         [](const fs::path &) { return std::string(); },
         {"s.mtx", "--nodes", "n.tsv", "--no-nodes"},
         2,
         "give either --nodes PATH or --no-nodes, not both"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        if (const std::string skip = c.set_up(dir.file("")); !skip.empty()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": " << skip << "\n";
            continue;
        }
        const std::map<std::string, path_state> before = snapshot(dir.file(""));
        // The first element of each case's list is the value of this -o; whatever follows it are
        // further arguments.
        std::vector<std::string> rest = {"-o"};
        rest.insert(rest.end(), c.rest.begin(), c.rest.end());
        const run_result r = run_tool(with("export", s, rest), in_directory(dir.file("")));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // A refused export must not have sent part of the matrix to standard output, which matters
        // for the case where that is the target.
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(snapshot(dir.file("")), before);
    }

    // Named, the node table goes where it is told, and the report moves out of the matrix's way.
    scratch_dir dir;
    const run_result r = run_tool(with("export", s, {"-o", "/dev/stdout", "--nodes", "n.tsv"}),
                                  in_directory(dir.file("")));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("%%MatrixMarket matrix coordinate integer symmetric\n"));
    EXPECT_TRUE(contains(r.out, "% node_ids and coordinates: n.tsv")) << r.out;
    // The report has to be on standard error, since a line of it on standard output would end up
    // inside the matrix. At p = 2 the largest component has 4 nodes, and the table read below has
    // 5 lines with its header.
    EXPECT_EQ(r.err,
              "wrote /dev/stdout: component with root 1, 4 x 4, 6 entries in the lower "
              "triangle\nwrote n.tsv: 4 nodes\n");
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"n.tsv"});
    EXPECT_EQ(lines_of(slurp(dir.file("n.tsv"))).size(), 5u);
}

// The matrix is renamed over its target first; when the node table then cannot replace its own
// (here a directory appears in its place while the export runs), the matrix is put back as it
// was, or removed where there was none. The test-only hook stops the export (SIGSTOP) half-way
// through the node table, while the test puts the directory there.
TEST(ToolExport, ANodeTableThatCannotReplaceItsTargetPutsTheMatrixBack) {
    const surface s{0, 0, 0, 4, 31};
    scratch_dir reference;
    ASSERT_EQ(
        run_tool(with("export", s, {"-o", "x.mtx"}), in_directory(reference.file(""))).exit_code,
        0);
    // Half-way through the second file, counted from the start of the first. The matrix has been
    // written in full by then, but neither target has been replaced.
    const std::size_t stop_at =
        slurp(reference.file("x.mtx")).size() + slurp(reference.file("x.nodes.tsv")).size() / 2;
    // The two rounds differ in what putting back means: with an old pair the old matrix must
    // return, and with new files there must be no matrix at all.
    for (const bool old_pair : {true, false}) {
        SCOPED_TRACE(old_pair ? "an old pair" : "new files");
        scratch_dir dir;
        if (old_pair) {
            std::ofstream(dir.file("x.mtx")) << "old matrix\n";
            std::ofstream(dir.file("x.nodes.tsv")) << "old nodes\n";
        }
        launch how = in_directory(dir.file(""));
        how.hooks = {"VELMOR_TEST_WRITE_STOP=" + std::to_string(stop_at) + ":sigstop"};
        child c(with("export", s, {"-o", "x.mtx"}), how);
        // The directory may be changed only once the tool is known to have stopped. Without the
        // wait the swap could come before the tool has looked at its targets, and it would be
        // refused early on another path through the code.
        ASSERT_TRUE(c.wait_until_stopped());
        // Does nothing in the round without old files. In the other one the file has to go first,
        // since a directory cannot be created under a name that is taken.
        fs::remove(dir.file("x.nodes.tsv"));
        fs::create_directory(dir.file("x.nodes.tsv"));
        // Has to come before finish, because a stopped process never exits and waiting for it
        // would hang the test.
        c.signal(SIGCONT);
        const run_result r = c.finish();
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(contains(r.err,
                             "velmor export: cannot replace x.nodes.tsv: Is a directory; "
                             "x.mtx left as it was"))
            << r.err;
        // The entry x.nodes.tsv is now the directory made above. The lists also show that neither
        // a temporary file nor a saved copy of the old matrix stays behind.
        EXPECT_EQ(dir.listing(), old_pair ? (std::vector<std::string>{"x.mtx", "x.nodes.tsv"})
                                          : std::vector<std::string>{"x.nodes.tsv"});
        if (old_pair) {
            EXPECT_EQ(slurp(dir.file("x.mtx")), "old matrix\n");
        }
        EXPECT_TRUE(fs::is_directory(dir.file("x.nodes.tsv")));
    }
}

// A FIFO is written in place and kept, whether the export completes or Ctrl-C stops it.
TEST(ToolExport, AFifoIsWrittenInPlaceAndKept) {
    const surface s{0, 0, 0, 4, 31};
    scratch_dir reference;
    ASSERT_EQ(
        run_tool(with("export", s, {"--no-nodes", "-o", "pipe"}), in_directory(reference.file("")))
            .exit_code,
        0);
    // The reference is an ordinary file that is also called "pipe", so the two exports are run
    // with the same arguments.
    const std::string matrix = slurp(reference.file("pipe"));
    // The test reads only after the tool has exited. 65536 bytes is the default capacity of a pipe
    // on Linux; a larger matrix would fill it, and the tool would wait for a reader that is itself
    // waiting for the tool.
    ASSERT_LT(matrix.size(), 65536u) << "the matrix must fit in the pipe's buffer";
    for (const bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "Ctrl-C" : "success");
        scratch_dir dir;
        ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
        // The test holds the read end, so the tool's open does not block and nothing it writes
        // is lost before the test reads it.
        const int fifo = open(dir.file("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fifo, 0);
        launch how = in_directory(dir.file(""));
        if (interrupt) how.hooks = {"VELMOR_TEST_WRITE_STOP=100:sigint"};
        const run_result r = run_tool(with("export", s, {"--no-nodes", "-o", "pipe"}), how);
        std::string got;
        char buffer[4096];
        // By now the tool has exited and the FIFO has no writer, so read returns 0 after the last
        // byte instead of failing with EAGAIN, and the loop ends.
        for (ssize_t n; (n = read(fifo, buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        close(fifo);
        if (interrupt) {
            // What was read is not compared here: bytes already sent through a FIFO cannot be
            // taken back, so only the signal and the survival of the FIFO are checked.
            EXPECT_EQ(r.signal, SIGINT) << r.err;
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(got, matrix);
        }
        struct stat st {};
        ASSERT_EQ(lstat(dir.file("pipe").c_str(), &st), 0);
        // An export that wrote a temporary file and renamed it over the target would have left a
        // regular file under this name.
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(dir.listing(), std::vector<std::string>{"pipe"});
    }
}

// -o /dev/stdout writes the matrix in place, and the report moves out of its way to stderr.
TEST(ToolExport, StandardOutputIsWrittenInPlace) {
    const surface s{0, 0, 0, 4, 31};
    scratch_dir dir;
    // The same export to a file gives the expected bytes. Its name does not matter for the
    // comparison, as there is no node table for the matrix to refer to.
    const run_result file =
        run_tool(with("export", s, {"--no-nodes", "-o", "m.mtx"}), in_directory(dir.file("")));
    ASSERT_EQ(file.exit_code, 0) << file.err;
    const run_result r = run_tool(with("export", s, {"--no-nodes", "-o", "/dev/stdout"}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string want = slurp(dir.file("m.mtx"));
    EXPECT_EQ(r.out, want);
    EXPECT_TRUE(r.err.starts_with("wrote /dev/stdout: component with root ")) << r.err;
}

// ---- errors and help -----------------------------------------------------------------------

TEST(ToolErrors, ExitCodesAndMessages) {
    // Exit code 1 stands for a request that was understood but refused or failed, and 2 for a
    // command line that is wrong in itself. The range is checked before primality: 46341 is
    // divisible by 3 but is reported as out of range. For the sweep over three "all" coefficients
    // at 101 and 103 the count is 101^3 + 103^3 = 2123028.
    const struct {
        std::vector<std::string> args;
        int exit_code;
        // Where a message contains a measured time, the expectation is split into the parts before
        // and after it, since the estimate differs from run to run.
        std::vector<std::string> messages;  // each must appear on stderr
    } cases[] = {
        // The library refuses the modulus: status name and its meaning, exit 1.
        {{"info", "0", "0", "0", "0", "9"},
         1,
         {"velmor info: p = 9 is not prime (VELMOR_ERR_NOT_PRIME)"}},
        {{"info", "0", "0", "0", "0", "46341"},
         1,
         {"velmor info: p = 46341 is out of range: p must be a prime from 2 to 46337 "
          "(VELMOR_ERR_RANGE)"}},
        {{"components", "0", "0", "0", "0", "1"},
         1,
         {"velmor components: p = 1 is invalid: p must be a prime from 2 to 46337 "
          "(VELMOR_ERR_INVALID)"}},
        {{"census", "0", "0", "0", "0", "16777259"},
         1,
         {"velmor census: p = 16777259 is out of range: p must be a prime from 2 to 16777213 "
          "(VELMOR_ERR_RANGE)"}},
        {{"census", "0", "0", "0", "0", "1000001"},
         1,
         {"velmor census: p = 1000001 is not prime (VELMOR_ERR_NOT_PRIME)"}},
        {{"census", "0", "0", "0", "5"}, 2, {"expected the five numbers A B C D P, got 4"}},
        {{"census", "0", "0", "0", "0", "5", "--threads", "-1"},
         2,
         {"--threads must be from 0 (every core) to 1024, not '-1'"}},
        {{"export", "0", "0", "0", "0", "-5", "-o", "x.mtx"}, 1, {"p = -5 is invalid"}},
        {{"export", "0", "0", "0", "0", "2", "--root", "5", "-o", "x.mtx"},
         1,
         {"velmor export: root 5 is not a node: the graph has 5 nodes (VELMOR_ERR_INVALID)"}},
        {{"export", "0", "0", "0", "0", "2", "--root", "3", "-o", "x.mtx"},
         1,
         {"velmor export: root 3 is not a component root: node 3 belongs to the component with "
          "root 1 (VELMOR_ERR_INVALID)"}},
        // Invalid arguments: the reason, the usage line, exit 2.
        {{}, 2, {"usage: velmor COMMAND ARGS..."}},
        {{"frobnicate"}, 2, {"velmor: unknown command 'frobnicate'", "usage: velmor COMMAND"}},
        {{"info", "0", "0", "0", "x", "5"},
         2,
         {"velmor info: D must be a 32-bit integer, not 'x'",
          "usage: velmor info A B C D P [--json] [--top N]"}},
        {{"info", "0", "0", "0", "5"},
         2,
         {"expected the five numbers A B C D P, got 4", "usage: velmor info"}},
        {{"info", "0", "0", "0", "0", "5", "6"}, 2, {"got 6 arguments"}},
        {{"info", "0", "0", "0", "0", "99999999999"}, 2, {"P must be a 32-bit integer"}},
        {{"info", "2147483648", "0", "0", "0", "5"}, 2, {"A must be a 32-bit integer"}},
        {{"info", "0", "0", "0", "0", "5", "--bogus"}, 2, {"unknown option '--bogus'"}},
        {{"info", "0", "0", "0", "0", "5", "--json=yes"}, 2, {"option --json takes no value"}},
        {{"info", "0", "0", "0", "0", "5", "--top"}, 2, {"option --top needs a value"}},
        {{"info", "0", "0", "0", "0", "5", "--json", "--json"}, 2, {"option --json given twice"}},
        {{"components", "0", "0", "0", "0", "5", "--format", "xml"},
         2,
         {"--format must be tsv or json, not 'xml'", "usage: velmor components"}},
        {{"export", "0", "0", "0", "0", "5"}, 2, {"missing -o FILE.mtx", "usage: velmor export"}},
        {{"export", "0", "0", "0", "0", "5", "--root", "1", "--largest", "-o", "x.mtx"},
         2,
         {"give either --root R or --largest, not both"}},
        {{"export", "0", "0", "0", "0", "5", "--root", "-1", "-o", "x.mtx"},
         2,
         {"--root must be an integer from 0 to 4294967295, not '-1'"}},
        {{"sweep", "0", "0", "0", "0"}, 2, {"missing --primes LO..HI", "usage: velmor sweep"}},
        {{"sweep", "0", "0", "0", "--primes", "2..10"},
         2,
         {"expected the four coefficients A B C D, got 3"}},
        {{"sweep", "5..3", "0", "0", "0", "--primes", "5"},
         2,
         {"velmor sweep: A '5..3' is an empty range: LO must not exceed HI"}},
        {{"sweep", "all", "0", "0", "2147483648", "--primes", "5"},
         2,
         {"D must be a 32-bit integer, a range LO..HI of them or all, not '2147483648'"}},
        {{"sweep", "all", "0", "-2147483649..0", "all", "--primes", "5"},
         2,
         {"C LO must be a 32-bit integer, not '-2147483649'"}},
        {{"sweep", "0", "1..x", "0", "0", "--primes", "5"},
         2,
         {"B HI must be a 32-bit integer, not 'x'"}},
        {{"sweep", "every", "0", "0", "0", "--primes", "5"},
         2,
         {"A must be a 32-bit integer, a range LO..HI of them or all, not 'every'"}},
        {{"sweep", "all", "all", "all", "0", "--primes", "101..103"},
         2,
         {"velmor sweep: the family all all all 0 holds 2123028 surfaces at 2 primes from 101 to "
          "103, more than 1000000: about ",
          " jobs (measured on its first surfaces); add --yes to sweep them all"}},
        {{"sweep", "all", "all", "all", "all", "--primes", "46337", "--spectrum", "--jobs", "1"},
         2,
         {"holds 4610113855108469761 surfaces at 1 prime from 46337 to 46337",
          " years on 1 job (measured on its first surfaces); add"}},
        {{"sweep", "-2147483648..2147483647", "-2147483648..2147483647", "0..1", "0", "--primes",
          "2..3"},
         2,
         {"holds more than 18446744073709551615 surfaces at 2 primes"}},
        {{"sweep", "0", "0", "0", "0", "--primes", "5", "--format", "tsv2"},
         2,
         {"--format must be tsv or jsonl, not 'tsv2'"}},
        {{"sweep", "0", "0", "0", "0", "--primes", "10..5"}, 2, {"--primes must be LO..HI"}},
        {{"sweep", "0", "0", "0", "0", "--primes", "2..46338", "--spectrum"},
         2,
         {"--primes must be LO..HI with 2 <= LO <= HI <= 46337, not '2..46338'"}},
        {{"sweep", "0", "0", "0", "0", "--primes", "2..16777214"},
         2,
         {"--primes must be LO..HI with 2 <= LO <= HI <= 16777213, not '2..16777214'"}},
        {{"sweep", "0", "0", "0", "0", "--primes", "5", "--census", "--spectrum"},
         2,
         {"--census and --spectrum exclude each other"}},
        {{"sweep", "0", "0", "0", "0", "--primes", "1..10"}, 2, {"--primes must be LO..HI"}},
        {{"sweep", "0", "0", "0", "0", "--primes", "2..x"},
         2,
         {"--primes HI must be a 32-bit integer"}},
        {{"sweep", "0", "0", "0", "0", "--primes", "2..10", "--jobs", "0"},
         2,
         {"--jobs must be from 1 to 1024, not '0'"}},
        {{"sweep", "0", "0", "0", "0", "--primes", "2..10", "--jobs", "-1"},
         2,
         {"--jobs must be from 1 to 1024, not '-1'"}},
        {{"sweep", "0", "0", "0", "0", "--primes", "2..10", "--jobs", "1025"},
         2,
         {"--jobs must be from 1 to 1024, not '1025'"}},
        {{"sweep", "0", "0", "0", "0", "--primes", "24..28"},
         2,
         {"velmor sweep: --primes 24..28 holds no prime", "usage: velmor sweep"}},
        {{"sweep", "0", "0", "0", "0", "--primes", "9"}, 2, {"--primes 9..9 holds no prime"}},
        {{"sweep", "0", "0", "0", "0", "--primes", "2..10", "--memory", "lots"},
         2,
         {"--memory must be a byte count"}},
    };
    for (const auto &c : cases) {
        std::string joined;
        for (const std::string &w : c.args)
            joined += w + " ";
        SCOPED_TRACE(joined);
        // The export cases name a relative x.mtx, so each run gets an empty directory of its own;
        // the last expectation of the loop shows that a refused command created nothing there.
        scratch_dir dir;
        const run_result r = run_tool(c.args, in_directory(dir.file("")));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        for (const std::string &message : c.messages)
            EXPECT_TRUE(contains(r.err, message)) << "stderr: " << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_TRUE(dir.listing().empty());
    }
}

// The largest prime passes validation; unless the machine has the memory, the tool says how
// much the build needs, before it starts, whatever the kernel's overcommit policy.
TEST(ToolErrors, OutOfMemorySaysWhatTheBuildNeeds) {
    const run_result r = run_tool({"info", "0", "0", "0", "0", "46337"});
    // Success is a legitimate outcome on a machine with enough memory, and there is then no
    // message to check.
    if (r.exit_code == 0) GTEST_SKIP() << "this machine has the memory for p = 46337";
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err,
                         "velmor info: out of memory: the build for p = 46337 needs about "
                         "64.0 GiB at its peak, "))
        << r.err;
    // Checked separately from the text above because the amount of available memory stands between
    // the two and depends on the machine.
    EXPECT_TRUE(contains(r.err, " available (VELMOR_ERR_NOMEM)")) << r.err;
}

// Output that cannot be written (a full disk) is a failure, not success.
// Output that cannot be written (a full disk) is a failure, not success, for every command and
// for help; a sweep stops there and its summary counts only what was written.
TEST(ToolErrors, UnwritableStandardOutput) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const struct {
        std::string args;
        std::vector<std::string> messages;  // each must appear on stderr
    } cases[] = {
        {"components 0 0 0 0 101", {"velmor components: cannot write to standard output"}},
        {"info 0 0 0 0 101 --json", {"velmor info: cannot write to standard output"}},
        {"sweep 0 0 0 0 --primes 2..50 --jobs 2",
         {"velmor sweep: cannot write to standard output: No space left on device; stopped "
          "after 0 of 15 surfaces (0 written)"}},
        {"--help", {"velmor: cannot write to standard output"}},
        {"--version", {"velmor: cannot write to standard output"}},
        {"sweep --help", {"velmor sweep: cannot write to standard output"}},
        // The library's failure comes after the values were printed, and is not the only one.
        {"spectrum 0 0 0 0 2 --root 0",
         {"velmor spectrum: the component of root 0 has one node",
          "velmor spectrum: cannot write to standard output: No space left on device"}},
    };
    scratch_dir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const std::string err = dir.file("err");
        // The command goes through a shell because the redirection to /dev/full is the point of
        // the test. Standard error goes to a file, as std::system returns only a status.
        const std::string command =
            std::string(VELMOR_TOOL) + " " + c.args + " >/dev/full 2>" + err;
        const int status = std::system(command.c_str());
        // The shell passes on the exit code of the tool, while a tool killed by a signal would
        // appear as a code above 128 and fail the comparison below.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string text = slurp(err);
        for (const std::string &message : c.messages)
            EXPECT_TRUE(contains(text, message)) << text;
        // These words belong to the summary of a sweep that ran to its end, so they must not
        // appear after output was lost. The 15 surfaces in the expected message are the 15 primes
        // from 2 to 50.
        EXPECT_FALSE(contains(text, "built, 0 skipped")) << text;
    }
}

// A standard descriptor the caller closed (`>&-`) takes nothing's place: the export's files
// hold exactly what they hold otherwise, and a report that cannot reach a closed standard
// output is a failure found before any file is written. Before, the matrix's temporary file
// became descriptor 1, and the report was written into the matrix; later, the files were
// replaced before the report failed.
TEST(ToolDescriptors, AClosedStandardDescriptorTakesNoFilesPlace) {
    const surface s{0, 0, 0, 4, 31};
    scratch_dir reference;
    // An export with all three descriptors open gives the reference for the files and for the
    // report on standard output.
    const run_result plain =
        run_tool(with("export", s, {"-o", "m.mtx"}), in_directory(reference.file("")));
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    const struct {
        // When a standard descriptor is closed, the next file that a process opens gets the lowest
        // free number, possibly 0, 1 or 2. Closing them singly and together tries each place that
        // a file of the export could slip into.
        std::vector<int> closed;
        int exit_code;
        std::string err;  // on stderr, when it is open
    } cases[] = {
        {{1},
         1,
         "velmor export: cannot write to standard output: Bad file descriptor; nothing written\n"},
        {{2}, 0, ""},
        {{0}, 0, ""},
        {{0, 1},
         1,
         "velmor export: cannot write to standard output: Bad file descriptor; nothing written\n"},
        {{0, 1, 2}, 1, ""},
    };
    for (const auto &c : cases) {
        std::string closed;
        for (const int fd : c.closed)
            closed += std::to_string(fd) + ">&- ";
        SCOPED_TRACE(closed);
        scratch_dir dir;
        launch how = in_directory(dir.file(""));
        how.closed = c.closed;
        const run_result r = run_tool(with("export", s, {"-o", "m.mtx"}), how);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        // Compared as a whole, so nothing else may be written there. Where descriptor 2 is closed
        // the expected text is empty, and with all three closed the exit code is the only sign of
        // the failure.
        EXPECT_EQ(r.err, c.err);
        if (c.exit_code != 0) {
            // The report would be printed last, so finding the matrix here would mean that the
            // closed output was noticed only after the targets had been replaced.
            EXPECT_TRUE(dir.listing().empty());
            continue;
        }
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(dir.listing(), (std::vector<std::string>{"m.mtx", "m.nodes.tsv"}));
        EXPECT_EQ(slurp(dir.file("m.mtx")), slurp(reference.file("m.mtx")));
        EXPECT_EQ(slurp(dir.file("m.nodes.tsv")), slurp(reference.file("m.nodes.tsv")));
    }
}

// Negative numbers look like options, and here they stand both before and after "--", with an
// option in front of them. The graph built below from -1, -2, -3, -4 and 7 must have as many
// components as the tool lists, which shows that no sign or number was lost.
TEST(ToolArguments, NegativeNumbersAndOptionsInAnyOrder) {
    const run_result r =
        run_tool({"components", "--format", "json", "-1", "-2", "--", "-3", "-4", "7"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out).size(),
              velmor::graph::build(-1, -2, -3, -4, 7).component_count());
}

TEST(ToolHelp, EveryCommandIsDocumented) {
    const run_result overview = run_tool({"--help"});
    EXPECT_EQ(overview.exit_code, 0);
    EXPECT_TRUE(contains(overview.out, "'velmor --version' prints the")) << overview.out;
    for (const char *command : {"info", "components", "export", "sweep", "spectrum"}) {
        EXPECT_TRUE(contains(overview.out, std::string("  ") + command)) << command;
        const run_result help = run_tool({command, "--help"});
        EXPECT_EQ(help.exit_code, 0) << command;
        EXPECT_TRUE(help.out.starts_with(std::string("usage: velmor ") + command)) << help.out;
        // Help that was asked for is the command's result and belongs on standard output; only a
        // wrong command line puts the usage on standard error.
        EXPECT_TRUE(help.err.empty());
    }
    const run_result version = run_tool({"--version"});
    // The expected text is put together from the macros of the library's header, so the tool
    // cannot report a version other than the one this test was compiled with.
    EXPECT_EQ(version.out, "velmor " + std::to_string(VELMOR_VERSION_MAJOR) + "." +
                               std::to_string(VELMOR_VERSION_MINOR) + "." +
                               std::to_string(VELMOR_VERSION_PATCH) + "\n");
}

// The overview says up to which prime each command goes, from the libraries' limits, and each
// command refuses the next prime with the same limit in its message; census and sweep take a
// prime beyond the build's.
TEST(ToolHelp, TheOverviewSaysEachCommandsModulus) {
    const std::string build = std::to_string(velmor::max_modulus);
    const std::string census = std::to_string(VELMOR_CENSUS_MAX_MODULUS);
    std::string overview = run_tool({"--help"}).out;
    // The help text is wrapped, so a line break can fall inside one of the phrases searched for.
    // Turning line breaks into blanks makes the search independent of where the lines end.
    std::replace(overview.begin(), overview.end(), '\n', ' ');
    for (const std::string &claim :
         {"P is a prime from 2 to " + build + " for info, components, export and spectrum",
          "from 2 to " + census + " for census and sweep",
          "(sweep with --spectrum or --build: " + build + ")"})
        EXPECT_TRUE(contains(overview, claim)) << claim << "\n" << overview;

    // 46349 is the first prime after 46337, and 16777259 the first after 16777213. They have to be
    // prime, so that the limit is the only reason to refuse them.
    const std::string past_build = "46349", past_census = "16777259";  // the next primes
    const struct {
        std::vector<std::string> args;
        // A reference to one of the two strings above, which outlive this table.
        const std::string &limit;
    } refusals[] = {
        {{"info", "0", "0", "0", "0", past_build}, build},
        {{"components", "0", "0", "0", "0", past_build}, build},
        {{"export", "0", "0", "0", "0", past_build, "-o", ::testing::TempDir() + "past.mtx"},
         build},
        {{"spectrum", "0", "0", "0", "0", past_build}, build},
        {{"sweep", "0", "0", "0", "0", "--primes", past_build, "--spectrum"}, build},
        {{"sweep", "0", "0", "0", "0", "--primes", past_build, "--build"}, build},
        {{"census", "0", "0", "0", "0", past_census}, census},
        {{"sweep", "0", "0", "0", "0", "--primes", past_census}, census},
    };
    for (const auto &refused : refusals) {
        SCOPED_TRACE(refused.args[0] + " at " + refused.args.back());
        const run_result r = run_tool(refused.args);
        // Only a failure is asked for, because the code differs by command: info passes the number
        // to the library and exits with 1, while sweep rejects the range as an invalid argument
        // and exits with 2.
        EXPECT_NE(r.exit_code, 0);
        // The two wordings in use: "a prime from 2 to 46337" in the refusal of a single modulus,
        // and "2 <= LO <= HI <= 46337" in that of a range of primes.
        EXPECT_TRUE(contains(r.err, "2 to " + refused.limit) ||
                    contains(r.err, "<= " + refused.limit))
            << r.err;
    }
    // The counterpart to the refusals: the same prime 46349 that is too large for a build must be
    // accepted by census, and by sweep when neither --spectrum nor --build is given.
    for (const std::vector<std::string> &beyond_build :
         {std::vector<std::string>{"census", "0", "0", "0", "0", past_build},
          {"sweep", "0", "0", "0", "0", "--primes", past_build}}) {
        const run_result r = run_tool(beyond_build);
        EXPECT_EQ(r.exit_code, 0) << beyond_build[0] << ": " << r.err;
    }
}

}  // namespace
