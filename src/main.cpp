#include <iostream>

int main() {
  std::cout << "quorvel\n";
  return 0;
}
