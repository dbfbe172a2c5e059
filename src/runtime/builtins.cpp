/*
 * Resolves the built-in names through a fixed table of name and function pointer, and holds the
 * argument helpers the per-theme files share. A name is found by a linear scan of that table.
 * `builtin_index` turns a match into its place, so a resolved call site can dispatch through
 * `call_builtin_at` without another lookup, while `call_builtin` searches by name on every call
 * and wraps the caller's `CallArguments`. The helpers check argument types, turn numbers into
 * counts and step over the characters of UTF-8 text.
 */
#include "runtime/builtins.h"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "runtime/builtins_internal.h"

namespace dravelin::runtime {
namespace builtins {
namespace {

// A row of the table; its place in `kBuiltins` is the index `builtin_index` hands out.
struct Entry {
  std::string_view name;
  BuiltinFn fn;
};

// The order of the rows fixes the indices, so a call site resolved against one order must not be
// dispatched against another.
constexpr std::array<Entry, 23> kBuiltins = {{
    {"len", builtin_len},       {"max", builtin_max},       {"min", builtin_min},
    {"sum", builtin_sum},       {"top", builtin_top},       {"now", builtin_now},
    {"zip", builtin_zip},       {"join", builtin_join},     {"head", builtin_head},
    {"tail", builtin_tail},     {"hash", builtin_hash},     {"keys", builtin_keys},
    {"text", builtin_text},     {"bool", builtin_bool},     {"count", builtin_count},
    {"split", builtin_split},   {"lines", builtin_lines},   {"chunk", builtin_chunk},
    {"items", builtin_items},   {"tokens", builtin_tokens}, {"random", builtin_random},
    {"values", builtin_values}, {"number", builtin_number},
}};

// Asked once per call site when it is resolved (and by `call_builtin`): the length and first byte rule out nearly
// every entry before a comparison of the bytes.
const Entry* find(std::string_view name) {
  // Refusing the empty name first keeps `name[0]` in range, and the size test before it keeps
  // `entry.name[0]` in range too.
  if (name.empty()) return nullptr;
  for (const Entry& entry : kBuiltins) {
    if (entry.name.size() == name.size() && entry.name[0] == name[0] && entry.name == name) return &entry;
  }
  return nullptr;
}

std::string backticked(std::string_view name) {
  std::string out = "`";
  out += name;
  out += '`';
  return out;
}

}  // namespace

RuntimeError builtin_error(std::string message) {
  return make_runtime_error(RuntimeErrorCode::TypeError, std::move(message));
}

const Value* named_arg(const BuiltinArguments& args, std::string_view name) {
  if (args.named == nullptr) return nullptr;
  auto named = args.named->find(name);
  return named != args.named->end() ? &named->second : nullptr;
}

Result<const Value*, RuntimeError> arg_by_name(const BuiltinArguments& args, std::string_view function,
                                               std::string_view parameter) {
  // Only the named map is searched here; the positional case is handled by the inline `arg` before
  // this is reached.
  if (const Value* named = named_arg(args, parameter)) return named;
  return err(builtin_error(backticked(function) + " needs an argument " + backticked(parameter)));
}

Result<const List*, RuntimeError> list_for(std::string_view function, const Value& value) {
  if (const List* list = value.if_list()) return list;
  return err(expected_type_error("a list for " + backticked(function), value));
}

Result<const Record*, RuntimeError> record_for(std::string_view function, const Value& value) {
  if (const Record* record = value.if_record()) return record;
  return err(expected_type_error("a record for " + backticked(function), value));
}

Result<const std::string*, RuntimeError> text_for(std::string_view function, const Value& value) {
  if (const std::string* text = value.if_text()) return text;
  return err(expected_type_error("a text for " + backticked(function), value));
}

Result<double, RuntimeError> number_for(std::string_view label, const Value& value) {
  if (auto number = value.if_numeric()) return *number;
  return err(expected_type_error("a number for " + std::string(label), value));
}

RuntimeError not_a_number(std::string_view function, const Value& item) {
  return expected_type_error("a number for " + backticked(function), item);
}

Result<std::vector<double>, RuntimeError> numbers_for(std::string_view function, const Value& value) {
  std::vector<double> numbers;
  // Reserves only for a list; any other value fails in `for_each_number` before anything is
  // pushed.
  if (const List* list = value.if_list()) numbers.reserve(list->size());
  TRY(for_each_number(function, value, [&](double number) { numbers.push_back(number); }));
  return numbers;
}

size_t whole_count(double value) {
  if (!(value > 0)) return 0;  // negative, zero and NaN
  // Anything at or past the largest size is as good as infinite for counting characters or items.
  constexpr double kLimit = static_cast<double>(std::numeric_limits<size_t>::max());
  // On a 64-bit size_t the maximum rounds up to 2^64 as a double, so this test catches every value
  // the cast below could not hold; 3.7 gives 3, and 1e30 gives the maximum.
  if (value >= kLimit) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(std::trunc(value));
}

size_t next_char(std::string_view text, size_t pos) {
  // Stepping one byte first makes progress even when `pos` itself is a continuation byte; for "é"
  // (two bytes) from 0 this returns 2.
  ++pos;
  while (pos < text.size() && is_continuation_byte(text[pos])) ++pos;
  return pos;
}

size_t char_count(std::string_view text) {
  // What stepping with next_char from the start counts, without the steps: every byte that does not continue a
  // sequence starts a character, and so does the first byte whatever it is. `len` of a long text counts here.
  size_t count = 0;
  for (char c : text) count += is_continuation_byte(c) ? 0 : 1;
  // For a text whose first byte 0xA9 is followed by 'a', the loop counts 1 and this adds 1, giving
  // 2, the count that char_starts would give.
  if (!text.empty() && is_continuation_byte(text.front())) ++count;
  return count;
}

std::vector<size_t> char_starts(std::string_view text) {
  std::vector<size_t> starts;
  // Enough for the worst case of one character per byte, plus the closing offset.
  starts.reserve(text.size() + 1);
  for (size_t pos = 0; pos < text.size(); pos = next_char(text, pos)) starts.push_back(pos);
  starts.push_back(text.size());
  return starts;
}

}  // namespace builtins

bool is_builtin(std::string_view name) { return builtins::find(name) != nullptr; }

uint32_t builtin_index(std::string_view name) {
  const builtins::Entry* entry = builtins::find(name);
  // The place is the distance from the table's start; kNoBuiltin can never be a real place, since
  // the table has 23 rows.
  return entry == nullptr ? kNoBuiltin : static_cast<uint32_t>(entry - builtins::kBuiltins.data());
}

ValueResult call_builtin_at(EvalContext& context, uint32_t index, const BuiltinArguments& args) {
  // The index is not checked: it must be a place `builtin_index` returned, never kNoBuiltin.
  return builtins::kBuiltins[index].fn(context, args);
}

ValueResult call_builtin(EvalContext& context, std::string_view name, const CallArguments& args) {
  const builtins::Entry* entry = builtins::find(name);
  if (entry == nullptr) {
    return err(builtins::builtin_error(std::string("`").append(name) + "` is not a built-in function"));
  }
  // The named map is passed by address, so it has to outlive the call; the positional arguments
  // are viewed as a span, not copied.
  return entry->fn(context, BuiltinArguments{args.positional, &args.named});
}

}  // namespace dravelin::runtime
