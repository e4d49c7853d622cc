/*
 * Checks saving audio against a real file system: each fixture test gets its own temporary root
 * holding a Downloads folder, saves through the real code, then inspects both the answer and what
 * is left on disk. Listing the folders matters as much as reading the file, since it exposes stray
 * temporary files and writes that escaped Downloads. The https check is tested apart, as it
 * touches no files.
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

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Directory order is unspecified, so the names are sorted to compare with fixed lists. Dot files
// are listed too, which is how a forgotten ".part" file would show up.
std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

class SaveAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the unique suffix over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/voxlet-save-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_downloads = m_root / "Downloads";
        fs::create_directory(m_downloads);
    }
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
    // Separators are dropped, not resolved: "../x.wav" becomes "..x.wav", a plain name inside
    // Downloads. Names with nothing usable left fall back to voxlet-audio.wav.
    const struct {
        std::string_view requested;
        std::string_view written;
    } cases[] = {
        {"voxlet-2025-03-04-05-06-07.wav", "voxlet-2025-03-04-05-06-07.wav"},
        {"../x.wav", "..x.wav"},
        {"../../etc/cron.d/job", "....etccron.djob"},
        {"my récording.wav", "myrcording.wav"},
        {"é è", "voxlet-audio.wav"},
        {"", "voxlet-audio.wav"},
        {"..", "voxlet-audio.wav"},
    };
    for (const auto& c : cases) {
        auto path = save(encode_base64("RIFF"), c.requested);
        ASSERT_TRUE(path) << c.requested << ": " << path.error();
        EXPECT_EQ(*path, m_downloads / c.written) << c.requested;
        EXPECT_EQ(read_file(*path), "RIFF");
    }
    // Nothing landed beside Downloads, and no temporary file stayed behind.
    EXPECT_EQ(entries(m_root), std::vector<std::string>({"Downloads"}));
    // Seven saves leave five files, because the last three cases share the fallback name and
    // replace one another.
    EXPECT_EQ(entries(m_downloads).size(), 5u);
}

TEST_F(SaveAudio, InvalidBase64WritesNothing)
{
    // "UklGRg==" would be "RIFF"; these have no padding, a space inside, one "=" too few, and
    // characters outside the alphabet.
    for (std::string_view bad : {"UklGRg", "UklG Rg==", "UklGRg=", "%%%%"}) {
        auto path = save(bad, "voxlet.wav");
        ASSERT_FALSE(path) << bad;
        EXPECT_TRUE(path.error().starts_with("Invalid Base64")) << path.error();
    }
    EXPECT_TRUE(entries(m_downloads).empty());
}

TEST_F(SaveAudio, SameNameTwiceOverwritesAndAnswersTheSamePath)
{
    // The first content is the longer one, so writing over it without truncating would leave its
    // tail behind "second".
    auto first = save(encode_base64("first take, longer"), "take.wav");
    auto second = save(encode_base64("second"), "take.wav");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(read_file(*second), "second");
    EXPECT_EQ(entries(m_downloads), std::vector<std::string>({"take.wav"}));
}

TEST_F(SaveAudio, ALinkUnderTheNameIsReplacedNotWrittenThrough)
{
    const fs::path outside = m_root / "outside.txt";
    std::ofstream(outside) << "keep";
    // Renaming over a link replaces the link itself, so the file it points to must keep its text.
    fs::create_symlink(outside, m_downloads / "take.wav");
    auto path = save(encode_base64("audio"), "take.wav");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(read_file(outside), "keep");
    EXPECT_FALSE(fs::is_symlink(*path));
    EXPECT_EQ(read_file(*path), "audio");
}

TEST_F(SaveAudio, FailuresAnswerTheirCause)
{
    auto unknown = save_audio_file(encode_base64("x"), "a.wav", [] { return std::optional<fs::path>(); });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown path");

    // A folder of that name sits where the file should go: the rename is refused and nothing
    // else changes.
    fs::create_directory(m_downloads / "busy.wav");
    // The temporary file is written in full before the rename fails, so the listing below also
    // proves that it was removed.
    auto blocked = save(encode_base64("x"), "busy.wav");
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().find("busy.wav"), std::string::npos) << blocked.error();
    EXPECT_EQ(entries(m_downloads), std::vector<std::string>({"busy.wav"}));

    if (geteuid() != 0) {  // root writes anywhere, so the permission case only means something for users
        // Without write permission the temporary file cannot be created. Full rights return before
        // the assertion, because a failed one leaves the test at once and TearDown still has to
        // delete the folder's contents.
        fs::permissions(m_downloads, fs::perms::owner_read | fs::perms::owner_exec);
        auto refused = save(encode_base64("x"), "a.wav");
        fs::permissions(m_downloads, fs::perms::owner_all);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("Permission denied"), std::string::npos) << refused.error();
    }
}

TEST_F(SaveAudio, CreatesAMissingDownloadsFolder)
{
    fs::remove(m_downloads);
    auto path = save(encode_base64("x"), "a.wav");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(read_file(m_downloads / "a.wav"), "x");
}

TEST_F(SaveAudio, FiftyMegabytesArriveIntact)
{
    std::string bytes(50 * 1024 * 1024, '\0');
    // A fixed seed gives the same bytes on every run, zeros and high values included.
    std::mt19937 random(7);
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    auto path = save(encode_base64(bytes), "big.wav");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(fs::file_size(*path), bytes.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 50 MB strings.
    EXPECT_TRUE(read_file(*path) == bytes);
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
