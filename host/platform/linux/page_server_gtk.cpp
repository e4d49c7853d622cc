/*
 * Answers the pages' requests for the program's own URI scheme. Registration ties serve() to a web
 * context, and WebKit then calls it for each request under that scheme. It picks a body by path:
 * the generated settings script, an embedded page, or a plain-text error with status 500 or 404.
 * Whichever it is, one shared tail wraps the body in a stream and adds the headers.
 */
#include "platform/linux/page_server_gtk.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include "core/page_table.h"

namespace voxlet {

namespace {

// The deployment's settings for the pages; without them the pages use their build-time defaults.
std::string config_script(const std::function<nlohmann::json()>* host_status)
{
    nlohmann::json config = nlohmann::json::object();
    const std::pair<const char*, const char*> keys[] = {{"VOXLET_SERVICE_URL", "serviceBaseUrl"},
        {"VOXLET_SUPABASE_URL", "supabaseUrl"}, {"VOXLET_SUPABASE_ANON_KEY", "supabaseAnonKey"}};
    // A variable that is unset or empty leaves its key out, so with none set the script assigns
    // {}.
    for (const auto& [variable, key] : keys)
        if (const char* value = std::getenv(variable); value && *value)
            config[key] = value;
    // Non-ASCII characters are escaped, and invalid UTF-8 from the environment becomes a
    // replacement character; in its default strict mode dump() would throw here.
    std::string script =
        "window.__VOXLET_CONFIG__ = " + config.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ";\n";
    // Both the pointer and the function it points to may be empty. The call is made anew for each
    // request of /config.js.
    if (host_status && *host_status)
        script += "window.__VOXLET_HOST__ = "
            + (*host_status)().dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ";\n";
    return script;
}

void serve(WebKitURISchemeRequest* request, gpointer data)
{
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    std::string body, type;
    int status = 200;
    if (path == "/config.js") {
        body = config_script(static_cast<const std::function<nlohmann::json()>*>(data));
        type = "text/javascript; charset=utf-8";
    } else if (const PageEntry* entry = find_page(embedded_pages(), path)) {
        auto bytes = decompress_page(*entry);
        if (bytes) {
            body = std::move(*bytes);
            type = entry->content_type;
        } else {
            status = 500;
            body = bytes.error();
            type = "text/plain; charset=utf-8";
        }
    } else {
        status = 404;
        body = "not found";
        type = "text/plain; charset=utf-8";
    }
    // g_bytes_new copies the body, so the stream stays readable after this function returns and
    // the string is gone.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // fetch() only sees the header, and WebAssembly.compileStreaming needs it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", k_page_origin);
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    // The response takes ownership of the headers, hence no unref for them below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

bool is_own_page(const char* uri)
{
    if (!uri)
        return false;
    std::string prefix = std::string(k_page_origin) + "/";
    return std::string_view(uri).starts_with(prefix);
}

void register_page_scheme(WebKitWebContext* context, const std::function<nlohmann::json()>* host_status)
{
    // Only the pointer is stored, without a destroy function; serve() casts it back to const.
    webkit_web_context_register_uri_scheme(
        context, k_page_scheme, &serve, const_cast<std::function<nlohmann::json()>*>(host_status), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, k_page_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, k_page_scheme);
}

}  // namespace voxlet
