// The program carries its application manifest: long paths, and the Windows versions it targets.
#include <gtest/gtest.h>

#include "support/resources.h"
#include "support/run_program.h"
#include "text/utf8.h"

namespace rooted::testing {
namespace {

TEST(Manifest, ProgramIsLongPathAwareAndNamesWindows10And11) {
    std::string program = rootedProgram();
    std::u16string wide = utf8ToUtf16(program);
    // On Windows wchar_t is 16 bits wide, so copying unit by unit keeps surrogate pairs whole. A
    // narrow string would be read in the active code page instead of UTF-8.
    auto manifest = embeddedManifest(std::filesystem::path(std::wstring(wide.begin(), wide.end())));
    ASSERT_TRUE(manifest.has_value()) << "no manifest resource in " << program;
    // An exact text match, so even different spacing in the manifest fails here.
    EXPECT_NE(manifest->find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                             "true</longPathAware>"),
              std::string::npos);
    EXPECT_NE(manifest->find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"), std::string::npos);
    EXPECT_NE(manifest->find("level=\"asInvoker\""), std::string::npos);
}

}  // namespace
}  // namespace rooted::testing
