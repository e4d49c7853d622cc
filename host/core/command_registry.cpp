/*
 * Keeps commands in a map by name and runs them behind one common check. add() fills the map and
 * throws on a duplicate name or an empty handler. invoke() finds the entry, holds the arguments
 * against its declared list and only then calls the handler; a failed lookup, check or handler
 * comes back as error text.
 */
#include "core/command_registry.h"

#include <exception>
#include <stdexcept>

namespace voxlet {

namespace {

// Nothing is converted: 1 is no boolean and "1" is no number, while integers and fractions both
// pass as Number.
bool has_type(const nlohmann::json& value, ArgType type)
{
    switch (type) {
    case ArgType::String:
        return value.is_string();
    case ArgType::Boolean:
        return value.is_boolean();
    case ArgType::Number:
        return value.is_number();
    case ArgType::Object:
        return value.is_object();
    case ArgType::Array:
        return value.is_array();
    }
    return false;
}

std::string quoted(std::string_view text)
{
    // Dumped through JSON so a hostile name cannot smuggle control characters into the message.
    return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view arg_type_name(ArgType type)
{
    switch (type) {
    case ArgType::String:
        return "a string";
    case ArgType::Boolean:
        return "a boolean";
    case ArgType::Number:
        return "a number";
    case ArgType::Object:
        return "an object";
    case ArgType::Array:
        return "an array";
    }
    return "a value";
}

void CommandRegistry::add(std::string name, std::vector<ArgSpec> args, CommandHandler handler)
{
    if (m_commands.contains(name))
        throw std::logic_error("command registered twice: " + name);
    // Calling an empty std::function throws std::bad_function_call, so without this check the
    // mistake would show only at the first call.
    if (!handler)
        throw std::logic_error("command without a handler: " + name);
    m_commands.emplace(std::move(name), Entry{std::move(args), std::move(handler)});
}

bool CommandRegistry::contains(std::string_view name) const { return m_commands.find(name) != m_commands.end(); }

// The map is sorted by key, so the names come out in that order, not in the order of registration.
std::vector<std::string> CommandRegistry::names() const
{
    std::vector<std::string> out;
    for (const auto& [name, entry] : m_commands)
        out.push_back(name);
    return out;
}

CommandResult CommandRegistry::invoke(std::string_view name, const nlohmann::json& args) const
{
    auto it = m_commands.find(name);
    if (it == m_commands.end())
        return std::unexpected("unknown command " + quoted(name));

    const std::string& command = it->first;
    // A call without arguments may send null; it then fails on the first declared argument.
    static const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json& object = args.is_null() ? empty : args;
    if (!object.is_object())
        return std::unexpected(command + ": arguments must be an object");

    // Arguments are checked in declared order and the first failure ends the call. A key that is
    // present with a null value is not missing; it fails the type check instead.
    for (const ArgSpec& arg : it->second.args) {
        auto value = object.find(arg.name);
        if (value == object.end())
            return std::unexpected(command + ": missing argument \"" + arg.name + "\"");
        if (!has_type(*value, arg.type))
            return std::unexpected(
                command + ": argument \"" + arg.name + "\" must be " + std::string(arg_type_name(arg.type)));
    }

    // Only exceptions get the command's name put in front here; an error the handler returns
    // itself passes through unchanged.
    try {
        return it->second.handler(object);
    } catch (const std::exception& error) {
        return std::unexpected(command + ": " + error.what());
    } catch (...) {
        return std::unexpected(command + ": failed");
    }
}

}  // namespace voxlet
