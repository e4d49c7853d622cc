/*
 * Runs clean_file_name() over a table of requested names and the exact results expected, from
 * ordinary names to paths and names with nothing usable in them.
 */
#include "core/file_name.h"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

TEST(FileName, KeepsOnlyTheAllowedCharactersInOrder)
{
    // Dots survive while separators go, so "../x.wav" becomes "..x.wav"; "../" shrinks to "..",
    // which is replaced by the default name.
    const struct {
        std::string_view requested;
        std::string_view cleaned;
    } cases[] = {
        {"voxlet-2025-03-04-05-06-07.wav", "voxlet-2025-03-04-05-06-07.wav"},
        {"../x.wav", "..x.wav"},
        {"/etc/passwd", "etcpasswd"},
        {"..\\..\\Windows\\win.ini", "....Windowswin.ini"},
        {"C:\\temp\\a.wav", "Ctempa.wav"},
        {"my récording ünd.wav", "myrcordingnd.wav"},
        {"a\tb\nc\x01.wav", "abc.wav"},
        {"Über_Straße-1.WAV", "ber_Strae-1.WAV"},
        // Nothing usable left, or only a name for the folder itself or its parent.
        {"", "voxlet-audio.wav"},
        {"   ", "voxlet-audio.wav"},
        {"äöü é", "voxlet-audio.wav"},
        {"/", "voxlet-audio.wav"},
        {"../", "voxlet-audio.wav"},
        {"./", "voxlet-audio.wav"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_file_name(c.requested), c.cleaned) << c.requested;
}

}  // namespace
}  // namespace voxlet
