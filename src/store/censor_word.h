#pragma once
// Words the user has censored in clips, offered back as suggestions, most
// used first. A word is one row in any ASCII letter case; the stored
// spelling is the one remembered last.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace vorlane::store::censor_word {

// Remembers each word (trimmed; blank ones skipped), adding one use per
// occurrence. No transaction spans the list: a failing word ends the call
// and the words before it stay remembered.
Result<void> remember(db::Db& db, std::span<const std::string> words);
// At most 100 words: most used first, then most recently remembered.
Result<std::vector<std::string>> list(db::Db& db);
// Forgets the word (trimmed, any ASCII letter case); an unknown word is no
// failure.
Result<void> remove(db::Db& db, std::string_view word);

}  // namespace vorlane::store::censor_word
