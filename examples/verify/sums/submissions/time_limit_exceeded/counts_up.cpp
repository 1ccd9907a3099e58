#include <iostream>
// Adds each number one unit at a time.
int main() {
  long n = 0, x = 0;
  volatile long sum = 0;
  std::cin >> n;
  for (long i = 0; i < n && std::cin >> x; ++i)
    for (long k = 0; k < (x < 0 ? -x : x); ++k) sum = sum + (x < 0 ? -1 : 1);
  std::cout << sum << '\n';
}
