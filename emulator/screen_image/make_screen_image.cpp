// Placeholder until the screen description lands: a blank image.
#include <cstdio>
int main(int argc, char** argv) {
  if (argc != 4) return 2;
  unsigned char cells[4000];
  for (int i = 0; i < 4000; i += 2) cells[i] = ' ', cells[i + 1] = 7;
  FILE* bin = std::fopen(argv[2], "wb");
  FILE* inc = std::fopen(argv[3], "w");
  if (!bin || !inc) return 1;
  std::fwrite(cells, 1, sizeof cells, bin);
  for (unsigned char c : cells) std::fprintf(inc, "%u,", c);
  std::fclose(bin);
  std::fclose(inc);
  return 0;
}
