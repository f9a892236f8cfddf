#include "formats/WarningBox.h"

#include <gtest/gtest.h>

#include "ScriptedHost.h"

namespace corvale {
namespace {

// Without a box of its own connected, a decoder's warning reaches the
// application host's warning box with its caption.
TEST(WarningBox, ReachesTheHostUnlessABoxIsConnected) {
    test::TScriptedHost host;  // becomes the application's host
    ShowWarningBox("JPEG decompression error. Unexpected end of input.", "Warning");
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_EQ(host.Messages[0], "JPEG decompression error. Unexpected end of input.");

    std::vector<std::string> seen;
    TWarningBox old = SetWarningBox([&](const std::string& text, const std::string& caption) { seen.push_back(caption + "|" + text); });
    ShowWarningBox("x", "Warning");
    SetWarningBox(old);
    EXPECT_EQ(seen, std::vector<std::string>{"Warning|x"});
    EXPECT_EQ(host.Messages.size(), 1u);
}

}  // namespace
}  // namespace corvale
