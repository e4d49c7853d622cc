#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/focus_reader.h"

namespace voxlet {

// The document text of the focused field is read up to this many UTF-16 units.
inline constexpr std::size_t k_field_read_limit = 20000;

// True for the Unicode white space characters is_blank skips.
[[nodiscard]] bool is_white_space(char32_t c);

// True when text holds nothing but Unicode white space (tab, line feed, vertical tab, form
// feed, carriage return, space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000), or nothing at all. Bytes that are not valid UTF-8 count as text.
[[nodiscard]] bool is_blank(std::string_view text);

using FocusReaderFactory = std::function<std::expected<std::unique_ptr<FocusReader>, std::string>()>;

// One read of the focused field: its document text when that is not blank, else its value
// when that is not blank, else nothing. Every failure is nothing.
[[nodiscard]] std::optional<std::string> read_focused_field(const FocusReaderFactory& make_reader);

// Starts one read on a detached worker; deliver gets the text when there is one. Answers false
// when no worker could be started (the press goes on without a read).
bool start_field_read(FocusReaderFactory make_reader, std::function<void(std::string)> deliver);

}  // namespace voxlet
