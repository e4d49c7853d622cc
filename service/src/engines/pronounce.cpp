#include "engines/pronounce.h"

// flite's headers are C.
extern "C" {
#include <flite/cst_lexicon.h>
#include <flite/cst_val.h>
cst_lexicon* cmu_lex_init(void);
}

#include <cctype>
#include <mutex>

namespace voxlet::service {
namespace {

// flite's lexicon writes the unstressed schwa as its own phone; the model has
// only AH for it. Every other flite phone is one of the model's, with a
// stress digit the model does not use.
std::string model_phone(std::string phone)
{
    while (!phone.empty() && std::isdigit(static_cast<unsigned char>(phone.back())))
        phone.pop_back();
    if (phone == "ax")
        phone = "ah";
    for (auto& c : phone)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return phone;
}

// The lexicon is built once and only read afterwards; the lock keeps the
// lookups one at a time, since flite makes no promise about threads.
std::mutex s_lock;

}  // namespace

std::optional<std::string> pronounce(const std::string& word)
{
    bool letters = false;
    for (unsigned char c : word)
        letters = letters || std::isalpha(c);
    if (!letters)
        return std::nullopt;
    std::lock_guard lock(s_lock);
    static cst_lexicon* lexicon = cmu_lex_init();
    cst_val* phones = lex_lookup(lexicon, word.c_str(), nullptr, nullptr);
    std::string out;
    for (const cst_val* p = phones; p; p = val_cdr(p)) {
        auto phone = model_phone(val_string(val_car(p)));
        if (phone == "PAU")
            continue;
        if (!out.empty())
            out += ' ';
        out += phone;
    }
    delete_val(phones);
    if (out.empty())
        return std::nullopt;
    return out;
}

}  // namespace voxlet::service
