/*
 * Runs the chord parser over tables of texts: some must parse to a given canonical spelling,
 * others must be refused with an exact message. Accepted texts go through parse_chord() and
 * chord_text() and back, so the two functions are held to agree. Because the refusal table
 * compares whole messages, rewording an error means changing its row here.
 */
#include "core/chord.h"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

TEST(Chord, ParsesToItsCanonicalSpelling)
{
    struct Case {
        const char* text;
        const char* canonical;
    };
    const Case cases[] = {
        {"Ctrl+Shift+Space", "Ctrl+Shift+Space"},
        {"Ctrl+Alt+D", "Ctrl+Alt+D"},
        {"Super+F9", "Super+F9"},
        {"ctrl+alt+d", "Ctrl+Alt+D"},
        {"SHIFT+CONTROL+space", "Ctrl+Shift+Space"},
        {" Alt + Shift + 7 ", "Alt+Shift+7"},
        {"Win+Return", "Super+Enter"},
        {"Super+Ctrl+PgUp", "Ctrl+Super+PageUp"},
        {"Alt+f24", "Alt+F24"},
        {"Ctrl+Left", "Ctrl+Left"},
    };
    for (const Case& c : cases) {
        auto chord = parse_chord(c.text);
        // ASSERT, not EXPECT: the lines below dereference chord, which must hold a value by then.
        ASSERT_TRUE(chord) << c.text << ": " << chord.error();
        EXPECT_EQ(chord_text(*chord), c.canonical) << c.text;
        // The canonical text must read back to an equal chord: "Win+Return" is spelled
        // "Super+Enter", which has to give the same modifiers and key.
        EXPECT_EQ(parse_chord(chord_text(*chord)), chord) << c.text;
    }
}

TEST(Chord, RefusesWhatCannotBeAChord)
{
    struct Case {
        const char* text;
        const char* error;
    };
    // Some rows break two rules and so fix which one is reported: "+D" also lacks a modifier, yet
    // the empty part is named.
    const Case cases[] = {
        {"", "the shortcut is empty"},
        {"   ", "the shortcut is empty"},
        {"D", "the shortcut needs Ctrl, Alt or Super"},
        {"Shift+D", "the shortcut needs Ctrl, Alt or Super"},
        {"F9", "the shortcut needs Ctrl, Alt or Super"},
        {"Ctrl+Alt", "the shortcut has no key besides its modifiers"},
        {"Ctrl+Hyper", "unknown key \"Hyper\""},
        {"Ctrl+Escape", "unknown key \"Escape\""},
        {"Ctrl+F25", "unknown key \"F25\""},
        {"Ctrl+F0", "unknown key \"F0\""},
        {"Ctrl+F09", "unknown key \"F09\""},
        {"Ctrl+ü", "unknown key \"ü\""},
        {"Ctrl+DD", "unknown key \"DD\""},
        {"Ctrl++D", "the shortcut has an empty part"},
        {"+D", "the shortcut has an empty part"},
        {"Ctrl+Alt+", "the shortcut has an empty part"},
        {"Ctrl+ctrl+D", "\"ctrl\" is named twice"},
        {"Ctrl+D+Alt", "the key \"D\" must come last"},
        {"Ctrl+D+E", "the key \"D\" must come last"},
    };
    for (const Case& c : cases) {
        auto chord = parse_chord(c.text);
        ASSERT_FALSE(chord) << c.text << " parsed as " << chord_text(*chord);
        EXPECT_EQ(chord.error(), c.error) << c.text;
    }
}

TEST(Chord, DefaultIsCtrlShiftSpace) { EXPECT_EQ(chord_text(default_chord()), "Ctrl+Shift+Space"); }

}  // namespace
}  // namespace voxlet
