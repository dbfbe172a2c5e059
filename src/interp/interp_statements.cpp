// Statement execution: blocks, assignments (with the judgment batch rule), branches, the three loops and their
// step charge, shape, return, continue, break, stop and escalate.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/native_stack.h"
#include "interp/interpreter_internal.h"
#include "runtime/operators.h"

namespace dravelin::interp {

using ir::Stmt;
using runtime::RuntimeErrorCode;

namespace {

const ir::Judge* judgment_of(const Stmt& stmt) {
  const auto* assign = std::get_if<Stmt::Assign>(&stmt.node);
  if (assign == nullptr || !assign->path.empty()) return nullptr;
  const auto* judge = std::get_if<ir::Expr::Judge>(&assign->value.node);
  return judge != nullptr ? &*judge->judge : nullptr;
}

// The truth of an `if` test `left <op> right` with each side a constant or a name holding a number or a prob,
// answered by the operators' own numeric rule (`numeric_binary`) without a result. False when it cannot be sure,
// and the general path evaluates the test: an unbound name, another kind, `and`, `or`, another operand.
[[gnu::always_inline]] inline bool compared(const runtime::ResolvedCode& code, uint32_t index,
                                            const Scopes& scopes, bool& out) {
  using runtime::ExprOp;
  const runtime::ResolvedExpr& node = code.exprs[index];
  if (node.op != ExprOp::Binary) return false;
  const auto operand = [&](uint32_t at) -> const Value* {
    const runtime::ResolvedExpr& side = code.exprs[at];
    if (side.op == ExprOp::Constant) return &side.constant;
    if (side.op == ExprOp::Name) return scopes.lookup_at(side.slot);
    return nullptr;
  };
  const Value* l = operand(node.first);
  if (l == nullptr || !l->is_numeric()) return false;
  const Value* r = operand(node.first + 1);
  if (r == nullptr || !r->is_numeric()) return false;
  Value result;
  if (!runtime::numeric_binary(static_cast<syntax::BinaryOp>(node.detail), l->numeric(), r->numeric(), result)) {
    return false;
  }
  out = result.truthy();
  return true;
}

}  // namespace

// ---- evaluation ----

Step<Value> Interpreter::eval(const ir::Expr& expr, Scopes& scopes) {
  runtime::EvalContext ctx = context();
  ValueResult value = runtime::eval_expr(ctx, expr, scopes);
  if (!value.ok()) return err(interrupt_of(std::move(value).error()));
  return std::move(*value);
}

Step<bool> Interpreter::truthy(const ir::Expr& expr, Scopes& scopes) {
  const Value value = TRY(eval(expr, scopes));
  return value.truthy();
}

Step<double> Interpreter::eval_number(const ir::Expr& expr, Scopes& scopes, std::string_view what) {
  const Value value = TRY(eval(expr, scopes));
  if (const auto number = value.if_numeric()) return *number;
  return err(
      fail(runtime::make_runtime_error(RuntimeErrorCode::TypeError, "expected a number for " + std::string(what) +
                                                                        ", got " + std::string(value.type_word()))));
}

// Out of line and cold: inlined, the error path would crowd the statement loop that never takes it.
[[gnu::noinline, gnu::cold]] Flow Interpreter::interrupted(RuntimeError error) {
  return Flow::interrupt(interrupt_of(std::move(error)));
}

// ---- blocks ----

const ResolvedBody& Interpreter::resolved_body(const Scopes& scopes, const std::vector<Stmt>& body) {
  std::unique_ptr<ResolvedBody>& resolved = resolved_[BodyKey{&body, &scopes.layout()}];
  if (!resolved) resolved = std::make_unique<ResolvedBody>(resolve_body(body, scopes.shared_layout()));
  return *resolved;
}

Flow Interpreter::exec_block(Scopes& scopes, const std::vector<Stmt>& body) {
  const ResolvedBody& resolved = resolved_body(scopes, body);
  return exec_resolved(scopes, resolved, resolved.first, resolved.count);
}

Flow Interpreter::exec_resolved(Scopes& scopes, const ResolvedBody& body, uint32_t first, uint32_t count) {
  // Every nested statement and every call's body comes through here: one test of the stack for each.
  if (base::stack_exhausted()) [[unlikely]] return interrupted(runtime::out_of_stack_error(current_span_));
  // Judgments of one request group asked here and not yet assigned; they live as long as the block, which makes
  // the cache only when it asks some.
  std::optional<BatchCache> cache;
  for (uint32_t i = first; i < first + count; ++i) {
    const ResolvedStmt& stmt = body.stmts[i];
    current_span_ = *stmt.span;
    // Assignments, the most common statements, run here without the dispatch and the flows it passes back.
    if (stmt.op == StmtOp::Assign || (stmt.op == StmtOp::Append && !appends_in_place(scopes, stmt))) {
      ValueResult value = eval_resolved(body, stmt.expr, scopes);
      if (!value.ok()) return interrupted(std::move(value).error());
      scopes.assign_at(stmt.slot, std::move(*value));
      continue;
    }
    if (stmt.op == StmtOp::AssignPath) {
      if (stmt.appends) {
        runtime::EvalContext ctx = context();
        if (auto appended = runtime::assign_appended_at_path(ctx, body.code, stmt.expr, stmt.slot,
                                                             std::get<Stmt::Assign>(stmt.ir->node).path, scopes)) {
          if (!appended->ok()) return interrupted(std::move(*appended).error());
          continue;
        }
      }
      ValueResult value = eval_resolved(body, stmt.expr, scopes);
      if (!value.ok()) return interrupted(std::move(value).error());
      const auto& assign = std::get<Stmt::Assign>(stmt.ir->node);
      auto assigned = scopes.assign_path_at(stmt.slot, assign.root, assign.path, std::move(*value));
      if (!assigned.ok()) return interrupted(std::move(assigned).error());
      continue;
    }
    if (stmt.op == StmtOp::Return) {
      // The last statement of most calls.
      ValueResult value = eval_resolved(body, stmt.expr, scopes);
      if (!value.ok()) return interrupted(std::move(value).error());
      return Flow::returning(std::move(*value));
    }
    Flow flow = stmt.op == StmtOp::If ? exec_if(scopes, body, stmt) : exec_stmt(scopes, body, stmt, cache);
    if (!flow.is_normal()) return flow;
  }
  return Flow::normal();
}

Flow Interpreter::exec_scoped(Scopes& scopes, const std::vector<Stmt>& body) {
  scopes.push_frame();
  Flow flow = exec_block(scopes, body);
  scopes.pop_frame();
  return flow;
}

Flow Interpreter::exec_resolved_scoped(Scopes& scopes, const ResolvedBody& body, const ResolvedStmt& stmt) {
  scopes.push_frame();
  Flow flow = exec_resolved(scopes, body, stmt.first, stmt.count);
  scopes.pop_frame();
  return flow;
}

Flow Interpreter::exec_stmt(Scopes& scopes, const ResolvedBody& body, const ResolvedStmt& stmt,
                            std::optional<BatchCache>& cache) {
  switch (stmt.op) {
    case StmtOp::Append: return exec_append(scopes, body, stmt);
    // The block runs these itself; a single one goes through it too.
    case StmtOp::Assign:
    case StmtOp::AssignPath:
    case StmtOp::If:
    case StmtOp::Return:
      return exec_resolved(scopes, body, static_cast<uint32_t>(&stmt - body.stmts.data()), 1);
    case StmtOp::JudgmentAssign: return exec_judgment_assign(scopes, *stmt.block, stmt.index, cache);
    case StmtOp::Expr: {
      ValueResult value = eval_resolved(body, stmt.expr, scopes);
      if (!value.ok()) return interrupted(std::move(value).error());
      return Flow::normal();
    }
    case StmtOp::For: return exec_for(scopes, body, stmt);
    case StmtOp::Loop: return exec_loop(scopes, body, stmt);
    case StmtOp::Until: return exec_until(scopes, body, stmt);
    case StmtOp::ReturnNone: return Flow::returning(Value::none());
    case StmtOp::Continue: return Flow::of(Flow::Kind::Continue);
    case StmtOp::Break: return Flow::of(Flow::Kind::Break);
    case StmtOp::Stop: {
      ValueResult reason = eval_resolved(body, stmt.expr, scopes);
      if (!reason.ok()) return interrupted(std::move(reason).error());
      return Flow::interrupt(stop(reason->to_text(), std::get<Stmt::Stop>(stmt.ir->node).span));
    }
    case StmtOp::Branch:
    case StmtOp::Otherwise:
    case StmtOp::FromIr: break;
  }
  return exec_from_ir(scopes, stmt);
}

Flow Interpreter::exec_from_ir(Scopes& scopes, const ResolvedStmt& stmt) {
  if (const auto* gate = std::get_if<Stmt::Gate>(&stmt.ir->node)) return exec_gate(scopes, *gate);
  if (const auto* shape = std::get_if<Stmt::Shape>(&stmt.ir->node)) return exec_shape(scopes, *shape);
  return exec_escalate(scopes, std::get<Stmt::Escalate>(stmt.ir->node));
}

// ---- assignments ----

// `root = root + right` (or `"{root}..."`) when the variable holds a list or text: extended in place.
Flow Interpreter::exec_append(Scopes& scopes, const ResolvedBody& body, const ResolvedStmt& stmt) {
  runtime::EvalContext ctx = context();
  if (auto appended = runtime::assign_appended(ctx, body.code, stmt.expr, stmt.slot, scopes)) {
    if (!appended->ok()) return interrupted(std::move(*appended).error());
    return Flow::normal();
  }
  ValueResult value = eval_resolved(body, stmt.expr, scopes);
  if (!value.ok()) return interrupted(std::move(value).error());
  scopes.assign_at(stmt.slot, std::move(*value));
  return Flow::normal();
}

// Judgments assigned in one request group of a block are asked in one request plan when the first of them is
// reached; the later ones take their values from the block's cache.
Flow Interpreter::exec_judgment_assign(Scopes& scopes, const std::vector<Stmt>& body, size_t index,
                                       std::optional<BatchCache>& cache) {
  const auto& assign = std::get<Stmt::Assign>(body[index].node);
  const uint32_t group = judgment_of(body[index])->request_group;
  if (cache) {
    if (auto cached = cache->find(group); cached != cache->end()) {
      if (auto entry = cached->second.find(assign.root); entry != cached->second.end()) {
        Value value = std::move(entry->second);
        cached->second.erase(entry);
        scopes.assign(runtime::WrittenName{assign.root}, std::move(value));
        return Flow::normal();
      }
    }
  }

  std::vector<zem::NamedJudge> judges;
  for (size_t i = index; i < body.size(); ++i) {
    const ir::Judge* judge = judgment_of(body[i]);
    if (judge == nullptr || judge->request_group != group) continue;
    const std::string& root = std::get<Stmt::Assign>(body[i].node).root;
    // A name judged twice closes the group: the later question is asked when its own statement is reached,
    // so that each assignment gets its own answer. A judgment outside every group is asked alone.
    bool repeated = false;
    for (const zem::NamedJudge& earlier : judges) repeated = repeated || earlier.name == root;
    if (repeated) break;
    judges.push_back(zem::NamedJudge{root, judge});
    if (group == ir::kNoRequestGroup) break;
  }
  auto answers = ask_judgments(scopes, judges, std::nullopt);
  if (!answers.ok()) return interrupted(std::move(answers).error());
  Value value;
  if (auto entry = answers->find(assign.root); entry != answers->end()) {
    value = std::move(entry->second);
    answers->erase(entry);
  }
  if (!cache) cache.emplace();
  (*cache)[group] = std::move(*answers);
  scopes.assign(runtime::WrittenName{assign.root}, std::move(value));
  return Flow::normal();
}

// ---- branches and loops ----

Flow Interpreter::exec_if(Scopes& scopes, const ResolvedBody& body, const ResolvedStmt& stmt) {
  for (uint32_t i = stmt.first; i < stmt.first + stmt.count; ++i) {
    const ResolvedStmt& branch = body.stmts[i];
    if (branch.op == StmtOp::Otherwise) return exec_resolved_scoped(scopes, body, branch);
    bool holds = false;
    if (!compared(body.code, branch.expr, scopes, holds)) {
      ValueResult test = eval_resolved(body, branch.expr, scopes);
      if (!test.ok()) return interrupted(std::move(test).error());
      holds = test->truthy();
    }
    if (holds) return exec_resolved_scoped(scopes, body, branch);
  }
  return Flow::normal();
}

// The step charge when it can be made without `check_budget`: when no step is due, or when checking could neither
// pause nor read the clock (no frame limits its minutes, and every step limit has room for one more step, by the
// very comparison `check_budget` makes). False when only `charge_step` can say.
inline bool Interpreter::charge_step_quietly() {
  if (frames_.empty()) return true;
  Frame& innermost = frames_.back();
  if (innermost.kind != FrameKind::Task || innermost.loop_depth != 1) return true;
  for (const Frame& frame : frames_) {
    if (!frame.account) continue;
    const BudgetAccount& account = *frame.account;
    if (account.limit(BudgetKey::Minutes)) return false;
    const std::optional<double>& steps = account.limit(BudgetKey::Steps);
    if (steps && *steps < account.steps_used + 1) return false;
  }
  innermost.account->steps_used += 1;
  return true;
}

Step<Unit> Interpreter::charge_step() {
  if (frames_.empty()) return Unit{};
  const Frame& frame = innermost_frame();
  if (frame.kind != FrameKind::Task || frame.loop_depth != 1) return Unit{};
  TRY(check_budget(BudgetKey::Steps, 1));
  // Checking may pause and resume, but never changes which frames stand.
  innermost_frame().account->steps_used += 1;
  return Unit{};
}

namespace {

// Opens a loop on the frame that is innermost when it starts, and closes it there whatever way it ends.
class LoopDepth {
 public:
  explicit LoopDepth(std::vector<Frame>& frames) : frames_(frames), index_(frames.size()) {
    if (index_-- > 0) ++frames_[index_].loop_depth;
  }
  ~LoopDepth() {
    if (index_ < frames_.size() && frames_[index_].loop_depth > 0) --frames_[index_].loop_depth;
  }
  LoopDepth(const LoopDepth&) = delete;
  LoopDepth& operator=(const LoopDepth&) = delete;

 private:
  std::vector<Frame>& frames_;
  size_t index_;
};

// What a loop does with the flow of one iteration: go on, or end with the returned flow.
bool ends_loop(Flow& flow) {
  switch (flow.kind) {
    case Flow::Kind::Normal:
    case Flow::Kind::Continue: return false;
    case Flow::Kind::Break: flow = Flow::normal(); return true;
    default: return true;
  }
}

}  // namespace

Flow Interpreter::exec_for(Scopes& scopes, const ResolvedBody& body, const ResolvedStmt& stmt) {
  ValueResult iterable = eval_resolved(body, stmt.expr, scopes);
  if (!iterable.ok()) return interrupted(std::move(iterable).error());
  const runtime::List* items = std::as_const(*iterable).if_list();
  if (items == nullptr) {
    return Flow::interrupt(fail(runtime::expected_type_error("a list to iterate", *iterable)));
  }
  const auto names = static_cast<uint32_t>(std::get<Stmt::For>(stmt.ir->node).names.size());
  LoopDepth depth(frames_);
  for (const Value& item : *items) {
    if (!charge_step_quietly()) {
      if (auto charged = charge_step(); !charged.ok()) return Flow::interrupt(std::move(charged).error());
    }
    scopes.push_frame();
    auto bound = runtime::unpack_slots(scopes, body.code, stmt.slot, names, item);
    if (!bound.ok()) {
      scopes.pop_frame();
      return interrupted(std::move(bound).error());
    }
    Flow flow = exec_resolved(scopes, body, stmt.first, stmt.count);
    scopes.pop_frame();
    if (!flow.is_normal() && ends_loop(flow)) return flow;
  }
  return Flow::normal();
}

Flow Interpreter::exec_loop(Scopes& scopes, const ResolvedBody& body, const ResolvedStmt& stmt) {
  const double max = std::get<Stmt::Loop>(stmt.ir->node).max;
  LoopDepth depth(frames_);
  for (double count = 0; count < max; count += 1) {
    if (!charge_step_quietly()) {
      if (auto charged = charge_step(); !charged.ok()) return Flow::interrupt(std::move(charged).error());
    }
    scopes.push_frame();
    Flow flow = exec_resolved(scopes, body, stmt.first, stmt.count);
    scopes.pop_frame();
    if (!flow.is_normal() && ends_loop(flow)) return flow;
  }
  return Flow::normal();
}

Flow Interpreter::exec_until(Scopes& scopes, const ResolvedBody& body, const ResolvedStmt& stmt) {
  const auto& until = std::get<Stmt::Until>(stmt.ir->node);
  LoopDepth depth(frames_);
  for (double count = 0;; count += 1) {
    if (until.verify) {
      if (BudgetAccount* account = nearest_task_account()) account->verify_started = true;
    }
    ValueResult test = eval_resolved(body, stmt.expr, scopes);
    if (!test.ok()) return interrupted(std::move(test).error());
    if (test->truthy()) {
      if (until.verify) {
        if (BudgetAccount* account = nearest_task_account()) account->verify_passed = true;
      }
      return Flow::normal();
    }
    if (count >= until.max) return Flow::normal();
    if (!charge_step_quietly()) {
      if (auto charged = charge_step(); !charged.ok()) return Flow::interrupt(std::move(charged).error());
    }
    Flow flow = exec_resolved_scoped(scopes, body, stmt);
    if (!flow.is_normal() && ends_loop(flow)) return flow;
  }
}

// ---- shape, escalate ----

Flow Interpreter::exec_shape(Scopes& scopes, const Stmt::Shape& stmt) {
  runtime::Record shaped;
  for (const ir::ShapeField& field : stmt.fields) {
    auto value = eval(field.value, scopes);
    if (!value.ok()) return Flow::interrupt(std::move(value).error());
    if (field.max) {
      value = hold_to_cap(field, std::move(*value), stmt.strict, scopes);
      if (!value.ok()) return Flow::interrupt(std::move(value).error());
    }
    shaped.insert_or_assign(field.name, std::move(*value));
  }
  auto record = runtime::within_bounds(Value::record(std::move(shaped)));
  if (!record.ok()) return Flow::interrupt(fail(runtime::with_span_if_missing(std::move(record).error(), stmt.span)));
  scopes.assign(runtime::WrittenName{stmt.target}, std::move(*record));
  return Flow::normal();
}

Flow Interpreter::exec_escalate(Scopes& scopes, const Stmt::Escalate& stmt) {
  auto reason = eval(stmt.reason, scopes);
  if (!reason.ok()) return Flow::interrupt(std::move(reason).error());
  auto raised = raise_pause(Pause{pause_common_here(stmt.span), Pause::Escalate{reason->to_text(), {}}});
  if (!raised.ok()) return Flow::interrupt(std::move(raised).error());
  return Flow::normal();
}

}  // namespace dravelin::interp
