#include "http/deployment.h"

#include <string_view>

namespace voxlet::service::http {

namespace {

// "host", "host:port" or "[v6]:port" without the port, for the loopback check.
std::string without_port(const std::string& host)
{
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        return close == std::string::npos ? host : host.substr(0, close + 1);
    }
    const auto colon = host.find(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

// The value of `key=` in a libpq key=value string or a URI's query, or "" when absent.
std::string parameter(std::string_view text, std::string_view key, std::string_view separators)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find_first_of(separators, at);
        const auto item = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (item.size() > key.size() && item.starts_with(key) && item[key.size()] == '=')
            return std::string(item.substr(key.size() + 1));
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    return {};
}

bool local_database_host(const std::string& host)
{
    // No host, or a socket directory: libpq connects through a local socket.
    return host.empty() || host.starts_with('/') || host.starts_with("%2F") || host.starts_with("%2f")
        || is_loopback_host(without_port(host));
}

nlohmann::json engine(bool upstream, const std::string& offline_name, const std::string& url)
{
    nlohmann::json e{{"engine", upstream ? "upstream" : offline_name}};
    if (upstream) {
        if (auto host = url_host(url); !host.empty())
            e["host"] = host;
    }
    return e;
}

// The languages the configured recogniser hears and whether it finds the
// language by itself: the offline one knows US English only.
void add_languages(nlohmann::json& speech, const Config& config)
{
    if (config.stt_engine != "openai") {
        speech["languages"] = nlohmann::json::array({"en"});
        speech["autoDetect"] = false;
        return;
    }
    speech["languages"] = config.stt_languages.empty() ? nlohmann::json("any") : nlohmann::json(config.stt_languages);
    speech["autoDetect"] = config.stt_auto_detect;
}

}  // namespace

std::string url_host(const std::string& url)
{
    std::string_view rest = url;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // A user name and password come before the last '@' of the authority.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    return std::string(rest);
}

bool database_is_local(const std::string& database_url)
{
    const std::string_view url = database_url;
    if (url.starts_with("postgresql://") || url.starts_with("postgres://")) {
        const auto query = url.find('?');
        if (query != std::string_view::npos) {
            const auto host = parameter(url.substr(query + 1), "host", "&");
            if (!host.empty())
                return local_database_host(host);
        }
        return local_database_host(url_host(database_url));
    }
    return local_database_host(parameter(url, "host", " \t"));
}

nlohmann::json deployment_description(const Config& config, bool accounts)
{
    const bool postgres = !config.database_url.empty();
    auto speech = engine(config.stt_engine == "openai", "offline", config.stt_url);
    add_languages(speech, config);
    return {
        {"store",
            {{"kind", postgres ? "postgres" : "sqlite"},
                {"local", !postgres || database_is_local(config.database_url)}}},
        {"loopbackOnly", is_loopback_host(config.listen_host)},
        {"accounts", accounts},
        {"speech", speech},
        {"cleanup", engine(config.clean_engine == "openai", "rules", config.llm_url)},
    };
}

}  // namespace voxlet::service::http
