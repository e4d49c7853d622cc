/*
 * Turns a user's word list and, with consent, recent texts into a small bigram model file, and
 * caches one such model per user. A take enters through model(), which returns the cached entry if
 * its words and texts still match; otherwise build() splits the text into words, writes the ARPA
 * file and collects pronunciations. The mutex guards the user map and both counters, but is not
 * held while texts are read or a model is built. Models are shared pointers, so one dropped from
 * the cache keeps its file until its last holder lets go.
 */
#include "engines/user_lm.h"

#include "engines/pronounce.h"

#include <stdlib.h>  // mkdtemp

#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <unordered_map>

namespace voxlet::service {
namespace {

// ARPA files hold base-10 logarithms, so p must be above zero; 0.25 becomes "-0.6021".
std::string format_log(double p)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", std::log10(p));
    return buf;
}

}  // namespace

std::vector<std::string> speakable_words(const std::string& text)
{
    std::vector<std::string> out;
    std::string word;
    // Ends the current word. Trailing apostrophes are stripped here because one is accepted before
    // it is known whether a letter follows: "dogs' don't" gives "dogs" and "don't". The clear is
    // needed because a moved-from string has no specified content.
    auto flush = [&] {
        while (!word.empty() && word.back() == '\'')
            word.pop_back();
        if (!word.empty())
            out.push_back(std::move(word));
        word.clear();
    };
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up, such as those of a UTF-8 accented letter, end the word, so "café"
        // yields "caf".
        if (c < 0x80 && std::isalpha(c))
            word += static_cast<char>(std::tolower(c));
        else if (c == '\'' && !word.empty())
            word += '\'';
        else
            flush();
    }
    flush();
    return out;
}

std::string build_arpa(const std::vector<std::string>& entries, const std::vector<std::string>& texts)
{
    // Counts over sentences framed by <s> and </s>.
    std::map<std::string, double> unigrams;
    std::map<std::string, std::map<std::string, double>> bigrams;
    double tokens = 0;
    // The end mark is counted like a word, the start mark only as a history: "go there" adds three
    // tokens and the pairs <s> go, go there and there </s>.
    auto add = [&](const std::string& sentence) {
        auto words = speakable_words(sentence);
        if (words.empty())
            return;
        std::string previous = "<s>";
        words.emplace_back("</s>");
        for (const auto& w : words) {
            unigrams[w] += 1;
            tokens += 1;
            bigrams[previous][w] += 1;
            previous = w;
        }
    };
    for (const auto& e : entries)
        add(e);
    for (const auto& t : texts)
        add(t);
    if (unigrams.empty())
        return {};
    // Unigrams: add-one-half, so every word of the user's keeps some weight.
    const double vocabulary = static_cast<double>(unigrams.size());
    // Every word asked for was counted above, so the [] lookup never inserts and the vocabulary
    // size stays right.
    auto p_unigram = [&](const std::string& w) { return (unigrams[w] + 0.5) / (tokens + 0.5 * vocabulary); };
    // Bigrams, Witten-Bell: a history seen c times with t different followers
    // gives each follower c(h, w) / (c + t) and leaves t / (c + t) to back off.
    std::string one, two;
    std::size_t two_count = 0;
    std::map<std::string, double> backoff;
    // For the entries "a b" and "a c", history "a" has c = 2 and t = 2: b and c get 1/4 each and
    // 1/2 is left. Their unigrams are 1.5/8 each, so rest is 0.625 and the back-off weight 0.5 /
    // 0.625 = 0.8.
    for (const auto& [history, followers] : bigrams) {
        double c = 0, seen_unigram = 0;
        for (const auto& [w, n] : followers) {
            c += n;
            seen_unigram += p_unigram(w);
        }
        const double t = static_cast<double>(followers.size());
        for (const auto& [w, n] : followers) {
            two += format_log(n / (c + t)) + ' ' + history + ' ' + w + '\n';
            ++two_count;
        }
        const double rest = 1.0 - seen_unigram;
        // When the followers cover the whole vocabulary, rest is about zero; the weight 1.0 avoids
        // dividing by it.
        backoff[history] = rest > 1e-9 ? (t / (c + t)) / rest : 1.0;
    }
    // The start mark is never predicted, so it gets -99 in place of the log of zero. It is not in
    // unigrams, hence the + 1 in the header's count.
    one += "-99 <s>";
    if (auto b = backoff.find("<s>"); b != backoff.end())
        one += ' ' + format_log(b->second);
    one += '\n';
    for (const auto& [w, n] : unigrams) {
        one += format_log(p_unigram(w)) + ' ' + w;
        // Only </s> has no weight, as nothing ever follows it.
        if (auto b = backoff.find(w); b != backoff.end())
            one += ' ' + format_log(b->second);
        one += '\n';
    }
    return "\\data\\\nngram 1=" + std::to_string(unigrams.size() + 1) + "\nngram 2=" + std::to_string(two_count)
        + "\n\n\\1-grams:\n" + one + "\n\\2-grams:\n" + two + "\n\\end\\\n";
}

UserModel::~UserModel()
{
    std::error_code ignored;  // a file already gone is what we wanted
    std::filesystem::remove(arpa, ignored);
}

std::expected<std::unique_ptr<UserModels>, std::string> UserModels::create()
{
    // mkdtemp replaces the X's in place, so pattern then holds the real folder name.
    auto pattern = (std::filesystem::temp_directory_path() / "voxlet-words-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return std::unexpected("no folder could be made for the users' language models in "
            + std::filesystem::temp_directory_path().string());
    return std::unique_ptr<UserModels>(new UserModels(pattern));
}

UserModels::~UserModels()
{
    // Cached models go first, while the folder that holds their files still exists.
    m_users.clear();
    std::error_code ignored;  // removing our own scratch folder; nothing to report at exit
    std::filesystem::remove_all(m_dir, ignored);
}

std::shared_ptr<const UserModel> UserModels::model(const SpeechHints& hints)
{
    using Clock = std::chrono::steady_clock;
    const bool texts_allowed = hints.texts.allowed && hints.texts.read && hints.texts.allowed();
    const auto now = Clock::now();
    std::vector<std::string> texts;
    std::optional<Clock::time_point> texts_read;  // when `texts` were read; none without the consent
    std::uint64_t file = 0;
    std::shared_ptr<const UserModel> previous;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_users.find(hints.user);
        if (it != m_users.end()) {
            auto& e = it->second;
            const bool fresh = e.texts_read && now - *e.texts_read < k_texts_refresh;
            if (texts_allowed && fresh) {
                texts = e.texts;
                texts_read = e.texts_read;
            }
            // Without consent texts is empty here, so an entry built with texts fails the
            // comparison and is rebuilt from the word list alone.
            if ((!texts_allowed || fresh) && e.words == hints.words && e.texts == texts) {
                e.texts_read = texts_read;
                e.used = ++m_clock;
                return e.model;
            }
            previous = e.model;
        }
    }
    // Read and built outside the lock: another user's take need not wait for it.
    if (texts_allowed && !texts_read) {
        texts = hints.texts.read();
        texts_read = now;
    }
    {
        // Checked again because the texts just read may equal the old ones, or another take may
        // have stored the same model meanwhile. Only the read time and the use mark then move on.
        std::lock_guard lock(m_mutex);
        auto it = m_users.find(hints.user);
        if (it != m_users.end() && it->second.words == hints.words && it->second.texts == texts) {
            it->second.texts_read = texts_read;
            it->second.used = ++m_clock;
            return it->second.model;
        }
        // Numbered under the lock, so two builds at once never write to the same file.
        file = ++m_files;
    }
    auto model = build(hints.words, texts, previous, file);
    std::lock_guard lock(m_mutex);
    // Only a new user can push another out; replacing an entry leaves the map's size alone. The
    // lowest use mark is the least recent take.
    if (m_users.size() >= k_max_users && !m_users.contains(hints.user)) {
        auto oldest = m_users.begin();
        for (auto it = m_users.begin(); it != m_users.end(); ++it)
            if (it->second.used < oldest->second.used)
                oldest = it;
        m_users.erase(oldest);
    }
    // A null model is stored too, so a user without words is not built for at every take.
    m_users[hints.user] = Entry{hints.words, std::move(texts), texts_read, model, ++m_clock};
    return model;
}

void UserModels::forget(const std::string& user)
{
    std::lock_guard lock(m_mutex);
    m_users.erase(user);
}

std::shared_ptr<const UserModel> UserModels::build(const std::vector<std::string>& entries,
    const std::vector<std::string>& texts, const std::shared_ptr<const UserModel>& previous, std::uint64_t file) const
{
    auto arpa = build_arpa(entries, texts);
    if (arpa.empty())
        return nullptr;
    auto model = std::make_shared<UserModel>();
    model->arpa = m_dir / ("words-" + std::to_string(file) + ".arpa");
    {
        std::ofstream out(model->arpa, std::ios::binary);
        out << arpa;
        if (!out)
            return nullptr;  // the take is heard with the general model alone
    }
    // The set gives each word one entry, however often it occurs.
    std::set<std::string> words;
    for (const auto& list : {&entries, &texts})
        for (const auto& s : *list)
            for (auto& w : speakable_words(s))
                words.insert(std::move(w));
    // The words it shares with the user's last model keep the pronunciations worked out then.
    std::unordered_map<std::string, std::string> known;
    if (previous)
        for (const auto& [w, phones] : previous->pronunciations)
            known.emplace(w, phones);
    for (const auto& w : words) {
        if (auto k = known.find(w); k != known.end())
            model->pronunciations.emplace_back(w, k->second);
        else if (auto phones = pronounce(w))
            model->pronunciations.emplace_back(w, std::move(*phones));
    }
    return model;
}

}  // namespace voxlet::service
