#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

namespace voxlet {

// Reads the element that has the keyboard focus through the platform's accessibility
// interface. create() finds the focused element (a fresh look each time, nothing is cached);
// the two reads ask that element for its text. Every call may block on another application,
// so the reader is only ever used on a worker thread.
class FocusReader {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<FocusReader>, std::string> create();

    virtual ~FocusReader() = default;

    // The element's document text from its start, at most max_utf16_units UTF-16 code units,
    // never ending in half a character. Fails when the element has no text interface.
    [[nodiscard]] virtual std::expected<std::string, std::string> document_text(std::size_t max_utf16_units) = 0;

    // The element's value as text (controls that hold a value but offer no text interface).
    [[nodiscard]] virtual std::expected<std::string, std::string> value_text() = 0;

    // The caret's place in the element's text, in characters (code points) from its start.
    // Fails when the element has no text interface or no caret.
    [[nodiscard]] virtual std::expected<std::size_t, std::string> caret_offset()
    {
        return std::unexpected("accessibility: no caret");
    }

    // The element's text from character start to character end (end excluded).
    [[nodiscard]] virtual std::expected<std::string, std::string> text_range(std::size_t /*start*/, std::size_t /*end*/)
    {
        return std::unexpected("accessibility: no text");
    }

    // Selects characters start to end of the element's text; false when it cannot.
    [[nodiscard]] virtual bool select_range(std::size_t /*start*/, std::size_t /*end*/) { return false; }
};

}  // namespace voxlet
