#include "platform/Conversions.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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
    TEnvironmentScope path("LOCPATH", dir.Path().c_str());
    EXPECT_EQ(LocaleDecimalSeparator("fr_FR"), ',');

    struct Case {
        const char* all;
        const char* numeric;
        const char* lang;
        char separator;
    } cases[] = {
        {nullptr, "fr_FR", "C", ','},
        {nullptr, nullptr, "fr_FR", ','},
        {"C", "fr_FR", "fr_FR", '.'},
        {nullptr, "C", "fr_FR", '.'},
    };
    for (const auto& c : cases) {
        TEnvironmentScope all("LC_ALL", c.all), numeric("LC_NUMERIC", c.numeric), lang("LANG", c.lang);
        EXPECT_EQ(LocaleDecimalSeparator(""), c.separator)
            << (c.all ? c.all : "-") << " " << (c.numeric ? c.numeric : "-") << " " << (c.lang ? c.lang : "-");
    }
}

}  // namespace
}  // namespace corvale
