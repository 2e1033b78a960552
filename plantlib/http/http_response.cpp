// The response side of one request: the application's answer held until its first body bytes,
// the compression rule, the declared length, and the 500 answer to a failing application.
#include "plantlib/http/http_server_internal.h"

#include "plantlib/system/log.h"
#include "plantlib/text/ascii.h"
#include "plantlib/text/number_text.h"

#include <spdlog/spdlog.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <variant>

namespace plantlib {

namespace {

// Thrown past the application's failure handling: the connection failed, not the answer.
struct ConnectionFailed {};

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

constexpr std::size_t FILE_BLOCK = 64 * 1024;

static bool _is_token(std::string_view s) {
    static constexpr std::string_view OTHERS = "!#$%&'*+-.^_`|~";
    if (s.empty()) return false;
    for (char c : s) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && OTHERS.find(c) == std::string_view::npos) return false;
    }
    return true;
}

static bool _is_field_text(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos; }

// Line breaks from the application would let it write a second response into the stream.
static void _check_response(const HttpResponse& res) {
    if (res.status < 100 || res.status > 999) throw std::invalid_argument(fmt::format("bad response status {}", res.status));
    if (!_is_field_text(res.reason)) throw std::invalid_argument("line break in the response's reason phrase");
    for (const auto& [name, value] : res.headers) {
        if (!_is_token(name)) throw std::invalid_argument(fmt::format("bad response header name \"{}\"", name));
        if (!_is_field_text(value)) throw std::invalid_argument("line break in the response header " + name);
    }
}

std::string gzip_text(std::string_view data) {
    z_stream zs{};
    // 15 window bits, +16 for the gzip wrapper (RFC 1952) instead of zlib's own.
    if (deflateInit2(&zs, GZIP_LEVEL, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("cannot start gzip compression");
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip compression failed");
    out.resize(zs.total_out);
    return out;
}

NorvServerHandler::NorvServerHandler(NorvHTTPRequestHandler& handler, HttpRequest request, const HttpApplication& app)
    : handler_(handler), request_(std::move(request)), app_(app), errors_(handler.get_stderr()) {
    request_.errors = &errors_;
}

void NorvServerHandler::run() {
    try {
        response_ = app_(request_);
        finish_response();
    } catch (const ConnectionFailed&) {
        std::rethrow_exception(connection_failure_);
    } catch (...) {
        handle_error();
    }
    handler_.log_request(response_.status, bytes_sent_);
}

// The report goes to the error stream; the client gets a 500 when nothing of the answer has
// gone out yet, otherwise the connection ends, since the client cannot tell where the cut
// answer ends.
void NorvServerHandler::handle_error() {
    errors_.write(fmt::format("application failed on \"{} {} {}\":\n", request_.method, request_.target, request_.version));
    std::string report = describe_current_exception();
    for (std::size_t begin = 0; begin < report.size();) {
        std::size_t end = std::min(report.find('\n', begin), report.size());
        errors_.write(report.substr(begin, end - begin) + "\n");
        begin = end + 1;
    }
    errors_.flush();
    if (headers_sent_) {
        handler_.close_connection = true;
        return;
    }
    response_ = make_response(500, "text/plain; charset=utf-8", "A server error occurred. Please contact the administrator.\n");
    overrun_ = false;
    length_.reset();
    try {
        finish_response();
    } catch (const ConnectionFailed&) {
        std::rethrow_exception(connection_failure_);
    }
}

void NorvServerHandler::finish_response() {
    _check_response(response_);
    const int status = response_.status;
    bodiless_ = request_.method == "HEAD" || status < 200 || status == 204 || status == 304;
    gzip_result();
    if (bodiless_) return finish_content();
    std::visit(Overloaded{
                   [&](const std::string& text) { write(text); },
                   [&](const HttpSharedBody& shared) { write(*shared.text); },
                   [&](const HttpChunkSource& next) {
                       while (!overrun_ && !client_gone_) {
                           std::optional<std::string> chunk = next();
                           if (!chunk) break;
                           write(*chunk);
                       }
                   },
                   [&](const HttpEventStream& stream) { stream_events(stream); },
                   [&](const HttpFileBody& file) {
                       std::ifstream in(file.path, std::ios::binary);
                       if (!in) throw std::runtime_error("cannot open " + file.path.string());
                       std::string block(FILE_BLOCK, '\0');
                       while (!overrun_ && !client_gone_ && in) {
                           in.read(block.data(), static_cast<std::streamsize>(block.size()));
                           if (in.bad()) throw std::runtime_error("cannot read " + file.path.string());
                           write(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
                       }
                   },
               },
               response_.body);
    finish_content();
}

// Compression holds the whole body in memory up to GZIP_MAX_SIZE and streams it above; each test
// that fails leaves the response as it is, and the order of the tests is the rule.
void NorvServerHandler::gzip_result() {
    if (response_.status != 200) return;
    if (request_.method == "HEAD") return;
    if (std::holds_alternative<HttpEventStream>(response_.body)) return;  // never whole
    if (response_.headers.contains("Content-Encoding")) return;
    std::string accepted;  // repeated fields count as one list
    for (const auto& [name, value] : request_.headers)
        if (ascii_lower(name) == "accept-encoding") accepted += value + ",";
    if (accepted.find("gzip") == std::string::npos) return;
    std::string type = response_.headers.get("Content-Type").value_or("");
    type = std::string(ascii_trimmed(type.substr(0, type.find(';'))));
    if (std::none_of(GZIP_TYPES.begin(), GZIP_TYPES.end(), [&](std::string_view p) { return type.starts_with(p); }))
        return;
    std::optional<long long> length = parse_whole(response_.headers.get("Content-Length").value_or(""));
    if (!length || *length < static_cast<long long>(GZIP_MIN_SIZE)) return;
    if (auto* shared = std::get_if<HttpSharedBody>(&response_.body);
        shared && shared->gzip && shared->text->size() == static_cast<std::uint64_t>(*length)) {
        if (shared->gzip->size() < shared->text->size()) {
            response_.headers.set("Content-Encoding", "gzip");
            response_.headers.set("Content-Length", std::to_string(shared->gzip->size()));
            response_.body = HttpSharedBody{shared->gzip, nullptr};
        }
        response_.headers.add("Vary", "Accept-Encoding");
        return;
    }
    if (*length > static_cast<long long>(GZIP_MAX_SIZE)) return stream_gzip(static_cast<std::uint64_t>(*length));
    std::string body = read_whole_body(static_cast<std::uint64_t>(*length));
    std::string packed = gzip_text(body);
    if (packed.size() < body.size()) {
        response_.headers.set("Content-Encoding", "gzip");
        response_.headers.set("Content-Length", std::to_string(packed.size()));
        response_.body = std::move(packed);
    } else {
        response_.body = std::move(body);
    }
    response_.headers.add("Vary", "Accept-Encoding");
}

namespace {

// The body's pieces as they come, cut at its declared length (more is the application's fault).
class BodyPieces {
public:
    BodyPieces(HttpResponse::Body body, std::uint64_t declared) : body_(std::move(body)), left_(declared) {}

    std::optional<std::string> next() {
        std::optional<std::string> piece = std::visit(
            Overloaded{
                [&](const std::string& text) { return slice(text); },
                [&](const HttpSharedBody& shared) { return slice(*shared.text); },
                [&](const HttpChunkSource& source) { return source(); },
                [](const HttpEventStream&) -> std::optional<std::string> { return std::nullopt; },  // never compressed
                [&](const HttpFileBody& file) -> std::optional<std::string> {
                    if (!in_) {
                        in_ = std::make_unique<std::ifstream>(file.path, std::ios::binary);
                        if (!*in_) throw std::runtime_error("cannot open " + file.path.string());
                    }
                    std::string block(FILE_BLOCK, '\0');
                    in_->read(block.data(), static_cast<std::streamsize>(block.size()));
                    if (in_->bad()) throw std::runtime_error("cannot read " + file.path.string());
                    block.resize(static_cast<std::size_t>(in_->gcount()));
                    if (block.empty()) return std::nullopt;
                    return block;
                },
            },
            body_);
        if (!piece || left_ == 0) return std::nullopt;
        if (piece->size() > left_) piece->resize(static_cast<std::size_t>(left_));
        left_ -= piece->size();
        return piece;
    }

private:
    std::optional<std::string> slice(const std::string& text) {
        if (at_ >= text.size()) return std::nullopt;
        std::string piece = text.substr(at_, FILE_BLOCK * 16);
        at_ += piece.size();
        return piece;
    }

    HttpResponse::Body body_;
    std::uint64_t left_;
    std::size_t at_ = 0;
    std::unique_ptr<std::ifstream> in_;
};

// gzip_text's compression a piece at a time, for bodies too large to hold twice in memory.
class GzipStream {
public:
    explicit GzipStream(BodyPieces pieces) : pieces_(std::move(pieces)) {
        if (deflateInit2(&zs_, GZIP_LEVEL, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("cannot start gzip compression");
    }
    ~GzipStream() { deflateEnd(&zs_); }
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    std::optional<std::string> next() {
        std::string out;
        while (!finished_ && out.empty()) {
            if (zs_.avail_in == 0 && !last_) {
                std::optional<std::string> piece = pieces_.next();
                if (piece) {
                    in_ = std::move(*piece);
                } else {
                    in_.clear();
                    last_ = true;
                }
                zs_.next_in = reinterpret_cast<Bytef*>(in_.data());
                zs_.avail_in = static_cast<uInt>(in_.size());
            }
            out.resize(FILE_BLOCK);
            zs_.next_out = reinterpret_cast<Bytef*>(out.data());
            zs_.avail_out = static_cast<uInt>(out.size());
            const int rc = deflate(&zs_, last_ ? Z_FINISH : Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) throw std::runtime_error("gzip compression failed");
            out.resize(out.size() - zs_.avail_out);
            finished_ = rc == Z_STREAM_END;
        }
        if (out.empty()) return std::nullopt;
        return out;
    }

private:
    BodyPieces pieces_;
    z_stream zs_{};
    std::string in_;
    bool last_ = false;
    bool finished_ = false;
};

}  // namespace

// Above GZIP_MAX_SIZE the body is compressed as it is sent, so it is never held twice; its
// compressed length is then unknown, and the connection ends after it.
void NorvServerHandler::stream_gzip(std::uint64_t declared) {
    auto stream = std::make_shared<GzipStream>(BodyPieces(std::move(response_.body), declared));
    response_.body = HttpChunkSource([stream] { return stream->next(); });
    response_.headers.remove("Content-Length");
    response_.headers.set("Content-Encoding", "gzip");
    response_.headers.add("Vary", "Accept-Encoding");
}

// At most one byte past the declared length is read: more is the application's fault, and the
// rest is cut off.
std::string NorvServerHandler::read_whole_body(std::uint64_t declared) {
    std::string all = std::visit(Overloaded{
                                     [](std::string& text) { return std::move(text); },
                                     [](HttpSharedBody& shared) { return *shared.text; },
                                     [&](HttpChunkSource& next) {
                                         std::string joined;
                                         while (joined.size() <= declared) {
                                             std::optional<std::string> chunk = next();
                                             if (!chunk) break;
                                             joined += *chunk;
                                         }
                                         return joined;
                                     },
                                     [](HttpEventStream&) { return std::string(); },
                                     [&](HttpFileBody& file) {
                                         std::ifstream in(file.path, std::ios::binary);
                                         if (!in) throw std::runtime_error("cannot open " + file.path.string());
                                         std::string content(declared + 1, '\0');
                                         in.read(content.data(), static_cast<std::streamsize>(content.size()));
                                         if (in.bad()) throw std::runtime_error("cannot read " + file.path.string());
                                         content.resize(static_cast<std::size_t>(in.gcount()));
                                         return content;
                                     },
                                 },
                                 response_.body);
    response_.body = std::string();  // the application's generator or file is done with
    if (all.size() > declared) {
        all.resize(declared);
        overrun_ = true;
    }
    return all;
}

// Just before the headers go out: a single text gets its length; a response that still has
// none is sent to the end of the connection.
void NorvServerHandler::cleanup_headers() {
    HttpHeaders& h = response_.headers;
    const bool length_free = response_.status < 200 || response_.status == 204 || response_.status == 304;
    if (!length_free && !h.contains("Content-Length")) {
        if (const std::string* text = std::get_if<std::string>(&response_.body))
            h.set("Content-Length", std::to_string(text->size()));
        else if (const HttpSharedBody* shared = std::get_if<HttpSharedBody>(&response_.body))
            h.set("Content-Length", std::to_string(shared->text->size()));
        else {
            h.set("Connection", "close");
            handler_.close_connection = true;
        }
    }
    if (std::optional<std::string> declared = h.get("Content-Length")) {
        std::optional<long long> n = parse_whole(*declared);
        if (n && *n >= 0)
            length_ = static_cast<std::uint64_t>(*n);
        else
            handler_.close_connection = true;  // the client cannot know where this answer ends
    }
    for (const auto& [name, value] : h)
        if (ascii_lower(name) == "connection" && ascii_lower(value).find("close") != std::string::npos)
            handler_.close_connection = true;
    if (handler_.close_connection && !h.contains("Connection"))
        h.add("Connection", "close");
    else if (!handler_.close_connection && request_.version == "HTTP/1.0" && !h.contains("Connection"))
        h.add("Connection", "keep-alive");  // an HTTP/1.0 client takes a silent answer as the end
}

std::string_view NorvServerHandler::clip(std::string_view data) {
    if (!length_ || bodiless_) return bodiless_ ? std::string_view() : data;
    std::uint64_t room = *length_ - bytes_sent_;
    if (data.size() <= room) return data;
    overrun_ = true;
    return data.substr(0, static_cast<std::size_t>(room));
}

void NorvServerHandler::write(std::string_view data) {
    if (data.empty()) return;  // the headers wait for the first body bytes
    if (!headers_sent_) return send_headers(data);
    send({}, clip(data));
}

void NorvServerHandler::send_headers(std::string_view first_data) {
    cleanup_headers();
    headers_sent_ = true;
    std::string reason = response_.reason.empty() ? std::string(reason_phrase(response_.status)) : response_.reason;
    fmt::memory_buffer head;
    fmt::format_to(std::back_inserter(head), "HTTP/{} {} {}\r\n", HTTP_VERSION, response_.status, reason);
    if (!response_.headers.contains("Date")) fmt::format_to(std::back_inserter(head), "Date: {}\r\n", http_date_now());
    for (const auto& [name, value] : response_.headers) fmt::format_to(std::back_inserter(head), "{}: {}\r\n", name, value);
    head.append(std::string_view("\r\n"));
    // Headers and the first body bytes leave in one write: no small segment waits for an ACK.
    send(std::string_view(head.data(), head.size()), clip(first_data));
}

void NorvServerHandler::send(std::string_view head, std::string_view data) {
    if (client_gone_) return;
    std::vector<asio::const_buffer> parts;
    if (!head.empty()) parts.push_back(asio::buffer(head.data(), head.size()));
    if (!data.empty()) parts.push_back(asio::buffer(data.data(), data.size()));
    try {
        client_gone_ = !handler_.write(parts);
    } catch (...) {
        connection_failure_ = std::current_exception();
        throw ConnectionFailed{};
    }
    if (!client_gone_) bytes_sent_ += data.size();
}

void NorvServerHandler::finish_content() {
    if (!headers_sent_) {
        if (!bodiless_ && !response_.headers.contains("Content-Length")) response_.headers.set("Content-Length", "0");
        send_headers({});
    }
    if (bodiless_ || client_gone_ || !length_) return;
    if (overrun_ || bytes_sent_ != *length_) {
        handler_.log_error(fmt::format("response body does not match its Content-Length {}", *length_));
        handler_.close_connection = true;
    }
}

}  // namespace plantlib
