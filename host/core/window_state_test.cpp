/*
 * Tests saving and loading window states on real files, in a folder of each test's own that is
 * removed before and after it. One test checks that what is saved comes back equal, the other that
 * damaged input costs only the entries it touches.
 */
#include "core/window_state.h"

#include <fstream>

#include <gtest/gtest.h>

namespace voxlet {
namespace {

class WindowStateFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The seed and the test name keep the tests of one run apart.
        m_dir = std::filesystem::temp_directory_path()
            / ("voxlet-ws-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    void write(const std::string& text)
    {
        std::filesystem::create_directories(m_dir);
        std::ofstream(file()) << text;
    }
    std::filesystem::path file() const { return m_dir / "com.northpier.voxlet" / k_window_state_file; }
    std::filesystem::path m_dir;
};

TEST_F(WindowStateFile, RoundTripCreatesTheFolder)
{
    // The negative x stands for a window partly off the left edge and must survive the trip.
    WindowStates states{{"main", {-20, 40, 1400, 900, true}}};
    ASSERT_TRUE(save_window_states(file(), states));
    EXPECT_EQ(load_window_states(file()), states);
    EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));
}

TEST_F(WindowStateFile, MissingOrCorruptFilesAndEntriesAreIgnored)
{
    EXPECT_TRUE(load_window_states(file()).empty());
    // From text that does not parse, through roots that are not objects, to entries with a
    // missing, mistyped, zero or non-integer number (1e300 parses as a float).
    const char* corrupt[] = {"", "{", "[1,2]", "null", "{\"main\": 5}", "{\"main\": {\"x\": 1}}",
        "{\"main\": {\"x\": 1, \"y\": 2, \"width\": \"wide\", \"height\": 3}}",
        "{\"main\": {\"x\": 1, \"y\": 2, \"width\": 0, \"height\": 3}}",
        "{\"main\": {\"x\": 1e300, \"y\": 2, \"width\": 5, \"height\": 3}}"};
    for (const char* text : corrupt) {
        std::filesystem::create_directories(file().parent_path());
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the load reads it.
        std::ofstream(file()) << text;
        EXPECT_TRUE(load_window_states(file()).empty()) << text;
    }
    // A bad neighbour does not cost the good entry, and a maximized that is not a boolean reads as
    // false.
    std::ofstream(file()) << R"({"bad": 1, "main": {"x": 1, "y": 2, "width": 300, "height": 200, "maximized": "yes"}})";
    WindowStates expected{{"main", {1, 2, 300, 200, false}}};
    EXPECT_EQ(load_window_states(file()), expected);
}

}  // namespace
}  // namespace voxlet
