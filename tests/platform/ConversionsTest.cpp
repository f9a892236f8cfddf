#include "platform/Conversions.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "TestSupport.h"
#include "platform/Files.h"

namespace corvale {
namespace {

// Restores an environment variable when the test ends.
class TEnvironmentScope {
public:
    TEnvironmentScope(const char* name, const char* value) : FName(name) {
        if (const char* old = std::getenv(name)) FOld = old, FHad = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~TEnvironmentScope() {
        if (FHad)
            ::setenv(FName.c_str(), FOld.c_str(), 1);
        else
            ::unsetenv(FName.c_str());
    }

private:
    std::string FName;
    std::string FOld;
    bool FHad = false;
};

TEST(Conversions, LocaleDecimalSeparator) {
    EXPECT_EQ(LocaleDecimalSeparator("C"), '.');
    EXPECT_EQ(LocaleDecimalSeparator("no_SUCH.locale"), '.');

    // A French locale compiled into a scratch folder, found through LOCPATH.
    if (!FileExists("/usr/bin/localedef") || !DirectoryExists("/usr/share/i18n/locales"))
        GTEST_SKIP() << "localedef or the locale sources are not installed";
    test::TempDir dir;
    ASSERT_EQ(test::Run("/usr/bin/localedef -i fr_FR -f ISO-8859-1 " + (dir / "fr_FR") + " 2>/dev/null"), 0);

    struct Case {
        const char* all;
        const char* numeric;
        const char* lang;
    } cases[] = {
        {nullptr, "fr_FR", "C"},    // LC_NUMERIC over LANG
        {nullptr, nullptr, "fr_FR"},  // LANG alone
        {"C", "fr_FR", "fr_FR"},    // LC_ALL over both
        {nullptr, "C", "fr_FR"},
        {"", "", "fr_FR"},          // empty values count as unset
    };
    // In a child process: the environment changes stay there, and so do the
    // C library's own allocations for LOCPATH.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("LOCPATH", dir.Path().c_str(), 1);
        std::string result(1, LocaleDecimalSeparator("fr_FR"));
        for (const auto& c : cases) {
            TEnvironmentScope all("LC_ALL", c.all), numeric("LC_NUMERIC", c.numeric), lang("LANG", c.lang);
            result += LocaleDecimalSeparator("");
        }
        ssize_t written = ::write(fds[1], result.data(), result.size());
        ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    char buffer[16];
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), ",,,..,");
}

}  // namespace
}  // namespace corvale
