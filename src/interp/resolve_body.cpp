// Resolving a body's statements once per run (see resolved_body.h).
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "interp/resolved_body.h"
#include "runtime/resolved.h"

namespace dravelin::interp {
namespace {

using ir::Stmt;

// Yields the judge node only when the assignment targets a bare name (empty path) and its value is
// a judge expression; any other assignment gets nullptr and is resolved as an ordinary one.
const ir::Judge* judgment_of(const Stmt::Assign& assign) {
  if (!assign.path.empty()) return nullptr;
  const auto* judge = std::get_if<ir::Expr::Judge>(&assign.value.node);
  return judge != nullptr ? &*judge->judge : nullptr;
}

class Resolver {
 public:
  Resolver(ResolvedBody& out, runtime::ScopeLayout& layout) : out_(out), layout_(layout) {}

  // Places the block's statements in one run and fills them; returns where the run starts.
  uint32_t block(const std::vector<Stmt>& body) {
    // Example: with 5 slots already used, a 3-statement body takes slots 5 to 7; a body nested in
    // slot 5 then lands at 8 onward, so 5 to 7 stay contiguous.
    const auto first = static_cast<uint32_t>(out_.stmts.size());
    out_.stmts.resize(out_.stmts.size() + body.size());
    for (size_t i = 0; i < body.size(); ++i) fill(first + static_cast<uint32_t>(i), body, i);
    return first;
  }

 private:
  // Element references are fetched afresh through this after every call that can grow out_.stmts,
  // since a resize may move the elements; holding one across block() would dangle.
  ResolvedStmt& at(uint32_t index) { return out_.stmts[index]; }
  uint32_t expr(const ir::Expr& expr) { return runtime::resolve_expr(out_.code, expr, layout_); }
  uint32_t slot(const std::string& name) { return runtime::layout_slot(layout_, name); }
  void body_of(uint32_t index, const std::vector<Stmt>& body) {
    const uint32_t first = block(body);
    at(index).first = first;
    at(index).count = static_cast<uint32_t>(body.size());
  }

  // Stores pointers to the statement, its span and, for judgments, its enclosing vector, so the IR
  // passed in must outlive the resolved body.
  void fill(uint32_t index, const std::vector<Stmt>& body, size_t position) {
    const Stmt& stmt = body[position];
    at(index).ir = &stmt;
    at(index).span = &std::visit([](const auto& node) -> const syntax::Span& { return node.span; }, stmt.node);
    std::visit(
        [&](const auto& node) {
          using S = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<S, Stmt::Assign>) {
            // A bare-name judgment assignment gets no expression or slot here: it keeps its
            // enclosing block and its position in it instead.
            if (judgment_of(node) != nullptr) {
              at(index).op = StmtOp::JudgmentAssign;
              at(index).block = &body;
              at(index).index = static_cast<uint32_t>(position);
              return;
            }
            const uint32_t root = slot(node.root);
            const uint32_t value = expr(node.value);
            at(index).slot = root;
            at(index).expr = value;
            if (!node.path.empty()) {
              at(index).op = StmtOp::AssignPath;
              at(index).appends = runtime::may_append_at_path(node.value, node.root, node.path);
            } else {
              at(index).op = runtime::may_append_in_place(node.value, node.root) ? StmtOp::Append : StmtOp::Assign;
            }
          } else if constexpr (std::is_same_v<S, Stmt::Expr>) {
            const uint32_t value = expr(node.expr);
            at(index).op = StmtOp::Expr;
            at(index).expr = value;
          } else if constexpr (std::is_same_v<S, Stmt::If>) {
            at(index).op = StmtOp::If;
            // One child slot per branch, plus one for an otherwise. Example: two branches and an
            // otherwise give count 3: slots first and first+1 are Branch (test in expr, body
            // through first and count), and first+2 is Otherwise.
            const auto count = static_cast<uint32_t>(node.branches.size() + (node.otherwise ? 1 : 0));
            const auto first = static_cast<uint32_t>(out_.stmts.size());
            out_.stmts.resize(out_.stmts.size() + count);
            at(index).first = first;
            at(index).count = count;
            for (size_t i = 0; i < node.branches.size(); ++i) {
              const auto branch = first + static_cast<uint32_t>(i);
              at(branch).ir = &stmt;
              at(branch).op = StmtOp::Branch;
              const uint32_t test = expr(node.branches[i].test);
              at(branch).expr = test;
              body_of(branch, node.branches[i].body);
            }
            if (node.otherwise) {
              const uint32_t last = first + count - 1;
              at(last).ir = &stmt;
              at(last).op = StmtOp::Otherwise;
              body_of(last, *node.otherwise);
            }
          } else if constexpr (std::is_same_v<S, Stmt::For>) {
            at(index).op = StmtOp::For;
            // The slot field of a For holds the index returned for its resolved loop names, not a
            // single variable's slot.
            const uint32_t names = runtime::resolve_names(out_.code, node.names, layout_);
            const uint32_t iterable = expr(node.iterable);
            at(index).slot = names;
            at(index).expr = iterable;
            body_of(index, node.body);
          } else if constexpr (std::is_same_v<S, Stmt::Loop>) {
            at(index).op = StmtOp::Loop;
            body_of(index, node.body);
          } else if constexpr (std::is_same_v<S, Stmt::Until>) {
            at(index).op = StmtOp::Until;
            const uint32_t test = expr(node.test);
            at(index).expr = test;
            body_of(index, node.body);
          } else if constexpr (std::is_same_v<S, Stmt::Return>) {
            // A bare return gets its own op and leaves expr unset.
            if (!node.value) {
              at(index).op = StmtOp::ReturnNone;
              return;
            }
            const uint32_t value = expr(*node.value);
            at(index).op = StmtOp::Return;
            at(index).expr = value;
          } else if constexpr (std::is_same_v<S, Stmt::Continue>) {
            at(index).op = StmtOp::Continue;
          } else if constexpr (std::is_same_v<S, Stmt::Break>) {
            at(index).op = StmtOp::Break;
          } else if constexpr (std::is_same_v<S, Stmt::Stop>) {
            const uint32_t reason = expr(node.reason);
            at(index).op = StmtOp::Stop;
            at(index).expr = reason;
          } else {
            // Every other statement kind is marked FromIr and carries only its ir and span
            // pointers.
            at(index).op = StmtOp::FromIr;
          }
        },
        stmt.node);
  }

  ResolvedBody& out_;
  runtime::ScopeLayout& layout_;
};

}  // namespace

// The layout is moved into out before the Resolver binds a reference to *out.layout, so the result
// owns what that reference points at. The top-level statements are recorded by first index and
// count; an empty body gives count 0.
ResolvedBody resolve_body(const std::vector<ir::Stmt>& body, std::shared_ptr<runtime::ScopeLayout> layout) {
  ResolvedBody out;
  out.layout = std::move(layout);
  out.first = Resolver(out, *out.layout).block(body);
  out.count = static_cast<uint32_t>(body.size());
  return out;
}

}  // namespace dravelin::interp
