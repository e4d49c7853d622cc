/*
 * Implements header lookup on requests and the builders of answers. Header names compare without
 * case throughout, and headers stay in a list, so repeated ones are kept and can be counted. Error
 * answers are built as JSON answers, which in turn are built as text answers, so all three set
 * status, body and Content-Type in one place.
 */
#include "http/message.h"

#include "text/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace voxlet::service::http {

namespace {

bool same_name(std::string_view a, std::string_view b)
{
    // Names of different lengths are unequal. The characters are taken as unsigned because
    // std::tolower is undefined for negative values.
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

std::string Request::header(std::string_view name) const
{
    for (const auto& [k, v] : headers)
        if (same_name(k, name))
            return v;
    // A missing header and an empty one look the same here; has_header tells them apart.
    return {};
}

bool Request::has_header(std::string_view name) const
{
    for (const auto& [k, v] : headers)
        if (same_name(k, name))
            return true;
    return false;
}

std::size_t Request::header_count(std::string_view name) const
{
    return static_cast<std::size_t>(
        std::ranges::count_if(headers, [&](const auto& field) { return same_name(field.first, name); }));
}

void Response::set_header(std::string name, std::string value)
{
    for (auto& [k, v] : headers) {
        // Replaces the value in place and keeps the name's first spelling, so setting a header
        // twice does not send it twice.
        if (same_name(k, name)) {
            v = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

Response json_response(const nlohmann::json& body, int status)
{
    // By default dump throws on invalid UTF-8; with this handler the bad bytes become replacement
    // characters and the answer still goes out.
    return text_response(
        status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

Response error_response(int status, std::string_view message)
{
    return json_response(nlohmann::json{{"error", text::valid_utf8(std::string(message))}}, status);
}

Response text_response(int status, std::string body, std::string content_type)
{
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
}

const char* reason_for(int status)
{
    switch (status) {
    case 400:
        return "The request could not be read.";
    case 401:
        return "Sign in first.";
    case 403:
        return "Not allowed.";
    case 404:
        return "Not found.";
    case 405:
        return "Method not allowed.";
    case 413:
        return "The request body is too large.";
    case 414:
        return "The request address is too long.";
    case 416:
        return "The requested range is not available.";
    case 417:
        return "Only the expectation 100-continue is understood.";
    case 431:
        return "The request head is too large.";
    default:
        // Unlisted statuses split at 500: 503 says the service failed, 409 that the request was
        // refused.
        return status >= 500 ? "The service failed; try again." : "The request was refused.";
    }
}

}  // namespace voxlet::service::http
