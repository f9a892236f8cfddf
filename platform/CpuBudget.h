// The processors this process may keep busy at once. A batch scheduler or a
// container gives a job fewer CPUs than the machine has, in one of two ways:
// an affinity mask (taskset, a Slurm task bound to its CPUs, cpusets) or a
// CPU quota of its control group (Kubernetes and Docker CPU limits). Sizing
// threads by the machine instead runs many threads on few CPUs.
#pragma once

#include <string>

namespace corvale {

// The CPUs of the affinity mask, lowered to the control group's quota where
// that is smaller; at least 1.
unsigned CpuBudget();

// The CPUs in this process's affinity mask; 0 when it cannot be read.
unsigned AffinityCpuCount();

// The CPU quota that applies to this process, in whole CPUs rounded up (a
// quota of 1.5 CPUs lets two threads run part of the time, which is better
// than one), the smallest along its control group and the groups above it,
// under cgroup v2 (cpu.max) and v1 (cpu.cfs_quota_us over cpu.cfs_period_us)
// alike; 0 when no quota applies. Every file is read below root, which is
// "/" except in tests that lay out a tree of their own.
unsigned CgroupCpuQuota(const std::string& root = "/");

}  // namespace corvale
