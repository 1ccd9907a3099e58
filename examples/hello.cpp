// Reads a name and greets it.
#include <iostream>
#include <string>

int main() {
  std::string name;
  std::getline(std::cin, name);
  std::cout << "hello, " << name << "!\n";
}
