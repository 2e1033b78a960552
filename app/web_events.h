// The changes pushed to the pages (GET /events): every record appended to the change journal
// for this plant's parameter file, by this tevo or by any other program (plantctl import, a
// second tevo), goes to every page that listens, as one server-sent event whose data is the
// record. The journal is followed from its end by one thread, which runs while a page listens.
#pragma once

#include "plantlib/http/http_server.h"
#include "plantlib/text/record.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tevo {

// Whether a journal record belongs to the plant whose parameter file is params_fn: its "file"
// names that file (by plantlib::journal_file_name), or it has none (written before records
// named their file).
bool is_record_of(const plantlib::Record& record, const std::filesystem::path& params_fn);

// The answer to GET /events: "text/event-stream", open until the client goes, the server stops,
// or the client falls so far behind that its events are dropped (it reads the values anew when
// it comes back). journal_fn: the journal to follow; params_fn: the plant's parameter file.
plantlib::HttpResponse events_response(const std::filesystem::path& journal_fn, const std::filesystem::path& params_fn);

}  // namespace tevo
