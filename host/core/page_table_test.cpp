/*
 * Checks route lookup and decompression against a small table built from strings compressed on the
 * spot. Lookups are compared by the address of the table element, so a hit on the wrong entry
 * fails even where two entries share the same bytes.
 */
#include "core/page_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace voxlet {
namespace {

std::string compress(const std::string& text)
{
    // The size goes in as the buffer's capacity and comes back as the number of bytes written,
    // hence the resize below.
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
        reinterpret_cast<const std::uint8_t*>(text.data()), &size, reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

TEST(PageTable, ResolvesRoutesAndRefusesEscapes)
{
    // These strings must outlive the table, whose entries hold bare pointers into them.
    const std::string index = compress("<!doctype html>app"), script = compress("export {}");
    const PageEntry table[] = {
        {"/app/index.html", "text/html", reinterpret_cast<const unsigned char*>(index.data()), index.size()},
        {"/assets/a.js", "text/javascript", reinterpret_cast<const unsigned char*>(script.data()), script.size()},
        {"/auth/desktop/index.html", "text/html", reinterpret_cast<const unsigned char*>(index.data()), index.size()},
    };
    struct Case {
        const char* request;
        const PageEntry* expected;
    };
    // The request "/" turns into "/index.html", which this table lacks, so it finds nothing.
    const Case cases[] = {
        {"/app/", &table[0]},
        {"app/", &table[0]},
        {"/app", &table[0]},
        {"/app/index.html", &table[0]},
        {"/app/?x=1#y", &table[0]},
        {"/app?code=abc", &table[0]},
        {"/auth/desktop", &table[2]},
        {"/auth/desktop?code=abc&state=1", &table[2]},
        {"/auth/desktop/?error=access_denied", &table[2]},
        {"/assets/a.js", &table[1]},
        {"//assets/a.js", &table[1]},
        {"/missing/", nullptr},
        {"/", nullptr},
        {"/app/../assets/a.js", nullptr},
        {"/assets\\a.js", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_page(table, c.request), c.expected) << c.request;

    auto text = decompress_page(table[0]);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "<!doctype html>app");
}

TEST(PageTable, CorruptBytesGiveAnError)
{
    const unsigned char junk[] = {1, 2, 3, 4, 5};
    PageEntry entry{"/x", "text/plain", junk, sizeof junk};
    EXPECT_FALSE(decompress_page(entry));
    // With no input the decoder reports no error but asks for more, which takes the other path to
    // a failure than the junk bytes do.
    PageEntry truncated{"/x", "text/plain", junk, 0};
    EXPECT_FALSE(decompress_page(truncated));
}

}  // namespace
}  // namespace voxlet
