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

#include "tool_process.hpp"
#include "velmor/spectral.hpp"
#include "velmor/velmor.hpp"

namespace {

using namespace velmor_tool_test;

// One component, two components, many components (d = 4), negative and extreme coefficients.
const surface surfaces[] = {{0, 0, 0, 0, 2},  {0, 0, 0, 0, 3},           {0, 0, 0, 0, 5},
                            {1, 2, 3, 4, 7},  {-1, 7, INT32_MIN, 3, 13}, {0, 0, 0, 4, 31},
                            {0, 0, 0, 4, 53}, {INT32_MAX, -5, 2, 9, 101}};

// ---- What the library says about a surface ------------------------------------------------

std::vector<velmor_component> by_size(const velmor::graph &g) {
    std::vector<velmor_component> sorted(g.components().begin(), g.components().end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &l, const auto &r) { return l.size > r.size; });
    return sorted;
}

// Components per power-of-two size class [2^k, 2^(k+1) - 1], keyed by 2^k.
std::map<uint32_t, uint32_t> size_classes(const velmor::graph &g) {
    std::map<uint32_t, uint32_t> classes;
    for (const velmor_component &c : g.components()) {
        uint32_t low = 1;
        while (low <= c.size / 2)
            low *= 2;
        ++classes[low];
    }
    return classes;
}

// ---- info and components: every output format against the library -------------------------

// A component as the tool lists it: root index, the root's coordinates and the size.
struct component_row {
    int64_t root = -1, x = -1, y = -1, z = -1, size = -1;
    bool operator==(const component_row &) const = default;
};

std::ostream &operator<<(std::ostream &out, const component_row &row) {
    return out << "{root " << row.root << " (" << row.x << ", " << row.y << ", " << row.z
               << ") size " << row.size << "}";
}

component_row row_of(const velmor_component &c) {
    return {c.root, c.root_node->x, c.root_node->y, c.root_node->z, c.size};
}

component_row row_of(const nlohmann::json &object) {
    return {object.at("root").get<int64_t>(), object.at("x").get<int64_t>(),
            object.at("y").get<int64_t>(), object.at("z").get<int64_t>(),
            object.at("size").get<int64_t>()};
}

// What `velmor info` reports, read from its text or from its JSON.
struct info_report {
    int64_t nodes = -1, components = -1;
    std::vector<component_row> largest;
    std::map<uint32_t, uint32_t> histogram;  // size class 2^k -> components; empty if not shown
    int64_t matrix_n = -1, matrix_nnz = -1, matrix_bytes = -1;
};

// The text format, checking on the way the lines that have no JSON counterpart.
info_report read_info_text(const std::string &out, const surface &s) {
    info_report report;
    const std::vector<std::string> lines = lines_of(out);
    std::map<std::string, std::string> fields;
    for (const std::string &line : lines)
        if (const std::size_t gap = line.find("  "); gap != std::string::npos && gap > 0)
            fields[line.substr(0, gap)] = line.substr(line.find_first_not_of(' ', gap));
    EXPECT_TRUE(fields["surface"].ends_with("+ " + std::to_string(s.d) + " (mod " +
                                            std::to_string(s.p) + ")") ||
                fields["surface"].ends_with("- " + std::to_string(-int64_t{s.d}) + " (mod " +
                                            std::to_string(s.p) + ")"))
        << fields["surface"];
    EXPECT_TRUE(fields["build time"].ends_with(" s"));
    EXPECT_FALSE(fields["peak memory"].empty());
    report.nodes = std::stoll(fields["nodes"]);
    report.components = std::stoll(fields["components"]);

    // The rows under "(x, y, z)" until a blank line; then, if there, the histogram's rows.
    auto line = std::find_if(lines.begin(), lines.end(),
                             [](const std::string &l) { return contains(l, "(x, y, z)"); });
    for (++line; line != lines.end() && !line->empty(); ++line) {
        component_row row;
        char open = 0, comma1 = 0, comma2 = 0, close = 0;
        std::istringstream(*line) >> row.root >> open >> row.x >> comma1 >> row.y >> comma2 >>
            row.z >> close >> row.size;
        report.largest.push_back(row);
    }
    line = std::find(lines.begin(), lines.end(), "component sizes:");
    if (line != lines.end())
        for (line += 2; line != lines.end() && !line->empty(); ++line) {
            std::istringstream in(*line);
            std::string range;
            uint32_t count = 0;
            in >> range >> count;
            report.histogram[static_cast<uint32_t>(std::stoul(range))] = count;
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
        std::istringstream(matrix->substr(matrix->find(':') + 1)) >> report.matrix_n >> x >>
            columns >> comma >> report.matrix_nnz >> entries >> report.matrix_bytes >> bytes;
        EXPECT_EQ(columns, report.matrix_n);
        EXPECT_TRUE(contains(*matrix, " bytes, exported in ")) << *matrix;
    }
    return report;
}

info_report read_info_json(const std::string &out, const surface &s) {
    const nlohmann::json doc = nlohmann::json::parse(out);
    EXPECT_EQ(doc.at("a").get<int64_t>(), s.a);
    EXPECT_EQ(doc.at("b").get<int64_t>(), s.b);
    EXPECT_EQ(doc.at("c").get<int64_t>(), s.c);
    EXPECT_EQ(doc.at("d").get<int64_t>(), s.d);
    EXPECT_EQ(doc.at("p").get<int64_t>(), s.p);
    EXPECT_GE(doc.at("build_seconds").get<double>(), 0.0);
    EXPECT_GT(doc.at("peak_memory_bytes").get<int64_t>(), 0);
    info_report report;
    report.nodes = doc.at("nodes").get<int64_t>();
    report.components = doc.at("components").get<int64_t>();
    for (const nlohmann::json &row : doc.at("largest_components"))
        report.largest.push_back(row_of(row));
    for (const nlohmann::json &bin : doc.at("size_histogram")) {
        const auto low = bin.at("min").get<uint32_t>();
        EXPECT_EQ(bin.at("max").get<int64_t>(), 2 * int64_t{low} - 1);
        report.histogram[low] = bin.at("components").get<uint32_t>();
    }
    const nlohmann::json &matrix = doc.at("largest_matrix");
    EXPECT_GE(matrix.at("export_seconds").get<double>(), 0.0);
    report.matrix_n = matrix.at("n").get<int64_t>();
    report.matrix_nnz = matrix.at("nnz").get<int64_t>();
    report.matrix_bytes = matrix.at("bytes").get<int64_t>();
    EXPECT_EQ(matrix.at("root").get<int64_t>(), report.largest.front().root);
    return report;
}

TEST(ToolInfo, EveryFormatMatchesTheLibrary) {
    const struct {
        std::string name;
        std::vector<std::string> options;
        std::size_t top;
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
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const info_report got = format.read(r.out, s);
            const velmor::graph g = s.build();
            const std::vector<velmor_component> sorted = by_size(g);
            EXPECT_EQ(got.nodes, g.node_count());
            EXPECT_EQ(got.components, g.component_count());
            std::vector<component_row> largest;
            for (std::size_t k = 0; k < std::min(format.top, sorted.size()); ++k)
                largest.push_back(row_of(sorted[k]));
            EXPECT_EQ(got.largest, largest);
            const bool histogram = format.histogram_always || sorted.size() > format.top;
            const std::map<uint32_t, uint32_t> none;
            EXPECT_EQ(got.histogram, histogram ? size_classes(g) : none);
            const uint32_t n = sorted.front().size;
            EXPECT_EQ(got.matrix_n, n);
            EXPECT_EQ(got.matrix_nnz, 3 * int64_t{n});
            EXPECT_EQ(got.matrix_bytes, velmor::csr_bytes(n));
        }
    }
}

std::vector<component_row> read_components_tsv(const std::string &out) {
    std::vector<std::string> lines = lines_of(out);
    EXPECT_EQ(lines.front(), "root\tx\ty\tz\tsize");
    std::vector<component_row> rows;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        component_row row;
        std::istringstream(lines[k]) >> row.root >> row.x >> row.y >> row.z >> row.size;
        EXPECT_EQ(split(lines[k], '\t').size(), 5u) << lines[k];
        rows.push_back(row);
    }
    return rows;
}

std::vector<component_row> read_components_json(const std::string &out) {
    std::vector<component_row> rows;
    for (const nlohmann::json &row : nlohmann::json::parse(out))
        rows.push_back(row_of(row));
    return rows;
}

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
    uint64_t rows = 0, cols = 0, entries = 0;
    std::map<std::pair<uint32_t, uint32_t>, int64_t> values;
};

matrix_market read_matrix_market(const std::string &path) {
    std::ifstream in(path);
    matrix_market mm;
    std::getline(in, mm.banner);
    std::string line;
    while (std::getline(in, line) && line.starts_with("%"))
        mm.comments.push_back(line);
    std::istringstream size_line(line);
    size_line >> mm.rows >> mm.cols >> mm.entries;
    uint64_t seen = 0;
    int64_t i = 0, j = 0, v = 0;
    while (in >> i >> j >> v) {
        ++seen;
        if (i < 1 || j < 1 || i > int64_t(mm.rows) || j > int64_t(mm.cols) || j > i) {
            ADD_FAILURE() << "entry (" << i << ", " << j << ") outside the lower triangle";
            continue;
        }
        const auto r = static_cast<uint32_t>(i - 1), c = static_cast<uint32_t>(j - 1);
        if (mm.values.contains({r, c})) ADD_FAILURE() << "entry (" << i << ", " << j << ") twice";
        mm.values[{r, c}] += v;
        if (r != c) mm.values[{c, r}] += v;
    }
    EXPECT_EQ(seen, mm.entries);
    return mm;
}

// The CSR matrix as the same map, repeated entries summed.
std::map<std::pair<uint32_t, uint32_t>, int64_t> dense_map(const velmor::csr &m) {
    std::map<std::pair<uint32_t, uint32_t>, int64_t> values;
    for (uint32_t l = 0; l < m.n(); ++l)
        for (auto k = m.row_ptr()[l]; k < m.row_ptr()[l + 1]; ++k)
            values[{l, static_cast<uint32_t>(m.col_idx()[static_cast<std::size_t>(k)])}] +=
                static_cast<int64_t>(m.values()[static_cast<std::size_t>(k)]);
    return values;
}

void expect_export_matches(const std::string &mtx, const std::string &nodes_tsv,
                           const velmor::graph &g, const velmor::csr &m) {
    const matrix_market mm = read_matrix_market(mtx);
    EXPECT_EQ(mm.banner, "%%MatrixMarket matrix coordinate integer symmetric");
    EXPECT_EQ(mm.rows, m.n());
    EXPECT_EQ(mm.cols, m.n());
    EXPECT_EQ(mm.values, dense_map(m));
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
    ASSERT_EQ(rows.size(), m.n() + std::size_t{1});
    EXPECT_EQ(rows[0], "local\tglobal\tx\ty\tz");
    for (uint32_t l = 0; l < m.n(); ++l) {
        const velmor_node &node = g.nodes()[m.node_ids()[l]];
        EXPECT_EQ(rows[l + 1], std::to_string(l) + "\t" + std::to_string(m.node_ids()[l]) + "\t" +
                                   std::to_string(node.x) + "\t" + std::to_string(node.y) + "\t" +
                                   std::to_string(node.z));
    }
}

TEST(ToolExport, EveryComponentReadsBackAsTheCsrExport) {
    for (const surface &s : surfaces) {
        SCOPED_TRACE(s.p);
        const velmor::graph g = s.build();
        for (const velmor_component &c : g.components()) {
            SCOPED_TRACE(c.root);
            scratch_dir dir;
            const std::string mtx = dir.file("m.mtx");
            const run_result r =
                run_tool(with("export", s, {"--root", std::to_string(c.root), "-o", mtx}));
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(dir.listing(), (std::vector<std::string>{"m.mtx", "m.nodes.tsv"}));
            expect_export_matches(mtx, dir.file("m.nodes.tsv"), g, g.component_csr(c.root));
        }
    }
}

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

TEST(ToolExport, NoNodesWritesOnlyTheMatrix) {
    const surface s{1, 2, 3, 4, 7};
    scratch_dir dir;
    const run_result r = run_tool(with("export", s, {"--no-nodes", "-o" + dir.file("only.mtx")}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"only.mtx"});
    const velmor::graph g = s.build();
    expect_export_matches(dir.file("only.mtx"), "", g, g.component_csr(by_size(g).front().root));
}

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
    std::string kind;
    std::string bytes;
    bool operator==(const path_state &) const = default;
};

std::ostream &operator<<(std::ostream &out, const path_state &state) {
    return out << state.kind << " (" << state.bytes.size() << " bytes)";
}

// Every path below `root` (relative to it) and what it holds.
std::map<std::string, path_state> snapshot(const fs::path &root) {
    std::map<std::string, path_state> paths;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        const std::string path = entry.path().string();
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
        path_state state;
        if (S_ISREG(st.st_mode)) {
            state = {std::string("file ") + mode, slurp(path)};
        } else if (S_ISLNK(st.st_mode)) {
            state = {"symlink -> " + fs::read_symlink(entry.path()).string(), ""};
        } else if (S_ISCHR(st.st_mode)) {
            state = {"char device " + std::to_string(major(st.st_rdev)) + "," +
                         std::to_string(minor(st.st_rdev)),
                     ""};
        } else if (S_ISDIR(st.st_mode)) {
            state = {std::string("directory ") + mode, ""};
        } else {
            state = {"other", ""};
        }
        paths[fs::relative(entry.path(), root).string()] = state;
    }
    return paths;
}

// Whether a process without CAP_DAC_OVERRIDE is refused a new file in `directory`.
bool unwritable_without_override(const std::string &directory) {
    const pid_t pid = fork();
    if (pid == 0) {
        drop_dac_override();
        const int fd = open((directory + "/probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        _exit(fd < 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    fs::remove(directory + "/probe");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Exports into every kind of target, succeeding, failing in the middle of a write (as on a full
// disk) and interrupted by Ctrl-C in the middle of a write; afterwards every path must hold
// what it held before, except the targets of a successful export, which hold exactly the new
// files. The test-only hook VELMOR_TEST_WRITE_STOP stops the writing at a chosen byte: half-way
// through the matrix, or through the node table when there is one.
TEST(ToolExport, TargetsAreReplacedWholeOrLeftUntouched) {
    const surface s{0, 0, 0, 4, 31};
    enum class mode { success, write_failure, interrupt };
    struct target_case {
        std::string name;
        std::string output;  // the -o argument, relative to the scratch dir
        bool nodes;          // the node table is written too
        std::function<std::string(const fs::path &)> set_up;  // a reason to skip, or ""
        std::vector<std::string> written;     // the paths a success leaves the new files in
        std::string refusal;                  // stderr of a target that cannot be written
        bool refused_before_writing = false;  // in every mode then, else only in the success
        bool without_dac_override = false;
    };
    const auto file = [](const fs::path &path, const std::string &bytes, fs::perms perms) {
        std::ofstream(path, std::ios::binary) << bytes;
        fs::permissions(path, perms);
    };
    const auto device = [](const fs::path &path, unsigned minor_number) -> std::string {
        if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor_number)) != 0)
            return std::string("mknod is not permitted here: ") + std::strerror(errno);
        return "";
    };
    using fs::perms;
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
    const auto new_files = [&](const target_case &c) {
        const fs::path dir = fs::path(reference.file(c.name));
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
        const std::size_t stop_at =
            c.nodes ? fresh[0].size() + fresh[1].size() / 2 : fresh[0].size() / 2;
        for (const mode m : {mode::success, mode::write_failure, mode::interrupt}) {
            SCOPED_TRACE(m == mode::success         ? "success"
                         : m == mode::write_failure ? "write failure"
                                                    : "Ctrl-C");
            scratch_dir dir;
            const fs::path root = dir.file("");
            if (const std::string skip = c.set_up(root); !skip.empty()) {
                std::cout << "[ SKIPPED  ] " << c.name << ": " << skip << "\n";
                break;
            }
            const std::map<std::string, path_state> before = snapshot(root);
            std::vector<std::string> args = with("export", s, {"-o", c.output});
            if (!c.nodes) args.push_back("--no-nodes");
            launch how = in_directory(root.string());
            how.without_dac_override = c.without_dac_override;
            if (m != mode::success)
                how.extra_env = {"VELMOR_TEST_WRITE_STOP=" + std::to_string(stop_at) +
                                 (m == mode::interrupt ? ":sigint" : ":enospc")};
            const run_result r = run_tool(args, how);
            std::map<std::string, path_state> want = before;
            if (!c.refusal.empty() && (c.refused_before_writing || m == mode::success)) {
                EXPECT_EQ(r.exit_code, 1) << r.err;
                EXPECT_TRUE(contains(r.err, c.refusal)) << r.err;
            } else if (m == mode::success) {
                EXPECT_EQ(r.exit_code, 0) << r.err;
                for (std::size_t k = 0; k < c.written.size(); ++k) {
                    path_state &state = want[c.written[k]];
                    if (state.kind.empty()) state.kind = "file 644";
                    state.bytes = fresh[k];
                }
            } else if (m == mode::write_failure) {
                EXPECT_EQ(r.exit_code, 1) << r.err;
                EXPECT_TRUE(contains(r.err, "cannot write")) << r.err;
                EXPECT_TRUE(contains(r.err, "No space left on device")) << r.err;
            } else {
                EXPECT_EQ(r.signal, SIGINT) << "exit " << r.exit_code << ": " << r.err;
            }
            EXPECT_EQ(snapshot(root), want);
        }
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
    const std::string matrix = slurp(reference.file("pipe"));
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
        if (interrupt) how.extra_env = {"VELMOR_TEST_WRITE_STOP=100:sigint"};
        const run_result r = run_tool(with("export", s, {"--no-nodes", "-o", "pipe"}), how);
        std::string got;
        char buffer[4096];
        for (ssize_t n; (n = read(fifo, buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        close(fifo);
        if (interrupt) {
            EXPECT_EQ(r.signal, SIGINT) << r.err;
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(got, matrix);
        }
        struct stat st {};
        ASSERT_EQ(lstat(dir.file("pipe").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(dir.listing(), std::vector<std::string>{"pipe"});
    }
}

// -o /dev/stdout writes the matrix in place, and the report moves out of its way to stderr.
TEST(ToolExport, StandardOutputIsWrittenInPlace) {
    const surface s{0, 0, 0, 4, 31};
    scratch_dir dir;
    const run_result file =
        run_tool(with("export", s, {"--no-nodes", "-o", "m.mtx"}), in_directory(dir.file("")));
    ASSERT_EQ(file.exit_code, 0) << file.err;
    const run_result r = run_tool(with("export", s, {"--no-nodes", "-o", "/dev/stdout"}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string want = slurp(dir.file("m.mtx"));
    EXPECT_EQ(r.out, want);
    EXPECT_TRUE(r.err.starts_with("wrote /dev/stdout: component with root ")) << r.err;
}

// ---- sweep ---------------------------------------------------------------------------------

std::vector<int32_t> primes_between(int32_t lo, int32_t hi) {
    std::vector<int32_t> primes;
    for (int32_t n = std::max(lo, 2); n <= hi; ++n) {
        bool prime = true;
        for (int32_t q = 2; q * q <= n; ++q)
            prime = prime && n % q != 0;
        if (prime) primes.push_back(n);
    }
    return primes;
}

// ---- A family of surfaces as the test enumerates it, independently of the tool ------------

// The values a coefficient word stands for at p: "all", "LO..HI" or one value.
std::vector<int32_t> values_of(const std::string &word, int32_t p) {
    int64_t lo = 0, hi = p - 1;
    if (word != "all") {
        const std::size_t dots = word.find("..");
        lo = std::stoll(word.substr(0, dots));
        hi = dots == std::string::npos ? lo : std::stoll(word.substr(dots + 2));
    }
    std::vector<int32_t> values;
    for (int64_t v = lo; v <= hi; ++v)
        values.push_back(static_cast<int32_t>(v));
    return values;
}

// Every surface of the family in the order of its lines: p, then a, b, c, d, ascending.
std::vector<surface> family_of(const std::array<std::string, 4> &words, int32_t lo, int32_t hi) {
    std::vector<surface> family;
    for (int32_t p : primes_between(lo, hi))
        for (int32_t a : values_of(words[0], p))
            for (int32_t b : values_of(words[1], p))
                for (int32_t c : values_of(words[2], p))
                    for (int32_t d : values_of(words[3], p))
                        family.push_back({a, b, c, d, p});
    return family;
}

// What a line must say about a surface, from the library's graph: the fields before the
// seconds, and λ₂ and λ_min of the largest component (the first in root order among equals).
struct surface_summary {
    std::vector<std::string> fields;  // a b c d p nodes components largest second large
    std::map<uint32_t, uint32_t> histogram;
    uint32_t largest = 0;
    velmor_extremes extremes{};  // when largest > 1
};

surface_summary summary_of(const surface &s, bool spectrum) {
    const velmor::graph g = s.build();
    const std::vector<velmor_component> sorted = by_size(g);
    uint32_t large = 0;
    for (const velmor_component &c : sorted)
        large += 100 * uint64_t{c.size} >= g.node_count() ? 1 : 0;
    surface_summary summary;
    summary.largest = sorted[0].size;
    for (int64_t field :
         {int64_t{s.a}, int64_t{s.b}, int64_t{s.c}, int64_t{s.d}, int64_t{s.p},
          int64_t{g.node_count()}, int64_t{g.component_count()}, int64_t{sorted[0].size},
          int64_t{sorted.size() > 1 ? sorted[1].size : 0}, int64_t{large}})
        summary.fields.push_back(std::to_string(field));
    summary.histogram = size_classes(g);
    if (spectrum && summary.largest > 1)
        summary.extremes = velmor::spectral::extremes(g, sorted[0].root, {});
    return summary;
}

std::string twelve_decimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.12f", value);
    return text;
}

std::string header_for(bool spectrum) {
    return std::string("a\tb\tc\td\tp\tnodes\tcomponents\tlargest\tsecond\tlarge\tseconds") +
           (spectrum ? "\tlambda2\tlambda2_bound\tlambda_min\tlambda_min_bound\tspectrum_seconds"
                     : "");
}

// A tsv line against the summary: the fields, then the seconds, then with --spectrum the values
// as the library computes them, their bounds and the seconds. A component of one node, [3], has
// no λ₂ (nan) and λ_min 3.
void expect_tsv_line(const std::string &line, const surface_summary &want, bool spectrum) {
    const std::vector<std::string> fields = split(line, '\t');
    ASSERT_EQ(fields.size(), spectrum ? 16u : 11u) << line;
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.begin() + 10), want.fields) << line;
    EXPECT_GE(std::stod(fields[10]), 0.0) << line;
    if (!spectrum) return;
    if (want.largest == 1) {
        EXPECT_EQ(std::vector<std::string>(fields.begin() + 11, fields.begin() + 15),
                  (std::vector<std::string>{"nan", "nan", "3.000000000000", "0.0e+00"}))
            << line;
    } else {
        EXPECT_EQ(fields[11], twelve_decimals(want.extremes.lambda2)) << line;
        EXPECT_EQ(fields[13], twelve_decimals(want.extremes.lambda_min)) << line;
        EXPECT_LE(std::stod(fields[12]), 1e-10) << line;
        EXPECT_LE(std::stod(fields[14]), 1e-10) << line;
    }
    EXPECT_GE(std::stod(fields[15]), 0.0) << line;
}

// A jsonl line against the summary: the same keys in the same order, the histogram as
// `velmor info` gives it, and null for a λ₂ that does not exist.
void expect_json_line(const std::string &line, const surface_summary &want, bool spectrum) {
    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (const auto &item : object.items())
        keys.push_back(item.key());
    std::vector<std::string> want_keys = split(header_for(spectrum), '\t');
    want_keys.insert(want_keys.begin() + 11, "size_histogram");
    ASSERT_EQ(keys, want_keys) << line;
    for (std::size_t k = 0; k < want.fields.size(); ++k)
        EXPECT_EQ(std::to_string(object[want_keys[k]].get<int64_t>()), want.fields[k]) << line;
    EXPECT_GE(object["seconds"].get<double>(), 0.0);
    std::map<uint32_t, uint32_t> histogram;
    for (const auto &bin : object["size_histogram"]) {
        EXPECT_EQ(bin["max"].get<uint32_t>(), 2 * bin["min"].get<uint32_t>() - 1) << line;
        histogram[bin["min"].get<uint32_t>()] = bin["components"].get<uint32_t>();
    }
    EXPECT_EQ(histogram, want.histogram) << line;
    if (!spectrum) return;
    if (want.largest == 1) {
        EXPECT_TRUE(object["lambda2"].is_null()) << line;
        EXPECT_TRUE(object["lambda2_bound"].is_null()) << line;
        EXPECT_EQ(object["lambda_min"].get<double>(), 3.0) << line;
        EXPECT_EQ(object["lambda_min_bound"].get<double>(), 0.0) << line;
    } else {
        EXPECT_EQ(object["lambda2"].get<double>(), want.extremes.lambda2) << line;
        EXPECT_EQ(object["lambda2_bound"].get<double>(), want.extremes.lambda2_bound) << line;
        EXPECT_EQ(object["lambda_min"].get<double>(), want.extremes.lambda_min) << line;
        EXPECT_EQ(object["lambda_min_bound"].get<double>(), want.extremes.lambda_min_bound) << line;
    }
}

// The line the sweep must print for a surface without --spectrum, without the seconds field.
std::string expected_line(const surface &s) {
    std::string line;
    for (const std::string &field : summary_of(s, false).fields)
        line += (line.empty() ? "" : "\t") + field;
    return line;
}

std::string without_seconds(const std::string &line) {
    return line.substr(0, line.rfind('\t'));
}

std::vector<std::string> sweep_args(const std::array<std::string, 4> &words,
                                    const std::string &primes, const std::string &jobs,
                                    std::vector<std::string> rest = {}) {
    std::vector<std::string> args = {"sweep",    words[0], words[1], words[2], words[3],
                                     "--primes", primes,   "--jobs", jobs};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// Every line of a family sweep is what a single build of its surface gives, in the family's
// order: values, ranges and `all` for each coefficient, negative and 32-bit extreme values, both
// formats, with and without the spectrum. Each family is swept with two job counts.
TEST(ToolSweep, EveryLineOfAFamilyEqualsItsSingleBuild) {
    const struct {
        std::array<std::string, 4> words;
        int32_t lo, hi;
        std::vector<std::string> jobs;
        bool jsonl, spectrum;
    } cases[] = {
        {{"all", "all", "all", "all"}, 5, 7, {"1", "3"}, false, false},
        {{"-3..3", "all", "2147483647", "-2147483648"}, 2, 13, {"1", "4"}, false, false},
        {{"2147483645..2147483647", "-2147483648..-2147483646", "0", "all"},
         11,
         13,
         {"2", "16"},
         false,
         false},
        {{"1", "2", "3", "4"}, 2, 150, {"1", "16"}, false, false},
        {{"all", "0", "0", "-7"}, 5, 7, {"1", "3"}, true, false},
        {{"0", "0", "0", "all"}, 2, 13, {"1", "3"}, false, true},
        {{"0", "-1..1", "all", "1..2"}, 2, 11, {"2", "5"}, true, true},
    };
    for (const auto &c : cases) {
        const std::vector<surface> family = family_of(c.words, c.lo, c.hi);
        std::vector<surface_summary> want;
        bool single_node_largest = false;
        for (const surface &s : family) {
            want.push_back(summary_of(s, c.spectrum));
            single_node_largest = single_node_largest || want.back().largest == 1;
        }
        if (c.spectrum) {
            EXPECT_TRUE(single_node_largest) << "the family covers that case";
        }
        std::vector<std::string> rest;
        if (c.jsonl) rest = {"--format", "jsonl"};
        if (c.spectrum) rest.push_back("--spectrum");
        for (const std::string &jobs : c.jobs) {
            const std::vector<std::string> args =
                sweep_args(c.words, std::to_string(c.lo) + ".." + std::to_string(c.hi), jobs, rest);
            std::string command;
            for (const std::string &w : args)
                command += w + " ";
            SCOPED_TRACE(command);
            const run_result r = run_tool(args);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            std::vector<std::string> lines = lines_of(r.out);
            if (!c.jsonl) {
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ(lines[0], header_for(c.spectrum));
                lines.erase(lines.begin());
            }
            ASSERT_EQ(lines.size(), family.size()) << r.out;
            for (std::size_t k = 0; k < family.size(); ++k) {
                if (c.jsonl)
                    expect_json_line(lines[k], want[k], c.spectrum);
                else
                    expect_tsv_line(lines[k], want[k], c.spectrum);
            }
            const std::size_t primes = primes_between(c.lo, c.hi).size();
            const std::string count = std::to_string(family.size());
            EXPECT_TRUE(r.err.starts_with("swept " + count + " surfaces at " +
                                          std::to_string(primes) + " primes from " +
                                          std::to_string(c.lo) + " to "))
                << r.err;
            EXPECT_TRUE(r.err.ends_with(": " + count + " built, 0 skipped, 0 failed\n")) << r.err;
            EXPECT_FALSE(contains(r.err, "\r")) << "progress bar drawn on a pipe";
        }
    }
}

// Every column but the times is the same whatever --jobs is, spectra included.
TEST(ToolSweep, TheLinesDoNotDependOnTheJobs) {
    const auto without_times = [](const std::string &out) {
        std::string kept;
        for (const std::string &line : lines_of(out)) {
            std::vector<std::string> fields = split(line, '\t');
            fields.erase(fields.begin() + 15);  // spectrum_seconds
            fields.erase(fields.begin() + 10);  // seconds
            for (const std::string &field : fields)
                kept += field + "\t";
            kept += "\n";
        }
        return kept;
    };
    std::vector<std::string> outputs;
    for (const char *jobs : {"1", "2", "7", "32"}) {
        const run_result r =
            run_tool(sweep_args({"0", "0", "all", "-1..1"}, "11..31", jobs, {"--spectrum"}));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        outputs.push_back(without_times(r.out));
    }
    EXPECT_EQ(lines_of(outputs[0]).size(), 1 + 3 * (11 + 13 + 17 + 19 + 23 + 29 + 31));
    for (std::size_t k = 1; k < outputs.size(); ++k)
        EXPECT_EQ(outputs[k], outputs[0]) << k;
}

// A finished build must reach its line even when its outcome lands at the very moment the
// printer's wait for it times out. The test-only hook VELMOR_TEST_SWEEP_DEADLINE_MS makes every
// outcome land there: each prime's line must still be printed, in order, and stderr must hold
// nothing but the summary.
TEST(ToolSweep, OutcomesLandingAtThePrintersDeadlineAreKept) {
    const std::array<std::string, 4> words = {"1", "2", "-3..-2", "4"};
    const std::vector<surface> family = family_of(words, 2, 400);
    for (const char *jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const run_result r = run_tool(sweep_args(words, "2..400", jobs),
                                      with_env("VELMOR_TEST_SWEEP_DEADLINE_MS=2"));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), family.size() + 1) << r.err;
        for (std::size_t k = 0; k < family.size(); ++k) {
            const std::vector<std::string> fields = split(lines[k + 1], '\t');
            ASSERT_EQ(fields.size(), 11u) << lines[k + 1];
            EXPECT_EQ(fields[2], std::to_string(family[k].c));
            EXPECT_EQ(fields[4], std::to_string(family[k].p));
        }
        const std::vector<std::string> err = lines_of(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_TRUE(err[0].starts_with("swept 156 surfaces at 78 primes from 2 to 397 in "))
            << r.err;
        EXPECT_TRUE(err[0].ends_with(": 156 built, 0 skipped, 0 failed")) << r.err;
    }
}

// A reader that does not keep up holds the printer in its write; the builds go on until the
// lines waiting for it fill the sweep's window, then wait for the printer. Once the reader
// catches up, every line comes, in order.
TEST(ToolSweep, ASlowReaderLosesNoLine) {
    const std::array<std::string, 4> words = {"all", "all", "all", "0"};
    const std::vector<surface> family = family_of(words, 23, 29);
    child c(sweep_args(words, "23..29", "4"));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // time for far more than the window
    const run_result r = c.finish();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), family.size() + 1);
    for (std::size_t k = 0; k < family.size(); ++k) {
        const std::vector<std::string> fields = split(lines[k + 1], '\t');
        ASSERT_EQ(fields.size(), 11u) << lines[k + 1];
        const surface &s = family[k];
        ASSERT_EQ(
            std::vector<std::string>(fields.begin(), fields.begin() + 5),
            (std::vector<std::string>{std::to_string(s.a), std::to_string(s.b), std::to_string(s.c),
                                      std::to_string(s.d), std::to_string(s.p)}))
            << k;
    }
}

// With several jobs the builds run in processes of their own; one that dies (as the kernel kills
// a process when memory runs out) is that surface's failure, and the sweep goes on in a new one.
// The test-only hook VELMOR_TEST_SWEEP_KILL_AT=P kills the build process of every surface of
// p = P: here two in a row.
TEST(ToolSweep, ABuildProcessThatDiesIsThatSurfacesFailure) {
    const std::array<std::string, 4> words = {"0", "0", "0", "4..5"};
    const run_result r =
        run_tool(sweep_args(words, "2..100", "2"), with_env("VELMOR_TEST_SWEEP_KILL_AT=31"));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    std::vector<std::string> want = {header_for(false)};
    for (const surface &s : family_of(words, 2, 100))
        if (s.p != 31) want.push_back(expected_line(s));
    std::vector<std::string> got = lines_of(r.out);
    for (std::size_t k = 1; k < got.size(); ++k)
        got[k] = without_seconds(got[k]);
    EXPECT_EQ(got, want);
    for (const char *d : {"4", "5"})
        EXPECT_TRUE(contains(r.err, std::string("velmor sweep: p = 31, (a, b, c, d) = (0, 0, 0, ") +
                                        d + "): the build process was killed by signal 9"))
            << r.err;
    EXPECT_TRUE(contains(r.err, ": 48 built, 0 skipped, 2 failed")) << r.err;
}

// With room for small builds only, the larger primes' surfaces are skipped and reported, not
// built; when the room holds fewer builds than --jobs, the summary says how many ran at once.
// With --spectrum a build also needs room for its graph beside the iteration, and is skipped
// where the build alone would fit.
TEST(ToolSweep, BuildsThatDoNotFitInMemoryAreSkipped) {
    // Room for the larger of the two builds, but not for both at once.
    const uint64_t one_build = velmor::build_peak_bytes(53) * 3 / 2;
    const uint64_t twice_103 = velmor::build_peak_bytes(103) * 2;
    const auto build_fits = [](uint64_t budget) {
        return [budget](int32_t p) { return velmor::build_peak_bytes(p) <= budget; };
    };
    const struct {
        std::string memory;
        std::vector<std::string> rest;
        int32_t lo, hi;
        std::function<bool(int32_t)> fits;
        std::vector<std::string> messages;  // each must appear on stderr
    } cases[] = {
        {"100K",
         {},
         2,
         60,
         build_fits(100 * 1024),
         {"more than the 100.0 KiB of memory available"}},
        {"1", {}, 2, 10, build_fits(1), {"more than the 1 byte of memory available"}},
        {"0", {}, 2, 10, build_fits(0), {"more than the 0 bytes of memory available"}},
        {std::to_string(one_build),
         {},
         50,
         60,
         build_fits(one_build),
         {"allowed ran at most 1 build at once (--memory sets the limit)"}},
        {std::to_string(twice_103), {}, 101, 103, build_fits(twice_103), {}},
        {std::to_string(twice_103),
         {"--spectrum"},
         101,
         103,
         [](int32_t) { return false; },
         {"more than the " + velmor::detail::format_bytes(twice_103) + " of memory available"}},
    };
    const std::array<std::string, 4> words = {"0", "0", "0", "0..1"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.memory);
        std::vector<std::string> rest = {"--memory", c.memory};
        rest.insert(rest.end(), c.rest.begin(), c.rest.end());
        const run_result r = run_tool(
            sweep_args(words, std::to_string(c.lo) + ".." + std::to_string(c.hi), "4", rest));
        std::vector<std::string> want;
        std::size_t skipped = 0;
        for (const surface &s : family_of(words, c.lo, c.hi)) {
            if (c.fits(s.p)) {
                want.push_back(expected_line(s));
            } else {
                ++skipped;
                EXPECT_TRUE(contains(r.err, "velmor sweep: p = " + std::to_string(s.p) +
                                                ", (a, b, c, d) = (0, 0, 0, " +
                                                std::to_string(s.d) +
                                                ") skipped: the build needs about"))
                    << r.err;
            }
        }
        EXPECT_EQ(r.exit_code, skipped > 0 ? 1 : 0) << r.err;
        std::vector<std::string> got = lines_of(r.out);
        ASSERT_FALSE(got.empty());
        got.erase(got.begin());  // the header
        for (std::string &line : got)
            line = without_seconds(line);
        EXPECT_EQ(got, want);
        EXPECT_TRUE(contains(r.err, " " + std::to_string(skipped) + " skipped,")) << r.err;
        for (const std::string &message : c.messages)
            EXPECT_TRUE(contains(r.err, message)) << r.err;
        EXPECT_FALSE(contains(r.err, "at most 0")) << r.err;
    }
}

// Ctrl-C ends the sweep with status 130 and only whole lines on stdout. The family, of more
// than a million surfaces, runs because of --yes.
TEST(ToolSweep, InterruptLeavesCompleteLines) {
    // The whole family would take minutes; the memory cap keeps a sweep that ignored the
    // signal from growing past 2 GiB.
    child c({"sweep", "all", "all", "all", "0", "--primes", "101..103", "--jobs", "2", "--memory",
             "2G", "--yes"});
    c.read_lines(3);  // the header and two surfaces
    c.signal(SIGINT);
    const run_result r = c.finish();
    EXPECT_EQ(r.exit_code, 130) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    const std::vector<std::string> lines = lines_of(r.out);
    // The family begins with these, c turning faster than b.
    const std::vector<surface> first = family_of({"0", "0..1", "all", "0"}, 101, 101);
    ASSERT_LT(lines.size(), first.size() + 1);
    for (std::size_t k = 1; k < lines.size(); ++k)
        EXPECT_EQ(without_seconds(lines[k]), expected_line(first[k - 1]));
    EXPECT_TRUE(contains(
        r.err, "interrupted after " + std::to_string(lines.size() - 1) + " of 2123028 surfaces"))
        << r.err;
}

// On a terminal the sweep draws a progress bar on stderr; stdout stays clean.
TEST(ToolSweep, ProgressBarOnATerminal) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    // Drain the terminal while the tool runs, so that it never blocks on a full buffer.
    std::string terminal;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(master, buffer, sizeof buffer)) > 0)
            terminal.append(buffer, static_cast<std::size_t>(got));
    });
    run_result r;
    {
        child c({"sweep", "0", "0", "0", "0", "--primes", "2..200", "--jobs", "2"}, [&] {
            launch how;
            how.stderr_fd = slave;
            return how;
        }());
        close(slave);
        r = c.finish();
    }
    reader.join();  // read() fails with EIO once the tool, the last holder of the slave, is gone
    close(master);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(terminal, "surfaces/s")) << terminal;
    EXPECT_TRUE(contains(terminal, "ETA")) << terminal;
    EXPECT_TRUE(contains(terminal, "swept 46 surfaces at 46 primes")) << terminal;
    EXPECT_EQ(lines_of(r.out).size(), 47u);
    EXPECT_FALSE(contains(r.out, "ETA"));
}

// ---- errors and help -----------------------------------------------------------------------

TEST(ToolErrors, ExitCodesAndMessages) {
    const struct {
        std::vector<std::string> args;
        int exit_code;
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
          " jobs; add --yes to build them all"}},
        {{"sweep", "all", "all", "all", "all", "--primes", "46337", "--spectrum", "--jobs", "1"},
         2,
         {"holds 4610113855108469761 surfaces at 1 prime from 46337 to 46337",
          " years on 1 job; add"}},
        {{"sweep", "-2147483648..2147483647", "-2147483648..2147483647", "0..1", "0", "--primes",
          "2..3"},
         2,
         {"holds more than 18446744073709551615 surfaces at 2 primes"}},
        {{"sweep", "0", "0", "0", "0", "--primes", "5", "--format", "tsv2"},
         2,
         {"--format must be tsv or jsonl, not 'tsv2'"}},
        {{"sweep", "0", "0", "0", "0", "--primes", "10..5"}, 2, {"--primes must be LO..HI"}},
        {{"sweep", "0", "0", "0", "0", "--primes", "2..46338"}, 2, {"--primes must be LO..HI"}},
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
// much the build needs.
TEST(ToolErrors, OutOfMemorySaysWhatTheBuildNeeds) {
    std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
    int mode = 0;
    if (overcommit >> mode && mode == 1)
        GTEST_SKIP() << "with unconditional overcommit the build would be killed, not refused";
    const run_result r = run_tool({"info", "0", "0", "0", "0", "46337"});
    if (r.exit_code == 0) GTEST_SKIP() << "this machine has the memory for p = 46337";
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err,
                         "velmor info: out of memory: the build for p = 46337 needs about "
                         "64.0 GiB at its peak, "))
        << r.err;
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
    };
    scratch_dir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const std::string err = dir.file("err");
        const std::string command =
            std::string(VELMOR_TOOL) + " " + c.args + " >/dev/full 2>" + err;
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string text = slurp(err);
        for (const std::string &message : c.messages)
            EXPECT_TRUE(contains(text, message)) << text;
        EXPECT_FALSE(contains(text, "built, 0 skipped")) << text;
    }
}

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
        EXPECT_TRUE(help.err.empty());
    }
    const run_result version = run_tool({"--version"});
    EXPECT_EQ(version.out, "velmor " + std::to_string(VELMOR_VERSION_MAJOR) + "." +
                               std::to_string(VELMOR_VERSION_MINOR) + "." +
                               std::to_string(VELMOR_VERSION_PATCH) + "\n");
}

}  // namespace
