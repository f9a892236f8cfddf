// The resampler picks its instruction set from the processor itself, without
// Highway's run-time library. Highway's own answer on this processor must be
// the same: the sets built and runnable here, best first, and the one chosen.
// An upgrade of the headers that adds a target or changes what one needs
// then shows here instead of as a silently slower or crashing choice.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/ResampleKernels.h"

namespace corvale {
namespace {

using namespace resample_kernels;

std::string Names(const std::vector<int64_t>& targets) {
    std::string names;
    for (int64_t t : targets) names += std::string(names.empty() ? "" : " ") + hwy::TargetName(t);
    return names;
}

TEST(SimdTargets, OursAreHighwaysForThisProcessor) {
    const std::vector<int64_t> highway = hwy::SupportedAndGeneratedTargets();
    ASSERT_FALSE(highway.empty());
    EXPECT_EQ(Names(SimdTargets()), Names(highway));
    EXPECT_EQ(ActiveSimdTarget(), highway.front())
        << "chosen " << hwy::TargetName(ActiveSimdTarget()) << ", Highway's best " << hwy::TargetName(highway.front());
}

}  // namespace
}  // namespace corvale
