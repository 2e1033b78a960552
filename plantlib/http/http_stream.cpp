// Event streams: answers that stay open and send texts as they come (server-sent events). Kept
// apart from the request's own reading and its limits: a stream is an answer, and it lasts as
// long as its page.
#include "plantlib/http/http_server_internal.h"

namespace plantlib {

bool NorvHTTPRequestHandler::event_stream_over() {
    if (server_->stopping) return true;
    return wait_readable(socket_.native_handle(), std::chrono::milliseconds(0));
}

void NorvServerHandler::stream_events(const HttpEventStream& stream) {
    send_headers({});  // at once: the client learns that it listens before the first event
    while (!client_gone_ && !handler_.event_stream_over()) {
        std::optional<std::string> text = stream.next(STREAM_WAIT);
        if (!text) break;
        if (!text->empty()) write(*text);
    }
}

}  // namespace plantlib
