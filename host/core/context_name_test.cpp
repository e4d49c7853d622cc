#include "core/context_name.h"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

struct ContextCase {
    ForegroundInfo info;
    const char* expected;
};

TEST(ContextName, DesktopNameThenExecutableThenTitle)
{
    using namespace std::string_literals;
    const ContextCase cases[] = {
        {{true, "notes.txt - Text Editor", "/usr/bin/gnome-text-editor", "Text Editor"}, "Text Editor"},
        {{true, "Untitled", "/opt/tool.exe", ""}, "tool"},
        {{true, "Untitled", "/usr/bin/xterm", ""}, "xterm"},
        {{true, "My Window", "", ""}, "My Window"},
        {{true, "My Window", "/bin/\xff\xfe.bin", ""}, "My Window"},  // not UTF-8: use the title
        {{true, "", "/opt/\0app\0"s, ""}, "app"},
        {{true, "t", "/x", "\0Name\0"s}, "Name"},
        {{false, "ignored", "/usr/bin/xterm", "XTerm"}, ""},
        {{true, "", "", ""}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(context_name(c.info), c.expected) << c.info.executable;
}

}  // namespace
}  // namespace voxlet
