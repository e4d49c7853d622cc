// What the service keeps follows the user's consents: content storage (unset
// counts as on) and audio contribution (unset counts as off).
#include "audio/wav.h"
#include "core/rounds.h"
#include "service_process.h"
#include "storage/sqlite_store.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace voxlet::test {
namespace {

using nlohmann::json;

struct ConsentCase {
    const char* name;
    std::optional<bool> storage;
    std::optional<bool> audio_eval;
    bool content_kept;
    bool audio_kept;
};

class Consents : public ::testing::TestWithParam<ConsentCase> { };

TEST_P(Consents, DecideWhatIsKept)
{
    const auto& c = GetParam();
    auto data = make_temp_dir("consent");
    {
        auto store = service::make_sqlite_store(data / "voxlet.db");
        ASSERT_TRUE(store) << store.error().message;
        if (c.storage || c.audio_eval) {
            ASSERT_TRUE((*store)->set_consents("local", service::Consents{std::nullopt, c.storage, c.audio_eval}));
        }
    }
    auto service = ServiceProcess::start({"--data-dir", data.string(), "--stt-engine", "openai"}, {});
    ASSERT_TRUE(service);

    auto clean =
        raw_exchange(service->port(), json_post("/api/clean", R"({"transcript":"private words","speechMs":800})"));
    ASSERT_EQ(clean.body(), "Private words.");
    httplib::Client client("127.0.0.1", service->port());
    std::vector<std::int16_t> samples(4000, 50);
    auto up = client.Post("/api/round-audio",
        httplib::MultipartFormDataItems{{"audio", service::encode_wav(samples, 16000), "round.wav", "audio/wav"},
            {"raw", "private words", "", ""}, {"final", "Private words.", "", ""}, {"language", "en", "", ""},
            {"totalMs", "500", "", ""}, {"sttPath", "batch", "", ""}});
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
    EXPECT_EQ(json::parse(up->body)["stored"], c.audio_kept);
    auto corrected = raw_exchange(service->port(),
        json_post("/api/correct-round",
            json{{"at", service::now_ms()}, {"final", "Private words."}, {"corrected", "Private word."}}.dump()));
    EXPECT_EQ(json::parse(corrected.body())["stored"], c.content_kept);
    service.reset();

    // Read back what is on disk.
    auto store = service::make_sqlite_store(data / "voxlet.db");
    ASSERT_TRUE(store);
    auto rounds = (*store)->list_rounds("local", 10);
    ASSERT_TRUE(rounds);
    ASSERT_EQ(rounds->size(), 1u);  // the round always counts towards the statistics
    EXPECT_EQ((*rounds)[0].word_count, 2);
    EXPECT_EQ((*rounds)[0].speech_ms, 800);
    EXPECT_EQ((*rounds)[0].final_text.has_value(), c.content_kept);
    EXPECT_EQ((*rounds)[0].raw_transcript.has_value(), c.content_kept);
    auto clips = (*store)->clips_near("local", "Private words.", service::now_ms(), 600'000, 2);
    ASSERT_TRUE(clips);
    EXPECT_EQ(clips->size(), c.audio_kept ? 1u : 0u);
    if (!clips->empty()) {
        // Without the content consent the transcript is not kept with the audio.
        EXPECT_EQ(clips->front().raw_transcript.has_value(), c.content_kept);
    }
    EXPECT_EQ((*store)->count_corrections("local").value_or(-1), c.content_kept ? 1 : 0);
    std::filesystem::remove_all(data);
}

// A clean-up's round is stored before its answer ends: every one the service
// answered is in the store once it has stopped, also when it is stopped right
// after the last answer.
TEST(CleanUpRecords, EveryAnsweredCleanUpIsKeptBeforeTheServiceStops)
{
    auto data = make_temp_dir("records");
    auto service = ServiceProcess::start({"--data-dir", data.string(), "--stt-engine", "openai"}, {});
    ASSERT_TRUE(service);
    constexpr int k_clean_ups = 200;
    {
        httplib::Client client("127.0.0.1", service->port());
        client.set_keep_alive(true);
        for (int i = 0; i < k_clean_ups; ++i) {
            auto r =
                client.Post("/api/clean", json{{"transcript", "note " + std::to_string(i)}}.dump(), "application/json");
            ASSERT_TRUE(r);
            ASSERT_EQ(r->status, 200) << r->body;
        }
    }
    EXPECT_EQ(service->terminate(), 0);

    auto store = service::make_sqlite_store(data / "voxlet.db");
    ASSERT_TRUE(store);
    auto rounds = (*store)->list_rounds("local", k_clean_ups + 10);
    ASSERT_TRUE(rounds);
    ASSERT_EQ(rounds->size(), static_cast<std::size_t>(k_clean_ups));
    // Newest first: the last answered is there with its words.
    EXPECT_EQ((*rounds)[0].final_text.value_or(""), "Note " + std::to_string(k_clean_ups - 1) + ".");
    std::filesystem::remove_all(data);
}

INSTANTIATE_TEST_SUITE_P(Cases, Consents,
    ::testing::Values(ConsentCase{"unset", std::nullopt, std::nullopt, true, true},
        ConsentCase{"storage_off", false, std::nullopt, false, false},
        ConsentCase{"storage_off_contribution_on", false, true, false, true},
        ConsentCase{"storage_on_contribution_off", true, false, true, true}),
    [](const ::testing::TestParamInfo<ConsentCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voxlet::test
