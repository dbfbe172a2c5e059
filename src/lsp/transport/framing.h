// The base protocol's framing: a header section of "Name: value" lines ended by an empty line, then exactly
// Content-Length bytes of body.
//
// The parser is fed whatever the input delivers and hands out whole bodies. A length is trusted only after it
// has been checked against the limit, and even then nothing is reserved for it: the buffer grows by the bytes
// that actually arrive.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dravelin::lsp::transport {

inline constexpr size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr size_t kMaxBodyBytes = 64 * 1024 * 1024;

class FrameParser {
 public:
  explicit FrameParser(size_t max_body = kMaxBodyBytes) : max_body_(max_body) {}

  // Takes more input. Bytes left to skip of a dropped frame are passed over first.
  void feed(std::string_view bytes);

  // The next whole body, a view into the parser's buffer that stays valid until the next `feed`; nothing while
  // more input is needed. An error leaves the stream without a known frame boundary, so nothing after it can be
  // read. The body is not copied out: a large message would need its room twice.
  Result<std::optional<std::string_view>, std::string> next();

  // After `feed(bytes)` failed for want of memory (the parser is as it was before): gives up the frame being
  // gathered, returning the part of its body held so far (valid until the next `feed`), and takes `bytes` with
  // the rest of that body skipped as it arrives. Nothing, and nothing changed, when no frame's header has been
  // read yet: the stream then has no boundary to resume at.
  std::optional<std::string_view> drop_frame(std::string_view bytes);

  // Whether bytes of an unfinished frame are held (the input ending now would cut a message).
  bool holds_partial_frame() const {
    return consumed_ < buffer_.size() || body_length_.has_value() || skipping_ > 0;
  }

 private:
  Result<size_t, std::string> read_header(std::string_view header) const;

  size_t max_body_;
  std::string buffer_;
  size_t consumed_ = 0;
  std::optional<size_t> body_length_;  // known once the header section of the current frame was read
  size_t skipping_ = 0;                // bytes of a dropped frame's body still to come
  std::string dropped_;                // the part of a dropped frame's body that was held
};

// The frame of one body: its Content-Length header, the empty line, the body.
std::string encode_frame(std::string_view body);

}  // namespace dravelin::lsp::transport
