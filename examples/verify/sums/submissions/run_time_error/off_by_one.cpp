#include <iostream>
#include <vector>
// Reads into a vector, then sums one element too far: at() throws.
int main() {
  long n = 0;
  std::cin >> n;
  std::vector<long> v(n);
  for (long& x : v) std::cin >> x;
  long sum = 0;
  for (long i = 1; i <= n; ++i) sum += v.at(i);
  std::cout << sum << '\n';
}
