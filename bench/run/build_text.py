# The same text as build_text.zem, in CPython, built the way Python builds one: pieces gathered in a list and
# joined. (`t = f"{t}..."` copies the whole text every time in CPython too.)
parts = []
i = 0
for _ in range(150000):
    i = i + 1
    parts.append(f"{i % 1000},")
for _ in range(150000):
    i = i + 1
    parts.append(f"{i % 1000};")
print(len("".join(parts)))
