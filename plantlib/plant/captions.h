// The plant's captions: the texts an operator sees for plant words (material classes, node
// kinds, parameter names), so that one program serves plants in different languages.
//
// The captions file (tevo.ini, tevo.cs, tevo.sk) is read once at start-up by init, before any
// other thread starts; afterwards _ may be called from any thread without a lock, since the
// table it reads never changes after it is published.
#pragma once

#include "plantlib/text/record.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plantlib {
namespace captions {

// Reads the captions file with the INI reader and takes its section "Captions", else
// "Dictionary", else none (then every word is its own caption); the file's DEFAULT entries show
// through the chosen section. A file that cannot be opened gives no captions. Throws the
// reader's IniError kinds for a file that breaks the dialect; the store is then unchanged.
// Meant to run once; a later call (tests) replaces the table for later lookups.
void init(const std::filesystem::path& fn);

// The caption of a plant word, compared exactly (case included): the entry's text, even when
// empty; the word itself when there is no entry, no chosen section or no init yet.
std::string _(std::string_view word);

// The caption of a word of the program's own notes ("Out_Of_Range"), or the plain English words
// when the captions have none (no entry, or an empty one).
std::string caption_or(const char* word, const char* plain);

struct CaptionsJsonError : std::runtime_error { using std::runtime_error::runtime_error; };

// captions.json: a JSON object word -> text (a name given twice keeps its last value, at its
// first place), or a list of [word, text] pairs, which gives the same object. Values are kept
// as they are, to be served unchanged. Throws CaptionsJsonError for a file that cannot be read,
// is not JSON, or has another top level.
Record load_captions_json(const std::filesystem::path& fn);

}  // namespace captions

using captions::_;
using captions::caption_or;
using captions::init;

}  // namespace plantlib
