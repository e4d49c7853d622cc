/*
 * Makes one blocking HTTP POST per call through libcurl and turns its outcome into a body or an
 * EngineError. perform sets up a fresh easy handle, sends either the JSON text or a multipart
 * form, and points libcurl's callbacks at a Transfer on its own stack. While the transfer runs,
 * on_write passes a 2xx body to the request's reader or gathers it, and on_progress watches the
 * cancel flag. Afterwards the curl code is judged before the HTTP status.
 */
#include "engines/upstream.h"

#include "text/text.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>

namespace voxlet::service::upstream {
namespace {

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
    void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};
struct MimeFree {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

void global_init()
{
    // libcurl's global setup has to be finished before a handle is made; call_once makes threads
    // that arrive together wait for the one running it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    const Request* request = nullptr;
    CURL* curl = nullptr;
    std::string body;  // collected body, or the error body of a failed answer
    bool stopped_by_reader = false;
};

long status_of(CURL* curl)
{
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// libcurl takes a return value other than the chunk's size as a failure and ends the transfer. The
// status is known here because the headers come before the body, so an error answer is gathered
// for its message even when on_data is set.
size_t on_write(char* data, size_t size, size_t n, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * n;
    long status = status_of(t->curl);
    if (status >= 200 && status < 300 && t->request->on_data) {
        if (!t->request->on_data(std::string_view(data, bytes))) {
            // The size limit below also ends in CURLE_WRITE_ERROR, so this flag is what lets
            // perform report a cancelled request instead of a failed connection.
            t->stopped_by_reader = true;
            return 0;
        }
        return bytes;
    }
    constexpr size_t k_max_body = size_t{16} * 1024 * 1024;
    if (t->body.size() + bytes > k_max_body)
        return 0;
    t->body.append(data, bytes);
    return bytes;
}

// A non-zero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK. It is also called while no
// data flows, so a cancel is noticed during a silent wait.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    return t->request->cancelled && t->request->cancelled->load() ? 1 : 0;
}

// The upstream's own explanation, when it gives one in the usual error shape.
std::string upstream_message(const std::string& body)
{
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_object()) {
        if (j.contains("error")) {
            const auto& e = j["error"];
            if (e.is_object() && e.contains("message") && e["message"].is_string())
                return e["message"].get<std::string>();
            if (e.is_string())
                return e.get<std::string>();
        }
        if (j.contains("message") && j["message"].is_string())
            return j["message"].get<std::string>();
    }
    return {};
}

}  // namespace

std::string scrub(std::string text, const std::string& secret)
{
    // An empty secret would match at every position and keep the loop below going without end.
    if (secret.size() < 4)
        return text;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
        text.replace(at, secret.size(), "[redacted]");
    return text;
}

std::expected<std::string, EngineError> perform(const Request& r)
{
    global_init();
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl)
        return std::unexpected(EngineError{EngineFailure::Unavailable, "Out of memory."});
    Transfer t;
    t.request = &r;
    t.curl = curl.get();

    std::unique_ptr<curl_slist, SlistFree> headers;
    auto add_header = [&](const std::string& h) { headers.reset(curl_slist_append(headers.release(), h.c_str())); };
    if (!r.api_key.empty())
        add_header("Authorization: Bearer " + r.api_key);
    std::unique_ptr<curl_mime, MimeFree> mime;
    // A JSON body wins over fields and files. libcurl does not copy it, so the request's string
    // must stay unchanged until the transfer is over.
    if (!r.json_body.empty()) {
        add_header("Content-Type: application/json");
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, r.json_body.data());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.json_body.size()));
    } else {
        mime.reset(curl_mime_init(curl.get()));
        for (const auto& f : r.files) {
            auto* part = curl_mime_addpart(mime.get());
            curl_mime_name(part, f.name.c_str());
            curl_mime_filename(part, f.filename.c_str());
            curl_mime_type(part, f.content_type.c_str());
            curl_mime_data(part, f.data.data(), f.data.size());
        }
        for (const auto& [name, value] : r.fields) {
            auto* part = curl_mime_addpart(mime.get());
            curl_mime_name(part, name.c_str());
            curl_mime_data(part, value.data(), value.size());
        }
        curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, mime.get());
    }
    // An empty value removes the header that libcurl may add to larger posts, which would make it
    // wait for a 100 Continue before sending the body.
    add_header("Expect:");
    curl_easy_setopt(curl.get(), CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &t);
    // Without this libcurl leaves the progress callback uncalled and `cancelled` has no effect.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, r.timeout_ms);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, std::min(r.timeout_ms, 10000L));
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_TCP_NODELAY, 1L);

    const CURLcode rc = curl_easy_perform(curl.get());
    const long status = status_of(curl.get());
    const std::string what = r.what;
    if (rc == CURLE_OPERATION_TIMEDOUT)
        return std::unexpected(EngineError{
            EngineFailure::Timeout, "The " + what + " did not answer within " + std::to_string(r.timeout_ms) + " ms."});
    if (rc == CURLE_ABORTED_BY_CALLBACK || (rc == CURLE_WRITE_ERROR && t.stopped_by_reader))
        return std::unexpected(EngineError{EngineFailure::Upstream, "The request was cancelled."});
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY
        || rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION)
        return std::unexpected(EngineError{EngineFailure::Unavailable, "The " + what + " could not be reached."});
    // A transfer that broke after a status of 400 or more goes on to the next branch, where the
    // upstream's refusal says more than the curl error would.
    if (rc != CURLE_OK && !(status >= 400))
        return std::unexpected(EngineError{
            EngineFailure::Upstream, "The " + what + " connection failed: " + curl_easy_strerror(rc) + "."});
    if (status < 200 || status >= 300) {
        // The key is removed before the cut: cutting first could leave a part of it that scrub no
        // longer matches.
        std::string detail = text::valid_utf8(scrub(upstream_message(t.body), r.api_key));
        if (detail.size() > 200)
            detail = text::cut_utf8(detail, 200) + "…";
        std::string message = "The " + what + " refused the request (HTTP " + std::to_string(status) + ")";
        message += detail.empty() ? "." : ": " + detail;
        return std::unexpected(EngineError{EngineFailure::Upstream, text::valid_utf8(message)});
    }
    return std::move(t.body);
}

}  // namespace voxlet::service::upstream
