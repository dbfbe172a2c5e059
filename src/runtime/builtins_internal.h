// Shared pieces of the built-in functions: parameter lookup, the argument checks every built-in words the same
// way, character stepping over UTF-8, and the per-theme entry points that builtins.cpp dispatches to.
// Only the builtins*.cpp files include this.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/builtins.h"
#include "runtime/value_bounds.h"

namespace dravelin::runtime::builtins {

// The named argument `name`, or null.
const Value* named_arg(const BuiltinArguments& args, std::string_view name);
// The named argument `parameter`, else "`<function>` needs an argument `<parameter>`".
Result<const Value*, RuntimeError> arg_by_name(const BuiltinArguments& args, std::string_view function,
                                               std::string_view parameter);
// The value of the parameter `parameter` at `position`: the positional argument there, else the named one,
// else "`<function>` needs an argument `<parameter>`". The positional case, nearly every call, stays in line.
inline Result<const Value*, RuntimeError> arg(const BuiltinArguments& args, std::string_view function,
                                              size_t position, std::string_view parameter) {
  if (args.positional.size() > position) return &args.positional[position];
  return arg_by_name(args, function, parameter);
}

// "expected a list for `<function>`, got ..." and its siblings for records and texts.
Result<const List*, RuntimeError> list_for(std::string_view function, const Value& value);
Result<const Record*, RuntimeError> record_for(std::string_view function, const Value& value);
Result<const std::string*, RuntimeError> text_for(std::string_view function, const Value& value);
// A number or a prob; otherwise "expected a number for <label>, got ...". The label is printed as given.
Result<double, RuntimeError> number_for(std::string_view label, const Value& value);
// A list whose items are all numbers or probs, checked in order; the first bad item fails with
// "expected a number for `<function>`, got ...".
Result<std::vector<double>, RuntimeError> numbers_for(std::string_view function, const Value& value);

// "expected a number for `<function>`, got ..." of a list item.
RuntimeError not_a_number(std::string_view function, const Value& item);
// Hands every item of a list of numbers to `each` in order, without collecting them: the same checks and
// failures as numbers_for, and `each` has seen only the items before a failing one.
template <class Each>
Result<Unit, RuntimeError> for_each_number(std::string_view function, const Value& value, Each&& each) {
  const List* list = TRY(list_for(function, value));
  for (const Value& item : *list) {
    auto number = item.if_numeric();
    if (!number) return err(not_a_number(function, item));
    each(*number);
  }
  return Unit{};
}

// A whole-number parameter: clamped below at 0, truncated toward zero, NaN as 0, saturating at the top.
size_t whole_count(double value);

RuntimeError builtin_error(std::string message);

// Character stepping. A character is a Unicode scalar value; over bytes that are not UTF-8 a character is a
// byte that does not continue a sequence together with the continuation bytes after it, so every byte belongs
// to exactly one character and a cut never splits a sequence.
inline bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
// The byte offset just past the character that starts at `pos` (pos < text.size()).
size_t next_char(std::string_view text, size_t pos);
size_t char_count(std::string_view text);
// The byte offsets at which the characters of `text` start, followed by text.size().
std::vector<size_t> char_starts(std::string_view text);

using BuiltinFn = ValueResult (*)(EvalContext& context, const BuiltinArguments& args);

// builtins_text.cpp
ValueResult builtin_join(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_head(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_tail(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_text(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_split(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_lines(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_number(EvalContext& context, const BuiltinArguments& args);

// builtins_lists.cpp
ValueResult builtin_len(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_max(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_min(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_sum(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_top(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_zip(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_keys(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_count(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_chunk(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_items(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_values(EvalContext& context, const BuiltinArguments& args);

// builtins_misc.cpp
ValueResult builtin_now(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_hash(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_bool(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_tokens(EvalContext& context, const BuiltinArguments& args);
ValueResult builtin_random(EvalContext& context, const BuiltinArguments& args);

}  // namespace dravelin::runtime::builtins
