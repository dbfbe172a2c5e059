// Runtime values: kinds and type words, the text form, the two equalities, the type error, copies shared until
// written and deeply nested values.
#include "runtime/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "runtime/value_bounds.h"
#include "support/numbers.h"
#include "support/values.h"

namespace dravelin::runtime {
namespace {

using test_numbers::kNaN;
using test_numbers::kInf;

using test_values::num;
using test_values::txt;
using test_values::lst;
using test_values::rec;

Choice yes_no_choice() {
  Choice c;
  c.label = "yes";
  c.confidence = 0.9;
  c.probabilities = {{"yes", 0.9}, {"no", 0.1}};
  return c;
}

// Both `level` and `score` take `position`, and the remaining fields are fixed, so two calls with
// the same position and names build equal levels. Passing different `names` is the only way to
// make two levels with the same position differ.
Level level_at(uint32_t position, std::vector<std::string> names = {}) {
  Level l;
  l.level = position;
  l.score = position;
  l.normalized = 1;
  l.confidence = 0.75;
  l.probabilities = {{"0", 0.25}, {"2", 0.75}};
  l.names = std::move(names);
  return l;
}

// Each row sits at the index equal to its kind's numeric value, so the rows must follow the order
// in which the kinds are declared. A new kind needs a new row in its declared place.
TEST(RuntimeValueKinds, TypeWordsInDeclaredOrder) {
  const std::vector<std::pair<Value, std::string_view>> cases = {
      {Value::none(), "none"},
      {txt("a"), "text"},
      {num(1), "number"},
      {Value::boolean(true), "bool"},
      {lst({}), "list"},
      {rec({}), "record"},
      {Value::prob(0.5), "prob"},
      {Value::choice(yes_no_choice()), "choice"},
      {Value::level(level_at(1)), "level"},
      {Value::handle(Handle{"coder", "a1", {}}), "handle"},
      {Value::pause_result(PauseResult{"yes", std::nullopt}), "pause_result"},
  };
  // The count check stops the test before the per-index checks if a kind has no row, so a missing
  // row fails here rather than as a string of shifted index mismatches.
  ASSERT_EQ(cases.size(), kValueKindCount);
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [value, word] = cases[i];
    // Checks that the kind's underlying number equals its row position. The streamed `word` names
    // the failing row.
    EXPECT_EQ(static_cast<size_t>(value.kind()), i) << word;
    EXPECT_EQ(value.type_word(), word);
    // Checks the way back from the type word to the kind, so every word here must be accepted by
    // `value_kind_from_type_word`.
    EXPECT_EQ(value_kind_from_type_word(word), value.kind());
  }
  // A word that names no kind yields `std::nullopt` rather than a fallback kind.
  EXPECT_EQ(value_kind_from_type_word("integer"), std::nullopt);
}

TEST(RuntimeValueText, FormOfEveryKind) {
  // The field named "id" clashes with the handle's own id. The expected text shows that the
  // handle's "a1" wins, and the remaining fields join capability and id in sorted key order.
  Handle handle{"coder", "a1", {{"pid", json::Value(7)}, {"id", json::Value("shadowed")}}};
  Choice among = yes_no_choice();
  // Setting index and item does not change a choice's text: it still renders as its label alone,
  // here "0".
  among.label = "0";
  among.index = 0;
  among.item = rec({{"name", txt("x")}});

  // At top level, text and choices render bare. Inside a list or record, values render as JSON,
  // with record keys sorted and a choice expanded to its confidence, label and probabilities. A
  // level renders its number even when it has names, so `level_at(2)` with three names still gives
  // "2", not "high".
  const std::vector<std::pair<Value, std::string>> cases = {
      // None interpolates as nothing, never as "none".
      {Value::none(), ""},
      {txt("héllo \"there\""), "héllo \"there\""},
      {num(2.0), "2"},
      {num(2.5), "2.5"},
      {Value::prob(0.75), "0.75"},
      {Value::boolean(true), "true"},
      {Value::boolean(false), "false"},
      {lst({txt("a"), txt("b")}), R"(["a","b"])"},
      {lst({num(3), num(0.5)}), "[3,0.5]"},
      // Inside JSON the value number rule applies: exponent forms and null.
      {lst({num(1e16), num(kNaN), Value::prob(0.25), Value::none()}), "[1e16,null,0.25,null]"},
      {rec({{"b", num(1)}, {"a", num(2.5)}}), R"({"a":2.5,"b":1})"},
      {rec({{"b", rec({{"z", Value::boolean(true)}, {"y", txt("\n")}})}}), R"({"b":{"y":"\n","z":true}})"},
      {Value::choice(yes_no_choice()), "yes"},
      {Value::choice(among), "0"},
      {Value::level(level_at(2)), "2"},
      {Value::level(level_at(2, {"low", "mid", "high"})), "2"},
      {Value::handle(handle), R"({"capability":"coder","id":"a1","pid":7})"},
      {Value::pause_result(PauseResult{"yes", std::nullopt}), R"({"answer":"yes","text":null})"},
      {Value::pause_result(PauseResult{"no", "later"}), R"({"answer":"no","text":"later"})"},
      {lst({Value::choice(yes_no_choice())}),
       R"([{"confidence":0.9,"label":"yes","probabilities":{"no":0.1,"yes":0.9}}])"},
  };
  // Streaming `value` needs an `operator<<` for values. It makes a failing row print the value
  // itself.
  for (const auto& [value, text] : cases) EXPECT_EQ(value.to_text(), text) << value;
}

TEST(RuntimeValueText, NumberForms) {
  // At top level a number never takes an exponent: 1e21 and 1e300 print all their zeros, and 1e-7
  // prints as a plain decimal. Integer-valued numbers drop the fraction. Negative zero keeps its
  // sign, and 0.1 + 0.2 shows the shortest digits that read back to the same double.
  const std::vector<std::pair<double, std::string>> cases = {
      {3.0, "3"},
      {-12.0, "-12"},
      {-0.0, "-0"},
      {0.0, "0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "0.0000001"},
      {-2.5e-3, "-0.0025"},
      {123456789012345.0, "123456789012345"},
      {999999999999999.0, "999999999999999"},
      {9007199254740991.0, "9007199254740991"},
      {-9007199254740991.0, "-9007199254740991"},
      {9007199254740992.0, "9007199254740992"},
      {4503599627370497.0, "4503599627370497"},
      {-1.0, "-1"},
      {1e15, "1" + std::string(15, '0')},
      {1e21, "1" + std::string(21, '0')},
      {1.5e20, "15" + std::string(19, '0')},
      {1e300, "1" + std::string(300, '0')},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  // The same text must come from the free `number_text`, from a number value and from a prob
  // value. This holds even for NaN, infinities and numbers outside 0 to 1 wrapped as prob.
  for (const auto& [n, text] : cases) {
    EXPECT_EQ(number_text(n), text);
    EXPECT_EQ(num(n).to_text(), text);
    EXPECT_EQ(Value::prob(n).to_text(), text);
  }
}

// Each row: a, b, a == b in the language, a == b structurally.
TEST(RuntimeValueEquality, LooseAndStructural) {
  // `with_item` carries an index and an item. The two variants below change only the item.
  Choice with_item = yes_no_choice();
  with_item.index = 1;
  with_item.item = lst({num(1)});
  Choice other_item = with_item;
  other_item.item = lst({num(2)});
  // The item `[prob(1)]` is loosely equal to `[1]` but not structurally equal. The row using it
  // shows which rule a choice's item follows under loose comparison.
  Choice item_as_prob = with_item;
  item_as_prob.item = lst({Value::prob(1)});

  // `loose` is the expected result of `loosely_equals`, and `structural` is the expected result of
  // `operator==`.
  struct Case {
    Value a;
    Value b;
    bool loose;
    bool structural;
  };
  // A number and a prob of the same value are loosely equal but not structurally equal, and that
  // difference carries through lists and records. Zero equals negative zero, NaN never equals
  // itself, record key order is ignored, and text never equals a number, none or a choice. For
  // handles, JSON 1 and 1.0 differ.
  const std::vector<Case> cases = {
      {num(0.5), Value::prob(0.5), true, false},
      {num(0.0), num(-0.0), true, true},
      {num(kNaN), num(kNaN), false, false},
      {lst({num(kNaN)}), lst({num(kNaN)}), false, false},
      {lst({num(1), Value::prob(2)}), lst({Value::prob(1), num(2)}), true, false},
      {lst({num(1)}), lst({num(1), num(2)}), false, false},
      {rec({{"a", num(1)}, {"b", num(2)}}), rec({{"b", num(2)}, {"a", num(1)}}), true, true},
      {rec({{"a", num(1)}}), rec({{"a", num(1)}, {"b", num(2)}}), false, false},
      {rec({{"a", num(1)}}), rec({{"b", num(1)}}), false, false},
      {rec({{"a", lst({Value::prob(1)})}}), rec({{"a", lst({num(1)})}}), true, false},
      {num(3), txt("3"), false, false},
      {Value::choice(yes_no_choice()), txt("yes"), false, false},
      {Value::none(), Value::none(), true, true},
      {Value::none(), txt(""), false, false},
      {Value::boolean(true), num(1), false, false},
      {Value::choice(with_item), Value::choice(with_item), true, true},
      {Value::choice(with_item), Value::choice(other_item), false, false},
      // A choice's item compares structurally even under `==`.
      {Value::choice(with_item), Value::choice(item_as_prob), false, false},
      {Value::choice(with_item), Value::choice(yes_no_choice()), false, false},
      {Value::level(level_at(1)), Value::level(level_at(1)), true, true},
      {Value::level(level_at(1)), Value::level(level_at(1, {"a", "b"})), false, false},
      {Value::handle(Handle{"c", "1", {{"k", json::Value(1)}}}), Value::handle(Handle{"c", "1", {{"k", json::Value(1)}}}),
       true, true},
      {Value::handle(Handle{"c", "1", {{"k", json::Value(1)}}}),
       Value::handle(Handle{"c", "1", {{"k", json::Value(1.0)}}}), false, false},
      {Value::pause_result(PauseResult{"yes", std::nullopt}), Value::pause_result(PauseResult{"yes", ""}), false,
       false},
  };
  // Loose equality is checked in both directions, so it must be symmetric.
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.loosely_equals(c.b), c.loose) << c.a << " vs " << c.b;
    EXPECT_EQ(c.b.loosely_equals(c.a), c.loose) << c.b << " vs " << c.a;
    // Structural equality is checked in one direction only.
    EXPECT_EQ(c.a == c.b, c.structural) << c.a << " vs " << c.b;
  }
}

TEST(RuntimeValueErrors, ExpectedTypeError) {
  // The message is built as "expected " + the description + ", got " + the value's type word.
  const RuntimeError e = expected_type_error("a list to iterate", num(3));
  EXPECT_EQ(e.code, RuntimeErrorCode::TypeError);
  EXPECT_EQ(e.message, "expected a list to iterate, got number");
  // A type error is never retryable, and it carries a zero span because no source location is
  // given to the helper.
  EXPECT_FALSE(e.retryable);
  EXPECT_TRUE(e.span.is_zero());
  // The type word comes from the value's kind, so a pause result reports "pause_result".
  EXPECT_EQ(expected_type_error("a text to index a record", Value::pause_result({"a", std::nullopt})).message,
            "expected a text to index a record, got pause_result");
}

TEST(RuntimeValueCopy, CopiesAreDeepAndIndependent) {
  Choice chosen = yes_no_choice();
  chosen.item = rec({{"k", lst({txt("x")})}});
  // The copy reaches three kinds of nesting: a list inside a list, a record inside a choice's
  // item, and a JSON object inside a handle's fields.
  Value original = rec({{"pick", Value::choice(chosen)},
                        {"agent", Value::handle(Handle{"coder", "a1", {{"meta", json::Value(json::Object{{"n", 1}})}}})},
                        {"items", lst({num(1), lst({num(2)})})}});
  Value copy = original;
  // Right after copying, the two values are structurally equal.
  ASSERT_EQ(copy, original);

  // Each write goes through non-const access at the deepest level. Every enclosing payload on the
  // way must be separated from the original before the write lands.
  copy.as_record().at("items").as_list()[1].as_list().push_back(num(3));
  copy.as_record().at("pick").as_choice().item->as_record().at("k").as_list()[0] = txt("changed");
  copy.as_record().at("agent").as_handle().fields.at("meta").as_object().set("n", 2);

  // Each read checks one of the three written paths in `original` and must still show its old
  // content.
  EXPECT_EQ(original.as_record().at("items").to_text(), "[1,[2]]");
  EXPECT_EQ(original.as_record().at("pick").as_choice().item->to_text(), R"({"k":["x"]})");
  EXPECT_EQ(original.as_record().at("agent").to_text(), R"({"capability":"coder","id":"a1","meta":{"n":1}})");
  // Only the copy changed, so the two are now unequal.
  EXPECT_NE(copy, original);
}

// A copy shares its payload until one side writes: reading through const access keeps the share, every write
// leaves the other side as it was, and the writer's size is measured again.
TEST(RuntimeValueCopy, SharedUntilWritten) {
  struct Case {
    const char* name;
    Value value;
    // A captureless lambda converts to this plain function pointer, which lets the table hold one
    // write per row.
    void (*write)(Value&);
    // `written` is the text `writer` must render after its write.
    const char* written;
  };
  const Case cases[] = {
      {"text", txt("ab"), [](Value& v) { v.as_text() += "c"; }, R"(abc)"},
      {"list", lst({num(1), lst({num(2)})}), [](Value& v) { v.as_list().push_back(txt("x")); }, R"([1,[2],"x"])"},
      {"nested list", lst({num(1), lst({num(2)})}), [](Value& v) { v.as_list()[1].as_list().push_back(num(3)); },
       "[1,[2,3]]"},
      {"record", rec({{"a", num(1)}}), [](Value& v) { v.as_record()["b"] = txt("long text"); },
       R"({"a":1,"b":"long text"})"},
      {"choice", Value::choice(yes_no_choice()), [](Value& v) { v.as_choice().label = "no"; }, "no"},
      {"level", Value::level(level_at(2)), [](Value& v) { v.as_level().level = 0; }, "0"},
      {"handle", Value::handle(Handle{"coder", "a1", {}}), [](Value& v) { v.as_handle().id = "a2"; },
       R"({"capability":"coder","id":"a2"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value writer = c.value;
    // `reader` shares `writer`'s payload. Being const, it can only read, so it never triggers a
    // separation itself.
    const Value reader = writer;
    const std::string before = reader.to_text();
    const size_t size_before = value_size(reader);
    // A copy alone makes the payload shared, before any write.
    EXPECT_TRUE(writer.shared());
    c.write(writer);
    // The write gave `writer` its own payload, so `reader` is now the sole holder of the old one.
    EXPECT_FALSE(writer.shared());
    EXPECT_EQ(reader.to_text(), before);
    // The size is rechecked because a write must not disturb the size that `reader` reports.
    EXPECT_EQ(value_size(reader), size_before);
    EXPECT_EQ(writer.to_text(), c.written);
    // The written value's size must equal the size reported by a fresh copy of it, so the size
    // after a write matches its new content.
    EXPECT_EQ(value_size(writer), value_size(Value(writer)));
  }
}

// Reading a shared value through const access keeps the share; a moved-from value keeps its kind with an empty
// payload.
TEST(RuntimeValueCopy, ConstReadsShareAndMovesEmpty) {
  Value a = lst({num(1), txt("x")});
  Value b = a;
  // These reads go through `std::as_const`, so they use the const accessors, which must not
  // separate `b` from `a`.
  EXPECT_EQ(std::as_const(b).if_list()->size(), 2u);
  EXPECT_EQ(std::as_const(b).as_list()[1].to_text(), "x");
  EXPECT_TRUE(a.shared());
  EXPECT_TRUE(b.shared());

  // The move hands `b`'s share to `taken`, so `a` stays shared while `b` holds nothing shared.
  Value taken = std::move(b);
  EXPECT_TRUE(a.shared());  // with `taken`
  EXPECT_FALSE(b.shared());
  // A moved-from value keeps its kind with an empty payload. An empty list renders "[]" and
  // measures 2.
  EXPECT_TRUE(b.is_list());
  EXPECT_TRUE(std::as_const(b).as_list().empty());
  EXPECT_EQ(b.to_text(), "[]");
  EXPECT_EQ(value_size(b), 2u);
  // A moved-from list can still be written to and reused.
  b.as_list().push_back(num(5));
  EXPECT_EQ(b.to_text(), "[5]");
  EXPECT_EQ(taken.to_text(), R"([1,"x"])");

  Value t = txt("moved");
  Value u = std::move(t);
  // A moved-from text stays text and renders as the empty string.
  EXPECT_TRUE(t.is_text());
  EXPECT_EQ(t.to_text(), "");
  EXPECT_EQ(u.to_text(), "moved");
}

// Dropping a tree frees only the nodes nothing else holds: subtrees kept elsewhere survive it intact.
TEST(RuntimeValueCopy, DroppingKeepsSharedSubtrees) {
  Value inner = lst({txt("kept"), rec({{"k", lst({num(1)})}})});
  // `inner` is held three times by `outer`, once directly inside a record, and also by the `inner`
  // variable itself.
  Value outer = lst({inner, rec({{"again", inner}}), inner});
  Value choice_value;
  {
    Choice c = yes_no_choice();
    c.item = outer;
    // Inside the scope, `c` is moved into the choice, and the moved-from `c` is destroyed when the
    // scope ends.
    choice_value = Value::choice(std::move(c));
  }
  // Dropping `outer` must keep every subtree still reachable through `inner` or through the
  // choice's item.
  outer = Value::none();
  EXPECT_EQ(inner.to_text(), R"(["kept",{"k":[1]}])");
  EXPECT_EQ(choice_value.as_choice().item->to_text(),
            R"([["kept",{"k":[1]}],{"again":["kept",{"k":[1]}]},["kept",{"k":[1]}]])");
  // Dropping the last other holder still leaves `inner` whole.
  choice_value = Value::none();
  EXPECT_EQ(inner.to_text(), R"(["kept",{"k":[1]}])");
}

// A list's node, once no value holds it, may be handed to the next list built: what a copy holds, and what a
// later list holds, never shows it.
TEST(RuntimeValueCopy, FreedListsLeaveCopiesAndLaterListsAlone) {
  // Builds a list through `ListBuilder`, sized up front to the item count. Every push must report
  // ok.
  const auto built = [](std::vector<Value> items) {
    ListBuilder builder(items.size());
    for (Value& item : items) EXPECT_TRUE(builder.push(std::move(item)).ok());
    // `build` is called on an rvalue, so the builder is not used afterwards.
    return std::move(builder).build();
  };
  std::vector<Value> copies;
  Value current;
  // Each round replaces `current`, freeing the previous list's node unless a copy holds it.
  for (int round = 0; round < 40; ++round) {
    current = built({num(round), txt("t"), num(round + 1)});
    // Every third round is kept: rounds 0, 3, up to 39, which gives 14 copies.
    if (round % 3 == 0) copies.push_back(current);
    // A list grown in place past what a kept node holds goes away too.
    if (round % 5 == 0) {
      // A list built with no items is then pushed to 40 times, past what its node was built for,
      // and is dropped at the end of the block.
      Value grown = built({});
      for (int i = 0; i < 40; ++i) grown.as_list().push_back(num(i));
    }
  }
  for (size_t i = 0; i < copies.size(); ++i) {
    // `copies[i]` was taken in round 3*i. For example, i = 2 was taken in round 6 and must read
    // [6,"t",7].
    const double round = static_cast<double>(3 * i);
    EXPECT_EQ(copies[i], lst({num(round), txt("t"), num(round + 1)}));
  }
  // Clearing releases the kept nodes, so the lists built next may reuse them.
  copies.clear();
  const Value empty = built({});
  EXPECT_EQ(empty, lst({}));
  // A built empty list measures 2, the same as a moved-from list.
  EXPECT_EQ(value_size(empty), 2u);
  Value one = built({num(5)});
  const Value copy = one;
  // The growth must separate `one` from `copy`.
  one.as_list().push_back(num(6));
  EXPECT_EQ(copy, lst({num(5)}));
  // 26 is the measured size of the one-element list, which `copy` must keep after `one` grows.
  EXPECT_EQ(value_size(copy), 26u);
  EXPECT_EQ(one, lst({num(5), num(6)}));
}

// Field names are looked up with their bytes compared in line: the record's own order (unsigned bytes, a prefix
// first) must give the same answers as the map's.
TEST(RuntimeValueRecords, FieldLookupAgreesWithTheRecordsOrder) {
  Record record;
  // The keys mix the empty key, prefixes of one another, upper and lower case, and bytes on both
  // sides of 0x7f, which sort differently as signed and as unsigned. They also include a two-byte
  // sequence and keys of eight, nine and seventeen bytes that differ only at their ends.
  for (const char* key : {"", "a", "ab", "abc", "b", "B", "\x7f", "\x80", "\xc3\xa9", "\xff", "count", "last",
                          "counter_of_rounds", "counter_of_roundz", "counter_\x80", "eight888", "eight8889"}) {
    record.emplace(key, txt(key));
  }
  // The probes add absent keys that fall before, between and after the present ones. These include
  // one-byte extensions, shortened keys and keys that differ only in their last byte.
  for (const char* key : {"", "a", "ab", "abc", "abd", "aa", "b", "B", "c", "\x7f", "\x80", "\x81", "\xc3\xa9", "\xc3",
                          "\xff", "\xff\xff", "count", "coun", "counts", "last", "z", "counter_of_rounds",
                          "counter_of_round", "counter_of_roundy", "counter_of_rounds_", "counter_\x7f", "counter_\x80",
                          "counter_\x81", "eight888", "eight88", "eight887", "eight8889", "eight888\xff"}) {
    // `debug_string` makes the failing key readable even when it holds bytes that do not print.
    SCOPED_TRACE(debug_string(txt(key)));
    // `find_field` must return exactly the iterator that the map's own `find` returns, including
    // `end()` for a key that is absent.
    const auto found = find_field(std::as_const(record), key);
    EXPECT_EQ(found, std::as_const(record).find(key));
    if (found != record.end()) {
      // Every entry was stored under its own key as text, so a found entry must hold that same
      // key.
      EXPECT_EQ(found->second, txt(key));
    }
  }
}

// Assigning a value from inside its own tree must not read freed memory.
TEST(RuntimeValueCopy, AssignFromOwnSubtree) {
  Value v = lst({lst({txt("inner"), num(1)}), num(2)});
  // The source lives inside `v`'s own payload, which the assignment releases, so the assignment
  // must take the source before it drops the old tree.
  v = std::move(v.as_list()[0]);
  EXPECT_EQ(v.to_text(), R"(["inner",1])");

  Value r = rec({{"a", rec({{"b", txt("deep")}})}});
  // The copy-assignment reads a reference into `r`'s own record. The value has to be taken before
  // the record goes away.
  r = r.as_record().at("a");
  EXPECT_EQ(r.to_text(), R"({"b":"deep"})");

  Choice c = yes_no_choice();
  c.item = lst({txt("item")});
  Value w = Value::choice(std::move(c));
  // The same rule holds when the source lies under a choice's item.
  w = *w.as_choice().item;
  EXPECT_EQ(w.to_text(), R"(["item"])");
}

// A nesting far beyond anything JSON can carry (the reader stops at 128 levels) is still dropped without
// exhausting the stack, whichever kinds the nesting goes through.
TEST(RuntimeValueDepth, DroppingVeryDeepValuesDoesNotRecurse) {
  // 300000 levels, cycling through list, record and choice. Each level is built by moving, so no
  // copies are made along the way.
  constexpr int kDepth = 300000;
  Value v = txt("leaf");
  for (int i = 0; i < kDepth; ++i) {
    switch (i % 3) {
      case 0: {
        List items;
        items.push_back(std::move(v));
        v = Value::list(std::move(items));
        break;
      }
      case 1: {
        Record entries;
        entries.emplace("k", std::move(v));
        v = Value::record(std::move(entries));
        break;
      }
      default: {
        Choice c;
        c.label = "x";
        c.item = std::move(v);
        v = Value::choice(std::move(c));
        break;
      }
    }
  }
  // The last step is i = 299999, and 299999 % 3 = 2, so the top is a choice. The check accepts any
  // of the three kinds.
  EXPECT_TRUE(v.is_list() || v.is_record() || v.is_choice());
  // Assigning none drops the whole chain. Freeing it recursively would exhaust the stack at this
  // depth.
  v = Value::none();
  EXPECT_TRUE(v.is_none());
}

// 1000 list levels must still copy, compare both ways and render as text.
TEST(RuntimeValueDepth, RealisticDepthsCopyCompareAndRender) {
  constexpr int kDepth = 1000;
  Value v = num(1);
  for (int i = 0; i < kDepth; ++i) {
    List items;
    items.push_back(std::move(v));
    v = Value::list(std::move(items));
  }
  const Value copy = v;
  EXPECT_EQ(copy, v);
  EXPECT_TRUE(copy.loosely_equals(v));
  // The text is 1000 '[' characters, then "1", then 1000 ']' characters.
  EXPECT_EQ(v.to_text(), std::string(kDepth, '[') + "1" + std::string(kDepth, ']'));
}

TEST(RuntimeValueDebug, NamesVariantsAndFields) {
  Choice c = yes_no_choice();
  c.index = 2;
  c.item = txt("x");
  // Numbers show a fractional form, "1.0", and text is quoted with its inner quote escaped.
  // Variants are named by kind.
  EXPECT_EQ(debug_string(lst({Value::none(), txt("a\"b"), num(1), Value::prob(kNaN), Value::boolean(false)})),
            R"(List([None, Text("a\"b"), Number(1.0), Prob(NaN), Bool(false)]))");
  // Unset optional fields show as None and set ones as Some(...), and probability keys come out
  // sorted.
  EXPECT_EQ(debug_string(Value::choice(c)),
            R"(Choice(Choice { label: "yes", confidence: 0.9, probabilities: {"no": 0.1, "yes": 0.9}, )"
            R"(index: Some(2), item: Some(Text("x")) }))");
  // A handle's JSON field keeps JSON's form: 1, not 1.0.
  EXPECT_EQ(debug_string(rec({{"h", Value::handle(Handle{"c", "1", {{"n", json::Value(1)}}})},
                              {"p", Value::pause_result(PauseResult{"ok", std::nullopt})}})),
            R"(Record({"h": Handle(Handle { capability: "c", id: "1", fields: {"n": 1} }), )"
            R"("p": PauseResult(PauseResult { answer: "ok", text: None })}))");
  EXPECT_EQ(debug_string(Value::level(level_at(1, {"lo"}))),
            R"(Level(Level { level: 1, score: 1.0, normalized: 1.0, confidence: 0.75, )"
            R"(probabilities: {"0": 0.25, "2": 0.75}, names: ["lo"] }))");
}

}  // namespace
}  // namespace dravelin::runtime
