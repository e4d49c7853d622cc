/*
 * Exercises the settings functions on real files in a temporary folder. The fixture names a folder
 * for each test and removes it before and after the run. Tests seed the file as raw text or
 * through write_host_setting, then compare the parsed value or the exact contents.
 */
#include "core/host_config.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace voxlet {
namespace {

class HostConfigFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name in the path keeps tests that run side by side in separate processes
        // apart.
        m_dir = std::filesystem::temp_directory_path()
            / ("voxlet-hc-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that never reached TearDown left behind, so each test starts without a
        // file.
        std::filesystem::remove_all(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::filesystem::path file() const { return m_dir / k_host_config_folder / k_host_config_file; }
    void write(const std::string& text)
    {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file()) << text;
    }
    std::string contents() const
    {
        std::ifstream in(file());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::filesystem::path m_dir;
};

TEST_F(HostConfigFile, WritesAFreshOwnerOnlyFileAndReadsItBack)
{
    EXPECT_EQ(read_host_setting(file(), k_shortcut_setting), std::nullopt);
    ASSERT_TRUE(write_host_setting(file(), k_shortcut_setting, "Ctrl+Alt+D"));
    EXPECT_EQ(read_host_setting(file(), k_shortcut_setting), "Ctrl+Alt+D");
    EXPECT_EQ(contents(), "shortcut=Ctrl+Alt+D\n");
    auto mode = std::filesystem::status(file()).permissions();
    EXPECT_EQ(mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The temporary was renamed into place, so none may remain.
    EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));
}

TEST_F(HostConfigFile, RewritesOnlyItsOwnLineAndKeepsTheUsersOthers)
{
    write("# my settings\nother = kept\n  shortcut = Super+F9  \nshortcut=Alt+X\n\nshortcutish=1\n");
    // The last line that sets a name wins, as in a shell's environment file.
    EXPECT_EQ(read_host_setting(file(), k_shortcut_setting), "Alt+X");
    EXPECT_EQ(read_host_setting(file(), "other"), "kept");
    EXPECT_EQ(read_host_setting(file(), "my settings"), std::nullopt);
    ASSERT_TRUE(write_host_setting(file(), k_shortcut_setting, "Ctrl+Alt+D"));
    // Both shortcut lines collapse into one at the first one's position; shortcutish survives
    // because names must match whole.
    EXPECT_EQ(contents(), "# my settings\nother = kept\nshortcut=Ctrl+Alt+D\n\nshortcutish=1\n");
}

TEST_F(HostConfigFile, RefusesAValueThatWouldBreakTheFile)
{
    write("shortcut=Alt+X\n");
    // Written as it is, this value would add a second setting; the refusal comes before the file
    // is opened.
    EXPECT_FALSE(write_host_setting(file(), k_shortcut_setting, "Ctrl+D\nother=1"));
    EXPECT_EQ(contents(), "shortcut=Alt+X\n");
}

}  // namespace
}  // namespace voxlet
