/*
 * Writes frames to a file descriptor without allocating. `write_frame` builds the header in a
 * fixed array and sends it with the body in one `writev`. `write_error_frame` produces a whole
 * error response through sink templates: every sink has `put(std::string_view)`, where `Header`
 * fills an array, `Counter` only counts and `Output` buffers to the descriptor. The error body is
 * generated twice, first into a `Counter` to learn its length for the header, then into an
 * `Output`, so both passes must emit the same bytes.
 */
#include "lsp/transport/frame_output.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace dravelin::lsp::transport {
namespace {

// Writes `count` pieces whole, in one system call where the output takes them at once.
int write_all(int fd, iovec* pieces, int count) noexcept {
  while (count > 0) {
    const ssize_t n = ::writev(fd, pieces, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    auto done = static_cast<size_t>(n);
    // Skips every piece that `n` covered whole. For example, pieces of 40 and 100 bytes with n =
    // 60 leave only the second piece, cut to its last 80 bytes.
    for (; count > 0 && done >= pieces->iov_len; ++pieces, --count) done -= pieces->iov_len;
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
      pieces->iov_len -= done;
    }
  }
  return 0;
}

int write_all(int fd, char* data, size_t size) noexcept {
  iovec piece{data, size};
  return write_all(fd, &piece, 1);
}

// Holds what it is given in an array of its own: a header, which is never longer.
struct Header {
  // 48 bytes cover the longest header: 16 for "Content-Length: ", at most 20 digits of a 64-bit
  // length and 4 for the blank line, 40 in all.
  char text[48];
  size_t used = 0;
  void put(std::string_view part) noexcept {
    std::memcpy(text + used, part.data(), part.size());
    used += part.size();
  }
};

// Counts what it is given: the body's length goes in the header before the body.
struct Counter {
  size_t bytes = 0;
  void put(std::string_view text) noexcept { bytes += text.size(); }
};

// Writes what it is given through a buffer on the stack; after a failed write the rest is passed over.
class Output {
 public:
  explicit Output(int fd) noexcept : fd_(fd) {}

  void put(std::string_view text) noexcept {
    while (!text.empty() && error_ == 0) {
      if (used_ == sizeof buffer_) flush();
      const size_t n = std::min(text.size(), sizeof buffer_ - used_);
      std::memcpy(buffer_ + used_, text.data(), n);
      used_ += n;
      text.remove_prefix(n);
    }
  }

  int finish() noexcept {
    flush();
    return error_;
  }

 private:
  void flush() noexcept {
    // Once a write fails, later flushes discard their bytes, and the first errno is kept for
    // `finish` to return.
    if (error_ == 0) error_ = write_all(fd_, buffer_, used_);
    used_ = 0;
  }

  int fd_;
  char buffer_[512];
  size_t used_ = 0;
  int error_ = 0;
};

template <class Sink, class Number>
void put_number(Sink& sink, Number value) noexcept {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  sink.put(std::string_view(digits, static_cast<size_t>(written.ptr - digits)));
}

// As json::escape_string writes a text: quoted, with `"`, `\` and the control characters escaped.
template <class Sink>
void put_string(Sink& sink, std::string_view text) noexcept {
  static constexpr char kHex[] = "0123456789abcdef";
  sink.put("\"");
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    char escaped[6] = {'\\', 0, '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    switch (c) {
      case '"': escaped[1] = '"'; break;
      case '\\': escaped[1] = '\\'; break;
      case '\b': escaped[1] = 'b'; break;
      case '\t': escaped[1] = 't'; break;
      case '\n': escaped[1] = 'n'; break;
      case '\f': escaped[1] = 'f'; break;
      case '\r': escaped[1] = 'r'; break;
      default:
        // Printable bytes, including those of UTF-8 sequences, extend the current unescaped run.
        // That run is written with one `put` before the next escape or the closing quote.
        if (c >= 0x20) continue;
        escaped[1] = 'u';
    }
    sink.put(text.substr(run, i - run));
    sink.put(std::string_view(escaped, escaped[1] == 'u' ? 6 : 2));
    run = i + 1;
  }
  sink.put(text.substr(run));
  sink.put("\"");
}

template <class Sink>
void put_error_body(Sink& sink, const json::Value& id, int64_t code, std::string_view message) noexcept {
  sink.put(R"({"jsonrpc":"2.0","id":)");
  if (id.is_int()) {
    put_number(sink, id.as_int());
  } else if (id.is_uint()) {
    put_number(sink, id.as_uint());
  } else if (id.is_string()) {
    put_string(sink, id.as_string());
  } else {
    sink.put("null");
  }
  sink.put(R"(,"error":{"code":)");
  put_number(sink, code);
  sink.put(R"(,"message":)");
  put_string(sink, message);
  sink.put("}}");
}

template <class Sink>
void put_header(Sink& sink, size_t body_bytes) noexcept {
  sink.put("Content-Length: ");
  put_number(sink, body_bytes);
  sink.put("\r\n\r\n");
}

}  // namespace

int write_frame(int fd, std::string_view body) noexcept {
  Header header;
  put_header(header, body.size());
  // The body is sent straight from the caller's memory. `const_cast` only satisfies `iovec`'s
  // non-const pointer, and `writev` only reads through it.
  iovec pieces[] = {{header.text, header.used}, {const_cast<char*>(body.data()), body.size()}};
  return write_all(fd, pieces, 2);
}

int write_error_frame(int fd, const json::Value& id, int64_t code, std::string_view message) noexcept {
  Counter body;
  // The first pass only counts, so the header can carry the length before any byte is written. For
  // example, id 7, code -32603 and message "x" count 62 bytes.
  put_error_body(body, id, code, message);
  Output out(fd);
  put_header(out, body.bytes);
  put_error_body(out, id, code, message);
  return out.finish();
}

}  // namespace dravelin::lsp::transport
