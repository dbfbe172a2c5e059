// Members of an object told without reading what it holds: the last of a repeated name, as far as the text reads.
#include "json/members.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::json {
namespace {

TEST(RawMembers, GivesTheTextOfEachNamedMember) {
  using Found = std::vector<std::optional<std::string_view>>;
  struct Case {
    const char* name;
    std::string text;
    Found found;  // of "id" and "method"
  };
  const Case cases[] = {
      {"in_any_order", R"({"params":[[],{"id":0}], "method" : "m\u0041", "id":-1.5e3})", {"-1.5e3", R"("m\u0041")"}},
      {"repeated_keeps_the_last", R"({"id":1,"id":{"a":[2]}})", {R"({"a":[2]})", std::nullopt}},
      {"cut_short", R"({"id":"x","params":[[],[],)", {R"("x")", std::nullopt}},
      {"stops_at_a_fault", R"({"id":1,"params":[1,,],"method":"m"})", {"1", std::nullopt}},
      {"no_object", R"([{"id":1}])", {std::nullopt, std::nullopt}},
      {"empty", "", {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raw_members(c.text, {"id", "method"}), c.found);
  }
}

}  // namespace
}  // namespace dravelin::json
