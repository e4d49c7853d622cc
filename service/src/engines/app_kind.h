// What kind of application a clean-up is for, read from the request's context: the
// focused application's name as the desktop host reports it. The user may add
// applications to a kind and change a kind's rules; a request carries those choices.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::service {

// The values double as indices into StyleChoices::kinds.
enum class AppKind { Default, Terminal, Editor, Chat };
inline constexpr std::size_t k_app_kinds = 4;
inline constexpr std::array<AppKind, k_app_kinds> k_all_app_kinds = {
    AppKind::Terminal, AppKind::Editor, AppKind::Chat, AppKind::Default};

// How a text ends: always with a closing mark, never with an added one, or with one
// only when it is longer than a single sentence.
enum class Closing { Always, Never, Longer };

// A kind's rules as the user sees them.
struct KindRules {
    Closing period = Closing::Always;
    bool capitals = true;  // sentence starts and "I" get their capitals
    bool symbols = false;  // spoken "slash", "dot", "dash dash" become / . --
};

// The user's changes to one kind: the applications added to it and the rules set
// differently from the built-in ones.
struct KindChoice {
    std::vector<std::string> apps;  // lower case, trimmed
    std::optional<Closing> period;
    std::optional<bool> capitals;
    std::optional<bool> symbols;

    [[nodiscard]] bool changes_rules() const { return period || capitals || symbols; }
};

struct StyleChoices {
    std::array<KindChoice, k_app_kinds> kinds;

    [[nodiscard]] const KindChoice& of(AppKind kind) const { return kinds[static_cast<std::size_t>(kind)]; }
    [[nodiscard]] KindChoice& of(AppKind kind) { return kinds[static_cast<std::size_t>(kind)]; }
};

// The kind for an application name, matched case-insensitively on the whole name: the
// user's own applications first, then the built-in table; Default for any other name
// and for an empty one.
[[nodiscard]] AppKind app_kind(std::string_view context, const StyleChoices& choices = {});

// The kind's name in requests and answers: "terminal", "editor", "chat", "other".
[[nodiscard]] std::string_view kind_name(AppKind kind);
[[nodiscard]] std::optional<AppKind> kind_named(std::string_view name);
[[nodiscard]] std::string_view closing_name(Closing closing);
[[nodiscard]] std::optional<Closing> closing_named(std::string_view name);

// What the service does for a kind when the user has changed nothing.
[[nodiscard]] KindRules built_in_rules(AppKind kind);
// The rules with the user's changes applied.
[[nodiscard]] KindRules rules_for(AppKind kind, const StyleChoices& choices);
// The applications the built-in table lists under a kind, in table order.
[[nodiscard]] std::vector<std::string_view> built_in_apps(AppKind kind);

}  // namespace voxlet::service
