// Writing frames to the output: a message's body behind its header, and an error response put together without
// allocating, for a response whose own frame could not be made for want of memory, so that its request is still
// answered.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/value.h"

namespace dravelin::lsp::transport {

// Writes the frame of `body`: the header from a buffer of its own and the body as it is, together. 0, or the
// errno of the write that failed.
int write_frame(int fd, std::string_view body) noexcept;

// Writes the frame of the error response `{"jsonrpc":"2.0","id":…,"error":{"code":…,"message":…}}` byte for
// byte as `message_to_json` writes it, through a small buffer on the stack: nothing is allocated and nothing
// thrown. An id that is neither an integer nor a text (none that a request can have) is written as null. 0, or
// the errno of the write that failed.
int write_error_frame(int fd, const json::Value& id, int64_t code, std::string_view message) noexcept;

}  // namespace dravelin::lsp::transport
