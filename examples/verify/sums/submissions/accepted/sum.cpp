#include <iostream>
int main() {
  long n = 0, x = 0, sum = 0;
  std::cin >> n;
  for (long i = 0; i < n && std::cin >> x; ++i) sum += x;
  std::cout << sum << '\n';
}
