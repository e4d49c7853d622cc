/*
 * Turns request bodies and query strings into typed values, or into a Refusal with an HTTP status
 * and a message naming the first rule broken. Forms pass through decode_multipart and JSON through
 * decode_json_object; small field helpers then check one value each, and the decode functions
 * chain them, returning at the first failure. Recordings are also parsed here, so a take that is
 * too long stops before an engine is asked. There is no shared state beyond constants, but order
 * matters within a clean-up request: clean_of empties the parsed document, so other fields must be
 * read before it.
 */
#include "http/decode.h"

#include "text/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace voxlet::service::http {

using nlohmann::json;

namespace {

// Lists the clean-up reads: enough for any real vocabulary, small enough that
// one request cannot hold the engine for long.
constexpr std::size_t k_max_list_entries = 5000;
// Counted in bytes, not characters: 100 letters of two UTF-8 bytes each just fit, 101 do not. A
// replacement's `from` and `to` are measured separately.
constexpr std::size_t k_max_entry_bytes = 200;
// The application's name (the host sends at most 80 characters); a longer one is cut.
constexpr std::size_t k_max_context_bytes = 200;
// Forms carry a recording and a few fields; more parts than this is not a form we send.
constexpr std::size_t k_max_form_parts = 64;
// Times are milliseconds since 1970; anything past this is not a time the console sends.
constexpr std::int64_t k_max_time_ms = 1'000'000'000'000'000;

// The result converts to std::expected<T, Refusal> for whatever T the caller returns, so one
// helper serves decoders with different results. The status is 400 unless given; recording()
// passes 413 for a take that is too long.
std::unexpected<Refusal> refused(std::string message, int status = 400)
{
    return std::unexpected(Refusal{status, std::move(message)});
}

// Text the service keeps or works on must be UTF-8 without NUL characters:
// PostgreSQL refuses the one and cuts at the other, so both stores are held to it.
std::optional<std::string> text_problem(std::string_view name, std::string_view value)
{
    if (text::is_storable_text(value))
        return std::nullopt;
    return "`" + std::string(name) + "` must be UTF-8 text without NUL characters.";
}

// A missing optional field gives an empty string, so callers cannot tell it from one sent empty. A
// JSON null counts as present and is refused, because it is not a string. `required` asks only
// that the field is there: an empty string satisfies it.
std::expected<std::string, Refusal> string_field(const json& j, const char* name, bool required = true)
{
    if (!j.contains(name)) {
        if (required)
            return refused(std::string("`") + name + "` is missing.");
        return std::string();
    }
    if (!j[name].is_string())
        return refused(std::string("`") + name + "` must be a string.");
    auto value = j[name].get<std::string>();
    if (auto problem = text_problem(name, value))
        return refused(*problem);
    return value;
}

std::expected<std::int64_t, Refusal> time_field(const json& j, const char* name)
{
    if (!j.contains(name))
        return refused(std::string("`") + name + "` is missing.");
    const auto& v = j[name];
    if (!v.is_number())
        return refused(std::string("`") + name + "` must be a number (milliseconds since 1970).");
    double d = v.get<double>();
    // The range is checked before the cast because converting a double that does not fit the
    // integer type is undefined. The bound equals k_max_time_ms. The cast drops a fraction, so
    // 1500.9 becomes 1500.
    if (!(d >= 0 && d < 1e15))
        return refused(std::string("`") + name + "` is out of range.");
    return static_cast<std::int64_t>(d);
}

// `roundId` when given; `IdCheck::Checked` refuses one that is not a round id.
enum class IdCheck { Checked, AsGiven };
// An absent id and a null one both give an empty optional, not a refusal; the caller decides what
// that means. decode_store_round refuses it, decode_clean_round accepts it, and decode_round_ref
// then asks for the time and final text instead.
std::expected<std::optional<std::string>, Refusal> round_id_field(const json& j, IdCheck check)
{
    if (!j.contains("roundId") || j["roundId"].is_null())
        return std::optional<std::string>{};
    if (!j["roundId"].is_string())
        return refused("`roundId` must be a string.");
    auto id = j["roundId"].get<std::string>();
    if (check == IdCheck::Checked && !is_round_id(id))
        return refused("`roundId` must be a round id: a UUID in lower case.");
    return std::optional<std::string>{std::move(id)};
}

std::expected<json, Refusal> json_body(std::string_view body)
{
    auto j = decode_json_object(body);
    if (!j)
        return refused(j.error());
    return std::move(*j);
}

// Strips spaces and tabs only, as header values need. The result is a view into the same bytes, so
// it lasts no longer than they do.
std::string_view trim_view(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    // The casts to unsigned char matter: std::tolower is undefined for negative values, which a
    // plain char can hold when the header has bytes above 127.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The value of `name=` in a header's parameters ("form-data; name=\"audio\"").
std::optional<std::string_view> parameter(std::string_view header, std::string_view name)
{
    // Each turn jumps past the next semicolon, so the text before the first one (`form-data`,
    // `multipart/form-data`) is never taken for a parameter. With `form-data; name="audio"` and
    // `name`, the search lands on `name="audio"`, drops `name=` and returns `audio` as a view into
    // the header.
    std::size_t pos = 0;
    while (pos < header.size()) {
        auto semi = header.find(';', pos);
        if (semi == std::string_view::npos)
            return std::nullopt;
        pos = semi + 1;
        auto rest = trim_view(header.substr(pos));
        // The name must be followed directly by `=`, so asking for `name` does not match `name*=`.
        // The size test comes first, so indexing at name.size() stays inside the view. `filename=`
        // does not match either, since the comparison starts at the front.
        if (!starts_with_nocase(rest, name) || rest.size() <= name.size() || rest[name.size()] != '=')
            continue;
        rest.remove_prefix(name.size() + 1);
        if (rest.starts_with('"')) {
            auto end = rest.find('"', 1);
            if (end == std::string_view::npos)
                return std::nullopt;
            return rest.substr(1, end - 1);
        }
        return trim_view(rest.substr(0, rest.find(';')));
    }
    return std::nullopt;
}

// An absent field gives nullopt and an empty one gives an empty view. Callers rely on the
// difference: decode_round_audio refuses a missing `final` but accepts an empty one.
std::optional<std::string_view> form_text(const Form& form, std::string_view name)
{
    auto it = form.find(name);
    if (it == form.end())
        return std::nullopt;
    return it->second.content;
}

// `shape` is the message sent when the content type is not a form at all. A form returned from
// here does hold an `audio` part, and that is why the callers dereference form_text(*form,
// "audio") without a test.
std::expected<Form, Refusal> form_body(std::string_view content_type, std::string_view body, const char* shape)
{
    if (!starts_with_nocase(trim_view(content_type), "multipart/form-data"))
        return refused(shape);
    auto form = decode_multipart(content_type, body);
    if (!form)
        return refused(form.error());
    if (!form->contains("audio"))
        return refused("The form has no `audio` file.");
    return std::move(*form);
}

// Checks the named fields in the order given and returns the first problem; absent fields are
// skipped. A field the caller does not list is not checked here, so a new text field must be added
// to the caller's list or checked on its own.
std::optional<std::string> form_text_problem(const Form& form, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (auto value = form_text(form, name))
            if (auto problem = text_problem(name, *value))
                return problem;
    return std::nullopt;
}

// Audio longer than the console's longest take is refused, not decoded for minutes.
std::expected<Wav, Refusal> recording(std::string_view bytes)
{
    auto wav = parse_wav(bytes);
    if (!wav)
        return refused(wav.error());
    // The limit is compared in milliseconds, while the message shows whole seconds with the
    // fraction cut off: 90,700 ms reads as 90 s.
    if (wav->duration_ms() > k_max_recording_ms)
        return refused("The recording is " + std::to_string(static_cast<long>(wav->duration_ms() / 1000))
                + " s long; at most " + std::to_string(k_max_recording_seconds) + " s are accepted.",
            413);
    return std::move(*wav);
}

}  // namespace

// Walks the body from delimiter to delimiter. At the top of each turn `pos` stands just after a
// delimiter: `--` there closes the form, CRLF opens another part, and anything else is malformed.
// A form that ends without the closing mark is refused, so a body cut short does not pass as a
// complete form.
std::expected<Form, std::string> decode_multipart(std::string_view content_type, std::string_view body)
{
    auto boundary = parameter(content_type, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > 200)
        return std::unexpected("The multipart form has no boundary.");
    const std::string delimiter = "--" + std::string(*boundary);
    const std::string next_delimiter = "\r\n" + delimiter;
    // The first delimiter may stand anywhere, so text before it is skipped, as multipart allows
    // for a preamble. Later delimiters must follow a CRLF.
    auto pos = body.find(delimiter);
    if (pos == std::string_view::npos)
        return std::unexpected("The multipart form has no parts.");
    pos += delimiter.size();
    Form form;
    for (std::size_t parts = 0;; ++parts) {
        if (body.substr(pos).starts_with("--"))
            return form;
        // Tested after the closing mark, so a form with exactly k_max_form_parts parts still
        // succeeds; only the start of one more is refused.
        if (parts == k_max_form_parts)
            return std::unexpected("The multipart form has too many parts.");
        if (!body.substr(pos).starts_with("\r\n"))
            return std::unexpected("The multipart form is malformed.");
        pos += 2;
        auto head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string_view::npos)
            return std::unexpected("The multipart form is malformed.");
        // Headers end with one CRLF each; with none, the blank line comes at once.
        std::string_view headers = body.substr(pos, head_end - pos);
        std::optional<std::string_view> name;
        FormPart part;
        while (!headers.empty()) {
            // The last header line has no CRLF left, because `headers` stops at head_end. `eol` is
            // then npos: substr takes the rest as the line, and `headers` becomes empty, which
            // ends the loop.
            auto eol = headers.find("\r\n");
            auto line = headers.substr(0, eol);
            headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
            auto colon = line.find(':');
            if (colon == std::string_view::npos)
                return std::unexpected("The multipart form is malformed.");
            auto field = line.substr(0, colon);
            auto value = trim_view(line.substr(colon + 1));
            // The length test turns the prefix comparison into a whole-name match that ignores
            // case: `content-disposition` has 19 characters and `content-type` has 12. A new
            // header needs its own exact length here.
            if (field.size() == 19 && starts_with_nocase(field, "content-disposition")) {
                if (!starts_with_nocase(value, "form-data"))
                    return std::unexpected("The multipart form is malformed.");
                name = parameter(value, "name");
                part.filename = parameter(value, "filename").value_or("");
            } else if (field.size() == 12 && starts_with_nocase(field, "content-type")) {
                part.content_type = value;
            }
        }
        if (!name)
            return std::unexpected("A multipart form part has no name.");
        const auto content_start = head_end + 4;
        // The CRLF before a delimiter belongs to the delimiter, not to the content, so a recording
        // gets no two extra bytes at its end. The search starts at content_start itself, so a part
        // whose delimiter follows at once has empty content.
        auto content_end = body.find(next_delimiter, content_start);
        if (content_end == std::string_view::npos)
            return std::unexpected("The multipart form is not closed.");
        part.content = body.substr(content_start, content_end - content_start);
        form.emplace(std::string(*name), part);
        pos = content_end + next_delimiter.size();
    }
}

std::expected<json, std::string> decode_json_object(std::string_view body)
{
    // The `false` turns exceptions off: bad input gives a discarded value, which must be tested
    // before the document is used.
    auto j = json::parse(body, nullptr, false);
    if (j.is_discarded())
        return std::unexpected("The request body is not valid JSON.");
    if (!j.is_object())
        return std::unexpected("The request body must be a JSON object.");
    return j;
}

namespace {

// The form's `phrases` (one a line) and `phrasesInARow`, checked word by word.
std::expected<ExpectedPhrases, Refusal> expected_phrases(const Form& form)
{
    if (auto problem = form_text_problem(form, {"phrases", "phrasesInARow"}))
        return refused(*problem);
    const auto text = form_text(form, "phrases").value_or("");
    const auto in_a_row = text::trim(std::string(form_text(form, "phrasesInARow").value_or("")));
    // `in_a_row` is trimmed, so a value of blanks alone counts as left out. `phrases` is not
    // trimmed, so one holding only a line break is not empty here.
    if (text.empty() && !in_a_row.empty())
        return refused("`phrasesInARow` needs `phrases`.");
    std::vector<std::string> lines;
    // `at` stops before text.size(), so a final line break adds no extra line, while blank lines
    // in between are kept for parse_expected_phrases to judge. `a\n\nb\n` gives three lines: `a`,
    // an empty one and `b`.
    for (std::size_t at = 0; at < text.size();) {
        auto end = std::min(text.find('\n', at), text.size());
        lines.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    auto parsed = parse_expected_phrases(lines, in_a_row);
    if (!parsed)
        return refused(parsed.error());
    return std::move(*parsed);
}

}  // namespace

// The small text fields are checked first and the recording last, so a wrong language or word list
// is refused before the audio is parsed.
std::expected<TranscribeRequest, Refusal> decode_transcribe(std::string_view content_type, std::string_view body)
{
    auto form = form_body(content_type, body, "Send the recording as multipart form data with an `audio` file.");
    if (!form)
        return std::unexpected(form.error());
    if (auto problem = form_text_problem(*form, {"language"}))
        return refused(*problem);
    auto language = text::lower(text::trim(std::string(form_text(*form, "language").value_or(""))));
    // The value is already trimmed and lowered, so ` EN ` passes as `en`, while `en-US` is refused
    // for its length. A blank value counts as left out and stays empty.
    if (!language.empty()
        && (language.size() != 2 || !std::isalpha(static_cast<unsigned char>(language[0]))
            || !std::isalpha(static_cast<unsigned char>(language[1]))))
        return refused("`language` must be a two-letter code such as en or pt, or left out.");
    std::optional<std::string> round_id;
    // A `roundId` part that is present goes straight to is_round_id, even when empty.
    // decode_round_audio differs: there an empty one counts as absent.
    if (auto id = form_text(*form, "roundId")) {
        if (!is_round_id(*id))
            return refused("`roundId` must be a round id: a UUID in lower case.");
        round_id = std::string(*id);
    }
    std::vector<std::string> vocabulary;
    if (auto text = form_text(*form, "vocabulary")) {
        if (auto problem = text_problem("vocabulary", *text))
            return refused(*problem);
        // One entry a line, as the console's word list is split; blank lines are no entries.
        for (std::size_t at = 0; at <= text->size();) {
            auto end = std::min(text->find('\n', at), text->size());
            auto entry = text::trim(std::string(text->substr(at, end - at)));
            at = end + 1;
            if (entry.empty())
                continue;
            // Tested before the push, so exactly k_max_list_entries entries are accepted. Blank
            // lines have been skipped by now and do not count towards the limit.
            if (vocabulary.size() == k_max_list_entries)
                return refused("`vocabulary` has more than " + std::to_string(k_max_list_entries) + " entries.");
            if (entry.size() > k_max_entry_bytes)
                return refused("`vocabulary` entries are at most " + std::to_string(k_max_entry_bytes) + " bytes.");
            vocabulary.push_back(std::move(entry));
        }
    }
    auto expected = expected_phrases(*form);
    if (!expected)
        return std::unexpected(expected.error());
    auto wav = recording(*form_text(*form, "audio"));
    if (!wav)
        return std::unexpected(wav.error());
    return TranscribeRequest{
        std::move(*wav), std::move(language), std::move(round_id), std::move(vocabulary), std::move(*expected)};
}

std::expected<RoundAudioUpload, Refusal> decode_round_audio(std::string_view content_type, std::string_view body)
{
    auto form = form_body(content_type, body, "Send the round as multipart form data with an `audio` file.");
    if (!form)
        return std::unexpected(form.error());
    if (auto problem = form_text_problem(*form, {"raw", "final", "language", "totalMs", "sttPath"}))
        return refused(*problem);
    const auto audio = *form_text(*form, "audio");
    // The recording is parsed only to check its format and length; the parsed Wav is dropped and
    // the upload's own bytes are kept, header included.
    if (auto wav = recording(audio); !wav)
        return std::unexpected(wav.error());
    RoundAudioUpload up;
    up.wav = std::string(audio);
    up.raw = std::string(form_text(*form, "raw").value_or(""));
    auto final_text = form_text(*form, "final");
    if (!final_text)
        return refused("The form has no `final` text.");
    up.final_text = std::string(*final_text);
    // An overlong language is cut to 16 bytes, not refused, and its form is not checked.
    // decode_transcribe is stricter and takes two letters only.
    up.language = text::cut_utf8(text::trim(std::string(form_text(*form, "language").value_or(""))), 16);
    auto total = text::trim(std::string(form_text(*form, "totalMs").value_or("0")));
    // from_chars stops at the first character it cannot use, so the pointer must have reached the
    // end: `12ms` stops at `m` and is refused. A missing `totalMs` was replaced by `0` above, but
    // one sent empty has no digits and is refused.
    auto [p, ec] = std::from_chars(total.data(), total.data() + total.size(), up.total_ms);
    if (ec != std::errc{} || p != total.data() + total.size() || up.total_ms < 0)
        return refused("`totalMs` must be a whole number of milliseconds.");
    up.stt_path = std::string(form_text(*form, "sttPath").value_or(""));
    if (!up.stt_path.empty() && up.stt_path != "batch" && up.stt_path != "stream")
        return refused("`sttPath` must be batch or stream.");
    if (auto id = form_text(*form, "roundId"); id && !id->empty())
        up.round_id = std::string(*id);
    if (auto at = form_text(*form, "at")) {
        auto t = text::trim(std::string(*at));
        std::int64_t ms = 0;
        auto [q, e] = std::from_chars(t.data(), t.data() + t.size(), ms);
        // The upper bound is exclusive, matching time_field, so a time is held to the same range
        // whether it comes in a form or in JSON. Without an `at` part, `up.at` keeps its initial
        // value.
        if (e != std::errc{} || q != t.data() + t.size() || ms < 0 || ms >= k_max_time_ms)
            return refused("`at` must be a whole number of milliseconds since 1970.");
        up.at = ms;
    }
    return up;
}

namespace {

// The user's own style choices are a short table typed by hand: a few dozen
// applications per kind at most, each a program's name.
constexpr std::size_t k_max_style_apps = 64;
// Measured after trimming, so blanks around a name do not count.
constexpr std::size_t k_max_style_app_bytes = 80;

// Unknown kinds and unknown fields are refused, not ignored, so a misspelt key cannot silently
// lose a user's choice. Fields left out keep the defaults of StyleChoices. The check for one name
// under two kinds runs last, since it needs the lists of all kinds complete.
std::expected<StyleChoices, Refusal> style_of(const json& style)
{
    const char* shape = "`style` must be an object of kinds (terminal, editor, chat, other), each an object "
                        "with `apps` (an array of names), `period` (always, never or longer), `capitals` and "
                        "`symbols` (true or false), all optional.";
    if (!style.is_object())
        return refused(shape);
    StyleChoices choices;
    for (const auto& [name, value] : style.items()) {
        auto kind = kind_named(name);
        if (!kind || !value.is_object())
            return refused(shape);
        auto& choice = choices.of(*kind);
        for (const auto& [field, v] : value.items()) {
            if (field == "apps") {
                if (!v.is_array())
                    return refused(shape);
                if (v.size() > k_max_style_apps)
                    return refused(
                        "`style." + name + ".apps` has more than " + std::to_string(k_max_style_apps) + " entries.");
                for (const auto& app : v) {
                    if (!app.is_string())
                        return refused(shape);
                    auto trimmed = text::trim(app.get<std::string>());
                    if (auto problem = text_problem("style", trimmed))
                        return refused(*problem);
                    if (trimmed.empty() || trimmed.size() > k_max_style_app_bytes)
                        return refused("`style." + name + ".apps` entries must be names of 1 to "
                            + std::to_string(k_max_style_app_bytes) + " bytes.");
                    // Names are kept trimmed and lowered, so the duplicate check below compares
                    // them without regard to case: `Code` under editor and ` code ` under terminal
                    // count as the same name and are refused.
                    choice.apps.push_back(text::lower(trimmed));
                }
            } else if (field == "period") {
                // A value that is not a string and a word closing_named does not know both end as
                // nullopt, so one message covers both.
                auto closing = v.is_string() ? closing_named(v.get<std::string>()) : std::nullopt;
                if (!closing)
                    return refused("`style." + name + ".period` must be always, never or longer.");
                choice.period = closing;
            } else if (field == "capitals" || field == "symbols") {
                if (!v.is_boolean())
                    return refused("`style." + name + "." + field + "` must be true or false.");
                (field == "capitals" ? choice.capitals : choice.symbols) = v.get<bool>();
            } else {
                return refused(shape);
            }
        }
    }
    // One application, one kind: a name under two kinds would be shaped by whichever came first.
    for (auto kind : k_all_app_kinds)
        for (const auto& app : choices.of(kind).apps)
            for (auto other : k_all_app_kinds)
                if (other != kind && std::ranges::find(choices.of(other).apps, app) != choices.of(other).apps.end())
                    return refused("`style`: \"" + app + "\" is listed under more than one kind.");
    return choices;
}

// The body must already hold a parsed object; it is not tested here. Vocabulary strings are moved
// out of it, so the caller must not read that list from the body afterwards.
std::expected<CleanRequest, Refusal> clean_of(std::expected<json, Refusal>& body)
{
    CleanRequest clean;
    auto transcript = string_field(*body, "transcript");
    if (!transcript)
        return std::unexpected(transcript.error());
    clean.transcript = std::move(*transcript);
    if (body->contains("vocabulary")) {
        // The parsed document is not used again, so its strings are moved out, not copied.
        auto& v = (*body)["vocabulary"];
        if (!v.is_array())
            return refused("`vocabulary` must be an array of strings.");
        if (v.size() > k_max_list_entries)
            return refused("`vocabulary` has more than " + std::to_string(k_max_list_entries) + " entries.");
        clean.vocabulary.reserve(v.size());
        for (auto& w : v) {
            if (!w.is_string())
                return refused("`vocabulary` must be an array of strings.");
            auto entry = std::move(w.get_ref<std::string&>());
            if (auto problem = text_problem("vocabulary", entry))
                return refused(*problem);
            if (entry.size() > k_max_entry_bytes)
                return refused("`vocabulary` entries are at most " + std::to_string(k_max_entry_bytes) + " bytes.");
            clean.vocabulary.push_back(std::move(entry));
        }
    }
    if (body->contains("replacements")) {
        const auto& v = (*body)["replacements"];
        const char* shape = "`replacements` must be an array of objects with string `from` and `to`.";
        if (!v.is_array())
            return refused(shape);
        if (v.size() > k_max_list_entries)
            return refused("`replacements` has more than " + std::to_string(k_max_list_entries) + " entries.");
        for (const auto& r : v) {
            // The order of these tests matters: looking up a missing key with [] on a const JSON
            // object is not allowed, so `contains` must come before each lookup. `to` may be left
            // out and then becomes an empty string, but when present it must be a string, so a
            // null is refused.
            if (!r.is_object() || !r.contains("from") || !r["from"].is_string()
                || (r.contains("to") && !r["to"].is_string()))
                return refused(shape);
            Replacement entry{r["from"].get<std::string>(), r.value("to", std::string())};
            for (const auto* part : {&entry.from, &entry.to})
                if (auto problem = text_problem("replacements", *part))
                    return refused(*problem);
            if (entry.from.size() > k_max_entry_bytes || entry.to.size() > k_max_entry_bytes)
                return refused("`replacements` entries are at most " + std::to_string(k_max_entry_bytes) + " bytes.");
            clean.replacements.push_back(std::move(entry));
        }
    }
    auto context = string_field(*body, "context", false);
    if (!context)
        return std::unexpected(context.error());
    // A long context is shortened, whereas long vocabulary and replacement entries are refused.
    clean.context = text::cut_utf8(*context, k_max_context_bytes);
    if (body->contains("speechMs")) {
        const auto& s = (*body)["speechMs"];
        // Both bounds are inclusive, and they are tested before the cast so that the value fits
        // the integer. A fraction is dropped: 2500.7 becomes 2500.
        if (!s.is_number() || s.get<double>() < 0 || s.get<double>() > 1e9)
            return refused("`speechMs` must be a number of milliseconds.");
        clean.speech_ms = static_cast<std::int64_t>(s.get<double>());
    }
    if (body->contains("style")) {
        auto style = style_of((*body)["style"]);
        if (!style)
            return std::unexpected(style.error());
        clean.style = std::move(*style);
    }
    return clean;
}

}  // namespace

std::expected<CleanRequest, Refusal> decode_clean(std::string_view text)
{
    auto body = json_body(text);
    if (!body)
        return std::unexpected(body.error());
    return clean_of(body);
}

// Reads the round's own fields first and then hands the same document to clean_of. The id and the
// time may both be left out, but a time sent as null is refused, because time_field wants a
// number.
std::expected<CleanInput, Refusal> decode_clean_round(std::string_view text)
{
    auto body = json_body(text);
    if (!body)
        return std::unexpected(body.error());
    CleanInput in;
    auto id = round_id_field(*body, IdCheck::Checked);
    if (!id)
        return std::unexpected(id.error());
    in.round_id = std::move(*id);
    if (body->contains("at")) {
        auto at = time_field(*body, "at");
        if (!at)
            return std::unexpected(at.error());
        in.at = *at;
    }
    if (body->contains("reportStored")) {
        if (!(*body)["reportStored"].is_boolean())
            return refused("`reportStored` must be true or false.");
        in.report_stored = (*body)["reportStored"].get<bool>();
    }
    auto clean = clean_of(body);
    if (!clean)
        return std::unexpected(clean.error());
    in.clean = std::move(*clean);
    return in;
}

std::expected<CleanedRound, Refusal> decode_store_round(std::string_view text)
{
    auto body = json_body(text);
    if (!body)
        return std::unexpected(body.error());
    auto id = round_id_field(*body, IdCheck::Checked);
    if (!id)
        return std::unexpected(id.error());
    // `id` is an optional inside an expected: the test above covered a malformed id, and this one
    // covers an id that was absent or null. Only after both may `**id` be used below.
    if (!*id)
        return refused("`roundId` is missing.");
    auto at = time_field(*body, "at");
    if (!at)
        return std::unexpected(at.error());
    auto raw = string_field(*body, "raw", false);
    if (!raw)
        return std::unexpected(raw.error());
    auto final_text = string_field(*body, "final");
    if (!final_text)
        return std::unexpected(final_text.error());
    auto app = string_field(*body, "app", false);
    if (!app)
        return std::unexpected(app.error());
    // `raw` and `app` may be left out and are then empty. The speech time starts as nullopt and is
    // filled in below only when the request gives one, so an unknown length stays distinct from
    // zero.
    CleanedRound round{std::move(**id), *at, std::move(*raw), std::move(*final_text), std::nullopt,
        text::cut_utf8(*app, k_max_context_bytes)};
    if (body->contains("speechMs")) {
        const auto& s = (*body)["speechMs"];
        if (!s.is_number() || s.get<double>() < 0 || s.get<double>() > 1e9)
            return refused("`speechMs` must be a number of milliseconds.");
        round.speech_ms = static_cast<std::int64_t>(s.get<double>());
    }
    return round;
}

// Takes the query pair by pair and ignores other parameters. When `limit` is repeated the last one
// wins, but each must be valid: `limit=5&limit=10` gives 10, and `limit=x&limit=10` is refused.
std::expected<int, Refusal> decode_history_limit(std::string_view query)
{
    const char* shape = "`limit` must be a whole number from 1 to 200.";
    int limit = k_history_default;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (!pair.starts_with("limit="))
            continue;
        auto value = pair.substr(6);
        // A number too big for an int makes from_chars report an error, so it is refused. One that
        // fits but exceeds k_history_max is accepted and lowered to that maximum at the end.
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), limit);
        if (ec != std::errc{} || p != value.data() + value.size() || limit < 1)
            return refused(shape);
    }
    return std::min(limit, k_history_max);
}

std::expected<CommandRequest, Refusal> decode_command(std::string_view text)
{
    auto body = json_body(text);
    if (!body)
        return std::unexpected(body.error());
    auto transcript = string_field(*body, "transcript");
    if (!transcript)
        return std::unexpected(transcript.error());
    auto current = string_field(*body, "current");
    if (!current)
        return std::unexpected(current.error());
    // The size is in bytes and is tested only after both fields were read, so a missing `current`
    // is reported before a transcript that is too long.
    if (transcript->size() > k_max_command_transcript_bytes)
        return refused("`transcript` is too long for a command (at most "
            + std::to_string(k_max_command_transcript_bytes) + " bytes).");
    return CommandRequest{std::move(*transcript), std::move(*current)};
}

// A round is named either by its id or by its time and final text together. Without an id both of
// those are required; with one they are optional, yet still checked when sent, so a malformed `at`
// is refused even beside an id. The corrected text is read only when the caller asks for it.
std::expected<RoundRef, Refusal> decode_round_ref(std::string_view text, Correction correction)
{
    auto body = json_body(text);
    if (!body)
        return std::unexpected(body.error());
    auto id = round_id_field(*body, IdCheck::AsGiven);
    if (!id)
        return std::unexpected(id.error());
    RoundRef ref;
    ref.name.id = std::move(*id);
    if (!ref.name.id || body->contains("at")) {
        auto at = time_field(*body, "at");
        if (!at)
            return std::unexpected(at.error());
        ref.name.at = *at;
    }
    if (!ref.name.id || body->contains("final")) {
        auto final_text = string_field(*body, "final");
        if (!final_text)
            return std::unexpected(final_text.error());
        ref.name.final_text = std::move(*final_text);
    }
    if (correction == Correction::Required) {
        auto corrected = string_field(*body, "corrected");
        if (!corrected)
            return std::unexpected(corrected.error());
        ref.corrected = std::move(*corrected);
    }
    return ref;
}

// Keeps the words in the order given, with duplicates, so the result has one entry for each entry
// sent. An empty list is accepted and gives an empty result. The count is tested before the
// copying starts, and a single entry that is not a string refuses the whole request.
std::expected<std::vector<std::string>, Refusal> decode_known_words(std::string_view body)
{
    auto j = decode_json_object(body);
    if (!j)
        return std::unexpected(Refusal{400, j.error()});
    const auto words = j->find("words");
    if (words == j->end() || !words->is_array())
        return std::unexpected(Refusal{400, "words must be a list of strings"});
    if (words->size() > k_max_known_words_asked)
        return std::unexpected(
            Refusal{400, "at most " + std::to_string(k_max_known_words_asked) + " words in one request"});
    std::vector<std::string> out;
    out.reserve(words->size());
    for (const auto& w : *words) {
        if (!w.is_string())
            return std::unexpected(Refusal{400, "words must be a list of strings"});
        out.push_back(w.get<std::string>());
    }
    return out;
}

}  // namespace voxlet::service::http
