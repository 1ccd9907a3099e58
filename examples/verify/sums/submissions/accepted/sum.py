import sys

# Python's integers do not overflow.
n, *numbers = map(int, sys.stdin.read().split())
print(sum(numbers[:n]))
