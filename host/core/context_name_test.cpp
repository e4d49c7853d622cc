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
        // An interpreter's name says nothing about the application it runs: the title does.
        {{true, "Calculator", "/usr/bin/python3.11", ""}, "Calculator"},
        {{true, "build log", "/bin/bash", ""}, "build log"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(context_name(c.info), c.expected) << c.info.executable;
}

TEST(ContextName, TitleCappedAtWholeCharactersWithinTheUnitLimit)
{
    const std::string wide = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units, four bytes
    struct Case {
        std::string title;
        std::size_t max_units;
        std::string expected;
    } cases[] = {
        {std::string(300, 'a'), 255, std::string(255, 'a')},
        {std::string(255, 'a'), 255, std::string(255, 'a')},
        {"", 255, ""},
        {"h\xC3\xA9llo", 2, "h\xC3\xA9"},  // é is one unit, two bytes: kept whole
        {"ab" + wide, 3, "ab"},  // the emoji would need a fourth unit: not cut in half
        {"ab" + wide, 4, "ab" + wide},
        {std::string(254, 'a') + wide, 255, std::string(254, 'a')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cap_title(c.title, c.max_units), c.expected) << c.title.size() << " bytes, " << c.max_units;
}

}  // namespace
}  // namespace voxlet
