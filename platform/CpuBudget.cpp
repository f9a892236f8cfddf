#include "platform/CpuBudget.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace corvale {

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

bool Contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Mount points in mountinfo write space, tab, newline and backslash as
// three octal digits after a backslash.
std::string Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + ptrdiff_t(i) + 1, field.begin() + ptrdiff_t(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool ReadFirstLine(const std::string& path, std::string& line) {
    std::ifstream in(path);
    return in && std::getline(in, line);
}

bool ParseCount(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9' || value > (INT64_MAX - 9) / 10) return false;
        value = value * 10 + (text[i] - '0');
    }
    if (text[0] == '-') value = -value;
    return true;
}

// Whole CPUs of quota microseconds per period, rounded up; 0 for no limit.
unsigned QuotaCpus(int64_t quota, int64_t period) {
    if (quota <= 0 || period <= 0) return 0;
    return unsigned(std::min<int64_t>((quota + period - 1) / period, 1 << 20));
}

// cgroup v2: "max 100000" or "150000 100000".
unsigned V2Limit(const std::string& folder) {
    std::string line;
    if (!ReadFirstLine(folder + "/cpu.max", line)) return 0;
    const auto fields = Split(line, ' ');
    int64_t quota, period;
    if (fields.size() != 2 || !ParseCount(fields[0], quota) || !ParseCount(fields[1], period)) return 0;
    return QuotaCpus(quota, period);
}

// cgroup v1: a quota of -1 is no limit.
unsigned V1Limit(const std::string& folder) {
    std::string quotaText, periodText;
    int64_t quota, period;
    if (!ReadFirstLine(folder + "/cpu.cfs_quota_us", quotaText) ||
        !ReadFirstLine(folder + "/cpu.cfs_period_us", periodText) || !ParseCount(quotaText, quota) ||
        !ParseCount(periodText, period))
        return 0;
    return QuotaCpus(quota, period);
}

struct TMount {
    std::string Root;   // the folder of the hierarchy mounted
    std::string Point;  // where it is mounted
};

// The smaller of two limits where 0 means none.
unsigned Tighter(unsigned a, unsigned b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

// The limit of the group at path (as /proc/self/cgroup names it) and of
// every group above it up to the mount's top; a group inherits the limits
// of its parents.
template <typename Limit>
unsigned LimitAlongPath(const std::string& root, const TMount& mount, const std::string& path, Limit limit) {
    std::string relative;
    if (mount.Root == "/")
        relative = path;
    else if (path == mount.Root)
        relative = "";
    else if (path.compare(0, mount.Root.size() + 1, mount.Root + "/") == 0)
        relative = path.substr(mount.Root.size());
    else
        relative = "";  // a group outside the mounted part: only the top is visible
    if (relative == "/") relative = "";
    unsigned tightest = 0;
    for (;;) {
        tightest = Tighter(tightest, limit(root + mount.Point + relative));
        if (relative.empty()) break;
        relative.erase(relative.rfind('/'));
    }
    return tightest;
}

}  // namespace

unsigned AffinityCpuCount() {
    // Masks for machines of more than CPU_SETSIZE processors are grown
    // until the kernel's fits.
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) return 0;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int rc = sched_getaffinity(0, size, set);
        const int error = errno;
        const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (rc == 0) return unsigned(count);
        if (error != EINVAL) return 0;
    }
    return 0;
}

unsigned CgroupCpuQuota(const std::string& rootFolder) {
    const std::string root = rootFolder == "/" ? "" : rootFolder;
    // Our groups: "0::/path" under v2, "ID:cpu,cpuacct:/path" under v1.
    std::string v2Path, v1Path;
    bool haveV2 = false, haveV1 = false;
    {
        std::ifstream in(root + "/proc/self/cgroup");
        std::string line;
        while (std::getline(in, line)) {
            const size_t first = line.find(':'), second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos) continue;
            const std::string id = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1);
            const std::string path = line.substr(second + 1);
            if (id == "0" && controllers.empty()) {
                v2Path = path;
                haveV2 = true;
            } else if (Contains(Split(controllers, ','), "cpu")) {
                v1Path = path;
                haveV1 = true;
            }
        }
    }
    if (!haveV2 && !haveV1) return 0;

    unsigned tightest = 0;
    std::ifstream in(root + "/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
        const auto fields = Split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
        const std::string& type = dash[1];
        const TMount mount{Unescape(fields[3]), Unescape(fields[4])};
        if (type == "cgroup2" && haveV2)
            tightest = Tighter(tightest, LimitAlongPath(root, mount, v2Path, V2Limit));
        else if (type == "cgroup" && haveV1 && Contains(Split(dash[3], ','), "cpu"))
            tightest = Tighter(tightest, LimitAlongPath(root, mount, v1Path, V1Limit));
    }
    return tightest;
}

unsigned CpuBudget() {
    unsigned cpus = AffinityCpuCount();
    if (cpus == 0) cpus = std::thread::hardware_concurrency();
    cpus = Tighter(cpus, CgroupCpuQuota());
    return std::max(1u, cpus);
}

}  // namespace corvale
