// Statements and blocks: the bodies of tasks, defs and machine actions, and everything nested inside them.
#include <array>

#include "syntax/parser.h"

namespace dravelin::syntax {

using ast::Expr;
using ast::Stmt;

namespace {

// Every statement alternative carries its own `span` field, so the generic visitor reads it
// whichever node `stmt.node` holds. parse_block and parse_gate_arm use it to end a block's span at
// its last statement.
Span stmt_span(const Stmt& stmt) {
  return std::visit([](const auto& node) { return node.span; }, stmt.node);
}

// These three words turn an already parsed value into a judgment. parse_assignment_value hands the
// value on to parse_judgment when one follows, and parse_name_statement rejects them when no `=`
// came first.
bool at_judgment_verb(const Parser& p) {
  const Token& t = p.current();
  return t.is_keyword(Keyword::Feels) || t.is_keyword(Keyword::Pick) || t.is_keyword(Keyword::Rate);
}

// Looks two tokens ahead without consuming either, so the `, max N` tail of `until` and of a shape
// field is recognized before the comma is eaten. A comma followed by any other word stays where it
// is for the caller.
bool at_comma_then_keyword(const Parser& p, Keyword keyword) {
  return p.current().is_symbol(Symbol::Comma) && p.peek(1).is_keyword(keyword);
}

// Assignments and expression statements may end without a Newline when their value closed an indented block of
// its own (a `pick:` or `rate:` question): the block's Dedent is already behind the cursor and the next
// statement starts right here.
Result<::dravelin::Unit, Diagnostic> expect_value_line_end(Parser& p) {
  if (p.current().is_newline()) {
    p.advance();
    return ::dravelin::Unit{};
  }
  // Only the token just consumed is checked, so the exception holds solely when a Dedent sits
  // immediately before the cursor. Anything else reports what was found instead of a line end.
  if (p.previous() && p.previous()->is_dedent()) return ::dravelin::Unit{};
  return err(p.expect_failure("the end of the line"));
}

// A name, or a name followed by `.field` steps: a command without arguments or a member effect.
bool is_name_path(const Expr& expr) {
  // Walks down through nested Field targets only. For `a.b.c` it steps from `c` to `b` to `a` and
  // succeeds on the Name `a`. Any other root under the fields, such as a call or a literal, makes
  // the whole path fail.
  const Expr* e = &expr;
  while (const auto* field = std::get_if<Expr::Field>(&e->node)) e = &*field->target;
  return std::holds_alternative<Expr::Name>(e->node);
}

// The only expressions kept as statements are a call, a `log` or a name path (a bare command or
// member effect). Anything else, such as arithmetic on its own, is rejected by
// parse_name_statement because its value would simply be dropped.
bool stands_as_statement(const Expr& expr) {
  return std::holds_alternative<Expr::Call>(expr.node) || std::holds_alternative<Expr::Log>(expr.node) ||
         is_name_path(expr);
}

// The right-hand side of an assignment, or the value of a shape field. A judgment is allowed only in the first.
[[gnu::noinline]] Result<Expr, Diagnostic> parse_assignment_value(Parser& p, bool shape_field) {
  // A value that opens with `each` is a judgment from its first token, so it goes to
  // parse_judgment_expr before any ordinary expression parse is tried.
  if (p.current().is_keyword(Keyword::Each)) {
    if (shape_field) {
      return err(p.expect_failure("a command or an expression (a shape field cannot be a judgment; assign it first)"));
    }
    ast::Judge judge = TRY(parse_judgment_expr(p));
    return Expr{Expr::Judge{std::move(judge)}};
  }
  // The start is taken before parse_or so that a judgment built as `value VERB ...` spans from the
  // subject's first token rather than from the verb.
  Pos start = p.current_span().start;
  Expr value = TRY(parse_or(p));
  if (at_judgment_verb(p)) {
    if (shape_field) {
      return err(p.expect_failure("the end of the field (a shape field cannot be a judgment; assign it first)"));
    }
    ast::Judge judge = TRY(parse_judgment(p, /*each=*/false, std::move(value), start));
    return Expr{Expr::Judge{std::move(judge)}};
  }
  // Without a judgment verb the value may still take command arguments. In a shape field,
  // stop_at_max halts argument parsing at `max` so that `, max N` is left for parse_shape_field.
  return parse_command_call(p, std::move(value), /*stop_at_max=*/shape_field);
}

// `NAME = shape [strict]:` and its field block; the cursor is on `shape`.
[[gnu::noinline]] Result<Stmt, Diagnostic> parse_shape_statement(Parser& p, ast::AssignTarget target, Pos start) {
  p.advance();
  // `strict` is an optional contextual word: eat_word consumes it only when it is present and
  // reports whether it did.
  bool strict = p.eat_word("strict");
  Span colon = TRY(p.expect_symbol(Symbol::Colon));
  TRY(p.expect_block_start("of fields after `shape:`"));
  // The guard returned by enter lives until the function returns, so the nesting level stays
  // raised for the whole field block, including its closing Dedent.
  auto level = TRY(p.enter());
  std::vector<ast::ShapeField> fields;
  // If the Dedent comes straight away with no fields, the statement's span ends at the colon.
  Pos end = colon.end;
  while (!p.current().is_dedent() && !p.current().is_eof()) {
    fields.push_back(TRY(parse_shape_field(p)));
    end = fields.back().span.end;
  }
  TRY(p.expect_dedent());
  return Stmt{Stmt::Shape{std::move(target.root), target.root_span, strict, std::move(fields), Span{start, end}}};
}

// Statements that begin with an identifier: assignments, shape statements and expression statements.
[[gnu::noinline]] Result<Stmt, Diagnostic> parse_name_statement(Parser& p) {
  Pos start = p.current_span().start;
  // The whole left side is parsed as an ordinary expression first. Whether it was an assignment
  // target is decided only once `=` is seen.
  Expr expr = TRY(parse_or(p));
  if (at_judgment_verb(p)) {
    return err(p.expect_failure("`=` (a judgment's answer must be assigned to a name, spec section 6)"));
  }

  // No `=` follows, so the line is an expression statement, and a bare name may still be a command
  // that takes arguments.
  if (!p.current().is_symbol(Symbol::Assign)) {
    expr = TRY(parse_command_call(p, std::move(expr), /*stop_at_max=*/false));
    if (!stands_as_statement(expr)) {
      return err(Parser::error(
          DiagnosticCode::Syntax,
          "expected a statement; an expression on its own does nothing (assign it, call something or `log` it)",
          ast::span(expr)));
    }
    TRY(expect_value_line_end(p));
    Span s{start, ast::span(expr).end};
    return Stmt{Stmt::Expr{std::move(expr), s}};
  }

  // assign_target_from_expr decides which expressions can be targets. An empty result means the
  // left side, for example a call, cannot be assigned to.
  std::optional<ast::AssignTarget> target = ast::assign_target_from_expr(expr);
  if (!target) {
    return err(Parser::error(DiagnosticCode::Syntax,
                             "cannot assign to this expression; a target is a name or a field path (spec section 5.3)",
                             ast::span(expr)));
  }
  // Consumes the `=`; the cursor is now on the first token of the value.
  p.advance();
  if (p.current().is_keyword(Keyword::Shape)) {
    if (!target->path.empty()) {
      return err(Parser::error(DiagnosticCode::Syntax,
                               "`shape` assigns to a plain name, not a field path (spec section 7.2)", target->span));
    }
    return parse_shape_statement(p, std::move(*target), start);
  }
  // Here the target is kept whole (root, path and span), whereas the shape form keeps only its
  // root and root span.
  Expr value = TRY(parse_assignment_value(p, /*shape_field=*/false));
  TRY(expect_value_line_end(p));
  Span s{start, ast::span(value).end};
  return Stmt{Stmt::Assign{std::move(*target), std::move(value), s}};
}

// A condition, `:` and its block; the `if` or `elif` before it is already consumed.
Result<ast::Branch, Diagnostic> parse_branch(Parser& p, std::string_view what) {
  // The branch span starts at the condition, not at the `if` or `elif` keyword, because the caller
  // has already consumed that keyword.
  Pos start = p.current_span().start;
  Expr test = TRY(parse_or(p));
  TRY(p.expect_symbol(Symbol::Colon));
  ast::Block body = TRY(parse_block(p, what));
  Span s{start, body.span.end};
  return ast::Branch{std::move(test), std::move(body), s};
}

[[gnu::noinline]] Result<Stmt, Diagnostic> parse_if(Parser& p) {
  // advance returns the span of the consumed `if`, so the statement's span starts at the keyword
  // itself.
  Pos start = p.advance().start;
  Stmt::If node;
  node.branches.push_back(TRY(parse_branch(p, "after `if ...:`")));
  while (p.current().is_keyword(Keyword::Elif)) {
    p.advance();
    node.branches.push_back(TRY(parse_branch(p, "after `elif ...:`")));
  }
  // The span ends with the last `if` or `elif` branch unless an `else` block follows and extends
  // it.
  Pos end = node.branches.back().span.end;
  if (p.current().is_keyword(Keyword::Else)) {
    p.advance();
    TRY(p.expect_symbol(Symbol::Colon));
    node.otherwise = TRY(parse_block(p, "after `else:`"));
    end = node.otherwise->span.end;
  }
  node.span = Span{start, end};
  return Stmt{std::move(node)};
}

[[gnu::noinline]] Result<Stmt, Diagnostic> parse_for(Parser& p) {
  Pos start = p.advance().start;
  std::vector<ast::Ident> names = TRY(parse_for_names(p));
  TRY(p.expect_keyword(Keyword::In));
  Expr iterable = TRY(parse_or(p));
  TRY(p.expect_symbol(Symbol::Colon));
  ast::Block body = TRY(parse_block(p, "after `for ...:`"));
  Span s{start, body.span.end};
  return Stmt{Stmt::For{std::move(names), std::move(iterable), std::move(body), s}};
}

[[gnu::noinline]] Result<Stmt, Diagnostic> parse_loop(Parser& p) {
  // The `loop` word's span is kept both to report a missing bound at it and to start the
  // statement's span.
  Span loop_word = p.advance();
  if (!p.current().is_keyword(Keyword::Max)) {
    return err(Parser::error(DiagnosticCode::UnboundedLoop,
                             "`loop` needs `max N`: every loop has a compile-time bound (spec section 5.5)",
                             loop_word));
  }
  p.advance();
  NumberToken max = TRY(p.expect_number("the loop's bound after `max`"));
  TRY(p.expect_symbol(Symbol::Colon));
  ast::Block body = TRY(parse_block(p, "after `loop max N:`"));
  Span s{loop_word.start, body.span.end};
  return Stmt{Stmt::Loop{max.value, std::move(body), s}};
}

[[gnu::noinline]] Result<Stmt, Diagnostic> parse_until(Parser& p) {
  Pos start = p.advance().start;
  // `verify` counts as the verify form only when `(` follows it directly. Otherwise it is parsed
  // as the start of an ordinary condition, for example a name.
  bool verify = p.at_word("verify") && p.peek(1).is_symbol(Symbol::LParen);
  std::optional<Expr> test;
  if (verify) {
    // Consumes `verify`; the advance after it consumes the `(`.
    Span verify_word = p.advance();
    p.advance();
    test = TRY(parse_or(p));
    TRY(p.expect_symbol(Symbol::RParen));
    // One verification loop per unit: its test is what the whole unit is checked against.
    if (!p.verify_spans.empty()) {
      return err(Parser::error(DiagnosticCode::VerifyTwice,
                               "a task may declare `verify` once, on its outermost loop (spec section 7.4)",
                               verify_word));
    }
    // verify_spans lives on the parser, so the check covers every `until` in the same parse, not
    // only nested ones. The first recorded `verify` makes any later one an error.
    p.verify_spans.push_back(verify_word);
  } else {
    test = TRY(parse_or(p));
  }
  if (!at_comma_then_keyword(p, Keyword::Max)) {
    // The error spans from `until` to the last consumed token, covering the whole condition that
    // lacks its bound.
    return err(Parser::error(DiagnosticCode::UnboundedLoop,
                             "`until` needs `, max N`: every loop has a compile-time bound (spec section 5.5)",
                             Span{start, p.last_end()}));
  }
  // Consumes the comma and then `max`, so the cursor lands on the bound.
  p.advance();
  p.advance();
  NumberToken max = TRY(p.expect_number("the loop's bound after `max`"));
  TRY(p.expect_symbol(Symbol::Colon));
  ast::Block body = TRY(parse_block(p, "after `until ..., max N:`"));
  Span s{start, body.span.end};
  return Stmt{Stmt::Until{std::move(*test), max.value, verify, std::move(body), s}};
}

// Maps only the four verdict keywords. Any identifier, symbol or other keyword gives nullopt,
// which parse_gate_arm turns into an error.
std::optional<Verdict> verdict_of(const Token& t) {
  const auto* word = std::get_if<tok::Keyword>(&t.kind);
  if (!word) return std::nullopt;
  switch (word->keyword) {
    case Keyword::Proceed:
      return Verdict::Proceed;
    case Keyword::Confirm:
      return Verdict::Confirm;
    case Keyword::Escalate:
      return Verdict::Escalate;
    case Keyword::Stop:
      return Verdict::Stop;
    default:
      return std::nullopt;
  }
}

// `VERDICT -> ` then either a block or, on the same line, exactly one statement.
[[gnu::noinline]] Result<ast::GateArm, Diagnostic> parse_gate_arm(Parser& p) {
  std::optional<Verdict> verdict = verdict_of(p.current());
  if (!verdict) return err(p.expect_failure("a gate arm (`proceed`, `confirm`, `escalate` or `stop`)"));
  Pos start = p.advance().start;
  TRY(p.expect_symbol(Symbol::Arrow));
  ast::Block body;
  // A newline right after `->` means the body is an indented block. Otherwise one statement on the
  // same line forms a one-statement block whose span is that statement's span.
  if (p.current().is_newline()) {
    body = TRY(parse_block(p, "after `->`"));
  } else {
    Stmt stmt = TRY(parse_statement(p));
    body.span = stmt_span(stmt);
    body.stmts.push_back(std::move(stmt));
  }
  Span s{start, body.span.end};
  return ast::GateArm{*verdict, std::move(body), s};
}

[[gnu::noinline]] Result<Stmt, Diagnostic> parse_gate(Parser& p) {
  Pos start = p.advance().start;
  Stmt::Gate node;
  // Arguments are read as `name expression` pairs separated by commas, in any order, and each slot
  // may be filled only once. The loop ends at the first value not followed by a comma. For `gate
  // risk r, done d:` risk and done are set and confidence stays empty.
  for (;;) {
    const Token& t = p.current();
    std::optional<Expr>* slot = nullptr;
    if (t.is_ident("risk")) {
      slot = &node.risk;
    } else if (t.is_ident("confidence")) {
      slot = &node.confidence;
    } else if (t.is_ident("done")) {
      slot = &node.done;
    } else {
      return err(p.expect_failure("a gate argument (`risk`, `confidence` or `done`)"));
    }
    if (slot->has_value()) {
      return err(Parser::error(DiagnosticCode::DuplicateName,
                               "the gate argument `" + std::get<tok::Ident>(t.kind).text +
                                   "` is given twice (spec section 12)",
                               t.span));
    }
    p.advance();
    *slot = TRY(parse_or(p));
    if (!p.current().is_symbol(Symbol::Comma)) break;
    p.advance();
  }
  Span colon = TRY(p.expect_symbol(Symbol::Colon));
  TRY(p.expect_block_start("of arms after `gate ...:`"));
  // The arm list is a block of its own (arms may nest further statements), so it holds a level too.
  auto level = TRY(p.enter());
  Pos end = colon.end;
  // One flag per verdict, indexed by the verdict's integer value, so each of the four arms may be
  // written at most once. The arms may come in any order.
  std::array<bool, 4> seen{};
  while (!p.current().is_dedent() && !p.current().is_eof()) {
    ast::GateArm arm = TRY(parse_gate_arm(p));
    bool& written = seen[static_cast<std::size_t>(arm.verdict)];
    if (written) {
      return err(Parser::error(DiagnosticCode::DuplicateName, "this gate arm is written twice (spec section 12)",
                               arm.span));
    }
    written = true;
    end = arm.span.end;
    node.arms.push_back(std::move(arm));
  }
  TRY(p.expect_dedent());
  node.span = Span{start, end};
  return Stmt{std::move(node)};
}

[[gnu::noinline]] Result<Stmt, Diagnostic> parse_return(Parser& p) {
  Pos start = p.advance().start;
  std::optional<Expr> value;
  // A `return` followed directly by the line end carries no value.
  if (!p.current().is_newline()) value = TRY(parse_or(p));
  // The span is closed before the Newline is consumed, so it ends at the value's last token, or at
  // `return` itself when there is no value.
  Span s{start, p.last_end()};
  TRY(p.expect_newline());
  return Stmt{Stmt::Return{std::move(value), s}};
}

// `stop "reason"` or `escalate "reason"`.
template <class Node>
[[gnu::noinline]] Result<Stmt, Diagnostic> parse_reason_statement(Parser& p, std::string_view what) {
  // The reason must parse as a text expression; `what` names it in the error raised when it does
  // not.
  Pos start = p.advance().start;
  Expr reason = TRY(parse_text_expr(p, what));
  Span s{start, ast::span(reason).end};
  TRY(p.expect_newline());
  return Stmt{Node{std::move(reason), s}};
}

template <class Node>
[[gnu::noinline]] Result<Stmt, Diagnostic> parse_bare_keyword_statement(Parser& p) {
  // For `continue` and `break` the keyword's span is the node's only content, and nothing else may
  // follow it on the line.
  Span word = p.advance();
  TRY(p.expect_newline());
  return Stmt{Node{word}};
}

}  // namespace

// Expects the block opening, then raises the nesting level for the block's lifetime. The span
// starts as zero-width at the first statement's position and grows with each statement. Reaching
// Eof instead of a Dedent leaves expect_dedent to report the failure.
Result<ast::Block, Diagnostic> parse_block(Parser& p, std::string_view what) {
  TRY(p.expect_block_start(what));
  auto level = TRY(p.enter());
  Pos start = p.current_span().start;
  ast::Block block;
  block.span = Span{start, start};
  while (!p.current().is_dedent() && !p.current().is_eof()) {
    // Moved straight from the result: a statement is large, and this frame stands at every level of nesting.
    Result<Stmt, Diagnostic> stmt = parse_statement(p);
    if (!stmt.ok()) return err(std::move(stmt).error());
    block.stmts.push_back(std::move(stmt).value());
    block.span.end = stmt_span(block.stmts.back()).end;
  }
  TRY(p.expect_dedent());
  return block;
}

// Identifiers go to parse_name_statement and keywords are dispatched by the switch below. A stray
// `elif` or `else` gets its own message, because it usually means that the indentation separated
// it from its `if`.
Result<Stmt, Diagnostic> parse_statement(Parser& p) {
  const Token& t = p.current();
  if (t.is_ident()) return parse_name_statement(p);
  const auto* word = std::get_if<tok::Keyword>(&t.kind);
  if (!word) return err(p.expect_failure("a statement"));
  switch (word->keyword) {
    case Keyword::If:
      return parse_if(p);
    case Keyword::For:
      return parse_for(p);
    case Keyword::Loop:
      return parse_loop(p);
    case Keyword::Until:
      return parse_until(p);
    case Keyword::Gate:
      return parse_gate(p);
    case Keyword::Return:
      return parse_return(p);
    case Keyword::Continue:
      return parse_bare_keyword_statement<Stmt::Continue>(p);
    case Keyword::Break:
      return parse_bare_keyword_statement<Stmt::Break>(p);
    case Keyword::Stop:
      return parse_reason_statement<Stmt::Stop>(p, "the reason text after `stop`");
    case Keyword::Escalate:
      return parse_reason_statement<Stmt::Escalate>(p, "the reason text after `escalate`");
    case Keyword::Elif:
      return err(p.expect_failure("a statement (`elif` has no `if` at this indentation)"));
    case Keyword::Else:
      return err(p.expect_failure("a statement (`else` has no `if` at this indentation)"));
    default:
      return err(p.expect_failure("a statement"));
  }
}

// Reads `name value`, optionally followed by `, max N` and then `, tail`, and then the line end.
// For `summary s, max 200, tail` the field gets max 200 and tail true.
Result<ast::ShapeField, Diagnostic> parse_shape_field(Parser& p) {
  ast::Ident name = TRY(p.expect_ident("a field name"));
  Expr value = TRY(parse_assignment_value(p, /*shape_field=*/true));
  std::optional<double> max;
  bool tail = false;
  if (at_comma_then_keyword(p, Keyword::Max)) {
    p.advance();
    p.advance();
    max = TRY(p.expect_number("the field's token cap after `max`")).value;
    // `tail` is an identifier recognized only after the cap. Without a `max`, a trailing `, tail`
    // is not consumed, so expect_newline fails on the comma.
    if (p.current().is_symbol(Symbol::Comma) && p.peek(1).is_ident("tail")) {
      p.advance();
      p.advance();
      tail = true;
    }
  }
  // The span ends at the last consumed token (the value, the cap or `tail`), before the Newline.
  Span s{name.span.start, p.last_end()};
  TRY(p.expect_newline());
  return ast::ShapeField{std::move(name.name), name.span, std::move(value), max, tail, s};
}

}  // namespace dravelin::syntax
