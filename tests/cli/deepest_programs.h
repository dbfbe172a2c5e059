// The deepest programs the limits allow, for the tests that drive the binary with them: every way a program nests,
// at the most levels the parser accepts (`nestings`), and programs that execute as deep as the recursion limits
// let them (`deep_programs`).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/texts.h"

namespace dravelin::testing {

inline std::string repeat(std::string_view text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

namespace nesting_detail {

inline std::string indent(int levels) { return std::string(2 * static_cast<size_t>(levels), ' '); }

inline std::string assigned(std::string_view task, const std::string& value) {
  return "task " + std::string(task) + ":\n  x = " + value + "\n  return x\n";
}

// `levels` blocks, each opened by `header` inside the one before, in a task's body.
inline std::string blocks(std::string_view task, const std::function<std::string(int)>& header, int levels) {
  std::string text = "task " + std::string(task) + ":\n";
  for (int i = 0; i < levels; ++i) text += indent(i + 1) + header(i) + "\n";
  return text + indent(levels + 1) + "y = 1\n";
}

}  // namespace nesting_detail

// One way in which a program nests: a declaration or unit `levels` deep, and the most levels the parser accepts
// of it (the construct's own levels, and those of the block or expression it stands in). The units call a
// one-argument def `f` that the program declares.
struct Nesting {
  const char* name;
  int deepest;
  std::function<std::string(int levels)> unit;
};

inline const std::vector<Nesting>& nestings() {
  using nesting_detail::assigned;
  using nesting_detail::blocks;
  using nesting_detail::indent;
  static const std::vector<Nesting> all = {
      {"input_shapes", 100, [](int n) { return "in shaped: " + repeat("{a: ", n) + "text" + repeat("}", n) + "\n"; }},
      {"parentheses", 98, [](int n) { return assigned("parentheses", repeat("(", n) + "1" + repeat(")", n)); }},
      {"nots", 98, [](int n) { return assigned("nots", repeat("not ", n) + "true"); }},
      {"minuses", 98, [](int n) { return assigned("minuses", repeat("- ", n) + "1"); }},
      {"lists", 98, [](int n) { return assigned("lists", repeat("[", n) + "1" + repeat("]", n)); }},
      {"records", 98, [](int n) { return assigned("records", repeat("{a: ", n) + "1" + repeat("}", n)); }},
      {"calls", 98, [](int n) { return assigned("calls", repeat("f(", n) + "1" + repeat(")", n)); }},
      {"interpolations", 98,
       [](int n) { return assigned("interpolations", repeat("\"{", n) + "1" + repeat("}\"", n)); }},
      {"comprehensions", 97,
       [](int n) { return assigned("comprehensions", repeat("[x for x in ", n) + "[1]" + repeat("]", n)); }},
      {"operators", 98, [](int n) { return assigned("operators", "1" + repeat(" + 1", n)); }},
      {"indexes", 97, [](int n) { return assigned("indexes", "[1]" + repeat("[0]", n)); }},
      {"call_steps", 98, [](int n) { return assigned("call_steps", "f" + repeat("(1)", n)); }},
      {"logs", 98, [](int n) { return assigned("logs", repeat("log info ", n) + "1"); }},
      {"focuses", 98,
       [](int n) { return assigned("focuses", repeat("focus ", n) + "\"t\"" + repeat(" on \"p\", max 5", n)); }},
      {"judgment_subjects", 98,
       [](int n) { return "task subject(x):\n  r = x" + repeat(".b", n) + " feels \"is it\"\n  return r\n"; }},
      {"ifs", 98, [](int n) { return blocks("ifs", [](int) { return std::string("if true:"); }, n); }},
      {"fors", 98,
       [](int n) { return blocks("fors", [](int i) { return "for x" + std::to_string(i) + " in [1]:"; }, n); }},
      {"untils", 98,
       [](int n) { return blocks("untils", [](int) { return std::string("until false, max 1:"); }, n); }},
      {"gate_arms", 98,
       [](int n) {
         std::string text = "task gates:\n  r = 0.5\n  gate risk r, confidence r:\n";
         for (int i = 1; i < n; ++i) text += indent(i + 1) + "proceed -> gate risk r, confidence r:\n";
         return text + indent(n + 1) + "proceed -> return 1\n";
       }},
      {"machine_actions", 98,
       [](int n) {
         std::string text = "machine actions():\n  initial a\n  state a:\n    on go \"go\" -> b:\n";
         for (int i = 0; i < n; ++i) text += indent(i + 3) + "if true:\n";
         return text + indent(n + 3) + "x = 1\n  state b done\n";
       }},
      {"machine_guards", 99,
       [](int n) {
         return "machine guards(x):\n  initial a\n  state a:\n    on go \"go\" -> b when " + repeat("not ", n) +
                "x\n  state b done\n";
       }},
      {"defaults", 100, [](int n) { return "def defaulted(a = " + repeat("[", n) + repeat("]", n) + "):\n  return a\n"; }},
      {"shape_fields", 98,
       [](int n) { return "task shaped:\n  s = shape:\n    a " + repeat("[", n) + repeat("]", n) + "\n  return s\n"; }},
  };
  return all;
}

// `inner` as the argument of `levels` calls of `callee`; `max` wraps it in a list beside 0 as well.
inline std::string calls(const std::string& callee, std::string inner, int levels) {
  for (int i = 0; i < levels; ++i) inner = callee == "max" ? "max([" + inner + ", 0])" : callee + "(" + inner + ")";
  return inner;
}

namespace nesting_detail {

// `body` inside `levels` nested `for`s, or `gate`s that proceed to it.
inline std::string wrapped(const std::string& kind, std::string body, int levels) {
  for (int i = 0; i < levels; ++i) {
    body = kind == "for" ? "for q in [1]:\n" + test_texts::indented(body)
                         : "gate risk 0.1, confidence 0.99:\n  proceed ->\n" +
                               test_texts::indented(test_texts::indented(body)) +
                               "  confirm ->\n    z = 1\n  escalate ->\n    z = 2\n";
  }
  return body;
}

}  // namespace nesting_detail

// A def `d` that recurses down from n to 0, its recursive call inside `wraps` calls of `f` and `fors` loops.
inline std::string recursive_def(int wraps, int fors) {
  return "def f(x):\n  return x\n\ndef d(n):\n  if n <= 0:\n    return 0\n" +
         test_texts::indented(
             nesting_detail::wrapped("for", "r = " + calls("f", "d(n - 1)", wraps) + "\nreturn r\n", fors)) +
         "  return 0\n";
}

// The programs as deep as the limits allow: 64 task or machine frames over 64 def frames, each at the deepest
// nesting the parser accepts of the constructs that take the most stack, beside the program that first showed
// the fault.
struct Deep {
  const char* name;
  std::string source;
  const char* kind;  // of the outcome
  const char* code;  // of an error outcome
};

inline std::vector<Deep> deep_programs() {
  using test_texts::indented;
  const std::string head = "program deep\nout total\n\n";
  return {
      {"25 calls of a built-in in every frame",
       head + "def d(n):\n  if n <= 0:\n    return 0\n  return " + calls("max", "d(n - 1)", 25) +
           "\n\ntask t(n):\n  if n <= 0:\n    return d(63)\n  return " + calls("max", "t(n - 1)", 25) +
           "\n\ntask main:\n  total = t(62)\n",
       "done", ""},
      {"calls of defs as deep as they nest, in tasks and defs",
       head + recursive_def(96, 0) + "\ntask t(n):\n  if n <= 0:\n    return d(63)\n  r = " +
           calls("f", "t(n - 1)", 96) + "\n  return r\n\ntask main:\n  total = t(62)\n",
       "done", ""},
      {"gates in tasks over loops in defs",
       head + recursive_def(1, 95) + "\ntask t(n):\n  if n <= 0:\n    return d(63)\n" +
           indented(nesting_detail::wrapped("gate", "r = " + calls("f", "t(n - 1)", 2) + "\nreturn r\n", 47)) +
           "  return 0\n\ntask main:\n  total = t(62)\n",
       "done", ""},
      // Each machine observes the next before its first question, which fails: the model service has no key.
      {"machines over defs",
       head + recursive_def(96, 0) + "\nmachine m(n):\n  initial s\n  observe:\n    v " +
           calls("f", "[m(n - 1, max: 1) for q in [1] if n > 0] + [d(63) for q in [1] if n <= 0]", 95) +
           ", max 10\n  state s:\n    on go \"go\" -> fin\n  state fin done\n\ntask main:\n  total = m(62, max: 1)\n",
       "error", "zem_rejected"},
  };
}

}  // namespace dravelin::testing
