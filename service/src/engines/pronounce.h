// Pronunciations for words the recogniser's dictionary lacks, from flite's
// CMU lexicon and its letter-to-sound rules (what flite's t2p prints), in the
// phone set of the PocketSphinx US English model.
#pragma once

#include <optional>
#include <string>

namespace voxlet::service {

// The phones of one lower-case word, space-separated ("D AE SH W UH D"), or
// nothing when the word has no letters to sound out. Safe from any thread.
[[nodiscard]] std::optional<std::string> pronounce(const std::string& word);

}  // namespace voxlet::service
