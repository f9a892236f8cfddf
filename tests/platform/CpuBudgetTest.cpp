// The CPU quota read from control group trees laid out as the kernel shows
// them under v2, v1 and both at once (what the process sees in
// /proc/self/cgroup and /proc/self/mountinfo, and the groups' files).
#include "platform/CpuBudget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "TestSupport.h"

namespace corvale {
namespace {

// Mount lines as a container host writes them.
constexpr const char* kV2Mount =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
// Two separate v1 hierarchies, each listing its controllers in the last field; only the second
// carries cpu.
constexpr const char* kV1Mounts =
    "21 20 0:19 / /sys/fs/cgroup/cpuset rw,nosuid shared:8 - cgroup cgroup rw,cpuset\n"
    "22 20 0:20 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:9 - cgroup cgroup rw,cpu,cpuacct\n";

// Each case lays out a small file tree under a scratch folder and asks for the quota in whole
// CPUs. The quota is the allowed time divided by the period, rounded up, and the smallest one
// found on the way up from the process's group wins.
TEST(CpuBudget, QuotaOfTheGroupAndTheGroupsAboveIt) {
    struct TCase {
        const char* Name;
        const char* Groups;                              // /proc/self/cgroup
        std::string Mounts;                              // /proc/self/mountinfo
        std::map<std::string, std::string> Files;        // path below the root -> first line
        // Whole CPUs expected; 0 means that no limit applies.
        unsigned Quota;
    };
    // Worked values: 150000 / 100000 is 1.5, giving 2. With a parent at 3 CPUs and a grandparent
    // at 8, the result is 3. In the cpuset case, reading the wrong hierarchy would give 1, whereas
    // 250000 / 100000 is 2.5 and gives 3. In the /docker/abc case the mount's root equals the
    // group's path, so the quota files lie directly at the mount point. The doubled backslash
    // leaves \040 in the text, the octal escape mountinfo uses for a space.
    const TCase cases[] = {
        {"v2, a quota of one and a half CPUs rounds up", "0::/kubepods/pod1/c1\n", kV2Mount,
         {{"/sys/fs/cgroup/kubepods/pod1/c1/cpu.max", "150000 100000"},
          {"/sys/fs/cgroup/kubepods/pod1/cpu.max", "max 100000"}},
         2},
        {"v2, half a CPU is one", "0::/job\n", kV2Mount, {{"/sys/fs/cgroup/job/cpu.max", "50000 100000"}}, 1},
        {"v2, a parent's quota binds its children", "0::/kubepods/pod1/c1\n", kV2Mount,
         {{"/sys/fs/cgroup/kubepods/pod1/c1/cpu.max", "max 100000"},
          {"/sys/fs/cgroup/kubepods/pod1/cpu.max", "300000 100000"},
          {"/sys/fs/cgroup/kubepods/cpu.max", "800000 100000"}},
         3},
        {"v2, no quota anywhere", "0::/user.slice/session\n", kV2Mount,
         {{"/sys/fs/cgroup/user.slice/session/cpu.max", "max 100000"}}, 0},
        {"v2, an unreadable cpu.max is no quota", "0::/g\n", kV2Mount,
         {{"/sys/fs/cgroup/g/cpu.max", "lots 100000"}}, 0},
        {"v1, cpu shares its hierarchy with cpuacct, not with cpuset",
         "5:cpuset:/slurm/job7\n4:cpu,cpuacct:/slurm/job7\n", kV1Mounts,
         {{"/sys/fs/cgroup/cpuset/slurm/job7/cpu.cfs_quota_us", "100000"},
          {"/sys/fs/cgroup/cpuset/slurm/job7/cpu.cfs_period_us", "100000"},
          {"/sys/fs/cgroup/cpu,cpuacct/slurm/job7/cpu.cfs_quota_us", "250000"},
          {"/sys/fs/cgroup/cpu,cpuacct/slurm/job7/cpu.cfs_period_us", "100000"}},
         3},
        {"v1, a quota of -1 is none", "4:cpu,cpuacct:/a\n", kV1Mounts,
         {{"/sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_quota_us", "-1"},
          {"/sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_period_us", "100000"}},
         0},
        // A container without its own cgroup namespace: the group it is in
        // is the top of what is mounted.
        {"v1, the mount shows only the container's own group", "4:cpu,cpuacct:/docker/abc\n",
         "22 20 0:20 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro,nosuid - cgroup cgroup rw,cpu,cpuacct\n",
         {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "200000"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000"}},
         2},
        {"a mount point with a space in its name", "0::/g\n",
         "30 23 0:26 / /mnt/cgroup\\040two rw - cgroup2 cgroup2 rw\n",
         {{"/mnt/cgroup two/g/cpu.max", "100000 100000"}}, 1},
        {"both versions: the tighter wins", "4:cpu,cpuacct:/a\n0::/b\n", std::string(kV1Mounts) + kV2Mount,
         {{"/sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_quota_us", "400000"},
          {"/sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_period_us", "100000"},
          {"/sys/fs/cgroup/b/cpu.max", "200000 100000"}},
         2},
        {"no control groups at all", "", "", {}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new folder for each case, so that no quota file of an earlier case is found by a later
        // one.
        test::TempDir root;
        std::map<std::string, std::string> files = c.Files;
        // The two proc files join the copied map so that the loop below writes them like the
        // others. In the last case both exist but are empty.
        files["/proc/self/cgroup"] = c.Groups;
        files["/proc/self/mountinfo"] = c.Mounts;
        for (const auto& [path, text] : files) {
            // The paths start with a slash, so they are appended as strings; joining them with the
            // filesystem path operator would discard the root and point at the real system
            // folders.
            std::filesystem::create_directories(std::filesystem::path(root.Path() + path).parent_path());
            test::WriteFileText(root.Path() + path, text);
        }
        // Levels without a quota file, such as /kubepods in the first case, set no limit and must
        // not stop the search.
        EXPECT_EQ(CgroupCpuQuota(root.Path()), c.Quota);
    }
}

}  // namespace
}  // namespace corvale
