// Storage cases shared by every store. SQLite always runs; PostgreSQL runs when
// VOXLET_TEST_DATABASE_URL names a database the test may write to.
#include "storage/postgres_store.h"
#include "storage/sqlite_store.h"
#include "storage/store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

namespace voxlet::service {
namespace {

// Runs the same storage cases against each Store that a StoreFactory opens, then a few cases for
// one kind of store: choosing it by URL, losing a PostgreSQL connection and opening an old SQLite
// file. SetUp opens a store and makes two users with random ids, so a case finds only rows it
// wrote itself, even in a shared database. Results are checked in two layers: the outer one says
// whether the call worked, the inner one what it found. The SQLite files lie under temp_root(),
// which is removed after the last case.
struct StoreFactory {
    std::string name;
    std::function<StoreResult<std::unique_ptr<Store>>()> open;
};

std::string unique_user(std::string_view tag)
{
    // Random uuids so reruns against a shared PostgreSQL never see old rows.
    static std::mt19937_64 rng(std::random_device{}());
    char buf[40];
    auto a = rng(), b = rng();
    // The fixed 4 and 8 are the version and variant digits of a random UUID, so the result has the
    // form of a real one. Its 36 characters and the terminator fit the 40 bytes of buf.
    std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-8%03x-%012llx", static_cast<unsigned>(a >> 32),
        static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
        static_cast<unsigned>((b >> 48) & 0xfff), static_cast<unsigned long long>(b & 0xffffffffffffULL));
    (void)tag;
    return buf;
}

// Cases use m_store without checking it, because a failed or skipped SetUp keeps GoogleTest from
// running the body.
class StoreTest : public ::testing::TestWithParam<StoreFactory> {
protected:
    void SetUp() override
    {
        if (GetParam().name == "postgres" && !std::getenv("VOXLET_TEST_DATABASE_URL"))
            GTEST_SKIP() << "VOXLET_TEST_DATABASE_URL is not set";
        auto store = GetParam().open();
        ASSERT_TRUE(store) << store.error().message;
        m_store = std::move(*store);
        m_alice = unique_user("alice");
        m_bob = unique_user("bob");
    }

    // Adds a round without naming an id and answers the one the store chose. The 3 words and 1200
    // ms are fixed and looked for in the first case.
    std::string add_round(const std::string& user, std::int64_t at, std::string raw, std::string final_text)
    {
        NewRound r{user, at, std::move(raw), std::move(final_text), 3, 1200, {}};
        auto id = m_store->add_round(r);
        EXPECT_TRUE(id) << id.error().message;
        return id.value_or("");
    }

    std::string add_clip(const std::string& user, std::int64_t at, std::string final_text,
        std::optional<std::string> round_id = std::nullopt)
    {
        NewClip c;
        c.user_id = user;
        c.round_id = std::move(round_id);
        c.created_at_ms = at;
        c.raw_transcript = "raw";
        c.final_text = std::move(final_text);
        c.language = "en";
        c.total_ms = 640;
        c.stt_path = "batch";
        // The length of 12 keeps the zero bytes, at which a plain literal would end. With 100 more
        // bytes a clip is 112 bytes, the size the quota and usage checks count on.
        c.wav = std::string("RIFF\0\0\0\0WAVE", 12) + std::string(100, '\x7f');
        auto id = m_store->add_clip(c);
        EXPECT_TRUE(id) << id.error().message;
        return id.value_or("");
    }

    std::unique_ptr<Store> m_store;
    std::string m_alice;
    std::string m_bob;
};

TEST_P(StoreTest, RoundsNearAreBoundedExactAndNearestFirst)
{
    // Two rounds with equal text far apart in time, and one close by with other text, so that text
    // and time each have something to rule out.
    auto early = add_round(m_alice, 1'000'000, "hello", "Hello.");
    auto near = add_round(m_alice, 2'000'000, "hello", "Hello.");
    add_round(m_alice, 2'000'100, "bye", "Bye.");

    // near lies 1000 ms from the time asked for and early 999000 ms, so the 5000 ms window leaves
    // one round although two were allowed.
    auto one = m_store->rounds_near(m_alice, RoundText::Final, "Hello.", 1'999'000, 5'000, 2);
    ASSERT_TRUE(one) << one.error().message;
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].id, near);
    EXPECT_TRUE(is_round_id((*one)[0].id)) << (*one)[0].id;
    EXPECT_EQ((*one)[0].raw_transcript, "hello");
    EXPECT_EQ((*one)[0].created_at_ms, 2'000'000);
    EXPECT_EQ((*one)[0].word_count, 3);
    EXPECT_EQ((*one)[0].speech_ms, 1200);

    // Now near is 100000 ms away and early 900000, both inside the window of 1000000. Ordering by
    // time would put early first, so this tells nearest first from oldest first.
    auto both = m_store->rounds_near(m_alice, RoundText::Final, "Hello.", 1'900'000, 1'000'000, 5);
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 2u);
    EXPECT_EQ((*both)[0].id, near);  // nearest first
    EXPECT_EQ((*both)[1].id, early);

    // Each row is one change away from a query that would find near: the letter case, a day of
    // 86400000 ms, a distance of 5001 ms against a window of 5000, and a raw text looked up among
    // the final ones.
    struct Miss {
        const char* name;
        RoundText field;
        const char* text;
        std::int64_t at;
    } misses[] = {
        {"another case", RoundText::Final, "hello.", 2'000'000},
        {"a day off", RoundText::Final, "Hello.", 2'000'000 + 86'400'000},
        {"just outside the window", RoundText::Final, "Hello.", 2'005'001},
        {"raw compared as final", RoundText::Final, "hello", 2'000'000},
    };
    for (const auto& m : misses) {
        auto none = m_store->rounds_near(m_alice, m.field, m.text, m.at, 5'000, 2);
        ASSERT_TRUE(none) << m.name;
        EXPECT_TRUE(none->empty()) << m.name;
    }
    auto by_raw = m_store->rounds_near(m_alice, RoundText::Raw, "hello", 2'000'000, 5'000, 2);
    ASSERT_TRUE(by_raw);
    ASSERT_EQ(by_raw->size(), 1u);
    EXPECT_EQ((*by_raw)[0].id, near);

    auto by_id = m_store->round_by_id(m_alice, early);
    ASSERT_TRUE(by_id && by_id->has_value());
    EXPECT_EQ((*by_id)->created_at_ms, 1'000'000);
}

TEST_P(StoreTest, UsersNeverSeeEachOthersRounds)
{
    auto alices = add_round(m_alice, 5'000, "secret", "Secret.");
    // Asking for another user's id is a successful call with an empty answer, the same as for a
    // round that is gone.
    auto found = m_store->round_by_id(m_bob, alices);
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->has_value());
    auto near = m_store->rounds_near(m_bob, RoundText::Final, "Secret.", 5'000, 5'000, 2);
    ASSERT_TRUE(near);
    EXPECT_TRUE(near->empty());

    auto deleted = m_store->delete_round(m_bob, alices);
    ASSERT_TRUE(deleted);
    EXPECT_FALSE(*deleted);
    auto renamed = m_store->set_round_final(m_bob, alices, "Mine now.");
    ASSERT_TRUE(renamed);
    EXPECT_FALSE(*renamed);
    // Bob's write under Alice's id takes nothing from her.
    auto taken = m_store->write_rounds(
        {RoundWrite{NewRound{m_bob, 6'000, "bob", "Bob.", 1, std::nullopt, alices}, RoundWriteMode::Replace}}, 0);
    // Being refused is an outcome of the single write, not an error of the batch. The quota of 0
    // passed here sets no limit.
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_EQ(taken->front(), RoundWriteOutcome::Taken);

    auto list = m_store->list_rounds(m_alice, 10);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].final_text, "Secret.");
    // The fallback holds one blank record, so a failed call cannot pass for an empty list.
    EXPECT_TRUE(m_store->list_rounds(m_bob, 10).value_or(std::vector<RoundRecord>{{}}).empty());
}

TEST_P(StoreTest, RoundWithoutContentCountsButIsNotHistory)
{
    NewRound r{m_alice, 10'000, std::nullopt, std::nullopt, 7, std::nullopt, {}};
    ASSERT_TRUE(m_store->add_round(r));
    auto list = m_store->list_rounds(m_alice, 10);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_FALSE((*list)[0].raw_transcript);
    EXPECT_FALSE((*list)[0].final_text);
    EXPECT_EQ((*list)[0].word_count, 7);
    EXPECT_FALSE((*list)[0].speech_ms);
    // list_rounds() showed this round above; history() leaves it out because it has no text at
    // all.
    auto history = m_store->history(m_alice, 10);
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->empty());
}

// One batch, one transaction: a retry replaces the texts of its round, a resend
// changes nothing, and each outcome answers its own write.
TEST_P(StoreTest, BatchWritesReplaceKeepAndRefuse)
{
    const auto id = mint_round_id();
    const auto other = mint_round_id();
    // In order: the first write makes the round, the second replaces its texts, and the third
    // finds it and changes nothing, yet still counts as Stored. The fourth makes Alice's second
    // round, and the fifth is Taken because Bob uses the id she got one write earlier.
    std::vector<RoundWrite> writes = {
        {NewRound{m_alice, 1'000, "first", "First.", 1, 900, id}, RoundWriteMode::Replace},
        {NewRound{m_alice, 9'000, "first again", "First again.", 2, std::nullopt, id}, RoundWriteMode::Replace},
        {NewRound{m_alice, 9'500, "resent", "Resent.", 1, std::nullopt, id}, RoundWriteMode::KeepExisting},
        {NewRound{m_alice, 2'000, "second", "Second.", 1, 400, other}, RoundWriteMode::KeepExisting},
        {NewRound{m_bob, 3'000, "bob", "Bob.", 1, 100, other}, RoundWriteMode::Replace},
    };
    auto outcomes = m_store->write_rounds(writes, 0);
    ASSERT_TRUE(outcomes) << outcomes.error().message;
    EXPECT_EQ(*outcomes,
        (std::vector<RoundWriteOutcome>{RoundWriteOutcome::Stored, RoundWriteOutcome::Stored, RoundWriteOutcome::Stored,
            RoundWriteOutcome::Stored, RoundWriteOutcome::Taken}));
    auto retried = m_store->round_by_id(m_alice, id);
    ASSERT_TRUE(retried && retried->has_value());
    EXPECT_EQ((*retried)->final_text, "First again.");
    EXPECT_EQ((*retried)->raw_transcript, "first again");
    EXPECT_EQ((*retried)->created_at_ms, 1'000);  // the round keeps its time
    EXPECT_EQ((*retried)->speech_ms, 900);  // and the speech length a retry does not know
    EXPECT_EQ((*retried)->word_count, 2);
    EXPECT_EQ(m_store->list_rounds(m_alice, 10).value_or(std::vector<RoundRecord>{}).size(), 2u);
}

// A batch of distinct ids, some of which exist already: the new ones go in,
// a resend keeps what is stored, another user's id is refused, and the usage
// counts each stored text once.
TEST_P(StoreTest, BatchWithIdsThatExistAlready)
{
    const auto kept = add_round(m_alice, 1'000, "kept", "Kept.");
    const auto bobs = add_round(m_bob, 1'000, "bob", "Bob.");
    const auto first = mint_round_id();
    const auto last = mint_round_id();
    std::vector<RoundWrite> writes = {
        {NewRound{m_alice, 2'000, "new", "New.", 1, std::nullopt, first}, RoundWriteMode::Replace},
        {NewRound{m_alice, 2'001, "changed", "Changed.", 1, std::nullopt, kept}, RoundWriteMode::KeepExisting},
        {NewRound{m_alice, 2'002, "mine", "Mine.", 1, std::nullopt, bobs}, RoundWriteMode::Replace},
        {NewRound{m_alice, 2'003, "last", "Last.", 1, std::nullopt, last}, RoundWriteMode::Replace},
    };
    const auto before = m_store->usage_bytes(m_alice).value_or(-1);
    auto outcomes = m_store->write_rounds(writes, 1'000'000);
    ASSERT_TRUE(outcomes) << outcomes.error().message;
    EXPECT_EQ(*outcomes,
        (std::vector<RoundWriteOutcome>{RoundWriteOutcome::Stored, RoundWriteOutcome::Stored, RoundWriteOutcome::Taken,
            RoundWriteOutcome::Stored}));
    auto r = m_store->round_by_id(m_alice, kept);
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->final_text, "Kept.");
    EXPECT_TRUE(m_store->round_by_id(m_alice, first).value_or(std::nullopt).has_value());
    EXPECT_TRUE(m_store->round_by_id(m_alice, last).value_or(std::nullopt).has_value());
    EXPECT_EQ(m_store->round_by_id(m_bob, bobs).value_or(std::nullopt).value_or(RoundRecord{}).final_text, "Bob.");
    // "new" and "New." are 3 + 4 = 7 bytes, "last" and "Last." are 4 + 5 = 9. The resent and the
    // refused text add nothing.
    EXPECT_EQ(m_store->usage_bytes(m_alice).value_or(-1), before + 7 + 9);
}

// A batch goes in as one statement on PostgreSQL: every character survives it.
TEST_P(StoreTest, BatchWritesKeepEveryCharacter)
{
    // Quotes, braces, backslashes and commas are syntax in a PostgreSQL array literal, and a bare
    // NULL there is a null and not a word. The last text would end a quoted SQL string if it were
    // pasted into a statement.
    const std::vector<std::string> texts = {R"(He said "hi", then {left} \ and \\ too)", "NULL", "", "{}", "a,b",
        "ünïcode — ✓", "line\nbreak\ttab", "'; DROP TABLE dictation_events; --"};
    std::vector<RoundWrite> writes;
    // Every other write lacks a speech length, so nulls and the value 7 stand side by side in one
    // batch.
    for (std::size_t i = 0; i < texts.size(); ++i)
        writes.push_back({NewRound{m_alice, 1'000 + static_cast<std::int64_t>(i), texts[i], texts[i], 1,
                              i % 2 ? std::optional<std::int64_t>() : std::optional<std::int64_t>(7), mint_round_id()},
            RoundWriteMode::Replace});
    writes.push_back({NewRound{m_alice, 2'000, std::nullopt, "Only final.", 2, std::nullopt, mint_round_id()},
        RoundWriteMode::Replace});
    auto outcomes = m_store->write_rounds(writes, 1'000'000);
    ASSERT_TRUE(outcomes) << outcomes.error().message;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ((*outcomes)[i], RoundWriteOutcome::Stored) << i;
        auto r = m_store->round_by_id(m_alice, writes[i].round.id);
        ASSERT_TRUE(r && r->has_value()) << i;
        EXPECT_EQ((*r)->raw_transcript, writes[i].round.raw_transcript) << i;
        EXPECT_EQ((*r)->final_text, writes[i].round.final_text) << i;
        EXPECT_EQ((*r)->speech_ms, writes[i].round.speech_ms) << i;
        EXPECT_EQ((*r)->created_at_ms, writes[i].round.created_at_ms) << i;
    }
}

// A batch written by consent keeps the words only of users whose content
// storage is on or unset; the others' rounds are kept without them, and what
// is not kept does not count against the quota.
TEST_P(StoreTest, BatchByConsentKeepsWordsOnlyWithStorageConsent)
{
    const auto carol = unique_user("carol");
    // The fields are training, storage and audio_eval in that order. Alice refuses storage, carol
    // allows it but refuses the other two, and Bob has set nothing, so the storage answer alone
    // separates the cases.
    ASSERT_TRUE(m_store->set_consents(m_alice, Consents{std::nullopt, false, std::nullopt}));
    ASSERT_TRUE(m_store->set_consents(carol, Consents{false, true, false}));
    // Used as raw and as final text, so a round that keeps its words weighs 100 bytes.
    const std::string words(50, 'w');
    auto round = [&](const std::string& user, std::int64_t at) {
        NewRound r{user, at, words, words, 1, std::nullopt, mint_round_id()};
        r.app = "Slack";
        return RoundWrite{r, RoundWriteMode::Replace};
    };
    std::vector<RoundWrite> writes = {
        round(m_alice, 1'000), round(m_alice, 1'001), round(m_bob, 1'002), round(m_bob, 1'003), round(carol, 1'004)};
    // The quota applies per user. Alice's rounds lose their words and weigh 0; Bob's first reaches
    // 100 and his second would reach 200, past 150; carol's 100 fits although Bob's 100 came
    // before it.
    auto outcomes = m_store->write_rounds_by_consent(writes, 150);
    ASSERT_TRUE(outcomes) << outcomes.error().message;
    EXPECT_EQ(*outcomes,
        (std::vector<RoundWriteOutcome>{RoundWriteOutcome::Stored, RoundWriteOutcome::Stored, RoundWriteOutcome::Stored,
            RoundWriteOutcome::OverQuota, RoundWriteOutcome::Stored}));
    for (std::size_t i : {0u, 1u}) {
        auto r = m_store->round_by_id(m_alice, writes[i].round.id);
        ASSERT_TRUE(r && r->has_value()) << i;
        EXPECT_EQ((*r)->raw_transcript, std::nullopt);
        EXPECT_EQ((*r)->final_text, std::nullopt);
        EXPECT_EQ((*r)->app, std::nullopt);
        EXPECT_EQ((*r)->word_count, 1);
    }
    for (const auto& [user, i] : {std::pair{m_bob, 2u}, std::pair{carol, 4u}}) {
        auto r = m_store->round_by_id(user, writes[i].round.id);
        ASSERT_TRUE(r && r->has_value()) << i;
        EXPECT_EQ((*r)->final_text, words);
        EXPECT_EQ((*r)->app, "Slack");
    }
    EXPECT_EQ(m_store->usage_bytes(m_alice).value_or(-1), 0);
    EXPECT_EQ(m_store->usage_bytes(m_bob).value_or(-1), 100);
    EXPECT_EQ(m_store->usage_bytes(carol).value_or(-1), 100);

    // A batch that fits the quota whole goes the short way on PostgreSQL; the
    // consents decide the same there.
    std::vector<RoundWrite> fitting = {round(m_alice, 2'000), round(carol, 2'001)};
    auto fitted = m_store->write_rounds_by_consent(fitting, 1'000);
    ASSERT_TRUE(fitted) << fitted.error().message;
    EXPECT_EQ(*fitted, (std::vector<RoundWriteOutcome>(2, RoundWriteOutcome::Stored)));
    auto without = m_store->round_by_id(m_alice, fitting[0].round.id);
    ASSERT_TRUE(without && without->has_value());
    EXPECT_EQ((*without)->final_text, std::nullopt);
    EXPECT_EQ((*without)->app, std::nullopt);
    auto with = m_store->round_by_id(carol, fitting[1].round.id);
    ASSERT_TRUE(with && with->has_value());
    EXPECT_EQ((*with)->raw_transcript, words);
    EXPECT_EQ((*with)->app, "Slack");
    EXPECT_EQ(m_store->usage_bytes(m_alice).value_or(-1), 0);
    EXPECT_EQ(m_store->usage_bytes(carol).value_or(-1), 200);
}

// Text counts against the quota like audio, and a write that would pass it is
// refused while the others of its batch are kept.
TEST_P(StoreTest, QuotaCountsTextAndAudio)
{
    add_clip(m_alice, 1'000, "Clip.");  // 112 bytes
    const std::string words(50, 'w');
    std::vector<RoundWrite> writes;
    for (int i = 0; i < 3; ++i)
        writes.push_back({NewRound{m_alice, 2'000 + i, words, words, 1, std::nullopt, mint_round_id()},
            RoundWriteMode::Replace});  // 100 bytes each
    writes.push_back({NewRound{m_alice, 3'000, std::nullopt, std::nullopt, 4, std::nullopt, mint_round_id()},
        RoundWriteMode::Replace});  // no text: only counted
    // The clip and two rounds make 112 + 200 = 312 bytes; the third would make 412, over 350, and
    // is refused. The last has no text, adds 0 and is stored even though the write before it was
    // not.
    auto outcomes = m_store->write_rounds(writes, 350);
    ASSERT_TRUE(outcomes) << outcomes.error().message;
    EXPECT_EQ(*outcomes,
        (std::vector<RoundWriteOutcome>{RoundWriteOutcome::Stored, RoundWriteOutcome::Stored,
            RoundWriteOutcome::OverQuota, RoundWriteOutcome::Stored}));
    // The sum also shows that a clip counts by its audio alone, without its texts.
    EXPECT_EQ(m_store->usage_bytes(m_alice).value_or(-1), 312);
    EXPECT_EQ(m_store->usage_bytes(m_bob).value_or(-1), 0);

    NewClip clip;
    clip.user_id = m_alice;
    clip.final_text = "Over.";
    clip.wav = std::string(40, 'x');
    // 312 + 40 = 352 is over 350. The refusal is an empty id inside a successful result, so it can
    // be told from a storage failure.
    auto refused = m_store->add_clip(clip, 350);
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_FALSE(refused->has_value());
    // Exactly full is allowed: 352 bytes fit a quota of 352.
    auto fits = m_store->add_clip(clip, 352);
    ASSERT_TRUE(fits);
    EXPECT_TRUE(fits->has_value());
}

// Many writers at once for one user: the check and the insert are one step, so
// together they never keep more than the quota.
TEST_P(StoreTest, ConcurrentClipsNeverPassTheQuota)
{
    // 8 threads with 5 clips each make 40 tries of 300 bytes. Three clips are 900 bytes and a
    // fourth would make 1200, so exactly 3 are kept whichever thread comes first.
    constexpr int k_threads = 8;
    constexpr std::int64_t k_quota = 1000;
    std::vector<std::thread> threads;
    std::atomic<int> kept = 0, failures = 0;
    for (int t = 0; t < k_threads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                NewClip clip;
                clip.user_id = m_alice;
                clip.final_text = "Race.";
                clip.wav = std::string(300, 'x');
                auto r = m_store->add_clip(clip, k_quota);
                // There are three endings: a failed call, a clip kept, and a refusal for the
                // quota, which is expected and not counted.
                if (!r)
                    ++failures;
                else if (*r)
                    ++kept;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(kept, 3);
    EXPECT_EQ(m_store->clip_bytes(m_alice).value_or(-1), 900);
}

TEST_P(StoreTest, ClipRoundTripAndOwnership)
{
    auto round = add_round(m_alice, 70'000, "raw", "Take one.");
    auto clip = add_clip(m_alice, 70'300, "Take one.", round);

    auto found = m_store->clip_of_round(m_alice, round);
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->id, clip);
    EXPECT_EQ((*found)->round_id, round);
    EXPECT_EQ((*found)->language, "en");
    EXPECT_EQ((*found)->stt_path, "batch");
    EXPECT_EQ((*found)->total_ms, 640);
    EXPECT_EQ((*found)->size_bytes, 112);
    auto near = m_store->clips_near(m_alice, "Take one.", 70'000, 5'000, 2);
    ASSERT_TRUE(near);
    ASSERT_EQ(near->size(), 1u);
    EXPECT_EQ(near->front().id, clip);
    auto far = m_store->clips_near(m_alice, "Take one.", 70'000 + 86'400'000, 5'000, 2);
    ASSERT_TRUE(far);
    EXPECT_TRUE(far->empty());

    // clip_audio() takes no user and answers the owner together with the bytes, so comparing the
    // owner is left to the caller.
    auto audio = m_store->clip_audio(clip);
    ASSERT_TRUE(audio && audio->has_value());
    EXPECT_EQ((*audio)->user_id, m_alice);
    EXPECT_EQ((*audio)->wav.size(), 112u);
    EXPECT_EQ((*audio)->wav.substr(0, 4), "RIFF");
    EXPECT_EQ((*audio)->wav[5], '\0');  // binary-safe
    EXPECT_EQ(m_store->clip_bytes(m_alice).value_or(-1), 112);
    EXPECT_EQ(m_store->clip_bytes(m_bob).value_or(-1), 0);

    auto other = m_store->clip_of_round(m_bob, round);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->has_value());
    // Bob's try comes before Alice's, so her successful delete also proves that his left the clip
    // in place.
    auto denied = m_store->delete_clip(m_bob, clip);
    ASSERT_TRUE(denied);
    EXPECT_FALSE(*denied);

    auto deleted = m_store->delete_clip(m_alice, clip);
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(*deleted);
    auto gone = m_store->clip_audio(clip);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->has_value());
    EXPECT_EQ(m_store->clip_bytes(m_alice).value_or(-1), 0);
}

TEST_P(StoreTest, DeletingARoundTakesItsAudioAndCorrections)
{
    auto round = add_round(m_alice, 80'000, "raw", "Gone soon.");
    auto keep = add_round(m_alice, 81'000, "raw", "Stays.");
    auto clip = add_clip(m_alice, 80'000, "Gone soon.", round);
    auto kept_clip = add_clip(m_alice, 81'000, "Stays.", keep);
    ASSERT_TRUE(m_store->add_correction(NewCorrection{m_alice, round, 82'000, 80'000, "Gone soon.", "Gone now."}));
    ASSERT_TRUE(m_store->add_correction(NewCorrection{m_alice, keep, 82'000, 81'000, "Stays.", "Stays here."}));

    ASSERT_TRUE(m_store->delete_round(m_alice, round).value_or(false));
    // Each fallback is the opposite of what is expected: a blank record here has a value, so a
    // failed call fails the check instead of passing it.
    EXPECT_FALSE(m_store->round_by_id(m_alice, round).value_or(RoundRecord{}).has_value());
    EXPECT_FALSE(m_store->clip_audio(clip).value_or(ClipAudio{}).has_value());
    EXPECT_EQ(m_store->count_corrections(m_alice).value_or(-1), 1);
    EXPECT_TRUE(m_store->clip_audio(kept_clip).value_or(std::nullopt).has_value());
    EXPECT_FALSE(m_store->delete_round(m_alice, round).value_or(true));  // once only
}

TEST_P(StoreTest, HistoryHasTheLatestCorrection)
{
    auto first = add_round(m_alice, 1'000, "one", "One.");
    auto second = add_round(m_alice, 2'000, "two", "Two.");
    // Two corrections of one round, at 5000 and 6000, of which the later one must win. The round
    // without any must still be in the history, with nothing in corrected.
    ASSERT_TRUE(m_store->add_correction(NewCorrection{m_alice, first, 5'000, 1'000, "One.", "Won."}));
    ASSERT_TRUE(m_store->add_correction(NewCorrection{m_alice, first, 6'000, 1'000, "One.", "Won!"}));
    auto history = m_store->history(m_alice, 10);
    ASSERT_TRUE(history) << history.error().message;
    ASSERT_EQ(history->size(), 2u);
    EXPECT_EQ((*history)[0].id, second);
    EXPECT_FALSE((*history)[0].corrected);
    EXPECT_EQ((*history)[1].id, first);
    EXPECT_EQ((*history)[1].corrected, "Won!");
    EXPECT_EQ(m_store->history(m_alice, 1).value_or(std::vector<RoundRecord>{}).size(), 1u);
}

TEST_P(StoreTest, MalformedIdsMatchNothing)
{
    add_round(m_alice, 1, "a", "A.");
    // Some of these are not UUIDs at all, and the last is a well-formed one that no round here
    // has. A store may answer an error or find nothing for them; what it must not do is match a
    // row.
    for (const char* id : {"", "abc", "1; DROP TABLE dictation_events", "-1", "99999999999999999999",
             "00000000-0000-4000-8000-000000000000"}) {
        auto found = m_store->round_by_id(m_alice, id);
        if (found) {
            EXPECT_FALSE(found->has_value()) << id;
        }
        auto r = m_store->delete_round(m_alice, id);
        if (r) {
            EXPECT_FALSE(*r) << id;
        }
        auto audio = m_store->clip_audio(id);
        if (audio) {
            EXPECT_FALSE(audio->has_value()) << id;
        }
    }
    // Alice's one round survived every delete, and the statement hidden in one of the ids was not
    // run.
    auto list = m_store->list_rounds(m_alice, 10);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
}

TEST_P(StoreTest, ConsentsDefaultUnsetAndUpdate)
{
    auto unset = m_store->consents(m_alice);
    ASSERT_TRUE(unset) << unset.error().message;
    // The fields are optional, so EXPECT_FALSE on one checks that it was never set. A refusal is a
    // set false and is compared with false further down.
    EXPECT_FALSE(unset->training);
    EXPECT_FALSE(unset->storage);
    EXPECT_FALSE(unset->audio_eval);

    ASSERT_TRUE(m_store->set_consents(m_alice, Consents{std::nullopt, false, true}));
    auto set = m_store->consents(m_alice);
    ASSERT_TRUE(set);
    EXPECT_FALSE(set->training);
    EXPECT_EQ(set->storage, false);
    EXPECT_EQ(set->audio_eval, true);

    auto bobs = m_store->consents(m_bob);
    ASSERT_TRUE(bobs);
    EXPECT_FALSE(bobs->storage);

    // Many users at once, as a batch of rounds asks: each user once, a user
    // without a profile (and an id that is no account) as all unset.
    ASSERT_TRUE(m_store->set_consents(m_bob, Consents{true, true, std::nullopt}));
    const auto carol = unique_user("carol");
    // Alice is named twice, so five names give four entries. at() throws for a missing key, so a
    // user without answers must still be in the map.
    auto all = m_store->consents_of({m_alice, m_bob, carol, m_alice, "not-a-user"});
    ASSERT_TRUE(all) << all.error().message;
    ASSERT_EQ(all->size(), 4u);
    EXPECT_EQ(all->at(m_alice).storage, false);
    EXPECT_EQ(all->at(m_alice).audio_eval, true);
    EXPECT_EQ(all->at(m_bob).training, true);
    EXPECT_EQ(all->at(m_bob).storage, true);
    EXPECT_FALSE(all->at(m_bob).audio_eval);
    EXPECT_FALSE(all->at(carol).storage);
    EXPECT_FALSE(all->at("not-a-user").storage);
}

TEST_P(StoreTest, DeleteUserDataCountsOnlyThatUser)
{
    auto r1 = add_round(m_alice, 1'000, "one", "One.");
    add_round(m_alice, 2'000, "two", "Two.");
    add_clip(m_alice, 1'000, "One.", r1);
    NewCorrection c{m_alice, r1, 3'000, 1'000, "One.", "Won."};
    ASSERT_TRUE(m_store->add_correction(c));
    add_round(m_bob, 1'000, "bob", "Bob.");
    add_clip(m_bob, 1'000, "Bob.");

    auto counts = m_store->delete_user_data(m_alice);
    ASSERT_TRUE(counts) << counts.error().message;
    EXPECT_EQ(counts->events_deleted, 2);
    EXPECT_EQ(counts->clips_deleted, 1);
    // Corrections go too but have no number in the counts, so they are checked on their own.
    EXPECT_EQ(m_store->count_corrections(m_alice).value_or(-1), 0);

    // A second delete finds nothing and succeeds with zeros, so a caller may repeat it.
    auto again = m_store->delete_user_data(m_alice);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->events_deleted, 0);
    EXPECT_EQ(again->clips_deleted, 0);

    auto bobs = m_store->list_rounds(m_bob, 10);
    ASSERT_TRUE(bobs);
    EXPECT_EQ(bobs->size(), 1u);
    EXPECT_EQ(m_store->clips_near(m_bob, "Bob.", 1'000, 5'000, 2).value_or(std::vector<ClipRecord>{}).size(), 1u);
}

TEST_P(StoreTest, ConcurrentWritersLoseNothing)
{
    constexpr int k_threads = 4, k_each = 50;
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (int t = 0; t < k_threads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_each; ++i) {
                // Time and text differ for every round (thread 3 writes "X 3/49" at 3049 as its
                // last), so none can be taken for a duplicate of another.
                NewRound r{m_alice, t * 1000 + i, "x", "X " + std::to_string(t) + "/" + std::to_string(i), 2, 1, {}};
                if (!m_store->add_round(r))
                    ++failures;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures, 0);
    auto list = m_store->list_rounds(m_alice, 1000);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), static_cast<std::size_t>(k_threads * k_each));
}

// Batches that share users, written at once in opposite orders (two writers,
// or two instances on one database): each round updates its user's usage, and
// the batches take turns instead of waiting for each other in a circle.
TEST_P(StoreTest, ConcurrentBatchesSharingUsersBothGetThrough)
{
    constexpr int k_batches = 60;
    std::atomic<int> failures = 0;
    std::string failure;
    std::mutex failure_mutex;
    // first and second set the order of the users inside a batch. The two threads are given
    // opposite orders, which is what would make writers that lock one user after the other wait in
    // a circle.
    auto writer = [&](const std::string& first, const std::string& second, std::int64_t quota) {
        for (int i = 0; i < k_batches; ++i) {
            std::vector<RoundWrite> batch;
            for (const auto* user : {&first, &second})
                batch.push_back(
                    {NewRound{*user, i, "raw", "Final.", 1, std::nullopt, mint_round_id()}, RoundWriteMode::Replace});
            if (auto r = m_store->write_rounds(batch, quota); !r) {
                ++failures;
                std::lock_guard lock(failure_mutex);
                failure = r.error().message;
            }
        }
    };
    // 0 means no limit, and 2 to the power of 30 bytes is far more than these texts need, so
    // batches are raced with and without a quota and none is refused for its size.
    for (std::int64_t quota : {std::int64_t{0}, std::int64_t{1} << 30}) {
        std::thread a(writer, m_alice, m_bob, quota);
        std::thread b(writer, m_bob, m_alice, quota);
        a.join();
        b.join();
    }
    EXPECT_EQ(failures, 0) << failure;
    // Each user is in every batch: 2 threads, 60 batches and 2 quotas give 240 rounds, which is 4
    // * 60.
    EXPECT_EQ(m_store->list_rounds(m_alice, 1000).value_or(std::vector<RoundRecord>{}).size(), 4u * k_batches);
}

// The path stays the same for the whole run, so the cleanup finds what temp_db() handed out, and
// it differs between test processes running at the same time.
std::filesystem::path temp_root()
{
    return std::filesystem::temp_directory_path() / ("voxlet-store-test-" + std::to_string(::getpid()));
}

std::filesystem::path temp_db()
{
    static int n = 0;
    // The counter gives every call a directory of its own, so no case opens a file another one
    // filled. Nothing is created here.
    return temp_root() / std::to_string(n++) / "voxlet.db";
}

// Removes the databases the cases made, once all have run.
class TempCleanup : public ::testing::Environment {
public:
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(temp_root(), ec);
    }
};
// Registered while globals are initialised, before the tests run. GoogleTest owns the environment
// and deletes it, so nothing here may.
const auto* const k_cleanup = ::testing::AddGlobalTestEnvironment(new TempCleanup);

// The names end up in the test names, as in Stores/StoreTest.ClipRoundTripAndOwnership/sqlite.
// SetUp also compares with "postgres", so that entry would no longer be skipped under another
// name. SetUp calls the open function for each case, which is how every SQLite case gets a new
// file.
INSTANTIATE_TEST_SUITE_P(Stores, StoreTest,
    ::testing::Values(StoreFactory{"sqlite", [] { return make_sqlite_store(temp_db()); }},
        StoreFactory{"postgres",
            [] {
                const char* url = std::getenv("VOXLET_TEST_DATABASE_URL");
                return make_postgres_store(url ? url : "");
            }}),
    [](const ::testing::TestParamInfo<StoreFactory>& info) { return info.param.name; });

TEST(OpenStore, PicksTheStoreFromTheUrl)
{
    auto dir = temp_db().parent_path();
    auto sqlite = open_store(StoreConfig{"", dir});
    ASSERT_TRUE(sqlite) << sqlite.error().message;
    EXPECT_TRUE(std::filesystem::exists(dir / "voxlet.db"));

    // An unknown scheme is an error whose message names one that works, not a quiet fall back to a
    // local file.
    auto bad = open_store(StoreConfig{"mysql://x", dir});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("postgres://"), std::string::npos);

    // Reopening keeps the data and does not rerun migrations.
    ASSERT_TRUE((*sqlite)->add_round(NewRound{"local", 1, "a", "A.", 1, std::nullopt, {}}));
    // Destroys the first store, so the second opens the file alone and reads what was really
    // written.
    sqlite->reset();
    auto reopened = open_store(StoreConfig{"", dir});
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_EQ((*reopened)->list_rounds("local", 10).value_or(std::vector<RoundRecord>{}).size(), 1u);
}

// A database from before round ids: its rounds get ids when it is opened, and
// the ids work like any other.
// A batch whose connection breaks while it is written may or may not have been
// committed; what is there must not be taken for what was asked. Here the batch
// replaces the texts of a round that exists: it waits on a table lock, its
// connection is ended, and once the lock goes the texts must be the new ones.
TEST(PostgresStore, ABatchWhoseConnectionBreaksIsWrittenAgainNotTakenAsStored)
{
    const char* url = std::getenv("VOXLET_TEST_DATABASE_URL");
    if (!url)
        GTEST_SKIP() << "VOXLET_TEST_DATABASE_URL is not set";
    auto store = make_postgres_store(url);
    ASSERT_TRUE(store) << store.error().message;
    const auto user = unique_user("alice");
    // The round must exist first: otherwise finding its id after the break would be proof enough,
    // and wrongly taking the batch for stored would go unnoticed.
    const auto id = (*store)->add_round(NewRound{user, 1'000, "old", "Old.", 1, 100, {}});
    ASSERT_TRUE(id) << id.error().message;

    // A connection apart from the store's, since someone else has to hold the lock. The deleter
    // closes it on every way out, failed assertions included.
    std::unique_ptr<PGconn, decltype(&PQfinish)> locker(PQconnectdb(url), &PQfinish);
    ASSERT_EQ(PQstatus(locker.get()), CONNECTION_OK) << PQerrorMessage(locker.get());
    auto exec = [&](const std::string& sql) {
        std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(locker.get(), sql.c_str()), &PQclear);
        EXPECT_TRUE(PQresultStatus(r.get()) == PGRES_COMMAND_OK || PQresultStatus(r.get()) == PGRES_TUPLES_OK)
            << sql << ": " << PQerrorMessage(locker.get());
        return PQntuples(r.get()) > 0 ? std::string(PQgetvalue(r.get(), 0, 0)) : std::string();
    };
    exec("BEGIN");
    // This mode conflicts with the lock an INSERT or UPDATE takes on the table but lets plain
    // reads through. It lasts until the transaction ends.
    exec("LOCK TABLE public.dictation_events IN SHARE ROW EXCLUSIVE MODE");

    StoreResult<std::vector<RoundWriteOutcome>> outcomes = std::vector<RoundWriteOutcome>{};
    // Runs in a thread because the call blocks on the lock. outcomes belongs to that thread until
    // join().
    std::thread writer([&] {
        outcomes = (*store)->write_rounds(
            {RoundWrite{NewRound{user, 2'000, "new", "New.", 1, 100, *id}, RoundWriteMode::Replace}}, 0);
    });
    std::string waiting;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waiting.empty() && std::chrono::steady_clock::now() < deadline) {
        waiting = exec("SELECT pid::text FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
                       " AND query LIKE '%dictation_events%' AND pid <> pg_backend_pid()");
        if (waiting.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only EXPECT is used until join(): returning early would destroy a thread that can still be
    // joined, which ends the whole program.
    EXPECT_FALSE(waiting.empty()) << "the batch never waited on the lock";
    // Ends the server process of the writer in the middle of its statement, so the store sees its
    // connection break.
    if (!waiting.empty())
        exec("SELECT pg_terminate_backend(" + waiting + ")::text");
    // Must come before join(): it gives up the lock, and until then the repeated batch would wait.
    exec("ROLLBACK");
    writer.join();

    ASSERT_TRUE(outcomes) << outcomes.error().message;
    EXPECT_EQ(*outcomes, std::vector<RoundWriteOutcome>{RoundWriteOutcome::Stored});
    auto round = (*store)->round_by_id(user, *id);
    ASSERT_TRUE(round && round->has_value());
    EXPECT_EQ((*round)->final_text, "New.");
}

TEST(SqliteMigration, RoundsKeptBeforeIdsGetOne)
{
    auto file = temp_db();
    {
        auto store = make_sqlite_store(file);
        ASSERT_TRUE(store) << store.error().message;
        ASSERT_TRUE((*store)->add_round(NewRound{"local", 1'000, "old", "Old.", 1, std::nullopt, {}}));
    }
    {
        // Back to the first version of the schema, as an older service left it.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        std::string script;
        // Collects a DROP TRIGGER for each trigger found, without naming them here. They go first,
        // because SQLite refuses to drop a column that a trigger still uses.
        sqlite3_exec(
            db, "SELECT name FROM sqlite_master WHERE type = 'trigger'",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) += std::string("DROP TRIGGER ") + values[0] + ";";
                return 0;
            },
            &script, nullptr);
        // The index on round_id goes before its column, as SQLite does not drop an indexed column.
        // Removing the entries above version 1 makes the next open run those migrations again.
        script += "DROP TABLE storage_usage; DROP INDEX dictation_events_round_id; DROP INDEX round_audio_event;"
                  " DROP INDEX corrections_event; ALTER TABLE dictation_events DROP COLUMN round_id;"
                  " ALTER TABLE dictation_events DROP COLUMN app;"
                  " DELETE FROM schema_migrations WHERE version > 1;";
        char* error = nullptr;
        const int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    auto store = make_sqlite_store(file);
    ASSERT_TRUE(store) << store.error().message;
    auto rounds = (*store)->list_rounds("local", 10);
    ASSERT_TRUE(rounds && rounds->size() == 1u);
    const auto id = (*rounds)[0].id;
    EXPECT_TRUE(is_round_id(id)) << id;
    // In the 8-4-4-4-12 form, index 14 starts the third group (8 + 1 + 4 + 1) and holds the
    // version. Index 19 starts the fourth, whose first digit is 8, 9, a or b for this kind of
    // UUID.
    EXPECT_EQ(id[14], '4') << id;  // a version 4 UUID
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ((*store)->round_by_id("local", id).value_or(std::nullopt).value_or(RoundRecord{}).final_text, "Old.");
    // What the round keeps is counted for the quota from the start.
    EXPECT_EQ((*store)->usage_bytes("local").value_or(-1), 7);
    // "old" and "Old." weigh 3 + 4 = 7 bytes, and deleting the round gives them back, so usage is
    // kept up to date in a migrated file as well as in a new one.
    EXPECT_TRUE((*store)->delete_round("local", id).value_or(false));
    EXPECT_EQ((*store)->usage_bytes("local").value_or(-1), 0);
}

}  // namespace
}  // namespace voxlet::service
