# The same list as build.zem, in CPython, built the way Python builds one: `append` in place. (`xs = xs + [x]`
# makes a new list every time in CPython too, and takes the square of the length.)
xs = []
i = 0
for _ in range(300000):
    i = i + 1
    xs.append(i % 1000)
print(len(xs) + sum(xs))
