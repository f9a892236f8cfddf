/*
 * Checks the exception classes, Assert and Format. The exception texts are compared literally, in
 * French, because they reach the user as they stand. Raised errors are caught through their common
 * base Exception, except where a test needs a detail of the derived class, such as the error code
 * or the unit and line of an assertion.
 */
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace corvale {
namespace {

TEST(SysUtils, ExceptionTexts) {
    // The throws are wrapped in functions so that the loop can raise them one at a time inside its
    // try block.
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[] { throw EInOutError(5); }, "Erreur E/S 5"},
        {[] { throw EReadError(); }, "Erreur de lecture du flux"},
        {[] { throw EFCreateError("/x/y.png"); }, "Impossible de créer le fichier /x/y.png"},
        {[] { throw EInvalidOp(); }, "Opération en virgule flottante incorrecte"},
        {[] { throw EZeroDivide(); }, "Division par zéro en virgule flottante"},
        {[] { throw EConvertError(Format(SInvalidBoolean, "maybe")); }, "'maybe' n'est pas une valeur booléenne"},
        {[] { throw EInvalidGraphicOperation(SScanLine); }, "Indice ligne hors limites"},
        {[] { throw EInvalidGraphic(SInvalidPixelFormat); }, "Format de pixel incorrect"},
    };
    for (const auto& [raise, text] : cases) {
        try {
            raise();
            ADD_FAILURE() << "nothing raised for " << text;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), text);
            // what() must give the same text as Message(), for handlers that know just
            // std::exception.
            EXPECT_STREQ(e.what(), text);
        }
    }
}

TEST(SysUtils, InOutErrorKeepsCode) {
    EInOutError e(ENOENT);
    EXPECT_EQ(e.ErrorCode(), ENOENT);
    EXPECT_EQ(e.Message(), "Erreur E/S 2");
}

TEST(SysUtils, AssertNamesUnitAndLine) {
    EXPECT_NO_THROW(Assert(true, "FCorvale", 758));
    try {
        Assert(false, "OctreeQuantizer", 126);
        FAIL() << "no assertion failure";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Unit(), "OctreeQuantizer");
        EXPECT_EQ(e.Line(), 126);
        EXPECT_NE(e.Message().find("OctreeQuantizer"), std::string::npos);
        EXPECT_NE(e.Message().find("126"), std::string::npos);
    }
    try {
        // This overload takes its own text before the unit and line. The message has to begin with
        // that text; what follows is left open.
        Assert(false, "Deflate: aSource stream cannot be nil", "ArcDeflate", 10);
        FAIL() << "no assertion failure";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message().rfind("Deflate: aSource stream cannot be nil", 0), 0u);
    }
}

TEST(SysUtils, FormatGrowsPastAnyFixedBuffer) {
    std::string longName(5000, 'a');
    // 5000 letters and the two brackets make 5002, with nothing cut off.
    EXPECT_EQ(Format("<%s>", longName.c_str()).size(), 5002u);
    EXPECT_EQ(Format("%d-%s", 7, "x"), "7-x");
}

}  // namespace
}  // namespace corvale
