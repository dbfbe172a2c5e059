#include "lsp/server.h"

#include <malloc.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>

#include "lsp/server/server_loop.h"
#include "lsp/transport/connection.h"

namespace dravelin::lsp {

Result<Unit, std::string> run_language_server(int input_fd, int output_fd) {
  // A client that closes its end makes writes fail with EPIPE, which the writer reports, instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Every thread allocates from the one arena: glibc would reserve 64 MiB of address space for an arena of each
  // transport thread's own, which under an address-space limit is taken from what the documents could use, and
  // a message read on one thread and freed on another would leave its memory where the main loop cannot reuse it.
  mallopt(M_ARENA_MAX, 1);
  auto opened = transport::Connection::open(input_fd, output_fd);
  if (!opened.ok()) {
    // A thread's stack that could not be mapped is memory that ran out, told as any failed allocation is.
    if (opened.error() == ENOMEM) throw std::bad_alloc();
    return err("`lsp` cannot start its threads: " + std::string(std::strerror(opened.error())));
  }
  std::unique_ptr<transport::Connection> connection = std::move(opened).value();
  Result<Unit, std::string> result = server_main_loop(*connection);
  std::optional<std::string> io_error = connection->join();
  // A failed read usually ends the loop too ("disconnected channel"): the read error is then its cause.
  if (!result.ok() && io_error) return err(std::move(result).error() + ": " + *io_error);
  if (!result.ok()) return result;
  if (io_error) return err(std::move(*io_error));
  return Unit{};
}

}  // namespace dravelin::lsp
