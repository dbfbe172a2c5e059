/*
 * Binds variable names to numbered slots and keeps the values of nested frames in one flat array.
 * A ScopeLayout hands out slot numbers by name, and also by the address of a written name through
 * a pointer-keyed table. It remembers each slot's input from a read-only frame and keeps spare
 * storage for reuse. A Scopes holds one Binding per slot together with the depth that bound it.
 * Defining a name at a new depth pushes the old binding onto saved_, and pop_frame_restoring puts
 * entries back down to the last mark. Lookups prefer a bound slot, then that name's input. When a
 * Scopes ends or is move-assigned over, its vectors go back to its layout, so the next Scopes of
 * that layout reuses their capacity.
 */
#include <deque>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "runtime/eval.h"
#include "runtime/resolved.h"
#include "runtime/value_bounds.h"

namespace dravelin::runtime {
namespace {

// Every scope failure here is a TypeError that carries only its message, with no span.
RuntimeError scope_error(std::string message) {
  return make_runtime_error(RuntimeErrorCode::TypeError, std::move(message));
}

// One shared empty frame stands in for every layout made without inputs, so a layout's inputs are
// never null and lookups need no null test.
const std::shared_ptr<const Scopes::Frame>& no_inputs() {
  static const auto empty = std::make_shared<const Scopes::Frame>();
  return empty;
}

// Likewise one shared empty capability set, so capabilities_ has a target even when none are
// given.
const std::shared_ptr<const Scopes::Capabilities>& no_capabilities() {
  static const auto empty = std::make_shared<const Scopes::Capabilities>();
  return empty;
}

// `slot = std::move(value)` spelled out, for a `value` that never lies inside `slot`'s own tree: the move
// assignment, used here too, stops being inlined in the evaluator beside this file, at a cost to every expression.
void put(Value& slot, Value&& value) noexcept {
  slot.~Value();
  ::new (static_cast<void*>(&slot)) Value(std::move(value));
}

}  // namespace

// Shared by the Scopes of one body. Slot numbers given here stay fixed for the layout's life and
// slots are only ever added, so a Scopes made earlier may be shorter than size() and grows on
// demand. shared_layout relies on enable_shared_from_this, which needs the layout to be held by a
// shared_ptr, as make_layout provides.
class ScopeLayout : public std::enable_shared_from_this<ScopeLayout> {
 public:
  // What a `Scopes` keeps of its own; handed back here when it ends so that the next one of the body allocates
  // nothing.
  struct Storage {
    std::vector<Scopes::Binding> slots;
    std::vector<Scopes::Saved> saved;
    std::vector<uint32_t> marks;
  };

  // A null frame becomes the shared empty one.
  explicit ScopeLayout(std::shared_ptr<const Scopes::Frame> inputs)
      : inputs_(inputs ? std::move(inputs) : no_inputs()) {}

  const std::shared_ptr<const Scopes::Frame>& inputs() const { return inputs_; }
  // Counted by `inputs_of_`, which is a vector: a deque's size takes some arithmetic.
  size_t size() const { return inputs_of_.size(); }
  // No bounds check: slot must be one this layout gave out.
  const std::string& name(uint32_t slot) const { return names_[slot]; }
  // The input of the slot's name, or nullptr.
  const Value* input(uint32_t slot) const { return inputs_of_[slot]; }

  // Read-only: an unknown name gives nullopt and adds no slot.
  std::optional<uint32_t> find(std::string_view name) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
  }

  // Appends a slot the first time a name is seen. For example, on an empty layout slot_of("x")
  // gives 0, slot_of("y") gives 1, and slot_of("x") again gives 0. The input pointer is taken
  // once, here, into the const frame the layout owns, so it stays valid while the layout lives.
  uint32_t slot_of(std::string_view name) {
    if (auto found = find(name)) return *found;
    const auto slot = static_cast<uint32_t>(names_.size());
    // The key in by_name_ views the stored copy, not the caller's name, which may not outlive this
    // call.
    const std::string& kept = names_.emplace_back(name);
    by_name_.emplace(kept, slot);
    auto input = inputs_->find(name);
    inputs_of_.push_back(input != inputs_->end() ? &input->second : nullptr);
    return slot;
  }

  // A fast path keyed by the address of the written name's text, not by its content: a hit whose
  // text still matches answers without hashing the string. Entries are never removed; a stale
  // entry is repointed in place.
  uint32_t slot_of(WrittenName name) {
    const std::string* key = &name.text;
    if (!table_.empty()) {
      // Linear probing over a power-of-two table. An empty key ends the chain, which means this
      // address was never recorded.
      for (size_t i = hash(key);; i = (i + 1) & (table_.size() - 1)) {
        Entry& entry = table_[i];
        if (entry.key == nullptr) break;
        if (entry.key != key) continue;
        // The address may have been reused by another string since (IR built and dropped, as tests do): the text
        // decides.
        if (same_text(*entry.known, *key)) return entry.slot;
        // Same address but different text: the entry is reused for the new text's slot, so no
        // second entry with that key is added.
        entry.slot = slot_of(std::string_view(*key));
        entry.known = &names_[entry.slot];
        return entry.slot;
      }
    }
    // First sight of this address, including when the table is still empty: resolve the slot by
    // text, then record the address.
    const uint32_t slot = slot_of(std::string_view(*key));
    insert(Entry{key, &names_[slot], slot});
    return slot;
  }

  // Reused vectors keep their capacity; when no spare is left, the vectors start empty.
  Storage take_storage() {
    if (spare_.empty()) return Storage{};
    Storage storage = std::move(spare_.back());
    spare_.pop_back();
    return storage;
  }

  void give_storage(Storage storage) {
    // Enough for a recursion of some depth; beyond that the memory goes back.
    if (spare_.size() >= 64 || storage.slots.capacity() == 0) return;
    // Cleared here rather than by the taker, so a taken Storage is always empty and the
    // constructor's resize fills it with default Bindings.
    storage.slots.clear();
    storage.saved.clear();
    storage.marks.clear();
    spare_.push_back(std::move(storage));
  }

 private:
  // Names are short: compared in line, without a call.
  static bool same_text(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  // key is the address looked up by; known is the text that slot was resolved from, compared when
  // the address comes back.
  struct Entry {
    const std::string* key = nullptr;
    const std::string* known = nullptr;  // the slot's name, kept in `names_`
    uint32_t slot = 0;
  };

  // Multiplies the address, with its low three bits dropped, by a 64-bit odd constant, keeps the
  // bits from 32 up and masks them to the table size. Needs a non-empty power-of-two table.
  size_t hash(const std::string* key) const {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(key) >> 3) * 0x9E3779B97F4A7C15ull >> 32) &
           (table_.size() - 1);
  }

  void insert(Entry added) {
    // Grows before the table would pass half full. With 64 entries and 32 used, the next insert
    // (33 * 2 = 66 > 64) rebuilds at 128 and re-inserts every live entry. The first insert creates
    // 64 entries.
    if ((used_ + 1) * 2 > table_.size()) {
      std::vector<Entry> old = std::move(table_);
      table_.assign(old.empty() ? 64 : old.size() * 2, Entry{});
      used_ = 0;
      for (const Entry& entry : old) {
        if (entry.key != nullptr) insert(entry);
      }
    }
    size_t i = hash(added.key);
    while (table_[i].key != nullptr) i = (i + 1) & (table_.size() - 1);
    table_[i] = added;
    ++used_;
  }

  std::shared_ptr<const Scopes::Frame> inputs_;
  std::deque<std::string> names_;  // by slot; a deque, so that the views in `by_name_` stay valid
  std::unordered_map<std::string_view, uint32_t> by_name_;
  std::vector<const Value*> inputs_of_;  // by slot
  std::vector<Entry> table_;             // by the address of a written name; open addressing
  // Count of live entries in table_, used by the load test.
  size_t used_ = 0;
  std::vector<Storage> spare_;
};

std::shared_ptr<ScopeLayout> Scopes::make_layout(std::shared_ptr<const Frame> inputs) {
  return std::make_shared<ScopeLayout>(std::move(inputs));
}

Scopes::Scopes() : Scopes(make_layout(nullptr)) {}

Scopes::Scopes(Frame inputs) : Scopes(make_layout(std::make_shared<const Frame>(std::move(inputs)))) {}

Scopes::Scopes(std::shared_ptr<const Frame> inputs) : Scopes(make_layout(std::move(inputs))) {}

// Owns the layout itself; capabilities start as the empty set.
Scopes::Scopes(std::shared_ptr<ScopeLayout> layout) : Scopes(*layout, *no_capabilities()) {
  layout_owner_ = std::move(layout);
}

// Borrows both the layout and the capabilities, which must outlive these scopes. The vectors come
// from the layout's spares when it has any, and slots_ is then sized to the layout's current slot
// count.
Scopes::Scopes(ScopeLayout& layout, const Capabilities& capabilities)
    : layout_(&layout), inputs_(layout.inputs().get()), capabilities_(&capabilities) {
  ScopeLayout::Storage storage = layout.take_storage();
  slots_ = std::move(storage.slots);
  saved_ = std::move(storage.saved);
  marks_ = std::move(storage.marks);
  slots_.resize(layout.size());
}

Scopes::Pool::~Pool() {
  for (Scopes* scopes : idle_) delete scopes;
}

// Each Scopes is a fresh heap object that the caller hands back through drop, which deletes it.
// Its destructor then returns its storage to the layout.
Scopes& Scopes::Pool::make(ScopeLayout& layout, const Capabilities& capabilities) {
  if (idle_.capacity() < kKept) idle_.reserve(kKept);
  return *new Scopes(layout, capabilities);
}

void Scopes::Pool::drop(Scopes& scopes) noexcept { delete &scopes; }

// A copy shares the layout and capabilities pointers and duplicates every binding; when it ends,
// it gives its own vectors to the layout.
Scopes::Scopes(const Scopes& other) = default;

// Nulls other.layout_ so the moved-from scopes gives nothing back when destroyed. The raw pointers
// copied here stay valid because the owners move along with them.
Scopes::Scopes(Scopes&& other) noexcept
    : layout_(std::exchange(other.layout_, nullptr)),
      inputs_(other.inputs_),
      capabilities_(other.capabilities_),
      layout_owner_(std::move(other.layout_owner_)),
      capabilities_owner_(std::move(other.capabilities_owner_)),
      slots_(std::move(other.slots_)),
      saved_(std::move(other.saved_)),
      marks_(std::move(other.marks_)) {}

Scopes& Scopes::operator=(const Scopes& other) = default;

Scopes& Scopes::operator=(Scopes&& other) noexcept {
  // Without this test, the storage would be given away and then moved from itself.
  if (this == &other) return *this;
  // What these scopes held goes back to their own layout before they take the other's.
  if (layout_) layout_->give_storage(ScopeLayout::Storage{std::move(slots_), std::move(saved_), std::move(marks_)});
  layout_ = std::exchange(other.layout_, nullptr);
  inputs_ = other.inputs_;
  capabilities_ = other.capabilities_;
  layout_owner_ = std::move(other.layout_owner_);
  capabilities_owner_ = std::move(other.capabilities_owner_);
  slots_ = std::move(other.slots_);
  saved_ = std::move(other.saved_);
  marks_ = std::move(other.marks_);
  return *this;
}

Scopes::~Scopes() {
  // A moved-from scopes has no layout and returns nothing.
  if (layout_) layout_->give_storage(ScopeLayout::Storage{std::move(slots_), std::move(saved_), std::move(marks_)});
}

// Throws std::bad_weak_ptr if no shared_ptr holds the layout.
std::shared_ptr<ScopeLayout> Scopes::shared_layout() const { return layout_->shared_from_this(); }

Scopes& Scopes::with_capabilities(const std::vector<std::string>& names) {
  return with_capabilities(std::make_shared<const Capabilities>(names.begin(), names.end()));
}

// capabilities_owner_ keeps the set alive while capabilities_ points into it; null means no
// capabilities.
Scopes& Scopes::with_capabilities(std::shared_ptr<const Capabilities> capabilities) {
  capabilities_owner_ = capabilities ? std::move(capabilities) : no_capabilities();
  capabilities_ = capabilities_owner_.get();
  return *this;
}

// Grows to the layout's current size when the layout gained slots after these scopes were made;
// index must be a slot of the layout.
Scopes::Binding& Scopes::slot(uint32_t index) {
  if (index >= slots_.size()) slots_.resize(layout_->size());
  return slots_[index];
}

const Scopes::Binding* Scopes::bound(uint32_t index) const {
  // A slot past the end has never been bound in these scopes, so it reads as unbound.
  if (index >= slots_.size() || slots_[index].depth == kUnbound) return nullptr;
  return &slots_[index];
}

// Looks first for a binding made in these scopes, then for that slot's input. A name the layout
// has never seen is looked up in the inputs directly, so reading adds no slot.
const Value* Scopes::lookup(std::string_view name) const {
  if (auto index = layout_->find(name)) {
    if (const Binding* binding = bound(*index)) return &binding->value;
    return layout_->input(*index);
  }
  auto it = inputs_->find(name);
  return it != inputs_->end() ? &it->second : nullptr;
}

// May add a slot to the shared layout the first time this name is seen, then reads in the same
// order.
const Value* Scopes::lookup(WrittenName name) const {
  const uint32_t index = layout_->slot_of(name);
  if (const Binding* binding = bound(index)) return &binding->value;
  return layout_->input(index);
}

// Returns bound variables only; inputs are never returned here.
const Value* Scopes::variable(std::string_view name) const {
  auto index = layout_->find(name);
  const Binding* binding = index ? bound(*index) : nullptr;
  return binding != nullptr ? &binding->value : nullptr;
}

const Value* Scopes::input_at(uint32_t index) const { return index < layout_->size() ? layout_->input(index) : nullptr; }

// Gives resolution code a slot number without needing a Scopes.
uint32_t layout_slot(ScopeLayout& layout, std::string_view name) { return layout.slot_of(name); }

// Binds at the current depth and saves what the slot held, so popping the frame can restore it.
// For example, with x bound to 1 at depth 0, defining x = 2 at depth 1 saves {x, 0, 1}. Defining x
// again at depth 1 saves nothing more, and popping that frame puts back 1 at depth 0. At depth 0
// nothing is saved.
void Scopes::define_slot(uint32_t index, Value&& value) {
  if (!has_slot(index)) [[unlikely]] slots_.resize(layout_->size());
  Binding& binding = slots_[index];
  const uint32_t here = depth();
  if (binding.depth != here && here > 0) {
    if (binding.depth == kUnbound) {
      // Nothing to put back but the slot's emptiness: the value left in an unbound slot is never read.
      saved_.push_back(Saved{index, kUnbound, Value()});
    } else {
      saved_.push_back(Saved{index, binding.depth, std::move(binding.value)});
    }
  }
  put(binding.value, std::move(value));
  binding.depth = here;
}

// Overwrites in place at the depth that bound the slot, so nothing is saved and the new value
// survives the current frame's pop when the binding is older. An unbound slot is defined at the
// current depth instead.
void Scopes::assign_slot(uint32_t index, Value&& value) {
  Binding& binding = slot(index);
  if (binding.depth == kUnbound) return define_slot(index, std::move(value));
  put(binding.value, std::move(value));
}

void Scopes::define(std::string_view name, Value value) { define_slot(layout_->slot_of(name), std::move(value)); }

void Scopes::define(WrittenName name, Value value) { define_slot(layout_->slot_of(name), std::move(value)); }

void Scopes::assign(std::string_view name, Value value) { assign_slot(layout_->slot_of(name), std::move(value)); }

void Scopes::assign(WrittenName name, Value value) { assign_slot(layout_->slot_of(name), std::move(value)); }

// index is nullopt when the layout never saw root. Field writes go only into a bound variable's
// value, and the path must name at least one field. An unbound root is refused: as read-only when
// it is an input, otherwise as not a variable.
Result<Unit, RuntimeError> Scopes::assign_path_slot(std::optional<uint32_t> index, std::string_view root,
                                                    const std::vector<std::string>& path, Value value) {
  if (index && bound(*index) != nullptr) {
    if (path.empty()) return err(scope_error("a field assignment needs a field"));
    return set_field_at_path(slots_[*index].value, path, std::move(value));
  }
  if (inputs_->count(root) != 0) return err(scope_error("input `" + std::string(root) + "` is read-only"));
  return err(scope_error(std::string("`").append(root) + "` is not a variable"));
}

Result<Unit, RuntimeError> Scopes::assign_path(std::string_view root, const std::vector<std::string>& path,
                                               Value value) {
  return assign_path_slot(layout_->find(root), root, path, std::move(value));
}

Result<Unit, RuntimeError> Scopes::assign_path(WrittenName root, const std::vector<std::string>& path, Value value) {
  return assign_path_slot(layout_->slot_of(root), root.text, path, std::move(value));
}

// Restores each saved entry above the last mark, newest first, which reverses the order they were
// saved in, so every slot gets back what it held before the frame began. With no marks it does
// nothing.
void Scopes::pop_frame_restoring() {
  if (marks_.empty()) return;
  const uint32_t from = marks_.back();
  marks_.pop_back();
  // Counted once: a count of the entries divides by their size.
  for (size_t left = saved_.size(); left > from; --left) {
    Saved& saved = saved_.back();
    Binding& binding = slots_[saved.slot];
    if (saved.depth == kUnbound) {
      // First bound by this frame: its value goes, the slot stays unbound.
      Value dropped(std::move(binding.value));
    } else {
      put(binding.value, std::move(saved.value));
    }
    binding.depth = saved.depth;
    saved_.pop_back();
  }
}

// Rebuilds one name-to-value frame per depth. Each current binding goes to its own depth, and each
// shadowed value in saved_ goes to the depth it was bound at. Values are copied, and every depth
// must be below frame_count().
std::vector<Scopes::Frame> Scopes::frames() const {
  std::vector<Frame> out(frame_count());
  for (uint32_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].depth != kUnbound) out[slots_[i].depth].insert_or_assign(layout_->name(i), slots_[i].value);
  }
  for (const Saved& saved : saved_) {
    if (saved.depth != kUnbound) out[saved.depth].insert_or_assign(layout_->name(saved.slot), saved.value);
  }
  return out;
}

namespace {

// A single name takes the whole value, list or not. More names need a list of exactly that length,
// bound in order: names a, b with [1, 2] bind a = 1 and b = 2, while [1, 2, 3] fails, naming the
// value's kind and 2. The length is checked before anything is bound, so a failure binds nothing.
template <class Name>
Result<Unit, RuntimeError> unpack_as(Scopes& scopes, const std::vector<std::string>& names, const Value& value) {
  if (names.size() == 1) {
    scopes.define(Name{names[0]}, value);
    return Unit{};
  }
  const List* items = value.if_list();
  if (items == nullptr || items->size() != names.size()) {
    return err(scope_error("cannot unpack " + std::string(value.type_word()) + " into " +
                           std::to_string(names.size()) + " names"));
  }
  for (size_t i = 0; i < names.size(); ++i) scopes.define(Name{names[i]}, (*items)[i]);
  return Unit{};
}

}  // namespace

// The same rule applied to count slots already resolved, starting at code.slots[first]; a failure
// here also binds nothing.
Result<Unit, RuntimeError> unpack_slots(Scopes& scopes, const ResolvedCode& code, uint32_t first, uint32_t count,
                                        const Value& value) {
  if (count == 1) {
    scopes.define_at(code.slots[first], value);
    return Unit{};
  }
  const List* items = value.if_list();
  if (items == nullptr || items->size() != count) {
    return err(scope_error("cannot unpack " + std::string(value.type_word()) + " into " + std::to_string(count) +
                           " names"));
  }
  for (uint32_t i = 0; i < count; ++i) scopes.define_at(code.slots[first + i], (*items)[i]);
  return Unit{};
}

Result<Unit, RuntimeError> unpack(Scopes& scopes, const std::vector<std::string>& names, const Value& value) {
  return unpack_as<std::string_view>(scopes, names, value);
}

Result<Unit, RuntimeError> unpack_written(Scopes& scopes, const std::vector<std::string>& names, const Value& value) {
  return unpack_as<WrittenName>(scopes, names, value);
}

}  // namespace dravelin::runtime
