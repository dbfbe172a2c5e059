#include "cli/entry.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/native_stack.h"
#include "base/overloaded.h"
#include "cli/command.h"
#include "cli/compile_commands.h"
#include "cli/error.h"
#include "cli/judge_commands.h"
#include "cli/output.h"
#include "cli/replay_command.h"
#include "cli/run_command.h"
#include "cli/setup.h"
#include "interp/execution_stack.h"
#include "syntax/terminal_text.h"
#include "lsp/server.h"
#include "serve/serve.h"

namespace dravelin::cli {
namespace {

int run_lsp() {
  auto served = lsp::run_language_server();
  if (!served.ok()) return error_exit(CliError::of(std::move(served).error()));
  return 0;
}

int run_serve() {
  auto served = serve::serve_stdio();
  if (!served.ok()) return error_exit(CliError::of(std::move(served).error()));
  return 0;
}

// The command's name as messages show it.
std::string_view command_name(const Cli& cli) {
  return std::visit(Overloaded{
                        [](const Compile&) { return std::string_view("compile"); },
                        [](const Check&) { return std::string_view("check"); },
                        [](const Judge&) { return std::string_view("judge"); },
                        [](const Eval&) { return std::string_view("eval"); },
                        [](const Run&) { return std::string_view("run"); },
                        [](const Replay&) { return std::string_view("replay"); },
                        [](const Serve&) { return std::string_view("serve"); },
                        [](const Setup&) { return std::string_view("setup"); },
                        [](const Lsp&) { return std::string_view("lsp"); },
                    },
                    cli.command);
}

// "dravelin: `<command>` ran out of memory", as a run's own failure reads. Put together in a buffer of its own:
// whatever ran out, little may be left when this is written.
int out_of_memory_exit(std::string_view command) noexcept {
  char line[128];
  size_t length = 0;
  auto put = [&](std::string_view part) {
    const size_t n = std::min(part.size(), sizeof line - length);
    std::memcpy(line + length, part.data(), n);
    length += n;
  };
  put("dravelin: ");
  if (command.empty()) {
    put("the command");
  } else {
    put("`");
    put(command);
    put("`");
  }
  put(" ran out of memory\n");
  write_text(stderr, std::string_view(line, length));
  return 1;
}

int dispatch(const Cli& cli) {
  return std::visit(Overloaded{
                        [](const Compile& c) { return run_compile(c); },
                        [](const Check& c) { return run_check(c); },
                        [](const Judge& c) { return judge_command(c); },
                        [](const Eval& c) { return eval_command(c); },
                        [](const Run& c) { return run_command(c); },
                        [](const Replay& c) { return replay_command(c); },
                        [](const Serve&) { return run_serve(); },
                        [](const Setup& c) { return run_setup(c); },
                        [](const Lsp&) { return run_lsp(); },
                    },
                    cli.command);
}

// Whether the command executes programs: those run on a stack of their own, sized for the deepest execution the
// limits allow.
bool executes_programs(const Command& command) {
  return std::holds_alternative<Run>(command) || std::holds_alternative<Replay>(command) ||
         std::holds_alternative<Judge>(command) || std::holds_alternative<Eval>(command) ||
         std::holds_alternative<Serve>(command);
}

// The other commands need well under a mebibyte of stack for the deepest program the parser accepts; they too run
// on a stack mapped whole before they start, because under an address-space limit the main thread's stack may
// find no room left to grow into once the heap has taken it.
constexpr size_t kCommandStack = size_t{8} << 20;
constexpr size_t kSmallestCommandStack = size_t{1} << 20;

}  // namespace

int error_exit(const CliError& error) {
  // Messages quote paths, arguments and what a run, an adapter or the model service said: escaped, the error
  // stays one line.
  std::string line = "dravelin: ";
  for (size_t i = 0; i < error.messages.size(); ++i) {
    if (i > 0) line += ": ";
    syntax::append_for_terminal(line, error.messages[i], syntax::Backslashes::Kept);
  }
  line += "\n";
  write_text(stderr, line);
  return 1;
}

int run_main(int argc, char** argv) {
  // A run turns a failed allocation into its own outcome; anywhere else (the command's own stack, reading and
  // compiling a program, setting up a run, a server's own state) the command ends with a message, its memory given
  // back by the unwinding.
  std::string_view command;
  int status = 1;
  try {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    ParseOutcome outcome = parse_cli(std::move(args));
    if (const ParseExit* exit = std::get_if<ParseExit>(&outcome)) {
      write_text(stdout, exit->out);
      write_text(stderr, exit->err);
      return finish_output(exit->status);
    }
    const Cli& cli = std::get<Cli>(outcome);
    command = command_name(cli);
    const auto body = [&] { return dispatch(cli); };
    status = executes_programs(cli.command)
                 ? interp::on_execution_stack(body)
                 : base::run_with_stack(kCommandStack, kSmallestCommandStack, body);
  } catch (const std::bad_alloc&) {
    status = out_of_memory_exit(command);
  } catch (const std::length_error&) {
    status = out_of_memory_exit(command);
  }
  return finish_output(status);
}

}  // namespace dravelin::cli
