import re
import sys

# Two lines: n (1 to 1000), then n integers of at most 10^9 in size, one space apart.
text = sys.stdin.read()
m = re.fullmatch(r"([1-9][0-9]*)\n(-?[0-9]+(?: -?[0-9]+)*)\n", text)
if not m:
    print("not two lines of integers")
    sys.exit(43)
n, xs = int(m.group(1)), [int(x) for x in m.group(2).split()]
if not 1 <= n <= 1000 or len(xs) != n:
    print(f"n is {n}, with {len(xs)} numbers")
    sys.exit(43)
if any(abs(x) > 10**9 for x in xs):
    print("a number past 10^9")
    sys.exit(43)
sys.exit(42)
