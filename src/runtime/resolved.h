// Expressions resolved once against the layout of the scopes they run in: every variable read carries its slot,
// every constant its value, and a call what can be known before it runs. The IR node stays at hand for spans,
// messages and the rare paths. `eval_expr` resolves its expression on the fly and evaluates it here; the
// interpreter resolves each body once per run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ir/nodes.h"
#include "runtime/eval.h"

namespace dravelin::runtime {

enum class ExprOp : uint8_t {
  Constant,
  Text,
  Name,
  List,
  Record,
  Field,
  Index,
  Call,
  Unary,
  Binary,
  // A binary arithmetic operator whose operands are numeric constants, names or such operators again; `names`
  // holds the height of that tree. Evaluated as doubles when every name holds a number, else as `Binary`.
  Arithmetic,
  Is,
  Comprehension,
  Focus,
  Trail,
  Judge,
  Log,
  // Below the depth at which evaluation refuses to go: never evaluated further than its depth check.
  TooDeep,
};

inline constexpr uint32_t kNoSlot = UINT32_MAX;

struct ResolvedExpr {
  ExprOp op = ExprOp::Constant;
  uint8_t detail = 0;      // Unary, Binary: the operator; Call: the callee's form (resolved_internal.h)
  uint32_t slot = kNoSlot;  // Name: its slot; Field, Index, Call of a verb: the slot of a target that is a name;
                            // Call of a unit: its memo in `ResolvedCode::call_sites`
  uint32_t first = 0;       // the children are the nodes [first, first + count)
  uint32_t count = 0;
  uint32_t names = 0;  // Comprehension: where the slots of its names start in `ResolvedCode::slots`;
                       // Arithmetic: the height of its tree
  const ir::Expr* ir = nullptr;
  Value constant;  // Constant
};

// The resolved expressions of one body (or of one expression), valid with scopes of the layout they were
// resolved for.
struct ResolvedCode {
  std::vector<ResolvedExpr> exprs;
  std::vector<uint32_t> slots;  // names bound by comprehensions and loops, in runs
  mutable std::vector<CallSiteMemo> call_sites;  // by the `slot` of a call of a unit
};

// The slot of `name` in `layout`, added when the layout has none yet.
uint32_t layout_slot(ScopeLayout& layout, std::string_view name);

// Adds the resolved form of `expr` to `code` and returns its index.
uint32_t resolve_expr(ResolvedCode& code, const ir::Expr& expr, ScopeLayout& layout);
// Adds the slots of `names` to `code.slots` and returns where they start.
uint32_t resolve_names(ResolvedCode& code, const std::vector<std::string>& names, ScopeLayout& layout);

// `eval_expr` of a resolved expression, with the same depth count, results and errors.
ValueResult eval_resolved(EvalContext& context, const ResolvedCode& code, uint32_t index, Scopes& scopes);

// `unpack` into the slots `code.slots[first, first + count)`.
Result<Unit, RuntimeError> unpack_slots(Scopes& scopes, const ResolvedCode& code, uint32_t first, uint32_t count,
                                        const Value& value);

// The text of the parts after the first of the resolved text expression at `index`, whose first part is an
// interpolation, evaluated as evaluating the whole text would evaluate them (`context.depth` being the text's own)
// with `before` bytes standing in front of them: the same values, errors and bound.
ValueResult eval_text_after_first(EvalContext& context, const ResolvedCode& code, uint32_t index, Scopes& scopes,
                                  size_t before);

// Whether `root = value` may extend the variable in place (see `assign_appended`), as far as can be told before
// it runs: `value` is `root + a + ... + z`, or a text that starts with `{root}` and goes on.
bool may_append_in_place(const ir::Expr& value, const std::string& root);

// The assignment `root = value` of a resolved `value` for which `may_append_in_place` held, with the variable's
// list or text extended in place when nothing else holds it: the same value, errors and bound as evaluating
// `value` and assigning it, and on failure the variable keeps its value. Empty when the variable holds no list or
// text (no text, for the interpolation) or evaluation stands too deep; the caller then evaluates `value` as usual.
std::optional<Result<Unit, RuntimeError>> assign_appended(EvalContext& context, const ResolvedCode& code,
                                                          uint32_t value, uint32_t slot, Scopes& scopes);

// Whether `root.<path> = value` may extend the field in place (see `assign_appended_at_path`): `value` is
// `root.<path> + a + ... + z`, or a text that starts with `{root.<path>}` and goes on.
bool may_append_at_path(const ir::Expr& value, const std::string& root, const std::vector<std::string>& path);

// The assignment `root.<path> = value` of a resolved `value` for which `may_append_at_path` held,
// the field's list or text extended where it stands (a sum of numbers set as any other value): the same value,
// errors and bound as evaluating `value` and assigning it to the path, and on failure the variable keeps its
// value. Empty when the variable is not bound, a step of the path is not a field of a record, the field holds no
// list or text (no text, for the interpolation), or evaluation stands too deep; the caller then evaluates `value`
// and assigns it as usual.
std::optional<Result<Unit, RuntimeError>> assign_appended_at_path(EvalContext& context, const ResolvedCode& code,
                                                                  uint32_t value, uint32_t slot,
                                                                  const std::vector<std::string>& path,
                                                                  Scopes& scopes);

}  // namespace dravelin::runtime
