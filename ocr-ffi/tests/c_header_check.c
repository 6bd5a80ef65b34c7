/* The public header compiles as C11 and its functions link and answer from C. */
#include "quorvel_ocr.h"

#include <stdio.h>
#include <string.h>

int main(void) {
  QuorvelOcrAnswer answer;
  memset(&answer, 0xAB, sizeof answer);
  if (quorvel_ocr_abi() != QUORVEL_OCR_ABI || quorvel_ocr_answer_size() != (int32_t)sizeof answer) {
    puts("interface version or answer size differs");
    return 1;
  }
  if (quorvel_ocr_read(NULL, 1, 1, 1, 4, 0, 0, 0, 1, 1, 0, 0, &answer) != -1 ||
      answer.status != 0) {
    puts("a null capture array was not rejected");
    return 1;
  }
  puts("C header: ok");
  return 0;
}
