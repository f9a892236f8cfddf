#include "formats/WarningBox.h"

#include <gtest/gtest.h>

#include <thread>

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

// A thread with a box of its own keeps its warnings there; other threads
// still reach the connected box.
TEST(WarningBox, AThreadsOwnBoxTakesOnlyThatThreadsWarnings) {
    std::vector<std::string> connected, own;
    TWarningBox old = SetWarningBox([&](const std::string& text, const std::string&) { connected.push_back(text); });
    std::thread worker([&] {
        TThreadWarningBox box([&](const std::string& text, const std::string& caption) {
            own.push_back(caption + "|" + text);
        });
        ShowWarningBox("a", "Warning");
        {
            TThreadWarningBox inner([&](const std::string& text, const std::string&) { own.push_back("inner|" + text); });
            ShowWarningBox("b", "Warning");
        }
        ShowWarningBox("c", "Warning");
    });
    worker.join();
    ShowWarningBox("d", "Warning");
    SetWarningBox(old);
    EXPECT_EQ(own, (std::vector<std::string>{"Warning|a", "inner|b", "Warning|c"}));
    EXPECT_EQ(connected, std::vector<std::string>{"d"});
}

}  // namespace
}  // namespace corvale
