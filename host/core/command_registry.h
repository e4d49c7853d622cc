#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace voxlet {

// What a command answers: a JSON value, or the error text the page receives as a rejection.
using CommandResult = std::expected<nlohmann::json, std::string>;

// A handler gets the call's argument object. The registry has already checked that every
// declared argument is present with the right JSON type; extra keys are left in place and ignored.
using CommandHandler = std::function<CommandResult(const nlohmann::json& args)>;

enum class ArgType { String, Boolean, Number, Object, Array };

struct ArgSpec {
    std::string name;
    ArgType type;
};

// Commands by exact name (no case folding). Registration happens once at start-up on the main
// thread; invoke() runs on the main thread too, one call at a time.
class CommandRegistry {
public:
    // Registering a name twice is a programming error: it throws std::logic_error so start-up
    // stops with a clear message instead of one handler silently shadowing another.
    void add(std::string name, std::vector<ArgSpec> args, CommandHandler handler);

    [[nodiscard]] bool contains(std::string_view name) const;
    [[nodiscard]] std::vector<std::string> names() const;

    // Checks the name and the arguments, then runs the handler. Never throws: a handler that
    // throws is turned into "<name>: <what>".
    [[nodiscard]] CommandResult invoke(std::string_view name, const nlohmann::json& args) const;

private:
    struct Entry {
        std::vector<ArgSpec> args;
        CommandHandler handler;
    };
    std::map<std::string, Entry, std::less<>> m_commands;
};

[[nodiscard]] std::string_view arg_type_name(ArgType type);

}  // namespace voxlet
