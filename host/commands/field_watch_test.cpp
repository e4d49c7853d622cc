/*
 * Checks the white space list and the fallback order of the focused field read without a real
 * desktop. A fake reader returns a preset document and value, each either a text or an error, and
 * a table pairs them with the expected result. The factory failing outright is tried separately.
 */
#include "commands/field_watch.h"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

TEST(FieldWatch, BlankMeansOnlyTheListedWhiteSpace)
{
    // The bytes e2 80 80 e2 80 8a are U+2000 and U+200A, both ends of that range; U+200B, just
    // past it, is in the second list.
    for (std::string_view blank : {"", " ", "\t\n\v\f\r ", "\xc2\x85\xc2\xa0", "\xe1\x9a\x80",
             "\xe2\x80\x80\xe2\x80\x8a", "\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f", "\xe3\x80\x80 \n"})
        EXPECT_TRUE(is_blank(blank)) << blank;
    // Zero-width space (U+200B) and the byte-order mark are not on the list; neither is
    // anything that is not valid UTF-8.
    for (std::string_view text : {" a ", "\xe2\x80\x8b", "\xef\xbb\xbf", " \xc2", "\xff", "x"})
        EXPECT_FALSE(is_blank(text)) << text;
}

// A focus reader whose element answers with fixed outcomes, for the order of the two reads.
class FixedReader final : public FocusReader {
public:
    FixedReader(std::expected<std::string, std::string> document, std::expected<std::string, std::string> value)
        : m_document(std::move(document)),
          m_value(std::move(value))
    { }
    std::expected<std::string, std::string> document_text(std::size_t limit) override
    {
        EXPECT_EQ(limit, k_field_read_limit);
        return m_document;
    }
    std::expected<std::string, std::string> value_text() override { return m_value; }

private:
    std::expected<std::string, std::string> m_document;
    std::expected<std::string, std::string> m_value;
};

TEST(FieldWatch, DocumentTextFirstThenValueElseNothing)
{
    using Outcome = std::expected<std::string, std::string>;
    const Outcome failed = std::unexpected("refused");
    // The first row keeps its outer spaces because text is returned untrimmed. In the second, the
    // document read succeeds but is blank, so the value is used.
    const struct {
        Outcome document;
        Outcome value;
        std::optional<std::string> result;
    } cases[] = {
        {"  two words ", "value", "  two words "},
        {" \n ", "the value", "the value"},
        {failed, "the value", "the value"},
        {failed, " \t", std::nullopt},
        {"", failed, std::nullopt},
        {failed, failed, std::nullopt},
    };
    for (const auto& c : cases) {
        // Capturing c by reference is fine: the factory runs before read_focused_field returns.
        auto result = read_focused_field([&]() -> std::expected<std::unique_ptr<FocusReader>, std::string> {
            return std::make_unique<FixedReader>(c.document, c.value);
        });
        EXPECT_EQ(result, c.result);
    }
    // Here no reader exists at all, so neither text is asked for.
    auto no_focus = read_focused_field([]() -> std::expected<std::unique_ptr<FocusReader>, std::string> {
        return std::unexpected("nothing focused");
    });
    EXPECT_EQ(no_focus, std::nullopt);
}

}  // namespace
}  // namespace voxlet
