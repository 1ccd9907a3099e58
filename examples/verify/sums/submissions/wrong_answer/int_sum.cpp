#include <iostream>
// Sums into an int: right until the sum leaves its range.
int main() {
  int n = 0, x = 0, sum = 0;
  std::cin >> n;
  for (int i = 0; i < n && std::cin >> x; ++i) sum = static_cast<int>(static_cast<long>(sum) + x);
  std::cout << sum << '\n';
}
