// Growing values within their bounds. Every way a run makes a value larger goes through these: a text, list or
// record that would pass `kMaxValueBytes` or `kMaxValueDepth` is refused with `size_error` or `nesting_error`
// before it is made, judged from the sizes its parts already know, so that no check walks a value.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "runtime/runtime_error.h"
#include "runtime/value.h"

namespace dravelin::runtime {

// Whether a text of this many bytes may be held.
inline bool text_fits(size_t bytes) { return bytes <= kMaxValueBytes; }

// A list built an item at a time. An item that would take the list past a bound is refused (and dropped), so
// a list is never built far beyond what it may hold.
class ListBuilder {
 public:
  ListBuilder() : ListBuilder(0) {}
  explicit ListBuilder(size_t expected) : list_(Value::empty_list(expected)) {}
  // A copy would share the node that `push` changes in place.
  ListBuilder(const ListBuilder&) = delete;
  ListBuilder& operator=(const ListBuilder&) = delete;

  // Inline: every list literal pushes its items here. An item given as a temporary is moved in, any other
  // copied.
  Result<Unit, RuntimeError> push(const Value& item) { return push_item(item); }
  Result<Unit, RuntimeError> push(Value&& item) { return push_item(std::move(item)); }
  size_t size() const { return static_cast<const value_detail::NodeOf<List>*>(list_.node_)->payload.size(); }
  Value build() && {
    list_.set_measure(items().empty() ? 2 : bytes_, depth_);
    return std::move(list_);
  }

 private:
  List& items() { return static_cast<value_detail::NodeOf<List>*>(list_.node_)->payload; }

  template <class V>
  Result<Unit, RuntimeError> push_item(V&& item) {
    size_t depth = depth_;
    size_t bytes = bytes_ + 1;  // the item's separator (or the closing bracket, for the first)
    // Most items are numbers: their size is fixed and they add no depth.
    if (item.kind() == ValueKind::Number) {
      bytes += Value::kNumberBytes;
    } else {
      depth = std::max(depth_, value_depth(item) + 1);
      if (depth > kMaxValueDepth) return err(nesting_error());
      bytes += element_size(item);
    }
    if (bytes > kMaxValueBytes) return err(size_error());
    items().push_back(std::forward<V>(item));
    bytes_ = bytes;
    depth_ = depth;
    return Unit{};
  }

  // The list being built: a node of its own, which no other value sees until `build`.
  Value list_;
  size_t bytes_ = 1;  // `[`; each item adds itself and one byte, a `,` before it or the `]` for the first
  size_t depth_ = 1;
};

// A record built a field at a time; a name given again keeps the later value. A field that would take the record
// past a bound is refused, and the record keeps what it had.
class RecordBuilder {
 public:
  Result<Unit, RuntimeError> set(std::string key, Value value);
  Value build() &&;

 private:
  Record fields_;
  size_t bytes_ = 2;  // `{}`
  size_t depth_ = 1;
};

// The value itself when it is within both bounds, else the size or nesting error (for values made elsewhere:
// replies of hosts, values read from JSON, records of results).
Result<Value, RuntimeError> within_bounds(Value value);

// `+` on two texts, and on two lists (both must be lists), judged from the operands' sizes before the result is
// made.
Result<Value, RuntimeError> concat_texts(std::string_view left, std::string_view right);
Result<Value, RuntimeError> concat_lists(const Value& left, const Value& right);
// The same joins made in place, for `x = x + y`: the items of `right` appended to the list `list`, the text
// `right` to the text `text`. The left value is copied first only when it shares its payload; on failure it is
// unchanged. A list or text of its own grows by doubling its room, so that building one a step at a time costs
// time in proportion to its length; it then holds at most about twice the room its items take, and a copy of it
// none to spare.
Result<Unit, RuntimeError> append_to_list(Value& list, const Value& right);
Result<Unit, RuntimeError> append_to_text(Value& text, std::string_view right);

// `root.<path> = root.<path> + right`, where every step of `path` is a field that a record holds and the last one
// holds a list or a text as `right` does: the field extended where it stands (copied first only when it shares its
// payload, as is every record on the way) and the measure of every record on the way kept. Refused as joining and
// then assigning would refuse it, in the same order: the join's size error, with `span`; then the assignment's
// nesting or size error, spanless. On failure nothing has changed.
Result<Unit, RuntimeError> append_at_path(Value& root, const std::vector<std::string>& path, const Value& right,
                                          const syntax::Span& span);

// Sets the field at the end of `path` in the records below `root` (creating it when absent), keeping the sizes
// of every record on the way. Fails without changing anything: "expected a record, got <type word>", "record
// has no field `<field>`", the nesting error (the value would stand too deep) or the size error (`root` would
// grow too large). An empty path is the caller's to refuse.
// Inline: a scalar field replaced by a scalar, the common `r.count = r.count + 1`, is done without the walk.
inline Result<Unit, RuntimeError> set_field_at_path(Value& root, const std::vector<std::string>& path, Value value) {
  if (path.size() == 1 && root.replace_scalar_field(path[0], value)) return Unit{};
  return Value::set_field_walk(root, path, value);
}

}  // namespace dravelin::runtime
