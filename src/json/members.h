// Members of an object found without reading what the object holds: for a message that was refused as too large,
// or whose reading ran out of memory, its id and method can still be told.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace dravelin::json {

// For each of `names`, the text of the last top-level member of that name in the object `text` (the value's own
// bytes, as written), or nothing. Members are skipped with their syntax checked and nothing they hold is built;
// reading stops at the first fault, so that a text cut short gives the members before the cut. A text that is no
// object gives nothing.
std::vector<std::optional<std::string_view>> raw_members(std::string_view text,
                                                         std::initializer_list<std::string_view> names);

}  // namespace dravelin::json
