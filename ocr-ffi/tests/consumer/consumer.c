/* Reads a small uniform capture through the installed library: no number, status 0. */
#include <quorvel_ocr.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  static uint8_t pixels[32 * 16 * 4];
  memset(pixels, 40, sizeof pixels);
  const uint8_t* captures[1] = {pixels};
  QuorvelOcrAnswer answer;
  const int32_t rc =
      quorvel_ocr_read(captures, 1, 32, 16, 32 * 4, 0, 0, 0, 32, 16, 5, 5, &answer);
  printf("abi %d, answer size %d, return %d, status %u\n", quorvel_ocr_abi(),
         quorvel_ocr_answer_size(), rc, answer.status);
  return quorvel_ocr_abi() == 1 && rc == 0 && answer.status == 0 ? 0 : 1;
}
