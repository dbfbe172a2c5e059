/*
 * Walks an object's top-level members with a Reader and keeps the raw value text for each wanted
 * name. A later duplicate overwrites an earlier one, and any fault ends the walk.
 */
#include "json/members.h"

#include <string>

#include "json/reader.h"

namespace dravelin::json {

std::vector<std::optional<std::string_view>> raw_members(std::string_view text,
                                                         std::initializer_list<std::string_view> names) {
  std::vector<std::optional<std::string_view>> found(names.size());
  Reader reader(text);
  if (reader.peek() != '{' || !reader.begin_object().ok()) return found;
  std::string key;
  for (;;) {
    auto more = reader.next_key(key);
    if (!more.ok() || !*more || !reader.colon().ok()) break;
    // Skips whitespace so that the recorded start is the value's first byte.
    reader.peek();
    const size_t start = reader.offset();
    if (!reader.skip_value().ok()) break;
    size_t index = 0;
    for (std::string_view name : names) {
      if (name == key) found[index] = text.substr(start, reader.offset() - start);
      ++index;
    }
  }
  return found;
}

}  // namespace dravelin::json
