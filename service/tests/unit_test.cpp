// Settings precedence, the deployment's description and the WAV reader's edge cases.
#include "audio/wav.h"
#include "core/config.h"
#include "engines/pronounce.h"
#include "engines/user_lm.h"
#include "http/decode.h"
#include "http/deployment.h"

#include <cmath>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace voxlet::service {
namespace {

// Each setting shows one step of the order. The STT model stands only in the file, the LLM model
// in the file and the environment, and the thread count in all three places as 7, 9 and 11, where
// 11 from the command line wins. It also covers the "--listen=" form and quotes around a file
// value.
TEST(Config, CommandLineOverEnvironmentOverFileOverDefault)
{
    auto file = std::filesystem::temp_directory_path() / ("voxlet-config-test-" + std::to_string(::getpid()));
    {
        // The inner block closes the stream, so the text is on disk before parse_config reads it.
        std::ofstream out(file);
        out << "# comment\nVOXLET_STT_MODEL=from-file\nVOXLET_LLM_MODEL=from-file\nVOXLET_THREADS=7\n"
               "VOXLET_LLM_API_KEY='file-key'\n";
    }
    std::map<std::string, std::string> env = {
        {"VOXLET_LLM_MODEL", "from-env"}, {"VOXLET_THREADS", "9"}, {"HOME", "/home/someone"}};
    auto parsed =
        parse_config({"--config", file.string(), "--threads", "11", "--listen=127.0.0.1:9000"}, env, "/opt/x/bin");
    // Removed before the first assertion, so a failed case leaves no file behind.
    std::filesystem::remove(file);
    ASSERT_TRUE(parsed) << parsed.error();
    const auto& c = parsed->config;
    EXPECT_EQ(c.stt_model, "from-file");
    EXPECT_EQ(c.llm_model, "from-env");
    EXPECT_EQ(c.threads, 11);
    EXPECT_EQ(c.llm_api_key, "file-key");
    EXPECT_EQ(c.listen_host, "127.0.0.1");
    EXPECT_EQ(c.listen_port, 9000);
    // With no XDG_DATA_HOME in the map, the path is built from HOME.
    EXPECT_EQ(c.data_dir, "/home/someone/.local/share/voxlet");
    EXPECT_EQ(c.clean_engine, "rules");
    EXPECT_EQ(c.stt_engine, "sphinx");
    EXPECT_EQ(c.allowed_origins, std::vector<std::string>{"voxlet-app://localhost"});
}

// The last argument stands for the program's directory: from /opt/x/bin the console is looked for
// beside it, under /opt/x/console/dist.
TEST(Config, Defaults)
{
    auto parsed = parse_config({}, {{"XDG_DATA_HOME", "/data"}}, "/opt/x/bin");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->config.listen_host, "127.0.0.1");
    EXPECT_EQ(parsed->config.listen_port, 8787);
    EXPECT_EQ(parsed->config.data_dir, "/data/voxlet");
    EXPECT_EQ(parsed->config.console_dir, "/opt/x/console/dist");
    EXPECT_TRUE(parsed->config.jwt_secret.empty());
}

TEST(Config, RefusesSecretsOnTheCommandLineAndBadValues)
{
    // The message is a part of the expected error text, so the wording around it can change
    // without breaking a case.
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        const char* message;
    } cases[] = {
        {{"--jwt-secret", "x"}, {}, "unknown option"},
        {{"--llm-api-key", "x"}, {}, "unknown option"},
        {{"--listen", "127.0.0.1:99999"}, {}, "port"},
        {{"--listen"}, {}, "needs a value"},
        {{}, {{"VOXLET_CLEAN_ENGINE", "gpt"}}, "VOXLET_CLEAN_ENGINE"},
        {{}, {{"VOXLET_MAX_JSON_BYTES", "lots"}}, "VOXLET_MAX_JSON_BYTES"},
        {{}, {{"VOXLET_ALLOW_REMOTE", "yes"}}, "VOXLET_ALLOW_REMOTE"},
        {{"--config", "/nonexistent/voxlet.conf"}, {}, "cannot read"},
        {{}, {{"VOXLET_DATABASE_URL", "postgresql://db/voxlet"}}, "needs their tokens"},
    };
    for (auto& tc : cases) {
        auto parsed = parse_config(tc.args, tc.env, "/x");
        ASSERT_FALSE(parsed) << tc.message;
        EXPECT_NE(parsed.error().find(tc.message), std::string::npos) << parsed.error();
    }
}

TEST(Config, SpeechLanguagesAreAnyOrAListOfCodes)
{
    struct Case {
        const char* value;
        std::vector<std::string> languages;  // empty: any
        bool ok;
    } cases[] = {
        {"any", {}, true},
        {"en,de, fr", {"en", "de", "fr"}, true},
        {"pt-BR,en,en", {"pt-BR", "en"}, true},
        {"fil", {"fil"}, true},
        {"", {}, false},
        {"English", {}, false},
        {"en;de", {}, false},
        {"e", {}, false},
        {"en-", {}, false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_config({}, {{"VOXLET_STT_LANGUAGES", c.value}}, "/x");
        ASSERT_EQ(static_cast<bool>(parsed), c.ok) << c.value;
        if (c.ok)
            EXPECT_EQ(parsed->config.stt_languages, c.languages) << c.value;
        else
            EXPECT_NE(parsed.error().find("VOXLET_STT_LANGUAGES"), std::string::npos) << parsed.error();
    }
    EXPECT_TRUE(parse_config({}, {}, "/x")->config.stt_auto_detect);
    EXPECT_FALSE(parse_config({"--stt-autodetect", "0"}, {}, "/x")->config.stt_auto_detect);
}

// Each of the two token settings must be enough by itself. The same URL with neither is refused in
// the case above.
TEST(Config, DatabaseWithTokenSettingsStarts)
{
    for (auto& [name, value] :
        std::map<std::string, std::string>{{"SUPABASE_JWT_SECRET", "s"}, {"VOXLET_JWT_PUBLIC_KEY_FILE", "/k.pem"}}) {
        auto parsed = parse_config({}, {{"VOXLET_DATABASE_URL", "postgresql://db/voxlet"}, {name, value}}, "/x");
        ASSERT_TRUE(parsed) << name << ": " << parsed.error();
        EXPECT_EQ(parsed->config.database_url, "postgresql://db/voxlet");
    }
}

TEST(Config, HelpNamesEverySettingWithoutSecretsOnTheCommandLine)
{
    auto help = help_text({}, "/x");
    EXPECT_NE(help.find("SUPABASE_JWT_SECRET (environment or file only)"), std::string::npos);
    EXPECT_NE(help.find("VOXLET_LLM_API_KEY (environment or file only)"), std::string::npos);
    EXPECT_NE(help.find("VOXLET_LISTEN, --listen"), std::string::npos);
    EXPECT_NE(help.find("default: 127.0.0.1:8787"), std::string::npos);
}

// Builds one RIFF chunk: the id, the body size as four bytes with the lowest first, and the body.
// An odd body gets a zero byte that the size does not count, so "abc" has size 3 but takes 12
// bytes in all.
std::string chunk(const std::string& id, const std::string& body)
{
    std::string out = id;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((body.size() >> (8 * i)) & 0xff));
    out += body;
    if (body.size() % 2)
        out.push_back('\0');
    return out;
}

// Builds the 16-byte body of a format chunk. One channel of 16 bits at 16000 Hz gives 32000 bytes
// per second and 2 bytes per frame.
std::string fmt(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits)
{
    std::string f;
    auto put = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            f.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    put(format, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * channels * bits / 8, 4);
    put(channels * bits / 8, 2);
    put(bits, 2);
    return f;
}

// The size counts "WAVE" and the chunks but not the 8 bytes before them. A 24-byte format chunk
// and a 14-byte data chunk give 4 + 38 = 42, in a file of 50 bytes.
std::string riff(const std::string& chunks)
{
    std::string out = "RIFF";
    auto size = static_cast<std::uint32_t>(4 + chunks.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
    return out + "WAVE" + chunks;
}

// The privacy texts are made from this answer: it names hosts, never a secret.
TEST(Deployment, UpstreamHostsWithoutCredentials)
{
    struct Case {
        std::string url;
        std::string host;
    };
    for (const auto& c : std::vector<Case>{
             {"https://api.openai.com/v1", "api.openai.com"},
             {"http://user:s3cret@127.0.0.1:8000/v1?key=abc", "127.0.0.1:8000"},
             {"http://[::1]:9000/v1", "[::1]:9000"},
             {"https://a@b@llm.example.net/v1#x", "llm.example.net"},
             {"", ""},
         })
        EXPECT_EQ(http::url_host(c.url), c.host) << c.url;
}

TEST(Deployment, DatabaseOnThisMachine)
{
    struct Case {
        std::string url;
        bool local;
    };
    for (const auto& c : std::vector<Case>{
             {"postgresql://voxlet_service:pw@127.0.0.1:5432/postgres", true},
             {"postgres://u@localhost/db", true},
             {"postgresql:///postgres?host=/var/run/postgresql", true},
             {"postgresql://u:pw@db.example.com:5432/postgres", false},
             {"postgresql://u@127.0.0.1.evil.example/db", false},
             {"postgresql://u@10.1.1.1/db?host=%2Ftmp", true},
             {"host=/tmp/pg port=5433 dbname=postgres", true},
             {"host=db.internal dbname=postgres password=x", false},
             {"dbname=postgres", true},
         })
        EXPECT_EQ(http::database_is_local(c.url), c.local) << c.url;
}

TEST(Deployment, DescribesEachSetup)
{
    Config offline;
    auto d = http::deployment_description(offline, false);
    EXPECT_EQ(d.dump(),
        R"({"accounts":false,"cleanup":{"engine":"rules"},"loopbackOnly":true,)"
        R"("speech":{"autoDetect":false,"engine":"offline","languages":["en"]},"store":{"kind":"sqlite","local":true}})");

    Config hosted;
    hosted.listen_host = "0.0.0.0";
    hosted.database_url = "postgresql://voxlet_service:hunter2@db.example.com/postgres";
    hosted.stt_engine = "openai";
    hosted.stt_url = "https://sk-abc:x@api.openai.com/v1";
    hosted.stt_api_key = "sk-secret";
    hosted.clean_engine = "openai";
    hosted.llm_url = "http://127.0.0.1:8080/v1";
    hosted.llm_api_key = "sk-other";
    d = http::deployment_description(hosted, true);
    EXPECT_EQ(d.dump(),
        R"({"accounts":true,"cleanup":{"engine":"upstream","host":"127.0.0.1:8080"},)"
        R"("loopbackOnly":false,"speech":{"autoDetect":true,"engine":"upstream","host":"api.openai.com","languages":"any"},)"
        R"("store":{"kind":"postgres","local":false}})");
    for (const char* secret : {"hunter2", "sk-", "secret", "voxlet_service"})
        EXPECT_EQ(d.dump().find(secret), std::string::npos) << secret;
}

TEST(Wav, ReadsAndRejects)
{
    // The length is given because the text holds zero bytes, which would end it early.
    const std::string samples("\x01\x00\xff\x7f\x00\x80", 6);  // 1, 32767, -32768
    // A case marked ok must give exactly the samples above at 16000 Hz; the others must fail with
    // an error that contains error_part.
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        const char* error_part;
    } cases[] = {
        {"canonical", riff(chunk("fmt ", fmt(1, 1, 16000, 16)) + chunk("data", samples)), true, ""},
        {"odd-sized chunk before data",
            riff(chunk("fmt ", fmt(1, 1, 16000, 16)) + chunk("LIST", "abc") + chunk("data", samples)), true, ""},
        {"extensible pcm",
            riff(chunk("fmt ",
                     fmt(0xFFFE, 1, 16000, 16) + std::string("\x16\x00\x10\x00\x04\x00\x00\x00\x01\x00", 10)
                         + std::string(14, '\0'))
                + chunk("data", samples)),
            true, ""},
        {"float samples", riff(chunk("fmt ", fmt(3, 1, 16000, 32)) + chunk("data", samples)), false, "not PCM"},
        {"8-bit", riff(chunk("fmt ", fmt(1, 1, 16000, 8)) + chunk("data", samples)), false, "8-bit"},
        {"stereo", riff(chunk("fmt ", fmt(1, 2, 16000, 16)) + chunk("data", samples)), false, "2 channels"},
        {"absurd rate", riff(chunk("fmt ", fmt(1, 1, 5, 16)) + chunk("data", samples)), false, "sample rate"},
        {"data before fmt", riff(chunk("data", samples) + chunk("fmt ", fmt(1, 1, 16000, 16))), false,
            "no format chunk"},
        {"half a sample", riff(chunk("fmt ", fmt(1, 1, 16000, 16)) + chunk("data", "\x01\x02\x03")), false,
            "half a sample"},
        {"no data", riff(chunk("fmt ", fmt(1, 1, 16000, 16))), false, "no audio data"},
        {"not riff", "OggS" + std::string(40, '\0'), false, "not a WAV"},
        {"empty", "", false, "not a WAV"},
    };
    for (auto& tc : cases) {
        auto wav = parse_wav(tc.bytes);
        EXPECT_EQ(wav.has_value(), tc.ok) << tc.name;
        if (wav) {
            EXPECT_EQ(wav->sample_rate, 16000u) << tc.name;
            EXPECT_EQ(wav->samples, (std::vector<std::int16_t>{1, 32767, -32768})) << tc.name;
        } else {
            EXPECT_NE(wav.error().find(tc.error_part), std::string::npos) << tc.name << ": " << wav.error();
        }
    }
    // Cut anywhere inside the data, the file is reported truncated, never read past its end.
    auto whole = riff(chunk("fmt ", fmt(1, 1, 16000, 16)) + chunk("data", samples));
    // Cuts the 50-byte file to each length from 0 to 49, so cuts inside the headers are covered
    // too. The full length is left out because it must parse.
    for (std::size_t n = 0; n < whole.size(); ++n)
        EXPECT_FALSE(parse_wav(whole.substr(0, n))) << n;
}

// 48000 samples at 48000 Hz last one second, which makes 16000 samples after resampling, or 32000
// bytes behind the 44-byte header. The signal is constant, so a sample well away from the start
// must still be exactly 1000.
TEST(Wav, EncodeAndResample)
{
    std::vector<std::int16_t> s(48000, 1000);
    auto bytes = encode_wav(resample(s, 48000, 16000), 16000);
    EXPECT_EQ(bytes.size(), 44u + 2 * 16000);
    auto back = parse_wav(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->samples.size(), 16000u);
    EXPECT_EQ(back->samples[500], 1000);
    EXPECT_DOUBLE_EQ(back->duration_ms(), 1000.0);
}

// The level of a resampled tone relative to its input, in dB, away from the recording's ends.
double resampled_gain_db(std::uint32_t rate, double hz)
{
    std::vector<std::int16_t> tone(rate);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(std::lround(16000.0 * std::sin(2.0 * M_PI * hz * i / rate)));
    auto out = resample(tone, rate, 16000);
    double sum = 0.0;
    for (std::size_t i = 2000; i < 14000; ++i)
        sum += static_cast<double>(out[i]) * out[i];
    return 20.0 * std::log10(std::sqrt(sum / 12000.0) / (16000.0 / std::sqrt(2.0)));
}

TEST(Wav, ResamplingRemovesWhatSixteenKilohertzCannotHold)
{
    // rate, tone (Hz), whether it is in the speech band (kept) or above 8 kHz (removed).
    struct Case {
        std::uint32_t rate;
        double hz;
        bool kept;
    };
    for (const auto& c : std::vector<Case>{{48000, 8100, false}, {48000, 9000, false}, {48000, 12000, false},
             {48000, 23000, false}, {44100, 8500, false}, {44100, 20000, false}, {96000, 30000, false},
             {48000, 200, true}, {48000, 1000, true}, {48000, 6500, true}, {44100, 3000, true}, {22050, 440, true}}) {
        const double db = resampled_gain_db(c.rate, c.hz);
        if (c.kept)
            EXPECT_LT(std::abs(db), 0.1) << c.rate << " Hz, a " << c.hz << " Hz tone: " << db << " dB";
        else
            EXPECT_LT(db, -40.0) << c.rate << " Hz, a " << c.hz << " Hz tone: " << db << " dB";
    }
    // A speech-band tone comes out where the same tone sampled at 16 kHz is: the filter has no delay.
    std::vector<std::int16_t> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(std::lround(10000.0 * std::sin(2.0 * M_PI * 440.0 * i / 48000)));
    auto out = resample(tone, 48000, 16000);
    for (std::size_t i = 2000; i < 14000; i += 97)
        EXPECT_NEAR(out[i], 10000.0 * std::sin(2.0 * M_PI * 440.0 * i / 16000), 40.0) << i;
    // Going up, 8 kHz to 16 kHz, doubles the length and keeps a tone.
    EXPECT_EQ(resample(std::vector<std::int16_t>(800, 5), 8000, 16000).size(), 1600u);
    EXPECT_LT(std::abs(resampled_gain_db(8000, 1000)), 0.1);
}

TEST(UserWords, SpeakableWordsAreLowerCaseLettersAndInnerApostrophes)
{
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    for (const auto& c :
        std::vector<Case>{{"Voxlet", {"voxlet"}}, {"  John Dashwood, Esq. ", {"john", "dashwood", "esq"}},
            {"O'Neill's", {"o'neill's"}}, {"'quoted'", {"quoted"}}, {"e-mail R2D2", {"e", "mail", "r", "d"}},
            {"Araújo", {"ara", "jo"}}, {"42 ...", {}}, {"", {}}})
        EXPECT_EQ(speakable_words(c.text), c.words) << c.text;
}

TEST(UserWords, TheModelHoldsEveryWordWithProbabilitiesThatAddUp)
{
    EXPECT_EQ(build_arpa({}, {}), "");
    EXPECT_EQ(build_arpa({"42"}, {"..."}), "");
    const auto arpa = build_arpa({"Voxlet", "John Dashwood"}, {"Voxlet is here."});
    // Unigrams: <s>, </s> and the five words; bigrams of the three sentences, framed.
    EXPECT_NE(arpa.find("ngram 1=7\n"), std::string::npos) << arpa;
    for (const char* line : {" <s> voxlet\n", " voxlet </s>\n", " john dashwood\n", " voxlet is\n", " here </s>\n"})
        EXPECT_NE(arpa.find(line), std::string::npos) << line << "\n" << arpa;
    // The unigrams' probabilities, <s> left out, add up to 1.
    const auto one = arpa.find("\\1-grams:\n"), two = arpa.find("\\2-grams:");
    std::istringstream lines(arpa.substr(one + 10, two - one - 10));
    double sum = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        double logp = 0;
        std::string word;
        if ((f >> logp >> word) && word != "<s>")
            sum += std::pow(10.0, logp);
    }
    EXPECT_NEAR(sum, 1.0, 1e-3);
}

TEST(UserWords, PronunciationsAreInTheModelsPhoneSet)
{
    // A word no dictionary holds, sounded out; one the lexicon knows; nothing for no letters.
    EXPECT_EQ(pronounce("voxlet"), "V AA K S L EH T");
    EXPECT_EQ(pronounce("about"), "AH B AW T");  // flite's schwa is the model's AH
    EXPECT_EQ(pronounce("''"), std::nullopt);
}

// A user's model is kept from take to take: the texts are read once and not
// again at the next takes, a changed word list makes a new model without
// reading them again, a withdrawn consent takes them out at once, and a
// forgotten user's texts are read afresh.
TEST(UserWords, TheModelIsKeptUntilTheWordsOrTheConsentChange)
{
    auto models = UserModels::create();
    ASSERT_TRUE(models) << models.error();
    int reads = 0;
    bool consent = true;
    std::vector<std::string> stored = {"Spend it prudently."};
    auto hints = [&](std::vector<std::string> words) {
        return SpeechHints{"alice", std::move(words),
            RecentTexts{[&] { return consent; },
                [&] {
                    ++reads;
                    return stored;
                }},
            {}};
    };
    auto has = [](const std::shared_ptr<const UserModel>& m, const std::string& word) {
        return m && std::ranges::any_of(m->pronunciations, [&](const auto& p) { return p.first == word; });
    };
    const auto first = (*models)->model(hints({"Dashwood"}));
    EXPECT_TRUE(has(first, "dashwood") && has(first, "prudently"));
    EXPECT_EQ(reads, 1);
    stored.emplace_back("Marianne wrote.");  // a text kept since: read again only once the texts are old
    EXPECT_EQ((*models)->model(hints({"Dashwood"})), first) << "the same words";
    EXPECT_EQ(reads, 1);
    const auto more = (*models)->model(hints({"Dashwood", "Elinor"}));
    EXPECT_NE(more, first);
    EXPECT_TRUE(has(more, "elinor") && has(more, "prudently") && !has(more, "marianne"));
    EXPECT_EQ(reads, 1) << "a new word does not read the texts again";
    consent = false;
    const auto withdrawn = (*models)->model(hints({"Dashwood", "Elinor"}));
    EXPECT_TRUE(has(withdrawn, "elinor") && !has(withdrawn, "prudently"));
    EXPECT_EQ(reads, 1);
    consent = true;
    const auto again = (*models)->model(hints({"Dashwood", "Elinor"}));
    EXPECT_TRUE(has(again, "prudently") && has(again, "marianne")) << "read again once the consent is back";
    EXPECT_EQ(reads, 2);
    (*models)->forget("alice");
    stored = {"Willoughby came."};
    const auto after = (*models)->model(hints({"Dashwood", "Elinor"}));
    EXPECT_TRUE(has(after, "willoughby") && !has(after, "prudently"));
    EXPECT_EQ(reads, 3);
    EXPECT_EQ((*models)->model(SpeechHints{"bob", {}, {}, {}}), nullptr) << "no words, no texts: no model";
}

TEST(Decode, TranscribeReadsTheWordListOneEntryALine)
{
    const std::string boundary = "b0undary";
    auto form = [&](const std::string& vocabulary) {
        std::string body = "--" + boundary
            + "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"r\"\r\n\r\n"
            + encode_wav(std::vector<std::int16_t>(160, 0), 16000) + "\r\n";
        if (!vocabulary.empty())
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"vocabulary\"\r\n\r\n" + vocabulary
                + "\r\n";
        return body + "--" + boundary + "--\r\n";
    };
    const std::string type = "multipart/form-data; boundary=" + boundary;
    auto none = http::decode_transcribe(type, form(""));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->vocabulary.empty());
    auto some = http::decode_transcribe(type, form("Voxlet\n\n  Joana Araújo \r\nNorthpier\n"));
    ASSERT_TRUE(some);
    EXPECT_EQ(some->vocabulary, (std::vector<std::string>{"Voxlet", "Joana Araújo", "Northpier"}));
    std::string many;
    for (int i = 0; i < 5001; ++i)
        many += "w" + std::to_string(i) + "\n";
    auto too_many = http::decode_transcribe(type, form(many));
    ASSERT_FALSE(too_many);
    EXPECT_NE(too_many.error().message.find("5000"), std::string::npos) << too_many.error().message;
    auto too_long = http::decode_transcribe(type, form(std::string(201, 'a')));
    ASSERT_FALSE(too_long);
    EXPECT_NE(too_long.error().message.find("200 bytes"), std::string::npos) << too_long.error().message;
}

}  // namespace
}  // namespace voxlet::service
