// A body's statements resolved once per run against its layout: every variable written carries its slot and every
// expression is resolved (runtime/resolved.h). Execution switches over `StmtOp`; the IR statement stays at hand
// for spans and for the statements that run from the IR (gates, shapes, escalations, judgment assignments).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ir/nodes.h"
#include "runtime/resolved.h"

namespace dravelin::interp {

enum class StmtOp : uint8_t {
  Assign,          // `root = value`
  Append,          // `root = root + right` or `root = "{root}..."`, which may extend the variable in place
  AssignPath,      // `root.path = value`
  JudgmentAssign,  // `root = <judgment>`, asked with the others of its request group
  Expr,
  If,         // its branches are its children
  Branch,     // a test and a body
  Otherwise,  // a body
  For,
  Loop,
  Until,
  Return,
  ReturnNone,
  Continue,
  Break,
  Stop,
  FromIr,  // gate, shape, escalate
};

struct ResolvedStmt {
  StmtOp op = StmtOp::FromIr;
  // AssignPath: `root.path = root.path + right`, which may extend the field in place. A flag rather than an op of
  // its own: another test on the path of every statement cost more than the flag's on this one.
  bool appends = false;
  uint32_t slot = runtime::kNoSlot;  // the assigned variable's; For: where its names start in `code.slots`
  uint32_t expr = 0;                 // the statement's expression in `code.exprs`, when it has one
  uint32_t first = 0;                // the body (or an `if`'s branches): statements [first, first + count)
  uint32_t count = 0;
  const ir::Stmt* ir = nullptr;
  const syntax::Span* span = nullptr;  // the IR statement's
  const std::vector<ir::Stmt>* block = nullptr;  // JudgmentAssign: the IR block holding it, at `index`
  uint32_t index = 0;
};

struct ResolvedBody {
  // Kept alive with the body: the slots are its, and its address is part of the key the body is cached under.
  std::shared_ptr<runtime::ScopeLayout> layout;
  runtime::ResolvedCode code;
  std::vector<ResolvedStmt> stmts;
  uint32_t first = 0;  // the body's own statements
  uint32_t count = 0;
};

// The body resolved against `layout`.
ResolvedBody resolve_body(const std::vector<ir::Stmt>& body, std::shared_ptr<runtime::ScopeLayout> layout);

}  // namespace dravelin::interp
