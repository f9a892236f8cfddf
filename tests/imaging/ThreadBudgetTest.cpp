// A process given one CPU resizes a page with one thread, whether the CPU is
// given by an affinity mask or by a control group's quota. The probe program
// resizes a page and reports the threads it saw running.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "TestSupport.h"
#include "platform/CpuBudget.h"

namespace corvale {
namespace {

struct TProbeResult {
    int Processors = -1;
    int ConversionThreads = -1;
};

TProbeResult RunProbe(const std::string& prefix) {
    const std::string command = prefix + " '" CORVALE_THREAD_PROBE "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
    TProbeResult result;
    std::smatch m;
    if (std::regex_search(output, m, std::regex("processors (\\d+)"))) result.Processors = std::stoi(m[1]);
    if (std::regex_search(output, m, std::regex("conversion threads (-?\\d+)")))
        result.ConversionThreads = std::stoi(m[1]);
    return result;
}

int FirstAllowedCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return -1;
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return bool(out);
}

TEST(ThreadBudget, OneCpuOfAnAffinityMaskRunsOneConversionThread) {
    if (AffinityCpuCount() < 2 || CpuBudget() < 2) GTEST_SKIP() << "one CPU only here: nothing to tell apart";
    // Unrestricted, the watcher sees the resize's threads: the count below
    // is observed, not assumed.
    const TProbeResult free = RunProbe("");
    EXPECT_EQ(free.Processors, int(CpuBudget()));
    EXPECT_GE(free.ConversionThreads, 2);

    const TProbeResult pinned = RunProbe("taskset -c " + std::to_string(FirstAllowedCpu()));
    EXPECT_EQ(pinned.Processors, 1);
    EXPECT_EQ(pinned.ConversionThreads, 1);
}

// A group of its own with a quota of one CPU: under cgroup v2 where the cpu
// controller is on for the top group's children, else under v1's cpu
// hierarchy.
class TCpuQuotaGroup {
public:
    TCpuQuotaGroup() {
        if (!test::IsRoot()) {
            FWhyNot = "making a control group needs root";
            return;
        }
        const std::string name = "corvale-test-" + std::to_string(getpid());
        std::ifstream controls("/sys/fs/cgroup/cgroup.subtree_control");
        std::string enabled;
        std::getline(controls, enabled);
        if (std::regex_search(enabled, std::regex("(^| )cpu( |$)")) && MakeGroup("/sys/fs/cgroup/" + name) &&
            WriteText(FPath + "/cpu.max", "100000 100000"))
            return;
        Remove();
        for (const char* v1 : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
            if (MakeGroup(std::string(v1) + "/" + name) && WriteText(FPath + "/cpu.cfs_period_us", "100000") &&
                WriteText(FPath + "/cpu.cfs_quota_us", "100000"))
                return;
            Remove();
        }
        FWhyNot = "no cpu controller to make a group with a quota in";
    }
    ~TCpuQuotaGroup() { Remove(); }

    const std::string& WhyNot() const { return FWhyNot; }
    // A shell prefix that moves the command into the group first.
    std::string Prefix() const { return "sh -c 'echo $$ > " + FPath + "/cgroup.procs && exec \"$0\"'"; }

private:
    bool MakeGroup(const std::string& path) {
        std::error_code ec;
        if (!std::filesystem::create_directory(path, ec)) return false;
        FPath = path;
        return true;
    }
    void Remove() {
        if (!FPath.empty()) rmdir(FPath.c_str());
        FPath.clear();
    }

    std::string FPath;
    std::string FWhyNot;
};

TEST(ThreadBudget, AQuotaOfOneCpuRunsOneConversionThread) {
    if (CpuBudget() < 2) GTEST_SKIP() << "one CPU only here: nothing to tell apart";
    TCpuQuotaGroup group;
    if (!group.WhyNot().empty()) GTEST_SKIP() << group.WhyNot();
    const TProbeResult limited = RunProbe(group.Prefix());
    EXPECT_EQ(limited.Processors, 1);
    EXPECT_EQ(limited.ConversionThreads, 1);
}

}  // namespace
}  // namespace corvale
