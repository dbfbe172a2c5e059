/*
 * Parses the base protocol's frames incrementally. `feed` appends input to one buffer, and `next`
 * reads a header section once, then waits until the body is whole and hands out a view into that
 * buffer. `drop_frame` lets the reader abandon a frame whose bytes could not be stored.
 * `consumed_` marks how much of the buffer was handed out, `body_length_` that a header was read,
 * and `skipping_` how much of an abandoned body is still to be discarded.
 */
#include "lsp/transport/framing.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace dravelin::lsp::transport {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

void FrameParser::feed(std::string_view bytes) {
  const size_t skipped = std::min(skipping_, bytes.size());
  bytes.remove_prefix(skipped);
  skipping_ -= skipped;
  // Assigning a fresh string frees the dropped part's memory, which `clear` would keep. The view
  // that `drop_frame` returned ends here.
  dropped_ = std::string();
  // Drop what was handed out once it is the larger part, so the buffer holds about one frame.
  if (consumed_ > 0 && consumed_ >= buffer_.size() / 2) {
    // With 100 bytes held, 60 already handed out are erased before appending. If only 40 were
    // handed out, they would be kept, since erasing them would move the larger rest.
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<std::string_view> FrameParser::drop_frame(std::string_view bytes) {
  if (!body_length_) return std::nullopt;
  const size_t held = buffer_.size() - consumed_;  // less than the body: it would have been handed out
  // Swapping hands the held bytes to `dropped_` without a copy, and `erase` shrinks in place, so
  // this step needs no new memory.
  dropped_.swap(buffer_);
  dropped_.erase(0, consumed_);
  buffer_ = std::string();
  consumed_ = 0;
  // For example, a 1000-byte body of which 300 bytes were held leaves 700 to skip. They are taken
  // first from `bytes` and the rest from later `feed` calls.
  skipping_ = *body_length_ - held;
  body_length_.reset();
  const size_t skipped = std::min(skipping_, bytes.size());
  bytes.remove_prefix(skipped);
  skipping_ -= skipped;
  // What follows the dropped body in this input is the start of the next frame: no more than one read.
  buffer_.append(bytes);
  return std::string_view(dropped_);
}

Result<size_t, std::string> FrameParser::read_header(std::string_view header) const {
  std::optional<size_t> length;
  while (!header.empty()) {
    size_t end = header.find("\r\n");
    std::string_view line = header.substr(0, end);
    header.remove_prefix(end == std::string_view::npos ? header.size() : end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return err("malformed message header line `" + std::string(line) + "`");
    std::string_view name = trim(line.substr(0, colon));
    // Header names other than Content-Length, such as Content-Type, are accepted and ignored. The
    // name matches in any letter case.
    if (!equals_ignoring_case(name, "Content-Length")) continue;
    std::string_view value = trim(line.substr(colon + 1));
    size_t n = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole trimmed value must be decimal digits. An empty value, a sign or trailing text is
    // refused.
    if (value.empty() || ec != std::errc() || ptr != value.data() + value.size())
      return err("invalid Content-Length `" + std::string(value) + "`");
    if (n > max_body_) {
      return err("Content-Length " + std::string(value) + " exceeds the limit of " + std::to_string(max_body_) +
                 " bytes");
    }
    if (length && *length != n) return err(std::string("conflicting Content-Length headers"));
    length = n;
  }
  if (!length) return err(std::string("message header without Content-Length"));
  return *length;
}

Result<std::optional<std::string_view>, std::string> FrameParser::next() {
  std::string_view pending = std::string_view(buffer_).substr(consumed_);
  if (!body_length_) {
    size_t end = pending.find("\r\n\r\n");
    if (end == std::string_view::npos) {
      if (pending.size() > kMaxHeaderBytes)
        return err("message header longer than " + std::to_string(kMaxHeaderBytes) + " bytes");
      return std::optional<std::string_view>();
    }
    if (end > kMaxHeaderBytes)
      return err("message header longer than " + std::to_string(kMaxHeaderBytes) + " bytes");
    size_t length = TRY(read_header(pending.substr(0, end)));
    body_length_ = length;
    // The header is consumed as soon as its length is known, so a body arriving over several feeds
    // never reparses it. For "Content-Length: 2\r\n\r\n{}", `end` is 17 and the body starts 21
    // bytes in.
    consumed_ += end + 4;
    pending.remove_prefix(end + 4);
  }
  if (pending.size() < *body_length_) return std::optional<std::string_view>();
  const std::string_view body = pending.substr(0, *body_length_);
  consumed_ += *body_length_;
  body_length_.reset();
  return std::optional<std::string_view>(body);
}

std::string encode_frame(std::string_view body) {
  std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  frame.append(body);
  return frame;
}

}  // namespace dravelin::lsp::transport
