-- The same text as build_text.zem, in Lua 5.4, built the way Lua builds one: pieces gathered in a table and
-- joined by `table.concat`.
local parts = {}
local i = 0
for _ = 1, 150000 do
  i = i + 1
  parts[#parts + 1] = (i % 1000) .. ","
end
for _ = 1, 150000 do
  i = i + 1
  parts[#parts + 1] = (i % 1000) .. ";"
end
print(#table.concat(parts))
