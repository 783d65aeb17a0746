/*
 * Checks how CPUs are grouped into cores and how a thread count follows from the number of cores.
 * The table-driven test writes small CPU trees to disk, passes each one with an affinity mask to
 * core_sets_from, and compares the sets after turning them into plain CPU lists. Two further tests
 * run on the real machine, so they check relations between results rather than fixed values. The
 * remaining test feeds hardware_threads_from plain numbers and needs no files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "parallel/topology.hpp"
#include "test_support.hpp"

using namespace veldra::detail;
namespace fs = std::filesystem;

using test_support::cpus_in;

namespace {

// A fake sysfs CPU tree under a fresh temporary directory, removed at the end.
class fake_cpu_tree {
public:
    fake_cpu_tree() {
        // The process id keeps test processes running at the same time apart, and the counter
        // keeps trees within one process apart.
        root_ = fs::temp_directory_path() /
                ("veldra_topology_" + std::to_string(getpid()) + "_" + std::to_string(counter()++));
        fs::create_directories(root_);
    }
    ~fake_cpu_tree() { fs::remove_all(root_); }

    // Writes cpuN/topology/<name> with exactly `text`.
    void write(int cpu, std::string const& name, std::string const& text) {
        fs::path const dir = root_ / ("cpu" + std::to_string(cpu)) / "topology";
        fs::create_directories(dir);
        // The temporary stream is destroyed at the end of this statement, so the text is flushed
        // and closed before any reader opens the file.
        std::ofstream(dir / name) << text;
    }
    std::string root() const { return root_.string() + "/"; }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    fs::path root_;
};

cpu_set_t mask_of(std::vector<int> const& cpus) {
    cpu_set_t mask;
    // A local cpu_set_t starts with indeterminate bits, so it must be cleared before CPUs are
    // added.
    CPU_ZERO(&mask);
    for (int cpu : cpus) CPU_SET(cpu, &mask);
    return mask;
}

// cpu_set_t has no equality operator; vectors of CPU numbers can be compared and are printed
// readably when a test fails.
std::vector<std::vector<int>> cpus_per_set(std::vector<cpu_set_t> const& sets) {
    std::vector<std::vector<int>> out;
    for (cpu_set_t const& set : sets) out.push_back(cpus_in(set));
    return out;
}

struct cpu_files {
    int cpu;
    std::string core_id;     // "<missing>" leaves the file out
    std::string package_id;  // likewise
};

constexpr char missing[] = "<missing>";

struct topology_case {
    char const* name;
    std::vector<cpu_files> files;
    std::vector<int> allowed;
    // Empty when no grouping is expected: a single allowed CPU with an unusable id voids the whole
    // result, even if the others are readable.
    std::vector<std::vector<int>> expected;
};

}  // namespace

TEST(Topology, GroupsAllowedCpusIntoCores) {
    // CPUs share a set only if both core id and package id match. In the ordering case CPUs 0 and
    // 2 (core 9, package 1) come before CPU 1 (core 2, package 0), because 0 is the lowest CPU.
    // Ids are read as a leading number: " 7", "+7 trailing" and "7abc" all give 7, while -1 is a
    // valid id of its own.
    std::vector<topology_case> const cases = {
        {"smt siblings share a core",
         {{0, "0\n", "0\n"}, {1, "1\n", "0\n"}, {2, "0\n", "0\n"}, {3, "1\n", "0\n"}},
         {0, 1, 2, 3},
         {{0, 2}, {1, 3}}},
        {"one core id in two packages",
         {{0, "0\n", "0\n"}, {1, "0\n", "1\n"}, {2, "1\n", "0\n"}, {3, "1\n", "1\n"}},
         {0, 1, 2, 3},
         {{0}, {1}, {2}, {3}}},
        {"sets ordered by lowest cpu, not by id",
         {{0, "9\n", "1\n"}, {1, "2\n", "0\n"}, {2, "9\n", "1\n"}},
         {0, 1, 2},
         {{0, 2}, {1}}},
        {"cpus outside the mask are never read",
         {{0, "0\n", "0\n"}, {1, "x\n", missing}, {2, "1\n", "0\n"}},
         {0, 2},
         {{0}, {2}}},
        {"leading blanks, sign and trailing text",
         {{0, " 7\n", "0"}, {1, "+7 trailing\n", "0\n"}, {2, "-1\n", "0\n"}, {3, "7abc\nsecond line\n", "0\n"}},
         {0, 1, 2, 3},
         {{0, 1, 3}, {2}}},
        {"high cpu numbers", {{5, "0\n", "0\n"}, {1023, "0\n", "0\n"}}, {5, 1023}, {{5, 1023}}},
        {"non-numeric core id", {{0, "0\n", "0\n"}, {1, "x\n", "0\n"}}, {0, 1}, {}},
        {"empty core id", {{0, "\n", "0\n"}}, {0}, {}},
        {"missing package id", {{0, "0\n", "0\n"}, {1, "1\n", missing}}, {0, 1}, {}},
        {"missing cpu directory", {{0, "0\n", "0\n"}}, {0, 1}, {}},
        {"value beyond 64 bits", {{0, "99999999999999999999\n", "0\n"}}, {0}, {}},
        {"empty mask", {{0, "0\n", "0\n"}}, {}, {}},
    };
    for (topology_case const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case keeps files of an earlier case from filling in for ones that
        // should be missing.
        fake_cpu_tree tree;
        for (cpu_files const& f : c.files) {
            // The directory exists even when a file is left out.
            tree.write(f.cpu, "thread_siblings_list", "0\n");
            // This compares the string's contents with the marker, not pointers.
            if (f.core_id != missing) tree.write(f.cpu, "core_id", f.core_id);
            if (f.package_id != missing) tree.write(f.cpu, "physical_package_id", f.package_id);
        }
        EXPECT_EQ(cpus_per_set(core_sets_from(mask_of(c.allowed), tree.root())), c.expected);
    }
}

TEST(Topology, SystemSetsPartitionTheAffinityMask) {
    cpu_set_t const mask = calling_thread_affinity();
    std::vector<cpu_set_t> const sets = core_sets_from(mask, system_cpu_root);
    // An empty result is legitimate where the topology can't be read, and the skip also returns
    // from the test.
    if (sets.empty()) GTEST_SKIP() << "no readable CPU topology on this machine";
    std::map<int, int> owners;
    for (cpu_set_t const& set : sets)
        for (int cpu : cpus_in(set)) ++owners[cpu];
    std::vector<int> covered;
    // The map iterates in ascending key order, so the covered list comes out sorted by CPU number.
    for (auto const& [cpu, count] : owners) {
        EXPECT_EQ(count, 1) << "cpu " << cpu << " in several core sets";
        covered.push_back(cpu);
    }
    EXPECT_EQ(covered, cpus_in(mask));
}

TEST(Topology, HardwareThreadsFromCoresAndReportedCount) {
    // With both counts known the smaller wins, so 16 cores and 8 reported give 8. Zero cores falls
    // back to the reported count, and a reported count of zero gives 1 even with 4 cores.
    struct {
        std::size_t cores;
        unsigned reported;
        std::size_t expected;
    } const cases[] = {
        {2, 8, 2},              // fewer cores than hardware threads (SMT, or a narrow mask)
        {8, 8, 8}, {16, 8, 8},  // more cores than the standard library reports
        {0, 8, 8},              // no topology: the reported count alone
        {0, 0, 1},              // nothing known at all
        {4, 0, 1},
    };
    for (auto const& c : cases)
        EXPECT_EQ(hardware_threads_from(c.cores, c.reported), c.expected) << c.cores << " cores, " << c.reported;
}

TEST(Topology, HardwareThreadsCountsTheCoresOfThisProcess) {
    std::size_t const cores = core_sets_from(calling_thread_affinity(), system_cpu_root).size();
    EXPECT_EQ(hardware_threads(), hardware_threads_from(cores, std::thread::hardware_concurrency()));
    // Holds even when neither count is known, since the result never drops below one.
    EXPECT_GE(hardware_threads(), 1u);
}
