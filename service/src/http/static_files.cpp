#include "http/static_files.h"

#include "text/text.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>

namespace voxlet::service::http {

namespace {

namespace fs = std::filesystem;

std::string content_type_for(const fs::path& p)
{
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".gif", "image/gif"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".onnx", "application/octet-stream"},
        {".txt", "text/plain; charset=utf-8"},
        {".wav", "audio/wav"},
    };
    auto it = types.find(text::lower(p.extension().string()));
    return it == types.end() ? "application/octet-stream" : it->second;
}

std::optional<std::string> read_whole(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Maps a URL path onto a file under the console folder. Segments that could
// climb out of it are refused; a route such as "app/" means its index.html.
std::optional<fs::path> console_file(const fs::path& root, const std::string& url_path, bool* is_dir)
{
    *is_dir = false;
    if (url_path.empty() || url_path[0] != '/' || url_path.find('\0') != std::string::npos)
        return std::nullopt;
    fs::path rel;
    std::size_t i = 1;
    while (i <= url_path.size()) {
        auto slash = url_path.find('/', i);
        auto seg = url_path.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
        if (seg == ".." || seg == "." || seg.find('\\') != std::string::npos)
            return std::nullopt;
        if (!seg.empty())
            rel /= seg;
        if (slash == std::string::npos)
            break;
        i = slash + 1;
    }
    fs::path full = root / rel;
    std::error_code ec;
    if (url_path.ends_with('/')) {
        full /= "index.html";
    } else if (fs::is_directory(full, ec)) {
        *is_dir = fs::exists(full / "index.html", ec);
        return *is_dir ? std::optional(full) : std::nullopt;
    }
    if (!fs::is_regular_file(full, ec))
        return std::nullopt;
    // Symbolic links inside the folder may not lead outside it.
    auto canonical_root = fs::weakly_canonical(root, ec);
    auto canonical = fs::weakly_canonical(full, ec);
    if (ec)
        return std::nullopt;
    auto r = canonical_root.string();
    if (!canonical.string().starts_with(r + "/"))
        return std::nullopt;
    return canonical;
}

std::string js_string(const std::string& s)
{
    // JSON string syntax is valid JavaScript; "<" is escaped so the value can never
    // close a script element it is pasted into.
    std::string out = nlohmann::json(text::valid_utf8(s)).dump();
    std::string safe;
    for (char c : out) {
        if (c == '<')
            safe += "\\u003c";
        else
            safe += c;
    }
    return safe;
}

// A package offered under /download/: a plain file name (letters, digits, ".", "_", "+", "~",
// "-", not starting with a dot) ending in ".deb", straight inside the download folder.
std::optional<fs::path> download_file(const fs::path& dir, std::string_view name)
{
    if (dir.empty() || name.empty() || name.front() == '.' || !name.ends_with(".deb"))
        return std::nullopt;
    for (unsigned char c : name)
        if (!std::isalnum(c) && std::string_view("._+~-").find(static_cast<char>(c)) == std::string_view::npos)
            return std::nullopt;
    std::error_code ec;
    auto file = dir / name;
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    return file;
}

Response redirect(int status, std::string location)
{
    auto r = text_response(status, "", "text/plain");
    r.set_header("Location", std::move(location));
    return r;
}

}  // namespace

Response static_file(const Config& config, const Request& request)
{
    // The site's packages: by file name only, from the download folder, never from the pages.
    constexpr std::string_view downloads = "/download/";
    if (request.path.starts_with(downloads)) {
        const auto name = std::string_view(request.path).substr(downloads.size());
        std::optional<std::string> body;
        if (auto file = download_file(config.download_dir, name))
            body = read_whole(*file);
        if (!body)
            return error_response(404, "Not found.");
        auto r = text_response(200, std::move(*body), "application/vnd.debian.binary-package");
        r.set_header("Content-Disposition", "attachment; filename=\"" + std::string(name) + "\"");
        r.set_header("Cache-Control", "no-cache");
        r.set_header("X-Content-Type-Options", "nosniff");
        return r;
    }

    const fs::path root = config.console_dir;
    const std::string query = request.query.empty() ? "" : "?" + request.query;
    std::error_code exists_ec;
    // Without a landing page of its own the site opens the console.
    if (request.path == "/" && !fs::exists(root / "index.html", exists_ec)
        && fs::exists(root / "app" / "index.html", exists_ec))
        return redirect(302, "/app/" + query);
    bool is_dir = false;
    auto file = console_file(root, request.path, &is_dir);
    if (file && is_dir) {
        // "//app" would read as a link to the host "app": one leading slash only.
        // The query goes along: sign-in links carry their code in it.
        auto path = request.path;
        path.erase(0, path.find_first_not_of('/'));
        return redirect(301, "/" + path + "/" + query);
    }
    std::optional<std::string> body;
    if (file)
        body = read_whole(*file);
    if (!body) {
        std::error_code ec;
        if (!request.path.starts_with("/api/") && fs::is_regular_file(root / "404.html", ec))
            if (auto page = read_whole(root / "404.html"))
                return text_response(404, std::move(*page), "text/html; charset=utf-8");
        return error_response(404, "Not found.");
    }
    const bool hashed = request.path.starts_with("/assets/");
    auto r = text_response(200, std::move(*body), content_type_for(*file));
    r.set_header("Cache-Control", hashed ? "public, max-age=31536000, immutable" : "no-cache");
    r.set_header("X-Content-Type-Options", "nosniff");
    return r;
}

Response config_js(const Config& config)
{
    // The pages talk to the origin that served them unless told otherwise.
    std::string body = "window.__VOXLET_CONFIG__ = {\"serviceBaseUrl\": ";
    body += config.public_url.empty() ? "location.origin" : js_string(config.public_url);
    if (!config.supabase_url.empty())
        body += ", \"supabaseUrl\": " + js_string(config.supabase_url);
    if (!config.supabase_anon_key.empty())
        body += ", \"supabaseAnonKey\": " + js_string(config.supabase_anon_key);
    body += "};\n";
    auto r = text_response(200, std::move(body), "text/javascript; charset=utf-8");
    r.set_header("Cache-Control", "no-cache");
    return r;
}

}  // namespace voxlet::service::http
