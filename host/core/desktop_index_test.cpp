#include "core/desktop_index.h"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

// A small installation: applications started through shells, interpreters and sandboxes, two
// entries sharing one program, and plain ones.
const std::vector<DesktopEntry> k_entries = {
    {"Backup Tool", "backup", "", "sh"},
    {"Notes", "org.example.Notes", "", "/usr/bin/env"},
    {"Calculator", "calc", "", "python3"},
    {"Chat", "com.example.Chat", "", "/usr/bin/flatpak"},
    {"Editor", "editor", "", "electron25"},
    {"Writer", "writer", "", "libreoffice"},
    {"Spreadsheet", "calc-sheet", "", "libreoffice"},
    {"Text Editor", "org.gnome.TextEditor", "gnome-text-editor", "gnome-text-editor"},
    {"Terminal", "xterm", "XTerm", "/usr/bin/xterm", true},
    {"Image Viewer", "viewer", "", "/opt/viewer/bin/Viewer"},
};

TEST(DesktopIndex, NamesFromClassIdAndExecutableButNeverFromLaunchersOrSharedPrograms)
{
    DesktopIndex index;
    index.replace(k_entries);
    struct Case {
        const char* instance;
        const char* wm_class;
        const char* exe;
        const char* expected;
    } cases[] = {
        // Launchers and interpreters never stand for the first application that used them.
        {"", "", "/usr/bin/sh", ""},
        {"", "", "/usr/bin/env", ""},
        {"", "", "/usr/bin/python3.11", ""},
        {"", "", "/usr/bin/flatpak", ""},
        {"", "", "/usr/lib/electron25/electron", ""},
        // One program behind two applications names neither.
        {"", "", "/usr/lib/libreoffice/program/libreoffice", ""},
        // The window's class comes first, then the desktop id, then the executable.
        {"gnome-text-editor", "Gnome-text-editor", "/usr/bin/python3", "Text Editor"},
        {"xterm", "XTerm", "/usr/bin/xterm", "Terminal"},
        {"", "", "/usr/bin/xterm", "Terminal"},
        {"", "", "/opt/viewer/bin/viewer", "Image Viewer"},
        {"calc", "Calc", "/usr/bin/python3", "Calculator"},
        {"", "", "/usr/bin/unknown", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(index.find(c.instance, c.wm_class, c.exe), c.expected) << c.instance << " " << c.exe;
}

TEST(DesktopIndex, TerminalCategoryFollowsTheResolvedEntry)
{
    DesktopIndex index;
    index.replace(k_entries);
    EXPECT_TRUE(index.is_terminal("xterm", "XTerm", "/usr/bin/xterm"));
    EXPECT_TRUE(index.is_terminal("", "", "/usr/bin/xterm"));
    EXPECT_FALSE(index.is_terminal("gnome-text-editor", "Gnome-text-editor", "/usr/bin/python3"));
    // A shell running inside the window names no entry, so no category either.
    EXPECT_FALSE(index.is_terminal("", "", "/usr/bin/sh"));
}

TEST(DesktopIndex, ALookupBeforeTheBuildFindsNothingAndARebuildReplacesEverything)
{
    DesktopIndex index;
    EXPECT_EQ(index.find("xterm", "XTerm", "/usr/bin/xterm"), "");
    index.replace(k_entries);
    EXPECT_EQ(index.find("xterm", "XTerm", "/usr/bin/xterm"), "Terminal");
    index.replace({{"Other Terminal", "other", "", "/usr/bin/xterm"}});
    EXPECT_EQ(index.find("xterm", "XTerm", "/usr/bin/xterm"), "Other Terminal");
    EXPECT_EQ(index.find("", "", "/usr/bin/gnome-text-editor"), "");
}

}  // namespace
}  // namespace voxlet
