/* Records the answers of this build for every capture case, for the test host of another build
 * (the Windows DLL) to compare byte for byte. Usage: host_answers OUTPUT */
#include "host_cases.h"
#include "quorvel_ocr.h"

#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: host_answers OUTPUT\n", stderr);
    return 2;
  }
  FILE* out = fopen(argv[1], "w");
  if (out == NULL) {
    perror(argv[1]);
    return 2;
  }
  fputs("# case, return code, the 48 bytes of the answer\n", out);
  int failed = 0;
  for (size_t i = 0; i < host_case_count(); ++i) {
    const HostCase* c = host_case(i);
    HostCaptures captures;
    if (!host_draw(c, &captures)) {
      fprintf(stderr, "%s: out of memory\n", c->name);
      failed = 1;
      continue;
    }
    QuorvelOcrAnswer answer;
    const int32_t rc =
        quorvel_ocr_read((const uint8_t* const*)captures.pixels, c->count, c->width, c->height,
                         captures.stride, c->reference_height, c->region_x, c->region_y,
                         c->region_width, c->region_height, c->point_x, c->point_y, &answer);
    host_release(&captures);
    char hex[HOST_ANSWER_HEX + 1];
    host_hex((const uint8_t*)&answer, sizeof answer, hex);
    fprintf(out, "%s %d %s\n", c->name, (int)rc, hex);
  }
  if (fclose(out) != 0) {
    perror(argv[1]);
    return 2;
  }
  return failed;
}
