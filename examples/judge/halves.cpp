#include <cstdio>
int main() {
  double n;
  std::scanf("%lf", &n);
  std::printf("%.6f\n", n / 2);
}
