-- The same list as build.zem, in Lua 5.4, built the way Lua builds one: a store past the end.
local xs = {}
local i = 0
for _ = 1, 300000 do
  i = i + 1
  xs[#xs + 1] = i % 1000
end
local total = #xs
for _, x in ipairs(xs) do total = total + x end
print(total)
