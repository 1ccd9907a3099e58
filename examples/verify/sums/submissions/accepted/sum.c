#include <stdio.h>
int main(void) {
  long n = 0, x = 0, sum = 0;
  if (scanf("%ld", &n) != 1) return 1;
  for (long i = 0; i < n && scanf("%ld", &x) == 1; ++i) sum += x;
  printf("%ld\n", sum);
  return 0;
}
