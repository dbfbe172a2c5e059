// The size and depth of values, and every check of a growing value against their bounds: one place, so that
// the measure and the rules that use it change together.
#include "runtime/value_bounds.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace dravelin::runtime {

namespace {

constexpr size_t kNumberBytes = 24;  // as `Value::kNumberBytes`

// A text as JSON, without its escapes: the bytes and two quotes.
size_t quoted(std::string_view text) { return text.size() + 2; }

// `,` between entries.
size_t separators(size_t count) { return count > 0 ? count - 1 : 0; }

struct Measure {
  size_t bytes = 0;
  size_t depth = 0;
};

Measure json_measure(const json::Value& json) {
  if (const json::Array* items = json.if_array()) {
    Measure out{2 + separators(items->size()), 0};
    for (const json::Value& item : *items) {
      const Measure m = json_measure(item);
      out.bytes += m.bytes;
      out.depth = std::max(out.depth, m.depth);
    }
    ++out.depth;
    return out;
  }
  if (const json::Object* object = json.if_object()) {
    Measure out{2 + separators(object->size()), 0};
    for (const json::Member& member : object->entries()) {
      const Measure m = json_measure(member.value);
      out.bytes += quoted(member.key) + 1 + m.bytes;
      out.depth = std::max(out.depth, m.depth);
    }
    ++out.depth;
    return out;
  }
  switch (json.kind()) {
    case json::Kind::Null: return {4, 0};
    case json::Kind::Bool: return {5, 0};
    case json::Kind::String: return {quoted(json.as_string()), 0};
    default: return {kNumberBytes, 0};
  }
}

// `{...}` of a probability map: every label with a number.
size_t probabilities_bytes(const ProbabilityMap& probabilities) {
  size_t bytes = 2 + separators(probabilities.size());
  for (const auto& entry : probabilities) bytes += quoted(entry.first) + 1 + kNumberBytes;
  return bytes;
}

// The tagged objects of the special kinds, every key written out: `{"$zem":"choice","confidence":N,...}`.
Measure choice_measure(const Choice& c) {
  const Value* item = c.item.get();
  size_t bytes = 2 + std::string_view(R"("$zem":"choice",)").size();
  bytes += std::string_view(R"("confidence":,)").size() + kNumberBytes;
  bytes += std::string_view(R"("index":,)").size() + 10;
  if (item != nullptr) bytes += std::string_view(R"("item":,)").size() + element_size(*item);
  bytes += std::string_view(R"("label":,)").size() + quoted(c.label);
  bytes += std::string_view(R"("probabilities":)").size() + probabilities_bytes(c.probabilities);
  return {bytes, 1 + std::max<size_t>(1, item != nullptr ? value_depth(*item) : 0)};
}

Measure level_measure(const Level& l) {
  size_t bytes = 2 + std::string_view(R"("$zem":"level",)").size();
  bytes += std::string_view(R"("confidence":,"level":,"normalized":,"score":,)").size() + 3 * kNumberBytes + 10;
  bytes += std::string_view(R"("probabilities":)").size() + probabilities_bytes(l.probabilities);
  bytes += std::string_view(R"(,"names":[])").size() + separators(l.names.size());
  for (const std::string& name : l.names) bytes += quoted(name);
  return {bytes, 2};  // the object and its probabilities (or names)
}

Measure handle_measure(const Handle& h) {
  Measure out{2 + std::string_view(R"("$zem":"handle","capability":,"id":)").size() + quoted(h.capability) +
                  quoted(h.id),
              0};
  for (const auto& [key, field] : h.fields) {
    const Measure m = json_measure(field);
    out.bytes += 1 + quoted(key) + 1 + m.bytes;
    out.depth = std::max(out.depth, m.depth);
  }
  ++out.depth;
  return out;
}

Measure pause_result_measure(const PauseResult& r) {
  const size_t text = r.text ? quoted(*r.text) : 4;
  return {2 + std::string_view(R"("$zem":"pause_result","answer":,"text":)").size() + quoted(r.answer) + text, 1};
}

}  // namespace

uint64_t Value::measure() const {
  Measure m;
  switch (kind()) {
    case ValueKind::List: {
      const List& items = payload<ValueKind::List>();
      m.bytes = 2 + separators(items.size());
      for (const Value& item : items) {
        m.bytes += element_size(item);
        m.depth = std::max(m.depth, value_depth(item));
      }
      ++m.depth;
      break;
    }
    case ValueKind::Record: {
      const Record& entries = payload<ValueKind::Record>();
      m.bytes = 2 + separators(entries.size());
      for (const auto& [key, item] : entries) {
        m.bytes += quoted(key) + 1 + element_size(item);
        m.depth = std::max(m.depth, value_depth(item));
      }
      ++m.depth;
      break;
    }
    case ValueKind::Choice: m = choice_measure(payload<ValueKind::Choice>()); break;
    case ValueKind::Level: m = level_measure(payload<ValueKind::Level>()); break;
    case ValueKind::Handle: m = handle_measure(payload<ValueKind::Handle>()); break;
    case ValueKind::PauseResult: m = pause_result_measure(payload<ValueKind::PauseResult>()); break;
    default: return 0;  // scalars and texts are measured on the spot
  }
  const uint64_t word = measure_word(m.bytes, m.depth);
  // A moved-from value has no node to keep it in.
  if (node_ != nullptr) node_->measure = word;
  return word;
}


size_t Value::unmeasured_size() const { return static_cast<uint32_t>(measure()); }

size_t Value::unmeasured_depth() const { return static_cast<uint16_t>(measure() >> 32); }

RuntimeError nesting_error() {
  return make_runtime_error(RuntimeErrorCode::TypeError,
                            "a value may nest at most " + std::to_string(kMaxValueDepth) + " levels deep");
}

RuntimeError size_error() {
  return make_runtime_error(RuntimeErrorCode::TypeError,
                            "a value may hold at most " + std::to_string(kMaxValueBytes) + " bytes");
}

// ---- growing within the bounds ----

namespace {

// The depth of a record once the field `skip` holds a value of depth `depth`: exact, from the other fields.
size_t depth_with(const Record& fields, const Record::const_iterator& skip, size_t depth) {
  size_t deepest = depth;
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (it != skip) deepest = std::max(deepest, value_depth(it->second));
  }
  return deepest + 1;
}

}  // namespace

Result<Unit, RuntimeError> RecordBuilder::set(std::string key, Value value) {
  const size_t value_depth_now = value_depth(value);
  if (value_depth_now + 1 > kMaxValueDepth) return err(nesting_error());
  auto found = fields_.find(key);
  size_t bytes = bytes_;
  size_t depth = std::max(depth_, value_depth_now + 1);
  if (found == fields_.end()) {
    bytes += quoted(key) + 1 + element_size(value) + (fields_.empty() ? 0 : 1);
  } else {
    bytes = bytes - element_size(found->second) + element_size(value);
    // A shallower value in place of the deepest field may make the record shallower.
    if (value_depth_now + 1 < depth_) depth = depth_with(fields_, found, value_depth_now);
  }
  if (bytes > kMaxValueBytes) return err(size_error());
  if (found == fields_.end()) {
    fields_.emplace(std::move(key), std::move(value));
  } else {
    found->second = std::move(value);
  }
  bytes_ = bytes;
  depth_ = depth;
  return Unit{};
}

Value RecordBuilder::build() && {
  Value out = Value::make<ValueKind::Record>(std::move(fields_));
  out.set_measure(bytes_, depth_);
  return out;
}

Result<Value, RuntimeError> within_bounds(Value value) {
  if (value_depth(value) > kMaxValueDepth) return err(nesting_error());
  if (value_size(value) > kMaxValueBytes) return err(size_error());
  return value;
}

Result<Value, RuntimeError> concat_texts(std::string_view left, std::string_view right) {
  if (!text_fits(left.size() + right.size())) return err(size_error());
  std::string out;
  out.reserve(left.size() + right.size());
  out += left;
  out += right;
  return Value::text(std::move(out));
}

namespace {

// The measure of two lists joined: both brackets of the right list go, and a comma joins the two when both have
// items.
size_t joined_bytes(const Value& left, const Value& right) {
  return value_size(left) + value_size(right) - 2 +
         (!std::as_const(left).as_list().empty() && !right.as_list().empty() ? 1 : 0);
}

}  // namespace

Result<Value, RuntimeError> concat_lists(const Value& left, const Value& right) {
  const List& a = left.as_list();
  const List& b = right.as_list();
  const size_t bytes = joined_bytes(left, right);
  if (bytes > kMaxValueBytes) return err(size_error());
  List items;
  items.reserve(a.size() + b.size());
  items.insert(items.end(), a.begin(), a.end());
  items.insert(items.end(), b.begin(), b.end());
  Value out = Value::make<ValueKind::List>(std::move(items));
  out.set_measure(bytes, std::max(value_depth(left), value_depth(right)));
  return out;
}

namespace {

// Makes room for `count` more items, twice the room there was when it runs out: a list extended an item at a time
// is then moved a number of times that grows with the log of its length, not with its length.
void room_for(List& items, size_t count) {
  const size_t needed = items.size() + count;
  if (needed > items.capacity()) items.reserve(std::max(needed, 2 * items.capacity()));
}

}  // namespace

Result<Unit, RuntimeError> append_to_list(Value& list, const Value& right) {
  const size_t bytes = joined_bytes(list, right);
  if (bytes > kMaxValueBytes) return err(size_error());
  // A shared list is copied once, with room for the items that join it and no more: a copy does not take the
  // spare room along.
  if (list.shared() || list.node_ == nullptr) {
    list = TRY(concat_lists(list, right));
    return Unit{};
  }
  const size_t depth = std::max(value_depth(list), value_depth(right));
  // `right` may be `list` itself: its items are read before they can move.
  const List& b = right.as_list();
  const size_t count = b.size();
  List& items = list.mutable_payload<ValueKind::List>();
  room_for(items, count);
  for (size_t i = 0; i < count; ++i) items.push_back(b[i]);
  list.set_measure(bytes, depth);
  return Unit{};
}

Result<Unit, RuntimeError> append_to_text(Value& text, std::string_view right) {
  if (text.shared()) {
    text = TRY(concat_texts(std::as_const(text).as_text(), right));
    return Unit{};
  }
  if (!text_fits(std::as_const(text).as_text().size() + right.size())) return err(size_error());
  // The string's own growth is geometric already, and safe when `right` lies inside it.
  text.as_text() += right;
  return Unit{};
}

Result<Unit, RuntimeError> append_at_path(Value& root, const std::vector<std::string>& path, const Value& right,
                                          const syntax::Span& span) {
  const Value* field = &root;
  for (const std::string& key : path) field = &find_field(field->as_record(), key)->second;
  // As `+` and then the assignment would judge it: the join's own bound, then the depth at which the join would
  // stand, then the root's size.
  const bool list = field->is_list();
  const size_t bytes = list ? joined_bytes(*field, right) : field->as_text().size() + right.as_text().size();
  if (bytes > kMaxValueBytes) {
    RuntimeError error = size_error();
    error.span = span;
    return err(std::move(error));
  }
  const size_t depth = list ? std::max(value_depth(*field), value_depth(right)) : 0;
  if (path.size() + depth > kMaxValueDepth) return err(nesting_error());
  // A text's quotes stand on both sides.
  const auto delta = static_cast<int64_t>(bytes) - static_cast<int64_t>(value_size(*field));
  if (static_cast<int64_t>(value_size(root)) + delta > static_cast<int64_t>(kMaxValueBytes)) return err(size_error());
  root.append_below(path, 0, right, delta);
  return Unit{};
}

// The walk of `append_at_path` once every check has passed: each record on the way made this value's own, the
// field extended, and every record's measure kept, innermost first.
void Value::append_below(const std::vector<std::string>& path, size_t step, const Value& right, int64_t delta) {
  const size_t old_bytes = value_size(*this);
  const size_t old_depth = value_depth(*this);
  if (node_ == nullptr || node_->refs != 1) unshare<ValueKind::Record>();
  Record& fields = static_cast<NodeOf<ValueKind::Record>*>(node_)->payload;
  Value& field = find_field(fields, path[step])->second;
  if (step + 1 == path.size()) {
    // Checked by the caller: neither can fail.
    if (field.is_list()) {
      (void)append_to_list(field, right);
    } else {
      (void)append_to_text(field, std::as_const(right).as_text());
    }
  } else {
    field.append_below(path, step + 1, right, delta);
  }
  // A join is never shallower than its left side: the record's depth can only grow.
  set_measure(static_cast<size_t>(static_cast<int64_t>(old_bytes) + delta),
              std::max(old_depth, value_depth(field) + 1));
}

// Sets the field at `path[step]` below this value, once every check has passed, and keeps the measure of every
// record on the way, innermost first. Returns how much the records grew. Checks on the way down and writes only at
// the bottom, so a failure changes nothing; recursive to the length of the path, and without allocating, since it
// runs on every field assignment.
Result<int64_t, RuntimeError> Value::set_below(const std::vector<std::string>& path, size_t step, Value& value,
                                               size_t root_bytes) {
  if (kind_ != ValueKind::Record) return err(expected_type_error("a record", *this));
  const size_t old_bytes = value_size(*this);
  const size_t old_depth = value_depth(*this);
  // A record of this value's own, reached without the accessor that forgets the measure: it is kept by hand
  // below.
  if (node_ == nullptr || node_->refs != 1) unshare<ValueKind::Record>();
  Record* fields = &static_cast<NodeOf<ValueKind::Record>*>(node_)->payload;
  const std::string& key = path[step];
  int64_t delta = 0;
  size_t old_child = 0;
  size_t new_child = 0;
  if (step + 1 == path.size()) {
    const auto at = fields->lower_bound(key);
    const bool replaces = at != fields->end() && at->first == key;
    delta = static_cast<int64_t>(element_size(value)) -
            static_cast<int64_t>(replaces ? element_size(at->second) : 0) +
            static_cast<int64_t>(replaces ? 0 : quoted(key) + 1 + (fields->empty() ? 0 : 1));
    if (static_cast<int64_t>(root_bytes) + delta > static_cast<int64_t>(kMaxValueBytes)) return err(size_error());
    old_child = replaces ? value_depth(at->second) : 0;
    new_child = value_depth(value);
    if (replaces) {
      at->second = std::move(value);
    } else {
      fields->emplace_hint(at, key, std::move(value));
    }
  } else {
    const auto at = find_field(*fields, key);
    if (at == fields->end()) {
      return err(make_runtime_error(RuntimeErrorCode::TypeError, "record has no field `" + key + "`"));
    }
    old_child = value_depth(at->second);
    delta = TRY(at->second.set_below(path, step + 1, value, root_bytes));
    new_child = value_depth(at->second);
  }
  if (new_child + 1 >= old_depth || old_child + 1 < old_depth) {
    set_measure(static_cast<size_t>(static_cast<int64_t>(old_bytes) + delta), std::max(old_depth, new_child + 1));
  } else {
    measure();  // its deepest field became shallower
  }
  return delta;
}

namespace {

// Whether two names hold the same bytes, compared in line a word at a time (the last word overlapping the one
// before it).
bool same_name(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  const auto word64 = [](const char* at) {
    uint64_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
  };
  const auto word32 = [](const char* at) {
    uint32_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (word64(p + i) != word64(q + i)) return false;
    }
    return word64(p + n - 8) == word64(q + n - 8);
  }
  if (n >= 4) return word32(p) == word32(q) && word32(p + n - 4) == word32(q + n - 4);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

// A field of a record of a few fields found by walking them in order, testing each for equality: cheaper than
// the ordered search's comparisons at every level for the small records programs keep counters in.
Record::iterator find_small_field(Record& fields, std::string_view key) {
  constexpr size_t kWalked = 4;
  if (fields.size() > kWalked) return find_field(fields, key);
  const auto end = fields.end();
  for (auto it = fields.begin(); it != end; ++it) {
    if (same_name(it->first, key)) return it;
  }
  return end;
}

}  // namespace

bool Value::replace_scalar_field(std::string_view key, Value& value) {
  if (kind_ != ValueKind::Record || node_ == nullptr || node_->refs != 1 || value_detail::holds_node(value.kind_)) {
    return false;
  }
  Record& fields = static_cast<NodeOf<ValueKind::Record>*>(node_)->payload;
  const auto at = find_small_field(fields, key);
  if (at == fields.end()) return false;
  // A scalar of the same kind has the same size and depth (a number's size is its longest form): nothing to
  // adjust, whether the measure is known or not.
  if (at->second.kind_ == value.kind_) [[likely]] {
    at->second.bits_ = value.bits_;
    return true;
  }
  return replace_scalar_kind(at->second, value);
}

// Out of line, so that the common case above saves no registers.
bool Value::replace_scalar_kind(Value& field, const Value& value) {
  if (!(node_->measure & kMeasured) || value_detail::holds_node(field.kind_)) return false;
  if (value_depth(field) != value_depth(value)) return false;
  const size_t old_bytes = static_cast<uint32_t>(node_->measure);
  const size_t bytes = old_bytes - value_size(field) + value_size(value);
  if (bytes > kMaxValueBytes) return false;  // the general path gives the error
  // Neither holds a node: the kind and the bits are the whole of both.
  field.kind_ = value.kind_;
  field.bits_ = value.bits_;
  if (bytes != old_bytes) set_measure(bytes, static_cast<uint16_t>(node_->measure >> 32));
  return true;
}

Result<Unit, RuntimeError> Value::set_field_walk(Value& root, const std::vector<std::string>& path, Value& value) {
  // The value lands `path.size()` levels below `root`.
  if (path.size() + value_depth(value) > kMaxValueDepth) return err(nesting_error());
  TRY(root.set_below(path, 0, value, value_size(root)));
  return Unit{};
}

}  // namespace dravelin::runtime
