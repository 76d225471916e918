// Process entry point of the client.
#include <cstdio>

int main() {
  std::puts("iTulvex: starting");
  std::puts("iTulvex: stopped");
  return 0;
}
