/*
 * Runs the save functions against real files in a throwaway folder and the link check on plain
 * strings. Each SaveAudio test starts with an empty Downloads folder; bytes go in as Base64
 * (history as plain text), and the test checks the answered path, reads the file back and often
 * lists the whole folder. The listing is what shows that a refused save left nothing and that no
 * temporary file stayed behind. Files pile up within a test, so where a name is used twice the
 * order of the saves decides which one gets the numbered name.
 */
#include "commands/export.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/base64.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a missing file shows up as a mismatch with the expected bytes.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists folders, links and dot files too, so a leftover of any kind is seen. Directory order is
// unspecified, hence the sort; it goes by byte, which puts "take (2).wav" before "take.wav" (space
// is 0x20, the dot 0x2E).
std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// The smallest bytes the host takes for a WAV recording: its RIFF and WAVE marks.
std::string wav(std::string_view rest = "") { return std::string("RIFF\x24\0\0\0WAVE", 12) + std::string(rest); }

class SaveAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array and
        // m_root may be set only after the call.
        char pattern[] = "/tmp/voxlet-save-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_downloads = m_root / "Downloads";
        fs::create_directory(m_downloads);
    }
    // Removes links themselves, not what they point to, and takes along whatever a test put beside
    // Downloads.
    void TearDown() override { fs::remove_all(m_root); }

    std::expected<fs::path, std::string> save(std::string_view b64, std::string_view name)
    {
        return save_audio_file(b64, name, [this] { return std::optional(m_downloads); });
    }

    fs::path m_root;
    fs::path m_downloads;
};

TEST_F(SaveAudio, WritesCleanedNamesInsideDownloads)
{
    // Separators, spaces and non-ASCII letters are dropped first, then the extension is replaced:
    // "../../etc/cron.d/job" becomes "....etccron.djob", whose last part ".djob" gives way to
    // ".wav". When no usable name remains, "voxlet-audio" stands in.
    const struct {
        std::string_view requested;
        std::string_view written;
    } cases[] = {
        {"voxlet-2025-03-04-05-06-07.wav", "voxlet-2025-03-04-05-06-07.wav"},
        {"../x.wav", "..x.wav"},
        {"../../etc/cron.d/job", "....etccron.wav"},
        {"my récording.wav", "myrcording.wav"},
        {"é è", "voxlet-audio.wav"},
        {"", "voxlet-audio.wav"},
        {"..", "voxlet-audio.wav"},
    };
    for (const auto& c : cases) {
        auto path = save(encode_base64(wav()), c.requested);
        ASSERT_TRUE(path) << c.requested << ": " << path.error();
        EXPECT_EQ(*path, m_downloads / c.written) << c.requested;
        EXPECT_EQ(read_file(*path), wav());
        // Three cases expect "voxlet-audio.wav"; with the earlier file still there, the next would
        // be written as "voxlet-audio (2).wav".
        fs::remove(*path);
    }
    // Nothing landed beside Downloads, and no temporary file stayed behind.
    EXPECT_EQ(entries(m_root), std::vector<std::string>({"Downloads"}));
    EXPECT_TRUE(entries(m_downloads).empty());
}

TEST_F(SaveAudio, InvalidBase64WritesNothing)
{
    // One broken rule each: padding missing, a space inside, one "=" too few, characters outside
    // the alphabet.
    for (std::string_view bad : {"UklGRg", "UklG Rg==", "UklGRg=", "%%%%"}) {
        auto path = save(bad, "voxlet.wav");
        ASSERT_FALSE(path) << bad;
        EXPECT_TRUE(path.error().starts_with("Invalid Base64")) << path.error();
    }
    EXPECT_TRUE(entries(m_downloads).empty());
}

// A save never replaces a file: the same name again gets " (2)", " (3)" and so on, and the
// files already there keep their bytes.
TEST_F(SaveAudio, SameNameAgainTakesTheNextFreeName)
{
    const std::string takes[] = {wav("first take, longer"), wav("second"), wav("third")};
    std::vector<fs::path> paths;
    for (const auto& take : takes) {
        auto path = save(encode_base64(take), "take.wav");
        ASSERT_TRUE(path) << path.error();
        paths.push_back(*path);
    }
    EXPECT_EQ(paths,
        (std::vector<fs::path>{m_downloads / "take.wav", m_downloads / "take (2).wav", m_downloads / "take (3).wav"}));
    // Read back only after the last save, so a later take that touched an earlier file would be
    // noticed.
    for (std::size_t k = 0; k < paths.size(); ++k)
        EXPECT_EQ(read_file(paths[k]), takes[k]);
    EXPECT_EQ(entries(m_downloads), std::vector<std::string>({"take (2).wav", "take (3).wav", "take.wav"}));
}

// The name keeps its stem and takes the recording's own extension, so no page can leave a file
// the desktop would run; bytes of no known recording format are refused.
TEST_F(SaveAudio, TheExtensionIsTheRecordingsOwn)
{
    // The bytes decide the extension, even over a valid audio one: "take.wav" holding WebM is
    // written as "take.webm". The leading dot of ".desktop" starts a stem, not an extension, so
    // ".wav" is appended. The written names must all differ, since nothing is removed between
    // cases.
    const struct {
        std::string bytes;
        std::string_view requested;
        std::string_view written;
    } cases[] = {
        {wav(), "evil.desktop", "evil.wav"},
        {wav(), "run.sh", "run.wav"},
        {wav(), "noextension", "noextension.wav"},
        {wav(), ".desktop", ".desktop.wav"},
        {std::string("\x1a\x45\xdf\xa3", 4) + "webm", "take.wav", "take.webm"},
        {"OggS\0\x02", "take.exe", "take.ogg"},
    };
    for (const auto& c : cases) {
        auto path = save(encode_base64(c.bytes), c.requested);
        ASSERT_TRUE(path) << c.requested << ": " << path.error();
        EXPECT_EQ(*path, m_downloads / c.written) << c.requested;
    }
    // "RIFF" without the WAVE mark is not enough, and asking for a ".wav" name does not help.
    for (std::string_view bytes : {"[Desktop Entry]\nExec=sh\n", "RIFF", "#!/bin/sh\n"}) {
        auto refused = save(encode_base64(bytes), "take.wav");
        ASSERT_FALSE(refused) << bytes;
        EXPECT_EQ(refused.error(), k_not_a_recording_message);
    }
    EXPECT_EQ(entries(m_downloads).size(), std::size(cases));
}

TEST_F(SaveAudio, ALinkUnderTheNameIsLeftAloneNotWrittenThrough)
{
    const fs::path outside = m_root / "outside.txt";
    // The temporary stream closes at the end of the statement, so "keep" is on disk before the
    // save runs.
    std::ofstream(outside) << "keep";
    fs::create_symlink(outside, m_downloads / "take.wav");
    auto path = save(encode_base64(wav("audio")), "take.wav");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(read_file(outside), "keep");
    EXPECT_TRUE(fs::is_symlink(m_downloads / "take.wav"));
    EXPECT_EQ(*path, m_downloads / "take (2).wav");
    EXPECT_FALSE(fs::is_symlink(*path));
    EXPECT_EQ(read_file(*path), wav("audio"));
}

TEST_F(SaveAudio, FailuresAnswerTheirCause)
{
    // The bytes and the name are good, so the folder is the one thing that can fail here.
    auto unknown = save_audio_file(encode_base64(wav()), "a.wav", [] { return std::optional<fs::path>(); });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown path");

    // A folder of that name sits where the file should go: it stays, and the save takes the next name.
    fs::create_directory(m_downloads / "busy.wav");
    auto beside = save(encode_base64(wav()), "busy.wav");
    ASSERT_TRUE(beside) << beside.error();
    EXPECT_EQ(entries(m_downloads), std::vector<std::string>({"busy (2).wav", "busy.wav"}));

    if (geteuid() != 0) {  // root writes anywhere, so the permission case only means something for users
        // Read and execute still allow listing and lookup, but no file can be created.
        fs::permissions(m_downloads, fs::perms::owner_read | fs::perms::owner_exec);
        auto refused = save(encode_base64(wav()), "a.wav");
        // Restored before the assertions: a failed ASSERT leaves the test at once, and TearDown
        // could not empty a folder it may not write to.
        fs::permissions(m_downloads, fs::perms::owner_all);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("Permission denied"), std::string::npos) << refused.error();
    }
}

TEST_F(SaveAudio, CreatesAMissingDownloadsFolder)
{
    fs::remove(m_downloads);
    auto path = save(encode_base64(wav()), "a.wav");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(read_file(m_downloads / "a.wav"), wav());
}

TEST_F(SaveAudio, FiftyMegabytesArriveIntact)
{
    // 52,428,800 bytes, which become 69,905,068 Base64 characters. The fixed seed below makes a
    // failure repeatable.
    std::string bytes(50 * 1024 * 1024, '\0');
    std::mt19937 random(7);
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    // Random bytes would be refused as no recording. The mark is 12 bytes long and replaces 12, so
    // the size stays the same.
    bytes.replace(0, 12, wav());
    auto path = save(encode_base64(bytes), "big.wav");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(fs::file_size(*path), bytes.size());
    // EXPECT_EQ would print both 50 MB strings on a mismatch.
    EXPECT_TRUE(read_file(*path) == bytes);
}

// A history export goes through the same never-replacing save as a recording.
TEST_F(SaveAudio, HistoryExportsTakeTheirFormatsExtensionAndNeverReplace)
{
    auto save_history = [this](std::string_view text, std::string_view name, HistoryFormat format) {
        return save_history_file(text, name, format, [this] { return std::optional(m_downloads); });
    };
    // Order matters: the second case collides with the first and gets " (2)", while the JSON
    // export shares the stem but not the extension and keeps its name.
    const struct {
        std::string_view requested;
        HistoryFormat format;
        std::string_view written;
    } cases[] = {
        {"voxlet-history-2027-01-04.md", HistoryFormat::Markdown, "voxlet-history-2027-01-04.md"},
        {"voxlet-history-2027-01-04.md", HistoryFormat::Markdown, "voxlet-history-2027-01-04 (2).md"},
        {"voxlet-history-2027-01-04.json", HistoryFormat::Json, "voxlet-history-2027-01-04.json"},
        // The page's extension never decides what kind of file lands in Downloads.
        {"run.desktop", HistoryFormat::Markdown, "run.md"},
        {"../../escape.json", HistoryFormat::Json, "....escape.json"},
    };
    for (const auto& c : cases) {
        // Ending in the written name makes each text different, and the multi-byte characters must
        // come back unchanged.
        const std::string text = "# Voxlet history\n\n- 14:05 \xe2\x80\x94 Ol\xc3\xa1 " + std::string(c.written);
        auto saved = save_history(text, c.requested, c.format);
        ASSERT_TRUE(saved) << c.requested << ": " << saved.error();
        EXPECT_EQ(*saved, m_downloads / c.written);
        EXPECT_EQ(read_file(*saved), text);
    }

    // The byte 0xFF never occurs in UTF-8. "bad.md" is missing from the listing below, so the
    // refusal wrote nothing.
    auto bad = save_history("\xff\xfe not text", "bad.md", HistoryFormat::Markdown);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), k_not_utf8_message);
    EXPECT_EQ(history_format("markdown"), HistoryFormat::Markdown);
    EXPECT_EQ(history_format("json"), HistoryFormat::Json);
    EXPECT_EQ(history_format("md"), std::nullopt);
    EXPECT_EQ(entries(m_downloads),
        (std::vector<std::string>{"....escape.json", "run.md", "voxlet-history-2027-01-04 (2).md",
            "voxlet-history-2027-01-04.json", "voxlet-history-2027-01-04.md"}));
}

TEST(OpenUrl, OnlyAnExactHttpsPrefixPasses)
{
    for (std::string_view url : {"https://example.com/", "https://"})
        EXPECT_TRUE(is_https_url(url)) << url;
    for (std::string_view url : {"http://example.com/", "mailto:a@example.com", "HTTPS://example.com/",
             "Https://example.com/", " https://example.com/", "https:/example.com", "file:///etc/passwd", ""})
        EXPECT_FALSE(is_https_url(url)) << url;
}

}  // namespace
}  // namespace voxlet
